#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Utils/ForkRenewal.h"

namespace Veltra3::detail {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// How long an idle helper polls for the next loop before it sleeps.
constexpr auto kHelperSpin = std::chrono::microseconds(100);

// Set while a thread runs a part: loops started from inside a part run on
// that thread alone.
thread_local bool t_in_part = false;

// One loop at a time is published in the single job slot.
//
// `word` holds (generation << 32) | next unclaimed part. Helpers claim a part
// with a compare-and-swap that also checks the generation, so a helper that
// read an old loop's fields can never claim (or run) a part of a newer one;
// the caller returns only when `done` reaches `parts`, so a part claimed
// under the current generation always runs while the caller's context is
// alive.
//
// The fields are rewritten for every loop while a late helper may still be
// reading them for the previous one. So a loop is published in two steps:
// `word` first moves to the new generation with no part left to claim
// (kClosed), a release fence follows, then the fields are written and
// `word` opens at part 0 (release). A helper reads `word`, the fields, then
// takes an acquire fence before its first claim: if it saw any field of a
// newer loop, the fences order the closing store before that claim, whose
// generation check then fails; if it saw none, the fields are those of the
// generation it read.
struct Job {
    std::atomic<std::uint64_t> word{0};
    std::atomic<long> parts{0};
    std::atomic<int> helpers{0};
    std::atomic<void (*)(const void*, long)> call{nullptr};
    std::atomic<const void*> context{nullptr};
    std::atomic<long> done{0};
};

// The part counter of a closed loop: above every part index, and one below
// the generation bits, so that no claim can carry into them.
constexpr std::uint64_t kClosed = 0xffffffffU;

class Pool {
public:
    // Parts a single loop may have (run_parts cuts longer loops).
    static constexpr long kMaxParts = static_cast<long>(kClosed) - 1;

