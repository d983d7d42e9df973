#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/QuantumError.h"
#include "KrausHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using noise_test::Flat;
using noise_test::FlatSet;
using Eigen::MatrixXcd;

namespace {

template <class F>
void expect_runtime_error(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

std::vector<MatrixXcd> operators(const FlatSet& set) {
    std::vector<MatrixXcd> ops;
    for (const auto& k : set) ops.push_back(noise_test::column_stored(k));
    return ops;
}

}  // namespace

TEST(QuantumError, TableConstruction) {
    const QuantumError e({{"XY", 0.2}, {"II", 0.8}});
    EXPECT_EQ(e.error_type(), PAULI_OPERATOR_TYPE);
    EXPECT_EQ(e.qubit_num(), 2u);
    EXPECT_TRUE(e.karus_matrices().empty());

    // Strings of different lengths are accepted; the count is the first one's.
    const QuantumError mixed({{"X", 0.5}, {"IZ", 0.5}});
    EXPECT_EQ(mixed.qubit_num(), mixed.pauli_table().begin()->first.size());

    expect_runtime_error([] { QuantumError(NoiseUtils::PauliTable{}); }, "quantum error ops is empty.");
    veltra_test::CaptureStderr err;
    expect_runtime_error([] { QuantumError(NoiseUtils::PauliTable{{"x", 1.0}}); }, "quantum error ops in [X, Y, Z, I]");
    EXPECT_NE(err.text().find("QuantumError.cpp "), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(" QuantumError quantum error ops in [X, Y, Z, I]\n"), std::string::npos) << err.text();
}

TEST(QuantumError, KrausConstruction) {
    EXPECT_EQ(QuantumError(FlatSet{Flat(64, 0.125)}).qubit_num(), 1u);
    EXPECT_EQ(QuantumError(FlatSet{Flat(16, 0.25)}).qubit_num(), 2u);
    const QuantumError e(FlatSet{{1, 0, 0, 1}});
    EXPECT_EQ(e.error_type(), KARUS_OPERATOR_TYPE);
    EXPECT_TRUE(e.pauli_table().empty());
    expect_runtime_error([] { QuantumError(FlatSet{}); }, "karus matrices is empty");
    expect_runtime_error([] { QuantumError(FlatSet{Flat(4), Flat(16)}); }, "matrices param error");

    QuantumError table({{"X", 1.0}});
    table.set_karus_matrices({{0, 1, 1, 0}});
    EXPECT_EQ(table.error_type(), PAULI_OPERATOR_TYPE);
    EXPECT_EQ(table.karus_matrices(), table.one_qubit_karus_matrices());
}

TEST(QuantumError, TensorProducts) {
    const auto a = pauli_x_error(0.1);
    const auto b = pauli_z_error(0.3);
    const auto ab = a.tensor(b);
    EXPECT_EQ(ab.error_type(), PAULI_OPERATOR_TYPE);
    EXPECT_EQ(ab.qubit_num(), 2u);
    EXPECT_TRUE(ab.karus_matrices().empty());  // operands' Kraus sets are not carried
    ASSERT_EQ(ab.pauli_table().size(), 4u);
    EXPECT_DOUBLE_EQ(ab.pauli_table().at("XI"), 0.1 * 0.7);  // a's letter first
    EXPECT_DOUBLE_EQ(ab.pauli_table().at("IZ"), 0.9 * 0.3);

    // Kraus kind: a's operator is the more significant factor.
    const auto d = amplitude_damping_error(0.4);
    const auto dz = d.tensor(QuantumError(b.karus_matrices()));
    EXPECT_EQ(dz.error_type(), KARUS_OPERATOR_TYPE);
    EXPECT_EQ(dz.qubit_num(), 2u);
    std::vector<MatrixXcd> expected;
    for (const auto& x : operators(d.karus_matrices()))
        for (const auto& y : operators(b.karus_matrices())) expected.push_back(Eigen::kroneckerProduct(x, y).eval());
    EXPECT_TRUE(noise_test::superoperator(dz.karus_matrices()).isApprox(noise_test::superoperator(expected), 1e-12));

    expect_runtime_error([&] { a.tensor(ab); }, "tensor qubit num error");
    expect_runtime_error([&] { ab.tensor(a); }, "tensor qubit num error");
    expect_runtime_error([&] { a.tensor(d); }, "tensor error_type error");
    expect_runtime_error([] { QuantumError(FlatSet{Flat(64)}).two_qubit_karus_matrices(); },
                         "karus matrices size error");
    EXPECT_TRUE(noise_test::superoperator(d.two_qubit_karus_matrices())
                    .isApprox(noise_test::superoperator(d.tensor(d).karus_matrices()), 1e-12));
}

TEST(QuantumError, InPlaceTensorReplacesEveryField) {
    auto table = pauli_y_error(0.2);
    table.tensor_inplace();
    EXPECT_EQ(table.qubit_num(), 2u);
    EXPECT_TRUE(table.karus_matrices().empty());
    EXPECT_DOUBLE_EQ(table.pauli_table().at("YY"), 0.04);
    table.tensor_inplace();  // the qubit count is not consulted
    EXPECT_EQ(table.qubit_num(), 4u);

    auto kraus = amplitude_damping_error(0.3);
    kraus.tensor_inplace();
    EXPECT_EQ(kraus.qubit_num(), 2u);
    EXPECT_TRUE(noise_test::completeness(kraus.karus_matrices(), 4).isIdentity(1e-12));

    // A refused change leaves the error as it was.
    QuantumError wide(FlatSet{Flat(64, 0.125)});
    expect_runtime_error([&] { wide.tensor_inplace(); }, "karus matrices size error");
    EXPECT_EQ(wide.karus_matrices(), (FlatSet{Flat(64, 0.125)}));
}

TEST(QuantumError, ExpandAndComposeOrderTheOperators) {
    const auto damp = amplitude_damping_error(0.35);
    const auto flip = pauli_x_error(0.2);
    const auto s_damp = noise_test::superoperator(damp.karus_matrices());
    const auto s_flip = noise_test::superoperator(flip.karus_matrices());

    // compose: this error first, then the other.
    const auto c = damp.compose(flip);
    EXPECT_EQ(c.error_type(), KARUS_OPERATOR_TYPE);
    EXPECT_TRUE(noise_test::superoperator(c.karus_matrices()).isApprox(s_flip * s_damp, 1e-12));
    // expand: the other first, then this error.
    const auto x = damp.expand(flip);
    EXPECT_TRUE(noise_test::superoperator(x.karus_matrices()).isApprox(s_damp * s_flip, 1e-12));
    ASSERT_FALSE((s_flip * s_damp).isApprox(s_damp * s_flip, 1e-6));  // the order is visible

    auto twice = flip;
    twice.compose_inplace();
    EXPECT_EQ(twice.error_type(), KARUS_OPERATOR_TYPE);
    EXPECT_TRUE(twice.pauli_table().empty());
    EXPECT_TRUE(noise_test::superoperator(twice.karus_matrices()).isApprox(s_flip * s_flip, 1e-12));
    auto twice2 = damp;
    twice2.expand_inplace();
    EXPECT_TRUE(noise_test::superoperator(twice2.karus_matrices()).isApprox(s_damp * s_damp, 1e-12));

    const auto pair = damp.tensor(damp);
    expect_runtime_error([&] { pair.expand(damp); }, "expand qubit num error");
    expect_runtime_error([&] { damp.compose(pair); }, "compose qubit num error");
    EXPECT_EQ(pair.compose(pair).qubit_num(), 2u);

    const QuantumError bare_a({{"X", 1.0}}), bare_b({{"Z", 1.0}});
    expect_runtime_error([&] { bare_a.expand(bare_b); }, "karus matrices is empty");
    expect_runtime_error([&] { bare_a.compose(bare_b); }, "karus matrices is empty");
    // One empty operand: the other set unchanged.
    EXPECT_EQ(bare_a.compose(damp).karus_matrices(), damp.karus_matrices());
}
