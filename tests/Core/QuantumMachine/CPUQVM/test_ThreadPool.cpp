// The process-wide pool behind parallel_ranges: which threads run a loop's
// parts, when the loop grows the pool, shrinks and grows again, nests,
// throws, or runs in a forked child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

using Clock = std::chrono::steady_clock;

// Parts that each wait until `expected` distinct threads are inside a part,
// or until a timeout: a loop of `expected` parts then finishes only when
// every thread asked for ran one of them, and a loop left to fewer threads
// fails after the timeout instead of hanging.
class Rendezvous {
public:
    explicit Rendezvous(size_t expected, std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : m_expected(expected), m_timeout(timeout) {}

    void arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        ++m_parts;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, m_timeout, [&] { return m_threads.size() >= m_expected; }))
            m_timed_out = true;
    }
    size_t threads() const { return m_threads.size(); }
    size_t parts() const { return m_parts; }
    bool timed_out() const { return m_timed_out; }

private:
    size_t m_expected;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::thread::id> m_threads;
    size_t m_parts = 0;
    bool m_timed_out = false;
};

// Runs a loop of `threads` parts on `threads` threads that meet as above.
void expect_every_thread(int threads, const char* what) {
    Rendezvous meeting(static_cast<size_t>(threads));
    const auto t0 = Clock::now();
    Veltra3::detail::run_parts(
        threads, threads, [](const void* c, long) { static_cast<Rendezvous*>(const_cast<void*>(c))->arrive(); },
        &meeting);
    EXPECT_FALSE(meeting.timed_out()) << what << ": parts waited "
                                      << std::chrono::duration<double>(Clock::now() - t0).count()
                                      << " s for threads that never came";
    EXPECT_EQ(meeting.threads(), static_cast<size_t>(threads)) << what;
    EXPECT_EQ(meeting.parts(), static_cast<size_t>(threads)) << what;
}

}  // namespace

// The loop that starts new helpers runs on them: a helper started for a loop
// joins it however late the system schedules it. Each round asks for two
// threads more than the pool holds, so it grows whatever ran before in this
// process; a smaller loop between rounds leaves helpers out and takes them
// back in the next one.
TEST(ThreadPool, TheLoopThatGrowsThePoolRunsOnEveryThreadItStarted) {
    for (int round = 0; round < 3; ++round) {
        const int held = Veltra3::detail::pool_helpers();
        expect_every_thread(held + 1 + 2, "growing loop");
        EXPECT_EQ(Veltra3::detail::pool_helpers(), held + 2);
        expect_every_thread(2, "smaller loop");
        expect_every_thread(held + 3, "same size again");
    }
}

// A loop started inside a part runs on that part's thread, in order, while
// the outer loop keeps all its threads; an exception thrown by a part on a
// helper reaches the caller after every part has ended.
TEST(ThreadPool, NestedLoopsAndExceptionsFromHelpers) {
    const int threads = 4;
    Rendezvous meeting(threads);
    std::vector<std::vector<std::thread::id>> inner(threads);
    struct Context {
        Rendezvous* meeting;
        std::vector<std::vector<std::thread::id>>* inner;
    } context{&meeting, &inner};
    Veltra3::detail::run_parts(
        threads, threads,
        [](const void* c, long p) {
            const auto& x = *static_cast<const Context*>(c);
            x.meeting->arrive();
            auto& ids = (*x.inner)[static_cast<size_t>(p)];
            Veltra3::parallel_ranges(6, 3, [&](int part, long, long) {
                if (static_cast<size_t>(part) == ids.size()) ids.push_back(std::this_thread::get_id());
            });
        },
        &context);
    EXPECT_FALSE(meeting.timed_out());
    EXPECT_EQ(meeting.threads(), static_cast<size_t>(threads));
    for (const auto& ids : inner) {
        ASSERT_EQ(ids.size(), 6u) << "the nested parts run in order";
        EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), 1u);
    }

    const std::thread::id caller = std::this_thread::get_id();
    Rendezvous again(threads);
    std::atomic<int> ended{0};
    struct Throwing {
        Rendezvous* meeting;
        std::thread::id caller;
        std::atomic<int>* ended;
    } throwing{&again, caller, &ended};
    try {
        Veltra3::detail::run_parts(
            threads, threads,
            [](const void* c, long) {
                const auto& x = *static_cast<const Throwing*>(c);
                x.meeting->arrive();
                const bool helper = std::this_thread::get_id() != x.caller;
                std::this_thread::sleep_for(std::chrono::milliseconds(helper ? 0 : 20));
                x.ended->fetch_add(1);
                if (helper) throw std::runtime_error("from a helper");
            },
            &throwing);
        ADD_FAILURE() << "the helper's exception did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from a helper");
    }
    EXPECT_EQ(ended.load(), threads);
    EXPECT_FALSE(again.timed_out());
    // The pool serves the next loop on all its threads.
    expect_every_thread(threads, "after an exception");
}

// Loops in quick succession, each with its own parts and context: every part
// of every loop runs exactly once, with that loop's context, whichever
// helper is late. (A helper that read one loop's counter and the next
// loop's fields ran parts twice or beyond the loop's count about 50 times in
// a million loops on 8 threads.)
TEST(ThreadPool, BackToBackLoopsRunEachPartOnce) {
    constexpr int kLoops = 25000;
    for (const int threads : {3, 8}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(kLoops) * 40);
        for (int loop = 0; loop < kLoops; ++loop) {
            const long parts = 1 + loop % 40;
            struct Context {
                std::atomic<int>* hits;
            } context{hits.data() + static_cast<size_t>(loop) * 40};
            Veltra3::detail::run_parts(
                parts, threads,
                [](const void* c, long p) { static_cast<const Context*>(c)->hits[p].fetch_add(1); }, &context);
        }
        size_t wrong = 0;
        for (int loop = 0; loop < kLoops; ++loop)
            for (long p = 0; p < 40; ++p) {
                const int want = p < 1 + loop % 40 ? 1 : 0;
                wrong += hits[static_cast<size_t>(loop) * 40 + static_cast<size_t>(p)].load() != want;
            }
        EXPECT_EQ(wrong, 0u) << threads << " threads";
    }
}

// A process forked after the pool started gets a pool of its own: the
// child's first loop, and the next, run on every thread they ask for, with
// helpers the child started. (The child took the parent's helpers, which do
// not exist in it, as started, and ran every loop on its calling thread.)
TEST(ThreadPool, AForkedChildRunsItsLoopsOnEveryThread) {
    constexpr int kThreads = 4;
    expect_every_thread(kThreads, "before the fork");
    ASSERT_GE(Veltra3::detail::pool_helpers(), kThreads - 1);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The exit status tells the parent what failed: 1 + the loop whose
        // parts did not meet on all their threads, 10 for a pool that kept
        // the parent's count.
        if (Veltra3::detail::pool_helpers() != 0) _exit(10);
        for (int loop = 0; loop < 2; ++loop) {
            Rendezvous meeting(kThreads, std::chrono::milliseconds(500));
            Veltra3::detail::run_parts(
                kThreads, kThreads,
                [](const void* c, long) { static_cast<Rendezvous*>(const_cast<void*>(c))->arrive(); }, &meeting);
            if (meeting.timed_out() || meeting.threads() != size_t{kThreads}) _exit(1 + loop);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 2: that loop ran on fewer threads; 10: the child's pool counted the "
                                         "parent's helpers";
    expect_every_thread(kThreads, "in the parent after the fork");
}

