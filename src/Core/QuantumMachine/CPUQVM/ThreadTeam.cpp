#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
// alive. The other fields are written before `word` is published (release)
// and read after it (acquire).
struct Job {
    std::atomic<std::uint64_t> word{0};
    std::atomic<long> parts{0};
    std::atomic<int> helpers{0};
    std::atomic<void (*)(const void*, long)> call{nullptr};
    std::atomic<const void*> context{nullptr};
    std::atomic<long> done{0};
};

class Pool {
public:
    void run(long parts, int threads, void (*call)(const void*, long), const void* context) {
        if (threads <= 1 || t_in_part || m_busy.exchange(true, std::memory_order_acquire)) {
            run_alone(parts, call, context);
            return;
        }
        const int helpers = threads - 1;
        grow(helpers);
        const std::uint64_t generation = ++m_generation;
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

    void grow(int helpers) {
        if (m_started.load(std::memory_order_acquire) >= helpers) return;
        std::lock_guard<std::mutex> lock(m_grow_mutex);
        for (int index = m_started.load(); index < helpers; ++index) {
            std::thread([this, index] { helper(index); }).detach();
            m_started.store(index + 1, std::memory_order_release);
        }
    }

    // Helper `index` joins a loop that asks for more than `index` helpers.
    // Between loops it spins briefly (loops of one sweep follow each other
    // closely), then sleeps until the next loop is published.
    [[noreturn]] void helper(int index) {
        std::uint32_t seen = m_signal.load(std::memory_order_acquire);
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
            // Fields read after another loop was published fail the
            // generation check of every claim in work().
            if (index < helpers) work(generation, call, context, parts);
        }
    }

    Job m_job;
    std::atomic<bool> m_busy{false};
    std::uint64_t m_generation = 0;
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<int> m_started{0};
    std::mutex m_grow_mutex;
    std::mutex m_failure_mutex;
    std::exception_ptr m_failure;
};

Pool& pool() {
    // Never destroyed: helpers may still be asleep in it while the process exits.
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void run_parts(long parts, int threads, void (*call)(const void*, long), const void* context) {
    pool().run(parts, threads, call, context);
}

}  // namespace Veltra3::detail
