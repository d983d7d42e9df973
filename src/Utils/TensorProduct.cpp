/*
 * Forms the 4x4 Kronecker product block by block, a choosing the block, b filling it.
 */
#include "Utils/TensorProduct.h"

namespace Utils {

Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
    Eigen::Matrix4cd r;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) r.block<2, 2>(2 * i, 2 * j) = a(i, j) * b;
    return r;
}

}  // namespace Utils
