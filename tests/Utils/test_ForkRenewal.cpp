// A child forked while other threads of its parent are inside the library
// can use the library: no lock, once-flag or thread pool that a parent's
// thread held leaves the child waiting, and what those locks guard arrives
// whole. Each child runs under an alarm, so a hang fails as a child killed
// by SIGALRM, never by the test's own time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Core/QuantumMachine/RandomEngine19937.h"
#include "Transpiler/Transpiler.h"
#include "Utils/ForkRenewal.h"
#include "Visualization/DrawText.h"

using namespace Veltra3;

namespace {

// Generous for a loaded machine under a sanitizer; a child that works ends
// in milliseconds.
constexpr unsigned kAlarmSeconds = 60;

// The address sanitizer's allocator (GCC 12's runtime) is not released at
// fork(): a child waits for a region lock that a parent's thread held while
// it allocated, whatever the library does. Forks beside allocating threads
// are left to the other builds (the thread sanitizer's runtime locks its
// allocator around fork()).
#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_FORK_BESIDE_ALLOCATIONS_HANGS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_FORK_BESIDE_ALLOCATIONS_HANGS 1
#endif
#endif

void skip_where_the_allocator_hangs() {
#ifdef VELTRA_FORK_BESIDE_ALLOCATIONS_HANGS
    GTEST_SKIP() << "the address sanitizer's allocator stays locked in a forked child";
#endif
}

struct ForkTally {
    int children = 0;
    int hung = 0;                 // killed by the alarm
    std::vector<int> failures;    // other exit statuses and signals (as 1000 + signal)
};

// Forks `children` times while each of `busy` runs in a loop on a thread of
// its own (until the last child ended). Each child runs `in_child` under the
// alarm and exits with what it returns (0 when all is well; an exception
// exits with 99).
ForkTally fork_while_busy(const std::vector<std::function<void()>>& busy, int children,
                          const std::function<int()>& in_child) {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (const auto& work : busy)
        threads.emplace_back([&] {
            while (!stop.load()) {
                work();
                rounds.fetch_add(1);
            }
        });
    // Every thread is at work before the first fork.
    while (rounds.load() < static_cast<int>(busy.size())) std::this_thread::yield();
    ForkTally tally;
    for (int k = 0; k < children; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const pid_t child = fork();
        if (child == 0) {
            alarm(kAlarmSeconds);
            int rc = 99;
            try {
                rc = in_child();
            } catch (...) {
            }
            _exit(rc);
        }
        if (child < 0) {
            tally.failures.push_back(-1);
            continue;
        }
        ++tally.children;
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++tally.hung;
        else if (WIFSIGNALED(status))
            tally.failures.push_back(1000 + WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0)
            tally.failures.push_back(WEXITSTATUS(status));
    }
    stop.store(true);
    for (auto& t : threads) t.join();
    return tally;
}

std::string failures_text(const ForkTally& t) {
    std::string s;
    for (const int f : t.failures) {
        s += ' ';
        s += std::to_string(f);
    }
    return s.empty() ? " none" : s;
}

QProg ghz_with_rotations(size_t qubits, double angle) {
    QProg prog;
    prog << H(0);
    for (size_t q = 0; q + 1 < qubits; ++q) prog << CNOT(q, q + 1) << RZ(q + 1, angle * static_cast<double>(q + 1));
    prog << CNOT(0, qubits - 1) << RX(0, angle);
    return prog;
}

// A 3 x 3 grid.
const std::vector<std::vector<int>> kGrid = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8},
                                             {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}};

}  // namespace

// Every default transpiler shares the default passes and a run holds their
// lock: a child forked while another thread transpiles transpiles too.
TEST(ForkRenewal, AChildForkedWhileAnotherThreadTranspilesTranspiles) {
    skip_where_the_allocator_hangs();
    if (testing::Test::IsSkipped()) return;
    const QProg program = ghz_with_rotations(6, 0.37);
    const ForkTally tally = fork_while_busy(
        {[&] { (void)Transpiler().transpile(program, kGrid, {}, 1, {"CZ", "U3"}); }}, 10, [&] {
            const QProg out = Transpiler().transpile(program, kGrid, {}, 1, {"CZ", "U3"});
            return out.operation_list.empty() ? 1 : 0;
        });
    EXPECT_EQ(tally.hung, 0) << "of " << tally.children << " children";
    EXPECT_TRUE(tally.failures.empty()) << "exit statuses:" << failures_text(tally);
}

