#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/Karus.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "KrausHelpers.h"
#include "NoiseTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using noise_test::expect_runtime_error;
using noise_test::Flat;
using noise_test::FlatSet;
using Eigen::MatrixXcd;

namespace {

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

    // Tables that are no probability distribution over strings of one length
    // are refused when built, not when first drawn from.
    veltra_test::CaptureStderr quiet;
    const std::vector<std::pair<NoiseUtils::PauliTable, std::string>> refused = {
        {{{"X", -0.5}, {"I", 1.5}}, "quantum error: probability -0.5 of \"X\" is not a finite non-negative number."},
        {{{"X", NAN}, {"I", 1.0}}, "quantum error: probability nan of \"X\" is not a finite non-negative number."},
        {{{"X", INFINITY}}, "quantum error: probability inf of \"X\" is not a finite non-negative number."},
        {{{"X", 0.5}, {"I", 0.6}}, "quantum error: the probabilities of the Pauli table add up to 1.1, not 1."},
        {{{"X", 0.0}, {"I", 0.0}}, "quantum error: the probabilities of the Pauli table add up to 0, not 1."},
        {{{"", 1.0}}, "quantum error: the Pauli string \"\" has 0 letters where \"\" has 0."},
    };
    for (const auto& [table, message] : refused)
        expect_runtime_error([&table = table] { QuantumError{table}; }, message);
    EXPECT_EQ(quiet.text(), "");  // the exception alone reports these
    // Mixed lengths, whichever string the table meets first.
    try {
        QuantumError({{"X", 0.5}, {"XX", 0.5}});
        ADD_FAILURE() << "mixed lengths accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(" letters where "), std::string::npos) << e.what();
    }
    // Sums within the tolerance are a distribution.
    EXPECT_EQ(QuantumError({{"X", 0.1}, {"Y", 0.2}, {"I", 0.7 + 1e-9}}).qubit_num(), 1u);

    expect_runtime_error([] { QuantumError(NoiseUtils::PauliTable{}); }, "quantum error ops is empty.");
    veltra_test::CaptureStderr err;
    expect_runtime_error([] { QuantumError(NoiseUtils::PauliTable{{"x", 1.0}}); }, "quantum error ops in [X, Y, Z, I]");
    EXPECT_NE(err.text().find("QuantumError.cpp "), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(" QuantumError quantum error ops in [X, Y, Z, I]\n"), std::string::npos) << err.text();
}

