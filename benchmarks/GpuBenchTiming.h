#pragma once
// Timing of the GPU benchmarks: two operations interleaved, each run once
// to warm up, then five rounds; the median time of each.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace gpu_bench {

inline double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::pair<double, double> median_pair(const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> x, y;
    a();
    b();
    for (int r = 0; r < 5; ++r) {
        x.push_back(seconds(a));
        y.push_back(seconds(b));
    }
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return {x[2], y[2]};
}

}  // namespace gpu_bench
