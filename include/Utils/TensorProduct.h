#pragma once
// Kronecker product of two 2 x 2 matrices (outside the library namespace).
#include <Eigen/Dense>

namespace Utils {

// R(2i + k, 2j + l) = a(i, j) * b(k, l): `a` acts on the high bit of the
// 4 x 4 index, `b` on the low bit.
Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b);

}  // namespace Utils
