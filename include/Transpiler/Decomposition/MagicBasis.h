#pragma once
// The magic basis of two qubits and the split of a product gate L (x) R.
//
// Kronecker convention: (L (x) R)(2i + k, 2j + l) = L(i, j) R(k, l), so L
// acts on the high-order bit of a 4x4 index and R on the low-order bit.
#include <Eigen/Dense>

namespace Veltra3 {

// The unnormalised magic basis B, rows [1, i, 0, 0], [0, 0, i, 1],
// [0, 0, i, -1], [1, -i, 0, 0]; B B^H = 2 I.
const Eigen::Matrix4cd& magic_basis();
// B^H / 2, the inverse of B.
const Eigen::Matrix4cd& magic_basis_dagger();

// B M B^H/2 when reverse is false, B^H/2 M B when it is true; the two
// directions are inverse to each other.
Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& M, bool reverse);

// U = e^(i phase) (L (x) R) with det L = det R = 1.
struct ProductGateFactors {
    Eigen::Matrix2cd L;
    Eigen::Matrix2cd R;
    double phase = 0.0;
};

// Splits a 4x4 unitary that is a tensor product of two 2x2 unitaries.
// Throws std::runtime_error "decompose_two_qubit_product_gate: unable to
// decompose: detR < 0.1" / "... detL < 0.9" when no factor can be read off,
// and "decompose_two_qubit_product_gate: decomposition failed: deviation too
// large" when |tr((L (x) R)^H U)| differs from 4 by more than 1e-8.
ProductGateFactors decompose_two_qubit_product_gate(const Eigen::Matrix4cd& U);

}  // namespace Veltra3
