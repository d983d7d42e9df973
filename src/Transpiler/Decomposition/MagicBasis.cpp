#include "Transpiler/Decomposition/MagicBasis.h"

#include <cmath>
#include <complex>
#include <stdexcept>

namespace Veltra3 {

namespace {
using cd = std::complex<double>;

Eigen::Matrix4cd make_magic_basis() {
    const cd i(0.0, 1.0);
    Eigen::Matrix4cd B;
    B << 1.0, i, 0.0, 0.0,
         0.0, 0.0, i, 1.0,
         0.0, 0.0, i, -1.0,
         1.0, -i, 0.0, 0.0;
    return B;
}
}  // namespace

namespace {
const Eigen::Matrix4cd kMagicBasis = make_magic_basis();
const Eigen::Matrix4cd kMagicBasisDagger = kMagicBasis.adjoint() * 0.5;
}  // namespace

const Eigen::Matrix4cd& magic_basis() { return kMagicBasis; }

const Eigen::Matrix4cd& magic_basis_dagger() { return kMagicBasisDagger; }

Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& M, bool reverse) {
    if (reverse) return (magic_basis_dagger() * M) * magic_basis();
    return (magic_basis() * M) * magic_basis_dagger();
}

ProductGateFactors decompose_two_qubit_product_gate(const Eigen::Matrix4cd& U) {
    // Block (i, j) of L (x) R is L(i, j) R, with determinant L(i, j)^2 det R;
    // one of the two left blocks has |L(i, 0)|^2 >= 1/2.
    Eigen::Matrix2cd R = U.block<2, 2>(0, 0);
    cd det_r = R.determinant();
    if (std::abs(det_r) < 0.1) {
        R = U.block<2, 2>(2, 0);
        det_r = R.determinant();
        if (std::abs(det_r) < 0.1)
            throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
    }
    R /= std::sqrt(det_r);

    // L(i, j) = (U (I (x) R^H))(2i, 2j).
    Eigen::Matrix2cd L;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            L(i, j) = U(2 * i, 2 * j) * std::conj(R(0, 0)) + U(2 * i, 2 * j + 1) * std::conj(R(0, 1));
    const cd det_l = L.determinant();
    if (std::abs(det_l) < 0.9)
        throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
    L /= std::sqrt(det_l);
    const double phase = std::arg(det_l) * 0.5;

    // tr((L (x) R)^H U) = sum_ij conj(L(i, j)) tr(R^H U_ij), U_ij the 2x2 block (i, j).
    cd trace = 0.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            trace += std::conj(L(i, j)) * (R.adjoint() * U.block<2, 2>(2 * i, 2 * j)).trace();
    if (std::abs(std::abs(trace) - 4.0) > 1e-8)
        throw std::runtime_error("decompose_two_qubit_product_gate: decomposition failed: deviation too large");
    return {L, R, phase};
}

}  // namespace Veltra3
