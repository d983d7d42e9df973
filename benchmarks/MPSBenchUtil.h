#pragma once
// Timing helpers, random gates, the brickwork gate file and the chain's
// widest bond, shared by the matrix-product-state benchmarks.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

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

// The gates of a brickwork file after its "n layers" line: layer by layer,
// one gate a line, q1 q2 and the 16 entries of the 4x4 matrix row-major as
// real and imaginary parts (q1 the high bit); the stream fails on a short
// file.
inline std::vector<std::vector<Veltra3::MPSGate>> read_brickwork(std::istream& in, size_t n, size_t layers) {
    std::vector<std::vector<Veltra3::MPSGate>> brick(layers);
    for (size_t l = 0; l < layers; ++l)
        for (size_t q = l % 2; q + 1 < n; q += 2) {
            Veltra3::MPSGate g{{0, 0}, Veltra3::MPSMatrix(4, 4)};
            in >> g.qubits[0] >> g.qubits[1];
            for (Eigen::Index i = 0; i < 16; ++i) {
                double re = 0, im = 0;
                in >> re >> im;
                g.matrix.data()[i] = {re, im};
            }
            brick[l].push_back(std::move(g));
        }
    return brick;
}

inline Eigen::Index widest_bond(const Veltra3::QStateMPS& s) {
    Eigen::Index w = 1;
    for (const auto& l : s.lambdas) w = std::max(w, l.size());
    return w;
}

// The items of a comma-separated list, empty ones skipped.
inline std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

inline std::string load_average() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

}  // namespace mps_bench
