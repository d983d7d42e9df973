#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <unsupported/Eigen/KroneckerProduct>

#include "PauliTestHelpers.h"

using namespace Veltra3;
using namespace pauli_test;
using HamiltonianPauli::PauliTerm;

namespace {

PauliOperator op_of(std::vector<std::string> keys, std::vector<cd> coefs) { return PauliOperator(keys, coefs); }

std::string keys_of(const PauliOperator& op) {
    std::string out;
    for (const auto& t : op.terms()) out += "[" + t.data_2tuple_complex_coeff().first + "]";
    return out;
}

double max_diff(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) { return (a - b).cwiseAbs().maxCoeff(); }

}  // namespace

TEST(PauliOperatorAlgebra, SmallProducts) {
    PauliOperator x(std::string("X")), y(std::string("Y")), z(std::string("Z"));
    EXPECT_EQ((x * x).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { '':1 + 0j, } }");
    EXPECT_EQ((x * y).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 + 1j, } }");
    EXPECT_EQ((y * x).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 -1j, } }");

    // (X0 + Z0)(X0 - Z0) = I - XZ + ZX - I = iY + iY: identities cancel, the two iY merge.
    PauliOperator plus = x + z;
    const PauliOperator minus = x - z;
    const PauliOperator product = plus * minus;
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product.terms()[0].data_2tuple_complex_coeff().first, "Y0");
    EXPECT_EQ(product.terms()[0].coef(), cd(0, 2));

    // The span of a product is that of the products, not of the right operand.
    PauliOperator wide_z(std::string("Z"));
    wide_z.set_max_qbit_idx(5);
    EXPECT_EQ((x * wide_z).max_qbit_idx(), 0u);
    EXPECT_EQ((wide_z * x).max_qbit_idx(), 5u);

    PauliOperator a = x + z;
    a *= a;  // (X + Z)^2 = 2 I
    EXPECT_EQ(keys_of(a), "[]");
    EXPECT_EQ(a.terms()[0].coef(), cd(2, 0));
}

TEST(PauliOperatorAlgebra, TensorProductsAndPowers) {
    PauliOperator x(std::string("X"));
    const PauliOperator z(std::string("Z"));
    const PauliOperator xz = x ^ z;
    EXPECT_EQ(keys_of(xz), "[X0 Z1]");
    EXPECT_EQ(xz.max_qbit_idx(), 1u);

    const PauliOperator sum = x + z;
    const PauliOperator square = sum ^ size_t{2};
    EXPECT_EQ(keys_of(square), "[X0 X1][X0 Z1][Z0 X1][Z0 Z1]");
    EXPECT_EQ(keys_of(sum ^ size_t{0}), keys_of(sum));
    EXPECT_EQ(keys_of(sum ^ size_t{1}), keys_of(sum));
    PauliOperator span1 = op_of({"X1"}, {1});
    EXPECT_EQ((span1 ^ size_t{3}).max_qbit_idx(), 5u);
    span1 ^= size_t{2};
    EXPECT_EQ(keys_of(span1), "[X1 X3]");
    PauliOperator self = x + z;
    self ^= self;
    EXPECT_EQ(keys_of(self), keys_of(square));
    PauliOperator empty;
    EXPECT_TRUE((empty ^ x).empty());
    EXPECT_TRUE((x ^ empty).empty());
}

