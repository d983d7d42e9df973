#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/Noise/NoiseUtils.h"
#include "KrausHelpers.h"
#include "NoiseTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using noise_test::expect_runtime_error;
using noise_test::Flat;
using noise_test::FlatSet;
using cd = std::complex<double>;

namespace {

Flat times(const Flat& m, cd factor) {
    Flat out(m);
    for (auto& z : out) z *= factor;
    return out;
}

void expect_flat_near(const Flat& actual, const Flat& expected, double tol = 1e-12) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_LT(std::abs(actual[i] - expected[i]), tol) << "entry " << i;
}

const Flat K{cd(0.3, 0.1), 0.2, cd(0.0, -0.5), 0.4};

}  // namespace

TEST(NoiseUtils, OptimizeMergesPositiveMultiplesAndDropsZeros) {
    struct Case {
        const char* name;
        FlatSet input;
        FlatSet expected;
    };
    const Flat zero(4, 0.0);
    const Flat other{0.0, 1.0, 1.0, 0.0};
    const Case cases[] = {
        {"K, K", {K, K}, {times(K, std::sqrt(2.0))}},
        {"K, 2K", {K, times(K, 2.0)}, {times(K, std::sqrt(5.0))}},
        {"K, -K stay apart", {K, times(K, -1.0)}, {K, times(K, -1.0)}},
        {"K, iK stay apart", {K, times(K, cd(0, 1))}, {K, times(K, cd(0, 1))}},
        {"zero", {zero}, {}},
        {"empty", {}, {}},
        {"all 1e-8 is zero", {Flat(4, 1e-8)}, {}},
        {"one 1e-6 entry kept", {Flat{1e-6, 0.0, 0.0, 0.0}}, {Flat{1e-6, 0.0, 0.0, 0.0}}},
        {"order kept, later multiple merged into first", {K, other, zero, times(K, 2.0)},
         {times(K, std::sqrt(5.0)), other}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatSet set = c.input;
        NoiseUtils::optimize_karus_matrices(set);
        ASSERT_EQ(set.size(), c.expected.size());
        for (size_t i = 0; i < set.size(); ++i) expect_flat_near(set[i], c.expected[i]);
    }
}

TEST(NoiseUtils, OptimizeKeepsTheChannel) {
    // A random two-qubit Kraus set with repeats: reduction must not change
    // what the channel does.
    const Eigen::MatrixXcd u = veltra_test::random_unitary(4, 7);
    const Eigen::MatrixXcd v = veltra_test::random_unitary(4, 8);
    const Flat a = noise_test::flat_column_major(u * 0.5);
    const Flat b = noise_test::flat_column_major(v * 0.5);
    FlatSet set{a, b, times(a, std::sqrt(2.0)) /* weight 0.5 */, Flat(16, 0.0)};
    // 0.25 + 0.25 + 0.5 = 1
    const auto before = noise_test::superoperator(set);
    NoiseUtils::optimize_karus_matrices(set);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(noise_test::superoperator(set).isApprox(before, 1e-12));
    EXPECT_TRUE(noise_test::completeness(set, 4).isIdentity(1e-12));
}

TEST(NoiseUtils, MatrixEqualUsesTolerancePerPart) {
    const Flat a{cd(1.0, 1.0)};
    EXPECT_TRUE(NoiseUtils::matrix_equal(a, Flat{cd(1.0 + 1e-7, 1.0 - 1e-7)}));
    EXPECT_FALSE(NoiseUtils::matrix_equal(a, Flat{cd(1.0 + 2e-7, 1.0)}));
    EXPECT_FALSE(NoiseUtils::matrix_equal(a, Flat{cd(1.0, 1.0 - 2e-7)}));
    EXPECT_FALSE(NoiseUtils::matrix_equal(a, Flat{a[0], a[0]}));
    EXPECT_TRUE(NoiseUtils::matrix_equal(Flat{}, Flat{}));
}

TEST(NoiseUtils, PauliTableProduct) {
    const auto table = NoiseUtils::tensor_map({{"X", 0.5}, {"I", 0.5}}, {{"Z", 1.0}});
    EXPECT_EQ(table, (NoiseUtils::PauliTable{{"XZ", 0.5}, {"IZ", 0.5}}));
    const auto square = NoiseUtils::tensor_map({{"X", 0.1}, {"I", 0.9}}, {{"X", 0.1}, {"I", 0.9}});
    ASSERT_EQ(square.size(), 4u);
    EXPECT_DOUBLE_EQ(square.at("XI"), 0.09);
    EXPECT_DOUBLE_EQ(square.at("II"), 0.81);
}

TEST(NoiseUtils, KrausQubitCount) {
    EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({Flat(16), Flat(16)}), 2u);
    EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({Flat(4)}), 1u);
    EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({Flat(64)}), 1u);
    expect_runtime_error([] { NoiseUtils::get_karus_error_qubit_num({}); }, "karus matrices is empty");
    expect_runtime_error([] { NoiseUtils::get_karus_error_qubit_num({Flat(4), Flat(16)}); }, "matrices param error");
}

