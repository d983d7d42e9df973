#pragma once
// Reading column-stored Kraus operators as dense matrices, and the
// superoperator of a channel, so that channels can be compared whatever
// Kraus form they are written in.
#include <complex>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>

namespace noise_test {

using Flat = std::vector<std::complex<double>>;
using FlatSet = std::vector<Flat>;

inline Eigen::Index side(const Flat& m) {
    Eigen::Index d = 0;
    while (static_cast<size_t>((d + 1) * (d + 1)) <= m.size()) ++d;
    return d;
}

// Operator of a flat matrix stored column by column: entry (r, c) at c*d + r.
inline Eigen::MatrixXcd column_stored(const Flat& m) {
    const auto d = side(m);
    return Eigen::Map<const Eigen::MatrixXcd>(m.data(), d, d);
}

// Array of a flat matrix stored row by row: entry (r, c) at r*d + c.
inline Eigen::MatrixXcd row_stored(const Flat& m) { return column_stored(m).transpose(); }

inline Flat flat_row_major(const Eigen::MatrixXcd& a) {
    Flat out;
    for (Eigen::Index r = 0; r < a.rows(); ++r)
        for (Eigen::Index c = 0; c < a.cols(); ++c) out.push_back(a(r, c));
    return out;
}

inline Flat flat_column_major(const Eigen::MatrixXcd& a) { return flat_row_major(a.transpose()); }

// sum_k K^dagger K of a column-stored Kraus set.
inline Eigen::MatrixXcd completeness(const FlatSet& set, Eigen::Index d) {
    Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(d, d);
    for (const auto& k : set) {
        const auto op = column_stored(k);
        sum += op.adjoint() * op;
    }
    return sum;
}

// vec(K rho K^dagger) = (conj(K) (x) K) vec(rho), column-stacking vec.
inline Eigen::MatrixXcd superoperator(const std::vector<Eigen::MatrixXcd>& ops) {
    const auto d = ops.front().rows();
    Eigen::MatrixXcd s = Eigen::MatrixXcd::Zero(d * d, d * d);
    for (const auto& k : ops) s += Eigen::kroneckerProduct(k.conjugate(), k).eval();
    return s;
}

inline Eigen::MatrixXcd superoperator(const FlatSet& set) {
    std::vector<Eigen::MatrixXcd> ops;
    for (const auto& k : set) ops.push_back(column_stored(k));
    return superoperator(ops);
}

// The channel applied to a density matrix.
inline Eigen::MatrixXcd apply_channel(const FlatSet& set, const Eigen::MatrixXcd& rho) {
    Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(rho.rows(), rho.cols());
    for (const auto& k : set) {
        const auto op = column_stored(k);
        out += op * rho * op.adjoint();
    }
    return out;
}

}  // namespace noise_test