TEST(QuantumError, KrausConstruction) {
    const Flat identity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(QuantumError(FlatSet{identity4}).qubit_num(), 2u);
    EXPECT_EQ(QuantumError(FlatSet{{0.6, 0, 0, 0.6}, {0, 0.8, 0.8, 0}}).qubit_num(), 1u);
    const QuantumError e(FlatSet{{1, 0, 0, 1}});
    EXPECT_EQ(e.error_type(), KARUS_OPERATOR_TYPE);
    EXPECT_TRUE(e.pauli_table().empty());
    expect_runtime_error([] { QuantumError(FlatSet{}); }, "karus matrices is empty");
    expect_runtime_error([] { QuantumError(FlatSet{Flat(4), Flat(16)}); }, "matrices param error");

    // Sets that are no channel (sum of K^dagger K not the identity) or no 2x2
    // or 4x4 matrices are refused when built: with 2I on RX the expectation
    // values came out wrong.
    veltra_test::CaptureStderr quiet;
    const std::vector<std::pair<FlatSet, std::string>> refused = {
        {{{2, 0, 0, 2}},
         "quantum error: the Kraus matrices are not a channel: the sum of K^dagger K differs from the identity by 3 "
         "(at most 4.77e-07 allowed)."},
        {{{1, 0, 0, 1}, {0, 0.1, 0.1, 0}},
         "quantum error: the Kraus matrices are not a channel: the sum of K^dagger K differs from the identity by "
         "0.01 (at most 1.2e-07 allowed)."},
        {{{0, 1, 0, 0}},
         "quantum error: the Kraus matrices are not a channel: the sum of K^dagger K differs from the identity by 1 "
         "(at most 1.19e-07 allowed)."},
        {{{NAN, 0, 0, 1}},
         "quantum error: the Kraus matrices are not a channel: the sum of K^dagger K differs from the identity by "
         "nan (at most 1.19e-07 allowed)."},
        {{Flat(64, 0.125)}, "quantum error: Kraus matrices have 64 entries; a 2x2 matrix has 4, a 4x4 one 16."},
        {{Flat(9)}, "quantum error: Kraus matrices have 9 entries; a 2x2 matrix has 4, a 4x4 one 16."},
    };
    for (const auto& [set, message] : refused) expect_runtime_error([&set = set] { QuantumError{set}; }, message);
    EXPECT_EQ(quiet.text(), "");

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
    expect_runtime_error([&] { QuantumError(dz.karus_matrices()).two_qubit_karus_matrices(); },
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
    const FlatSet two_qubit = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    QuantumError wide(two_qubit);
    expect_runtime_error([&] { wide.tensor_inplace(); }, "karus matrices size error");
    EXPECT_EQ(wide.karus_matrices(), two_qubit);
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

namespace {

// The drawn circuit as one letter per listed qubit ('I' where no gate acts).
std::string letters(const QCircuit& circuit, const std::vector<size_t>& qubits) {
    std::string out(qubits.size(), 'I');
    for (const auto& gate : circuit.gate_operations()) {
        EXPECT_TRUE(gate.control_qubits().empty());
        EXPECT_FALSE(gate.is_dagger());
        EXPECT_EQ(gate.target_qubits().size(), 1u);
        const auto q = gate.target_qubits()[0];
        const auto at = std::find(qubits.begin(), qubits.end(), q) - qubits.begin();
        EXPECT_LT(static_cast<size_t>(at), qubits.size()) << "gate on qubit " << q;
        EXPECT_EQ(out[static_cast<size_t>(at)], 'I') << "two gates on qubit " << q;
        const auto kind = gate.gate_type();
        out[static_cast<size_t>(at)] = kind == GateType::X ? 'X' : kind == GateType::Y ? 'Y' : kind == GateType::Z ? 'Z' : '?';
    }
    return out;
}

}  // namespace

TEST(QuantumError, ErrorCircuitDrawsByWeight) {
    // A certain string: always that string.
    const QuantumError certain({{"Y", 1.0}});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(letters(certain.error_circuit({4}), {4}), "Y");
    const QuantumError all_i({{"II", 1.0}});
    EXPECT_TRUE(all_i.error_circuit({0, 1}).gate_operations().empty());

    // A one-qubit error on two qubits draws independent letters: XX p^2,
    // XI and IX p(1-p), II (1-p)^2; letter j on qubits[j].
    const double p = 0.3;
    const auto flip = pauli_x_error(p);
    const std::vector<size_t> qubits{3, 1};
    std::map<std::string, int> counts;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) ++counts[letters(flip.error_circuit(qubits), qubits)];
    const std::map<std::string, double> expected{
        {"XX", p * p}, {"XI", p * (1 - p)}, {"IX", (1 - p) * p}, {"II", (1 - p) * (1 - p)}};
    double chi2 = 0;
    for (const auto& [key, prob] : expected) {
        const double e = prob * draws;
        chi2 += (counts[key] - e) * (counts[key] - e) / e;
    }
    EXPECT_EQ(counts.size(), 4u);
    EXPECT_LT(chi2, 35.0);  // 3 degrees of freedom: false alarm below 1e-6

    // A two-qubit table is used as it stands.
    const QuantumError pair({{"ZX", 1.0}});
    EXPECT_EQ(letters(pair.error_circuit({7, 2}), {7, 2}), "ZX");
}

TEST(QuantumError, ErrorCircuitRefusals) {
    const auto one = pauli_x_error(0.5);
    const auto two = one.tensor(one);
    veltra_test::CaptureStderr err;
    expect_runtime_error([&] { two.error_circuit({0}); }, "single gate quantum error qubits != 1.");
    expect_runtime_error([&] { two.tensor(two); }, "tensor qubit num error");
    QuantumError four = two;
    four.tensor_inplace();
    expect_runtime_error([&] { four.error_circuit({0, 1}); }, "single gate quantum error qubits != 1.");
    // Strings of another length than the qubit list.
    expect_runtime_error([] { QuantumError({{"XI", 1.0}}).error_circuit({0}); }, "single gate quantum error qubits != 1.");

    // Nothing to draw from: no table, three qubits, or weights no
    // distribution accepts.
    EXPECT_THROW(amplitude_damping_error(0.1).error_circuit({0}), std::runtime_error);
    EXPECT_THROW(one.error_circuit({0, 1, 2}), std::runtime_error);
    EXPECT_THROW(one.error_circuit({}), std::runtime_error);
    EXPECT_THROW(QuantumError({{"X", 0.0}, {"I", 0.0}}).error_circuit({0}), std::runtime_error);
    EXPECT_THROW(QuantumError({{"X", -0.5}, {"I", 1.5}}).error_circuit({0}), std::runtime_error);
    EXPECT_THROW(QuantumError({{"X", NAN}, {"I", 1.0}}).error_circuit({0}), std::runtime_error);
}

TEST(QuantumError, ErrorKarusCarriesTheSetAsIs) {
    const auto damp = amplitude_damping_error(0.2);
    const Karus node = damp.error_karus({3, 1});
    EXPECT_EQ(node.qubits(), (std::vector<size_t>{3, 1}));
    EXPECT_EQ(node.karus_matrices(), damp.karus_matrices());
    EXPECT_TRUE(QuantumError({{"X", 1.0}}).error_karus({0}).karus_matrices().empty());
}