// Threads run machines (measurements draw from the shared engines), copy
// programs whose caches are not refreshed yet, compile texts (names) and
// append pictures to a file; a forked child does all of it, and what it
// gets agrees with the parent: the same picture, the same compiled text,
// a copy with the original's qubits, counts that add up to the shots.
TEST(ForkRenewal, AChildForkedWhileThreadsRunCopyCompileAndDrawDoesItAll) {
    skip_where_the_allocator_hangs();
    if (testing::Test::IsSkipped()) return;
    const std::string file =
        (std::filesystem::temp_directory_path() / ("veltra_fork_" + std::to_string(getpid()) + ".txt")).string();
    const std::string text = "QINIT 3\nCREG 3\nH q[0]\nCNOT q[0],q[1]\nRY q[2],(0.25)\nMEASURE q[0],c[0]\n";
    QProg measured = ghz_with_rotations(5, 0.2);
    for (size_t q = 0; q < 5; ++q) measured << QMeasure(Qubit(q), CBit(q));
    const std::string picture = draw_text_picture(measured, false, 100);
    const std::string compiled = QProg(text, false).tessarir(6);
    const auto copy_fresh = [&] {
        QProg fresh = ghz_with_rotations(8, 0.1);
        const QProg copy(fresh);
        return copy.qubits().size();
    };
    const ForkTally tally = fork_while_busy(
        {[&] {
             CPUQVM<double> machine;
             machine.run(measured, 200);
         },
         [&] { (void)copy_fresh(); }, [&] { (void)QProg(text, false); },
         [&] { (void)draw_text_picture(measured, false, 100, file); }, [&] { (void)random_generator19937(); }},
        8, [&] {
            CPUQVM<double> machine;
            machine.run(measured, 100);
            size_t shots = 0;
            for (const auto& [outcome, count] : machine.result().counts) shots += count;
            if (shots != 100) return 1;
            if (copy_fresh() != 8) return 2;
            if (QProg(text, false).tessarir(6) != compiled) return 3;
            if (draw_text_picture(measured, false, 100, file) != picture) return 4;
            const double u = random_generator19937();
            if (!(u >= 0.0 && u < 1.0)) return 5;
            return 0;
        });
    std::filesystem::remove(file);
    EXPECT_EQ(tally.hung, 0) << "of " << tally.children << " children";
    EXPECT_TRUE(tally.failures.empty()) << "exit statuses (1 counts, 2 copy, 3 compile, 4 picture, 5 draw):"
                                        << failures_text(tally);
}

namespace {

struct Slow {
    int value;
};

std::atomic<bool> g_making_started{false};
std::atomic<bool> g_release_maker{false};
std::atomic<int> g_makings{0};

Slow make_slowly() {
    g_makings.fetch_add(1);
    g_making_started.store(true);
    while (!g_release_maker.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Slow{7};
}

constinit detail::LazyStatic<const Slow, make_slowly> g_slow;

}  // namespace

// A LazyStatic that a parent's thread was making when the process forked is
// made by the child itself, which a function-local static would leave
// waiting for the guard; the parent's maker finishes its own.
TEST(ForkRenewal, AChildMakesALazyStaticThatAParentThreadWasMaking) {
    std::thread maker([] { EXPECT_EQ(g_slow.get().value, 7); });
    while (!g_making_started.load()) std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        alarm(kAlarmSeconds);
        g_release_maker.store(true);  // no maker runs here: the child makes its own
        _exit(g_slow.get().value == 7 && g_makings.load() == 2 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    g_release_maker.store(true);
    maker.join();
    EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(g_makings.load(), 1) << "the parent made it once";
}

// Children of one parent draw apart from each other and from the parent:
// each seeds its engines anew at its first draw, the process-wide one and
// every RandomEngine19937 alike (engines made before fork() included).
TEST(ForkRenewal, SiblingChildrenDrawApart) {
    constexpr int kChildren = 3;
    constexpr int kDraws = 4;
    RandomEngine19937 own;
    (void)random_generator19937();
    (void)own();
    std::vector<std::vector<std::uint64_t>> seen;
    for (int c = 0; c < kChildren; ++c) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(kAlarmSeconds);
            close(fds[0]);
            std::uint64_t out[2 * kDraws];
            for (int i = 0; i < kDraws; ++i) {
                const double u = random_generator19937();
                std::memcpy(&out[i], &u, sizeof u);
                out[kDraws + i] = own();
            }
            const bool written = write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
            _exit(written ? 0 : 1);
        }
        close(fds[1]);
        std::vector<std::uint64_t> got(2 * kDraws);
        const ssize_t bytes = read(fds[0], got.data(), got.size() * sizeof(std::uint64_t));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c << " status " << status;
        ASSERT_EQ(bytes, static_cast<ssize_t>(got.size() * sizeof(std::uint64_t)));
        seen.push_back(got);
    }
    std::vector<std::uint64_t> parent(2 * kDraws);
    for (int i = 0; i < kDraws; ++i) {
        const double u = random_generator19937();
        std::memcpy(&parent[static_cast<size_t>(i)], &u, sizeof u);
        parent[static_cast<size_t>(kDraws + i)] = own();
    }
    seen.push_back(parent);
    // Either half equal in two processes means a repeated sequence (a chance
    // of about 2^-200 for independent draws).
    for (size_t a = 0; a < seen.size(); ++a)
        for (size_t b = a + 1; b < seen.size(); ++b) {
            EXPECT_FALSE(std::equal(seen[a].begin(), seen[a].begin() + kDraws, seen[b].begin()))
                << "processes " << a << " and " << b << " drew the same process-wide sequence";
            EXPECT_FALSE(std::equal(seen[a].begin() + kDraws, seen[a].end(), seen[b].begin() + kDraws))
                << "processes " << a << " and " << b << " drew the same RandomEngine19937 sequence";
        }
}
