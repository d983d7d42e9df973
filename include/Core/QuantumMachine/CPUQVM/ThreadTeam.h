#pragma once
// The thread-count rule and the loop helpers that every CPU kernel uses, and
// zero-bit insertion for enumerating amplitude blocks.
//
// Parallel loops run on a process-wide pool of helper threads (ThreadTeam.cpp)
// rather than on OpenMP teams. A loop is cut into parts; the calling thread
// and the helpers claim parts one at a time, and the call returns as soon as
// every part has finished. A helper that the operating system has not
// scheduled yet simply claims nothing, so a loop never waits for a thread that
// is not working on it: on a machine whose cores are busy with other
// processes a loop degrades towards the one-thread speed instead of waiting
// one scheduling slice per join. The pool starts helpers when a loop asks
// for more threads than it holds, and those join that very loop once they
// run. OpenMP still supplies the thread limit (omp_get_max_threads(), so
// OMP_NUM_THREADS and omp_set_num_threads apply).
//
// Fork: a child forked at any moment, with other threads of the parent
// inside any call of the library (this pool's loops included), can use every
// part of the library at once. The child starts from no pool, so its first
// loop starts helpers of its own; every other process-wide lock, once-flag
// and thread-owning object of the library is released or made anew in the
// child through Utils/ForkRenewal.h, with the data it guards whole.
#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <omp.h>

// Amplitude visits below which a loop stays on the calling thread: a pass
// over 2^16 double amplitudes (1 MiB) takes some tens of microseconds, the
// price of waking helpers and collecting their parts a few microseconds.
inline constexpr size_t kParallelWork = size_t{1} << 16;

// Threads for a loop that visits `work` amplitudes (pairs count 2 each,
// groups of four 4, blocks of 2^k amplitudes 2^k): one below kParallelWork,
// otherwise every thread allowed (omp_get_max_threads()). The same team
// serves every loop above the bound.
inline int _omp_thread_num(size_t work) { return work >= kParallelWork ? omp_get_max_threads() : 1; }

// Inserts one zero bit at positions[0], then positions[1], ... up to
// positions[count - 1], in list order; with an ascending list the result is
// the base index of block `i`.
inline long _insert(std::vector<size_t>& positions, int count, long i) {
    auto x = static_cast<unsigned long>(i);
    for (int s = 0; s < count; ++s) {
        const size_t q = positions[static_cast<size_t>(s)];
        const unsigned long low = (1UL << q) - 1;
        x = (x & low) | ((x >> q) << (q + 1));
    }
    return static_cast<long>(x);
}

namespace Veltra3 {

namespace detail {
// Runs call(context, p) for every p in [0, parts) on the calling thread and
// up to threads - 1 helpers of the pool; returns when all have finished. The
// calling thread alone runs them (in order) when threads <= 1, when the call
// comes from inside a part, or while another thread's loop holds the pool.
// An exception thrown by a part is rethrown here once every part has ended.
void run_parts(long parts, int threads, void (*call)(const void*, long), const void* context);
// The helper threads the pool has started so far (it never stops them); a
// loop on more than pool_helpers() + 1 threads grows it. For tests.
int pool_helpers();
}  // namespace detail

// Parts of a loop of `items` on `threads` threads: one on a single thread,
// otherwise four per thread (so that a helper descheduled in the middle of a
// part holds back a small share), never more than there are items.
inline long parallel_parts(long items, int threads) {
    if (threads <= 1 || items <= 1) return 1;
    return std::min(items, 4L * threads);
}

// body(part, begin, end) for each part: [0, items) cut into
// parallel_parts(items, threads) contiguous ranges, in part order, the first
// items % parts ranges one item longer. Kernels that need scratch memory
// allocate it once per part rather than per item.
template <typename Body>
inline void parallel_ranges(long items, int threads, Body&& body) {
    const long parts = parallel_parts(items, threads);
    if (parts == 1) {
        body(0, 0L, items);
        return;
    }
    struct Context {
        std::remove_reference_t<Body>* body;
        long q, r;
    } context{&body, items / parts, items % parts};
    detail::run_parts(
        parts, threads,
        [](const void* c, long p) {
            const auto& x = *static_cast<const Context*>(c);
            const long begin = p * x.q + std::min(p, x.r);
            (*x.body)(static_cast<int>(p), begin, begin + x.q + (p < x.r ? 1 : 0));
        },
        &context);
}

// body(i) for i in [0, items), on `threads` threads; bodies write disjoint
// amplitudes. One thread runs the items in order.
template <typename Body>
inline void parallel_for(long items, int threads, Body&& body) {
    if (threads <= 1) {
        for (long i = 0; i < items; ++i) body(i);
        return;
    }
    parallel_ranges(items, threads, [&](int, long begin, long end) {
        for (long i = begin; i < end; ++i) body(i);
    });
}

// parallel_for with the thread-count rule applied to `items` amplitudes.
template <typename Body>
inline void parallel_for(long items, Body&& body) {
    parallel_for(items, _omp_thread_num(static_cast<size_t>(items)), static_cast<Body&&>(body));
}

// N sums over [0, items): body(i, acc) adds item i's terms into acc[0..N-1].
// Each part sums its range into private accumulators; the parts' sums are
// added in part order, so the last bits depend on the number of parts only.
template <int N, typename Body>
inline std::array<double, N> parallel_sums(long items, int threads, Body&& body) {
    const long parts = parallel_parts(items, threads);
    if (parts == 1) {
        double acc[N] = {};
        for (long i = 0; i < items; ++i) body(i, acc);
        std::array<double, N> out{};
        for (int k = 0; k < N; ++k) out[static_cast<size_t>(k)] = acc[k];
        return out;
    }
    std::vector<std::array<double, N>> partial(static_cast<size_t>(parts), std::array<double, N>{});
    parallel_ranges(items, threads, [&](int part, long begin, long end) {
        double acc[N] = {};
        for (long i = begin; i < end; ++i) body(i, acc);
        for (int k = 0; k < N; ++k) partial[static_cast<size_t>(part)][static_cast<size_t>(k)] = acc[k];
    });
    std::array<double, N> out{};
    for (const auto& p : partial)
        for (int k = 0; k < N; ++k) out[static_cast<size_t>(k)] += p[static_cast<size_t>(k)];
    return out;
}

}  // namespace Veltra3
