/*
 * Moves matrices and states between Eigen and the engine's flat vectors: load sets an engine from
 * an Eigen state, state_of reads it back widened to double, and max_diff with tolerance gives an
 * error and a bound per precision.
 */
#pragma once
// Glue between the engine and the Eigen reference of TestSupport.h.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "TestSupport.h"

namespace engine_test {

using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;
using cd = std::complex<double>;

// Row-major flat form that the engine takes.
inline std::vector<cd> flat(const Mat& m) {
    std::vector<cd> v(static_cast<size_t>(m.size()));
    // Eigen stores matrices column by column, so copying data() would yield the transpose; here
    // entry (1,0) of a 2x2 lands at index 2.
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) v[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
    return v;
}

inline std::vector<cd> to_std(const Vec& v) { return {v.data(), v.data() + v.size()}; }

template <typename T>
Vec state_of(Veltra3::QStateCPU<T>& s) {
    const auto& a = s.current_state();
    Vec v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

template <typename T>
void load(Veltra3::QStateCPU<T>& s, const Vec& psi) {
    // Size must be a power of two: 8 amplitudes give n = 3.
    const auto n = static_cast<size_t>(std::lround(std::log2(static_cast<double>(psi.size()))));
    s.init_state(n, to_std(psi));
}

// Needs equal, nonzero lengths.
inline double max_diff(const Vec& a, const Vec& b) { return (a - b).cwiseAbs().maxCoeff(); }

template <typename T>
constexpr double tolerance() {
    return std::is_same_v<T, double> ? 1e-12 : 1e-5;
}

inline Mat mat2(cd a, cd b, cd c, cd d) {
    Mat m(2, 2);
    // Fills row by row, so b is entry (0,1).
    m << a, b, c, d;
    return m;
}

}  // namespace engine_test
