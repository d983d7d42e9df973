#pragma once
// The thread-count rule and the one OpenMP loop helper that every CPU
// kernel uses, and zero-bit insertion for enumerating amplitude blocks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <omp.h>

// Threads for a loop of `work` items: all of them above 512 items, else one.
inline int _omp_thread_num(size_t work) { return work > 512 ? omp_get_max_threads() : 1; }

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

// Runs body(i) for i in [0, items) in one OpenMP parallel region with the
// static schedule (contiguous ranges, the first items % T threads one item
// longer), on `threads` threads. Bodies write disjoint amplitudes.
// A one-thread loop opens no parallel region (same iterations, same order).
template <typename Body>
inline void parallel_for(long items, int threads, Body&& body) {
    if (threads <= 1) {
        for (long i = 0; i < items; ++i) body(i);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < items; ++i) body(i);
}

// parallel_for with the thread-count rule applied to `items`.
template <typename Body>
inline void parallel_for(long items, Body&& body) {
    parallel_for(items, _omp_thread_num(static_cast<size_t>(items)), static_cast<Body&&>(body));
}

// One parallel region on `threads` threads in which each thread calls
// body(thread, begin, end) once with its static share [begin, end) of
// [0, items), the same ranges as parallel_for. Kernels that need scratch
// memory allocate it once per thread here rather than per item.
template <typename Body>
inline void parallel_ranges(long items, int threads, Body&& body) {
    if (threads <= 1) {
        body(0, 0L, items);
        return;
    }
#pragma omp parallel num_threads(threads)
    {
        const long t = omp_get_thread_num();
        const long team = omp_get_num_threads();
        const long q = items / team;
        const long r = items % team;
        const long begin = t * q + std::min(t, r);
        body(static_cast<int>(t), begin, begin + q + (t < r ? 1 : 0));
    }
}

// N sums over [0, items): body(i, acc) adds item i's terms into acc[0..N-1].
// Each thread sums its static share into private accumulators that are
// combined at the end, so the last bits depend on the thread count.
template <int N, typename Body>
inline std::array<double, N> parallel_sums(long items, int threads, Body&& body) {
    double acc[N] = {};
    if (threads <= 1) {
        for (long i = 0; i < items; ++i) body(i, acc);
    } else {
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : acc[:N])
        for (long i = 0; i < items; ++i) body(i, acc);
    }
    std::array<double, N> out{};
    for (int k = 0; k < N; ++k) out[static_cast<size_t>(k)] = acc[k];
    return out;
}

}  // namespace Veltra3
