/*
 * Holds the forms a PauliOperator or PauliTerm is written out in (printed text, dictionary text,
 * tuples, maps, qubit lists and circuits) to exact expected values. Small operators are compared
 * with literals written by hand, while extreme coefficients are compared with what snprintf gives
 * for the stored value. Two forms, the tuple list and the dictionary text, are also read back into
 * an operator and written again, which ties the writer and the reader to one format. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "PauliTestHelpers.h"

using namespace Veltra3;
using namespace pauli_test;
using HamiltonianPauli::PauliTerm;

// The texts are compared character by character, so spacing, trailing commas and the differing
// keys qbit_totql and qbit_total are part of the format. The flag of the to_string methods picks
// the qubit order: X0 Z2 on three qubits is 'XIZ' with qubit 0 first and 'ZIX' with the highest
// qubit first. 'IYI' reads the same both ways, so only the first term can show a wrong order.
TEST(PauliOperatorForms, PrintedTexts) {
    const PauliOperator op(std::vector<std::string>{"X0 Z2", "Y1"}, std::vector<cd>{1, 0.5});
    EXPECT_EQ(op.to_string_with_I(false), "{ qbit_totql = 3, paulis = [ 'XIZ', 'IYI', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }");
    EXPECT_EQ(op.to_string_with_I(true), "{ qbit_totql = 3, paulis = [ 'ZIX', 'IYI', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }");
    EXPECT_EQ(op.to_string_without_I(false), "{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z2 ':1 + 0j, 'Y1 ':0.5 + 0j, } }");
    EXPECT_EQ(op.to_string_without_I(true), "{ qbit_total = 3, pauli_with_coef_s = { 'Z2 X0 ':1 + 0j, 'Y1 ':0.5 + 0j, } }");
    // The first flag of data_dict_str chooses complex or real coefficients and the second chooses
    // double or single quotes. Unlike the printed text, the key has no trailing space.
    EXPECT_EQ(op.data_dict_str(false, false), "'X0 Z2':1.000000000000000000,'Y1':0.500000000000000000");
    EXPECT_EQ(op.data_dict_str(false, true), "\"X0 Z2\":1.000000000000000000,\"Y1\":0.500000000000000000");

    // An operator without terms still counts one qubit. That is why qubits() reports qubit 0 as
    // idle and nothing as acted on, while the lists and maps of terms are empty.
    const PauliOperator empty;
    EXPECT_EQ(empty.to_string_with_I(false), "{ qbit_totql = 1, paulis = [ ], coefs = [ ] }");
    EXPECT_EQ(empty.to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { } }");
    EXPECT_EQ(empty.data_dict_str(true, true), "");
    EXPECT_TRUE(empty.data_dict_complex_coeff().empty());
    EXPECT_TRUE(empty.data_3tuple_list_float_coeff().empty());
    EXPECT_TRUE(empty.terms().empty());
    EXPECT_EQ(empty.qubits(), (std::pair<std::vector<size_t>, std::vector<size_t>>{{0}, {}}));

    // A negative imaginary part brings its own minus sign, so no plus is written before it: 1-2i
    // prints as "1 -2j" and a zero imaginary part as "+ 0j". The value 1e-7 shows the two number
    // styles, 1e-07 in the printed text and 0.000000100000000000 in the dictionary text.
    const PauliOperator complex_coefs(std::vector<std::string>{"X0", "Y1"}, std::vector<cd>{cd(1, -2), 1e-7});
    EXPECT_EQ(complex_coefs.to_string_without_I(false),
              "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 -2j, 'Y1 ':1e-07 + 0j, } }");
    EXPECT_EQ(complex_coefs.data_dict_str(true, false),
              "'X0':1.000000000000000000-2.000000000000000000j,'Y1':0.000000100000000000+0.000000000000000000j");
}

TEST(PauliOperatorForms, DataForms) {
    const PauliOperator x3(std::vector<std::string>{"X3"}, std::vector<cd>{cd(2, 1)});
    EXPECT_EQ(x3.to_string_with_I(false), "{ qbit_totql = 4, paulis = [ 'IIIX', ], coefs = [ 2 + 1j, ] }");
    EXPECT_EQ(x3.to_string_with_I(true), "{ qbit_totql = 4, paulis = [ 'XIII', ], coefs = [ 2 + 1j, ] }");
    // The first list holds the qubits below the span that no term acts on, the second those with a
    // letter. X3 spans four qubits, so 0, 1 and 2 are idle.
    EXPECT_EQ(x3.qubits(), (std::pair<std::vector<size_t>, std::vector<size_t>>{{0, 1, 2}, {3}}));
    const auto legacy = x3.veltra2_QHamiltonian();
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].first, (std::map<size_t, char>{{0, 'I'}, {1, 'I'}, {2, 'I'}, {3, 'X'}}));
    EXPECT_EQ(legacy[0].second, cd(2, 1));
    EXPECT_EQ(x3.data_dict_complex_coeff(), (std::unordered_map<std::string, cd>{{"X3", cd(2, 1)}}));
    // The real form drops the imaginary part without an error: 2+1i becomes 2.0.
    EXPECT_EQ(x3.data_dict_float_coeff(), (std::unordered_map<std::string, double>{{"X3", 2.0}}));

    // The empty string is the identity term. It keeps its place between the other two and appears
    // as an empty letter string with an empty qubit list. The last coefficient is purely
    // imaginary, so its real form is 0.0.
    const PauliOperator op(std::vector<std::string>{"X0 Z2", "", "Y1"}, std::vector<cd>{1, 3, cd(0, 1)});
    const auto tuples = op.data_3tuple_list_complex_coeff();
    ASSERT_EQ(tuples.size(), 3u);
    EXPECT_EQ(tuples[0], (std::tuple<std::string, std::vector<size_t>, cd>{"XZ", {0, 2}, 1}));
    EXPECT_EQ(tuples[1], (std::tuple<std::string, std::vector<size_t>, cd>{"", {}, 3}));
    EXPECT_EQ(std::get<2>(op.data_3tuple_list_float_coeff()[2]), 0.0);
    // The tuple form reads back into the same strings and coefficients.
    PauliOperator back(tuples);
    EXPECT_EQ(back.data_dict_str(true, false), op.data_dict_str(true, false));

    // A term taking a freed index is listed at the old term's place.
    PauliOperator reuse(std::vector<std::string>{"X0", "Y1", "Z2"}, std::vector<cd>{1, 1, 1});
    // Adding Y1 with -1 to the stored Y1 with 1 gives 0, which removes the term and frees index 1.
    // X2 then takes that index and is listed between X0 and Z2, not at the end. Qubit 1 has no
    // letter left, so it moves to the idle list.
    reuse.push_back(PauliTerm("Y1", -1));
    reuse.push_back(PauliTerm("X2", 4));
    EXPECT_EQ(reuse.data_dict_str(false, false),
              "'X0':1.000000000000000000,'X2':4.000000000000000000,'Z2':1.000000000000000000");
    EXPECT_EQ(reuse.qubits(), (std::pair<std::vector<size_t>, std::vector<size_t>>{{1}, {0, 2}}));
}

TEST(PauliOperatorForms, DictTextRoundTrip) {
    std::mt19937 rng(99);
    auto terms = random_terms(20, 6, rng);
    // The text is written below with real coefficients only, so an imaginary part left here would
    // be lost on the way and the operators would differ.
    for (auto& t : terms) t.coef = t.coef.real();
    PauliOperator op = make(terms);
    for (bool double_quote : {false, true}) {
        const PauliOperator back = PauliOperator::from_dict_str(op.data_dict_str(false, double_quote));
        ASSERT_EQ(back.size(), op.size());
        EXPECT_TRUE(op == back);
        // Comparing the texts also covers the order of the terms and the written digits.
        EXPECT_EQ(back.data_dict_str(false, double_quote), op.data_dict_str(false, double_quote));
    }
}

// Coefficients of every integer width, rounding carries and non-finite
// values are written as "%.18f" (the dictionary text) and "%g" (the printed
// text) write them, the real and imaginary parts each in full.
TEST(PauliOperatorForms, DictTextOfExtremeCoefficients) {
    // The two long decimals lie closer to 10 and -1 than to a neighbouring double, so they are
    // stored as those numbers. 5e-324 and 1e-19 are below the 18th decimal and give only zeros in
    // the dictionary text, while "%g" still shows them.
    const double values[] = {1.7976931348623157e308, -1.7976931348623157e308, 9.9999999999999999999,
                             -0.99999999999999999999, 123456789.5, -0.0, 5e-324, 1e-19,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    auto general = [](double v) {
        char text[32];
        return std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%g", v)));
    };
    auto fixed18 = [](double v) {
        // The largest double has 309 digits before the point. With the point, 18 decimals, a sign
        // and the terminating null that makes 330 characters, so 400 are enough. The resize then
        // cuts the text to the length snprintf returns.
        std::string text(400, '\0');
        text.resize(static_cast<size_t>(std::snprintf(text.data(), text.size(), "%.18f", v)));
        return text;
    };
    for (double re : values) {
        for (double im : {0.25, -3e300}) {
            const PauliOperator op(std::vector<std::string>{"X0 Z7"}, std::vector<cd>{cd(re, im)});
            // The stored coefficient (building it multiplies by 1, which
            // turns -0 into 0 and an infinite part's partner into NaN).
            const cd c = op.terms().at(0).coef();
            // The sign test is false for NaN as well as for negative numbers, so a NaN imaginary
            // part is expected without a plus in front.
            EXPECT_EQ(op.data_dict_str(true, false),
                      "'X0 Z7':" + fixed18(c.real()) + (c.imag() >= 0 ? "+" : "") + fixed18(c.imag()) + "j");
            EXPECT_EQ(op.data_dict_str(false, true), "\"X0 Z7\":" + fixed18(c.real()));
            EXPECT_EQ(op.to_string_without_I(false), "{ qbit_total = 8, pauli_with_coef_s = { 'X0 Z7 ':" +
                                                         general(c.real()) + (c.imag() >= 0 ? " + " : " ") +
                                                         general(c.imag()) + "j, } }");
        }
    }
}

TEST(PauliOperatorForms, Circuits) {
    // Reduces a circuit to gate types and qubits in gate order, so that a whole circuit can be
    // compared with one literal.
    auto kinds_and_qubits = [](const QCircuit& c) {
        std::vector<std::pair<GateType, std::vector<size_t>>> out;
        for (const auto& g : c.gate_operations()) out.emplace_back(g.gate_type(), g.qubits());
        return out;
    };
    using KQ = std::vector<std::pair<GateType, std::vector<size_t>>>;

    PauliTerm t("X0 Z3", 2);
    t.set_max_qbit_idx(5);
    EXPECT_EQ(kinds_and_qubits(t.to_qcircuit()),
              (KQ{{GateType::X, {0}}, {GateType::I, {1}}, {GateType::I, {2}}, {GateType::Z, {3}}, {GateType::I, {4}},
                  {GateType::I, {5}}}));
    EXPECT_EQ(t.to_qcircuit_with_coef().second, cd(2, 0));

    // The circuits of an operator share the operator's span, not that of the single term. Y0 alone
    // needs one qubit, but X3 makes its circuit reach qubit 3. The coefficient, here 3i, is
    // returned beside the circuit and is not part of the gates.
    const PauliOperator op(std::vector<std::string>{"X3", "Y0"}, std::vector<cd>{1, cd(0, 3)});
    const auto circuits = op.to_qcircuits();
    ASSERT_EQ(circuits.size(), 2u);
    EXPECT_EQ(kinds_and_qubits(circuits[0].first),
              (KQ{{GateType::I, {0}}, {GateType::I, {1}}, {GateType::I, {2}}, {GateType::X, {3}}}));
    EXPECT_EQ(kinds_and_qubits(circuits[1].first),
              (KQ{{GateType::Y, {0}}, {GateType::I, {1}}, {GateType::I, {2}}, {GateType::I, {3}}}));
    EXPECT_EQ(circuits[1].second, cd(0, 3));

    // The gates' own matrices multiply to the term's Pauli string.
    Eigen::MatrixXcd product = Eigen::MatrixXcd::Identity(8, 8);
    for (const auto& g : PauliTerm("X0 Y1 Z2", 1).to_qcircuit().gate_operations())
        product = veltra_test::embed(g.matrix(false), g.qubits(), 3) * product;
    EXPECT_TRUE(product.isApprox(veltra_test::pauli_string_matrix("XYZ", 3), 1e-14));
}
