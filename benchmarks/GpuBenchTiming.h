#pragma once
// Timing of the GPU benchmarks: two operations interleaved, each run once
// to warm up, then five rounds; the median time of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"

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

// Devices the CUDA runtime offers, 0 when there is none (the benchmarks then
// run their host variant); the runtime's complaint is printed under `name`.
inline int device_count_or_zero(const std::shared_ptr<QCuda::Runtime>& rt, const char* name) {
    if (!rt) return 0;
    try {
        return rt->device_count();
    } catch (const std::exception& e) {
        std::printf("%s: the CUDA runtime reports: %s\n", name, e.what());
        return 0;
    }
}

}  // namespace gpu_bench