    void run(long parts, int threads, void (*call)(const void*, long), const void* context) {
        if (threads <= 1 || parts <= 1 || t_in_part || m_busy.exchange(true, std::memory_order_acquire)) {
            run_alone(parts, call, context);
            return;
        }
        // Between loops only the thread holding m_busy touches the job's
        // fields, m_generation and m_failure.
        int helpers = 0;
        try {
            helpers = grow(threads - 1);
        } catch (...) {
            m_busy.store(false, std::memory_order_release);
            throw;
        }
        const std::uint64_t generation = ++m_generation;
        m_job.word.store((generation << 32) | kClosed, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_job.parts.store(parts, std::memory_order_relaxed);
        m_job.helpers.store(helpers, std::memory_order_relaxed);
        m_job.call.store(call, std::memory_order_relaxed);
        m_job.context.store(context, std::memory_order_relaxed);
        m_job.done.store(0, std::memory_order_relaxed);
        m_failure = nullptr;
        m_job.word.store(generation << 32, std::memory_order_release);
        m_signal.store(static_cast<std::uint32_t>(generation), std::memory_order_seq_cst);
        if (m_sleepers.load(std::memory_order_seq_cst) > 0) m_signal.notify_all();

        work(generation, call, context, parts);
        // Only parts that a running helper has claimed are left.
        for (int spins = 0; m_job.done.load(std::memory_order_acquire) < parts; ++spins) {
            if (spins < 4096)
                cpu_relax();
            else
                std::this_thread::yield();
        }
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        m_busy.store(false, std::memory_order_release);
        if (failure) std::rethrow_exception(failure);
    }

    int started() const { return m_started.load(std::memory_order_acquire); }

private:
    static void run_alone(long parts, void (*call)(const void*, long), const void* context) {
        const bool outer = t_in_part;
        t_in_part = true;
        try {
            for (long p = 0; p < parts; ++p) call(context, p);
        } catch (...) {
            t_in_part = outer;
            throw;
        }
        t_in_part = outer;
    }

    // Claims and runs parts of `generation` until none is left.
    void work(std::uint64_t generation, void (*call)(const void*, long), const void* context, long parts) {
        t_in_part = true;
        std::uint64_t word = m_job.word.load(std::memory_order_acquire);
        for (;;) {
            if ((word >> 32) != (generation & 0xffffffffU)) break;
            const auto next = static_cast<long>(word & 0xffffffffU);
            if (next >= parts) break;
            if (!m_job.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
                continue;
            try {
                call(context, next);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_failure_mutex);
                if (!m_failure) m_failure = std::current_exception();
            }
            m_job.done.fetch_add(1, std::memory_order_release);
            word = m_job.word.load(std::memory_order_acquire);
        }
        t_in_part = false;
    }

    // Starts helpers up to `helpers` for the loop about to be published and
    // returns how many there are (fewer only when the system refuses a
    // thread). A new helper counts every loop up to the current one as seen,
    // so the loop it is started for is new to it whenever it first looks:
    // it joins that loop however late it is scheduled (were it to read the
    // generation itself, it would take a loop published before it ran as
    // already seen and sleep through it).
    int grow(int helpers) {
        int started = m_started.load(std::memory_order_relaxed);
        if (started >= helpers) return helpers;
        const auto seen = static_cast<std::uint32_t>(m_generation);
        for (; started < helpers; ++started) {
            try {
                std::thread([this, started, seen] { helper(started, seen); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            m_started.store(started + 1, std::memory_order_release);
        }
        return started;
    }

    // Helper `index` joins a loop that asks for more than `index` helpers.
    // Between loops it spins briefly (loops of one sweep follow each other
    // closely), then sleeps until the next loop is published.
    [[noreturn]] void helper(int index, std::uint32_t seen) {
        for (;;) {
            std::uint32_t now = seen;
            const auto until = std::chrono::steady_clock::now() + kHelperSpin;
            for (int spins = 1; (now = m_signal.load(std::memory_order_acquire)) == seen; ++spins) {
                cpu_relax();
                if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
            }
            if (now == seen) {
                m_sleepers.fetch_add(1, std::memory_order_seq_cst);
                m_signal.wait(seen, std::memory_order_seq_cst);
                m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
                now = m_signal.load(std::memory_order_acquire);
            }
            seen = now;
            const std::uint64_t word = m_job.word.load(std::memory_order_acquire);
            const std::uint64_t generation = word >> 32;
            if (static_cast<std::uint32_t>(generation) != seen) continue;
            const long parts = m_job.parts.load(std::memory_order_relaxed);
            const int helpers = m_job.helpers.load(std::memory_order_relaxed);
            auto* const call = m_job.call.load(std::memory_order_relaxed);
            const void* const context = m_job.context.load(std::memory_order_relaxed);
            // Pairs with the release fence of run(): fields of a newer loop
            // make every claim below fail its generation check.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (index < helpers) work(generation, call, context, parts);
        }
    }

    Job m_job;
    std::atomic<bool> m_busy{false};
    std::uint64_t m_generation = 0;
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<int> m_started{0};
    std::mutex m_failure_mutex;
    std::exception_ptr m_failure;
};

// Never destroyed: helpers may still be asleep in it while the process
// exits. A forked child starts from no pool, so that its first loop starts
// helpers of its own.
constinit LazyStatic<Pool, [] { return Pool(); }> g_pool;
[[maybe_unused]] const bool g_pool_renewed = renew_in_forked_child<g_pool>();

Pool& pool() { return g_pool.get(); }

}  // namespace

void run_parts(long parts, int threads, void (*call)(const void*, long), const void* context) {
    if (parts <= Pool::kMaxParts) {
        pool().run(parts, threads, call, context);
        return;
    }
    // Longer loops run as consecutive loops of at most kMaxParts parts.
    struct Slice {
        void (*call)(const void*, long);
        const void* context;
        long offset;
    };
    for (long offset = 0; offset < parts; offset += Pool::kMaxParts) {
        const Slice slice{call, context, offset};
        pool().run(std::min(Pool::kMaxParts, parts - offset), threads,
                   [](const void* c, long p) {
                       const auto& x = *static_cast<const Slice*>(c);
                       x.call(x.context, x.offset + p);
                   },
                   &slice);
    }
}

int pool_helpers() { return pool().started(); }

}  // namespace Veltra3::detail
