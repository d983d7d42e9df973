/*
 * Checks that the first factor of the Kronecker product takes the high index bit, with known block
 * patterns and then entry by entry.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Utils/TensorProduct.h"

TEST(TensorProduct, FirstArgumentIsTheHighBit) {
    Eigen::Matrix2cd I = Eigen::Matrix2cd::Identity(), X;
    X << 0, 1, 1, 0;
    Eigen::Matrix4cd expected = Eigen::Matrix4cd::Zero();
    expected.block<2, 2>(0, 0) = X;
    expected.block<2, 2>(2, 2) = X;
    EXPECT_EQ(Utils::tensor_product(I, X), expected);
    expected.setZero();
    expected.block<2, 2>(0, 2) = I;
    expected.block<2, 2>(2, 0) = I;
    EXPECT_EQ(Utils::tensor_product(X, I), expected);
    // Random factors have no zeros to hide behind, and equality is exact, as each entry is one
    // product.
    const Eigen::Matrix2cd a = veltra_test::random_unitary(2, 1), b = veltra_test::random_unitary(2, 2);
    const Eigen::Matrix4cd r = Utils::tensor_product(a, b);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l) EXPECT_EQ(r(2 * i + k, 2 * j + l), a(i, j) * b(k, l));
}
