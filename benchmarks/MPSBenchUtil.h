#pragma once
// Timing helpers and random gates shared by the matrix-product-state benchmarks.
#include <algorithm>
#include <chrono>
#include <complex>
#include <random>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

namespace mps_bench {

template <typename F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Haar-random 4x4 unitary (QR of a complex Gaussian matrix).
inline Veltra3::MPSMatrix random_unitary4(std::mt19937& rng) {
    std::normal_distribution<double> g;
    Veltra3::MPSMatrix a(4, 4);
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = std::complex<double>(g(rng), g(rng));
    const Eigen::HouseholderQR<Veltra3::MPSMatrix> qr(a);
    return qr.householderQ();
}

}  // namespace mps_bench