TEST(NoiseUtils, Probabilities) {
    EXPECT_NO_THROW(NoiseUtils::assert_probs_equal_to_one({0.5, 0.5 + 1e-8}));
    for (const auto& probs : {std::vector<double>{0.5, 0.5001}, std::vector<double>{}, std::vector<double>{NAN}})
        expect_runtime_error([&] { NoiseUtils::assert_probs_equal_to_one(probs); },
                             "The sum of probabilities is not equal to 1");

    EXPECT_EQ(NoiseUtils::get_tensor_probs({0.5, 0.5}, {1.0, 0.0}), (std::vector<double>{0.5, 0.0, 0.5, 0.0}));
    expect_runtime_error([] { NoiseUtils::get_tensor_probs({1.0}, {0.5, 0.5}); }, "probs size error");
    expect_runtime_error([] { NoiseUtils::get_tensor_probs({0.5, 0.6}, {0.5, 0.5}); },
                         "The sum of probabilities is not equal to 1");
}

TEST(NoiseUtils, ProductsMatchDenseAlgebra) {
    const Eigen::MatrixXcd a = veltra_test::random_unitary(4, 1) * cd(0.7, 0.2);
    const Eigen::MatrixXcd b = veltra_test::random_unitary(4, 2);
    using NoiseUtils::operator*;
    const Flat ab = noise_test::flat_row_major(a) * noise_test::flat_row_major(b);
    EXPECT_TRUE(noise_test::row_stored(ab).isApprox(a * b, 1e-13));

    const Eigen::MatrixXcd c = veltra_test::random_unitary(2, 3);
    const Flat kron = NoiseUtils::tensor(noise_test::flat_row_major(c), noise_test::flat_row_major(a));
    ASSERT_EQ(kron.size(), 64u);
    EXPECT_TRUE(noise_test::row_stored(kron).isApprox(Eigen::kroneckerProduct(c, a).eval(), 1e-13));

    // Sizes that would read past an operand or leave entries unread.
    EXPECT_THROW((void)(Flat(4) * Flat(16)), std::runtime_error);
    EXPECT_THROW((void)(Flat(5) * Flat(5)), std::runtime_error);
    EXPECT_THROW(NoiseUtils::tensor(Flat(3), Flat(4)), std::runtime_error);
}

TEST(NoiseUtils, ComposeAndTensorSets) {
    // Two half bit flips compose to a channel whose products I.I and X.X
    // (and X.I, I.X) merge pairwise: {sqrt(.5) I, sqrt(.5) X}.
    const double h = std::sqrt(0.5);
    const FlatSet flip{{h, 0.0, 0.0, h}, {0.0, h, h, 0.0}};
    const auto composed = NoiseUtils::get_compose_karus_matrices(flip, flip);
    ASSERT_EQ(composed.size(), 2u);
    EXPECT_TRUE(noise_test::superoperator(composed).isApprox(noise_test::superoperator(flip), 1e-12));

    // Column-stored operators: array product a.b is operator b after a, so the
    // set's superoperator is S(b) S(a).
    const FlatSet damp{{1.0, 0.0, 0.0, std::sqrt(0.7)}, {0.0, 0.0, std::sqrt(0.3), 0.0}};
    const auto then = NoiseUtils::get_compose_karus_matrices(damp, flip);
    EXPECT_TRUE(noise_test::superoperator(then).isApprox(
        noise_test::superoperator(flip) * noise_test::superoperator(damp), 1e-12));

    EXPECT_EQ(NoiseUtils::get_compose_karus_matrices({}, damp), damp);
    EXPECT_EQ(NoiseUtils::get_compose_karus_matrices(damp, {}), damp);

    const auto pair = NoiseUtils::get_tensor_matrices(damp, flip);
    std::vector<Eigen::MatrixXcd> ops;
    for (const auto& x : damp)
        for (const auto& y : flip)
            ops.push_back(Eigen::kroneckerProduct(noise_test::column_stored(x), noise_test::column_stored(y)).eval());
    EXPECT_TRUE(noise_test::superoperator(pair).isApprox(noise_test::superoperator(ops), 1e-12));
    EXPECT_TRUE(noise_test::completeness(pair, 4).isIdentity(1e-12));

    expect_runtime_error([&] { NoiseUtils::get_tensor_matrices(damp, {Flat(16)}); }, "karus matrices size error");
    expect_runtime_error([&] { NoiseUtils::get_tensor_matrices({Flat(16)}, damp); }, "karus matrices size error");
}

TEST(NoiseUtils, ListHelpers) {
    std::vector<size_t> v{3, 1, 3, 2};
    NoiseUtils::unique_vector(v);
    EXPECT_EQ(v, (std::vector<size_t>{1, 2, 3}));

    for (const auto& k : gate_kind_table) {
        const bool rotation = k.number == GateType::RX || k.number == GateType::RY || k.number == GateType::RZ || k.number == GateType::CP;
        EXPECT_EQ(NoiseUtils::is_rotation_gate(static_cast<GateType>(k.number)), rotation) << k.number;
    }
}
