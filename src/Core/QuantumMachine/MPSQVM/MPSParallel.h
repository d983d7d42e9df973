#pragma once
// Hand-split OpenMP loops of the matrix-product-state engine. Every element
// of a loop is computed on its own, by one thread, in a fixed order, so the
// results do not depend on the team size.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <omp.h>

namespace Veltra3::detail {

// Loops with less work than this (in multiply-adds or elements) stay on the
// calling thread: the team costs more than it saves.
inline constexpr std::int64_t kMPSParallelWork = std::int64_t{1} << 16;

// The contiguous range [begin, end) of `total` items that thread `t` of `T`
// takes: total / T each, the first total % T threads one more.
inline std::pair<std::int64_t, std::int64_t> thread_range(std::int64_t total, int threads, int t) {
    const std::int64_t c = total / threads, r = total % threads;
    const std::int64_t begin = t < r ? t * (c + 1) : t * c + r;
    return {begin, begin + (t < r ? c + 1 : c)};
}

// Calls body(begin, end) over contiguous ranges of [0, total): on the
// calling thread when `work` is small, else split over the default team.
template <typename Body>
void split_loop(std::int64_t total, std::int64_t work, Body&& body) {
    if (total <= 0) return;
    if (work < kMPSParallelWork || omp_get_max_threads() == 1) {
        body(std::int64_t{0}, total);
        return;
    }
#pragma omp parallel
    {
        const auto [begin, end] = thread_range(total, omp_get_num_threads(), omp_get_thread_num());
        if (begin < end) body(begin, end);
    }
}

}  // namespace Veltra3::detail
