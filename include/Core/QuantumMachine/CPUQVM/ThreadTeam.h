#pragma once
// The thread-count rule and the one OpenMP loop helper that every CPU
// kernel uses, and zero-bit insertion for enumerating amplitude blocks.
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
template <typename Body>
inline void parallel_for(long items, int threads, Body&& body) {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < items; ++i) body(i);
}

// parallel_for with the thread-count rule applied to `items`.
template <typename Body>
inline void parallel_for(long items, Body&& body) {
    parallel_for(items, _omp_thread_num(static_cast<size_t>(items)), static_cast<Body&&>(body));
}

}  // namespace Veltra3