TEST(PauliOperatorAlgebra, ScalarsAndDivision) {
    PauliOperator op = op_of({"X0", "Y1", "Z2"}, {1, 2, 3});
    op *= 0.0;
    EXPECT_TRUE(op.empty());
    EXPECT_EQ(op.free_indices(), (std::deque<size_t>{1, 2, 3}));
    for (const char* k : {"X5", "Y5", "Z5"}) op.push_back(PauliTerm(k, 1));
    EXPECT_EQ(keys_of(op), "[Z5][Y5][X5]");  // indices 3, 2, 1 taken from the highest down
    EXPECT_EQ(op.max_qbit_idx(), 5u);

    const PauliOperator b = op_of({"X0", "Y1"}, {cd(2, 4), -6});
    const PauliOperator half = b / 2.0;
    EXPECT_EQ(half.terms()[0].coef(), cd(1, 2));
    EXPECT_EQ(half.terms()[1].coef(), cd(-3, 0));
    EXPECT_EQ(pauli_test::error_of([&] { b / 0.0; }),
              "\nError: \t<Code Pos> : PauliOperator::update_by_divide\n\t<Requirement>: Can't divide 0. The scalar "
              "must be no zero.\n\t<Problem>:Here, The scalar equals 0.\n");
    for (const auto& t : (b / std::nan("")).terms()) EXPECT_TRUE(std::isnan(t.coef().real()));
    EXPECT_EQ((cd(0, 1) * b).terms()[0].coef(), cd(-4, 2));
    EXPECT_EQ((-b).terms()[1].coef(), cd(6, 0));

    PauliOperator s;
    s += 2.0;
    EXPECT_EQ(s.to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { '':2 + 0j, } }");
    EXPECT_EQ(s.terms()[0].key().words(), std::vector<uint64_t>{0});
    s -= 2.0;
    EXPECT_TRUE(s.empty());
    s += 0.0;
    EXPECT_TRUE(s.empty());
    const PauliOperator shifted = b + 1.0;
    EXPECT_EQ(keys_of(shifted), "[X0][Y1][]");
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(keys_of(shifted - 1.0), "[X0][Y1]");
}

TEST(PauliOperatorAlgebra, SumsDifferencesAndEquality) {
    const PauliOperator b = op_of({"X0", "Y1"}, {1, 2});
    const PauliTerm y1("Y1", 2);
    PauliOperator in_place = b;
    in_place.update_by_sub(y1);
    PauliOperator value = b - y1;
    EXPECT_TRUE(in_place == value);
    EXPECT_EQ(keys_of(value), "[X0]");
    EXPECT_TRUE((b - b).empty());

    PauliOperator doubled = b;
    doubled += doubled;
    EXPECT_EQ(doubled.term_map().at(1).coef(), cd(2, 0));
    EXPECT_EQ(doubled.term_map().at(2).coef(), cd(4, 0));

    PauliOperator p = op_of({"X0", "Z1"}, {1, 2}), q = op_of({"Z1", "X0"}, {2, 1});
    EXPECT_TRUE(p == q);
    EXPECT_TRUE(p == op_of({"X0", "Z1"}, {1 + 5e-5, 2}));
    EXPECT_FALSE(p == op_of({"X0", "Z1"}, {1 + 2e-4, 2}));
    EXPECT_FALSE(p == op_of({"X0", "Z2"}, {1, 2}));
    EXPECT_FALSE(p == op_of({"X0"}, {1}));
    PauliOperator wider = q;
    wider.set_max_qbit_idx(3);
    EXPECT_FALSE(p == wider);
}

// Sums, products and tensor products of random operators on up to 5 qubits
// against the same operations on independently built dense matrices.
TEST(PauliOperatorAlgebra, MatchesDenseMatrices) {
    std::mt19937 rng(12345);
    for (size_t na = 1; na <= 3; ++na) {
        for (size_t nb = 1; nb <= 5 - na; ++nb) {
            const size_t n = std::max(na, nb);
            const auto ta = random_terms(6, na, rng), tb = random_terms(5, nb, rng);
            PauliOperator a = make(ta);
            const PauliOperator b = make(tb);
            const Eigen::MatrixXcd da = dense(ta, n), db = dense(tb, n);
            EXPECT_LT(max_diff(dense(a + b, n), da + db), 1e-12);
            EXPECT_LT(max_diff(dense(a - b, n), da - db), 1e-12);
            EXPECT_LT(max_diff(dense(a * b, n), da * db), 1e-12);
            EXPECT_LT(max_diff(dense(a * cd(0.5, -1), n), cd(0.5, -1) * da), 1e-12);
            EXPECT_LT(max_diff(dense(a + cd(3, 1), n), da + cd(3, 1) * Eigen::MatrixXcd::Identity(1 << n, 1 << n)),
                      1e-12);
            // Tensor: b's qubit q lands on na + q, so its matrix is the more significant factor.
            const Eigen::MatrixXcd kron = Eigen::kroneckerProduct(dense(tb, nb), dense(ta, na)).eval();
            EXPECT_LT(max_diff(dense(a ^ b, na + nb), kron), 1e-12);
        }
    }
}
