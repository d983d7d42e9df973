/*
 * Checks that a variational circuit turns a flat list of numbers into concrete circuits, batched
 * results and gradients, and that the result types print, index and copy as expected. A typical
 * circuit test fixes the element dimensions with set_Param, builds gates from Param expressions,
 * and then hands over numbers that are read in row-major order. Expected angles and derivatives
 * are worked out by hand, from the running index of the input values or from sines and cosines.
 * message_of and angles reduce thrown errors and generated circuits to plain values that the
 * assertions can compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "AnsatzReference.h"
#include "Variational/GradientResults.h"
#include "Variational/VariationalQuantumCircuit.h"

using namespace Veltra3;
using namespace Veltra3::DIDovevizResult;

namespace {

// Returns the text of the std::exception that f throws, so a test can compare the whole message
// and not just the type. Anything not derived from std::exception passes through to the test
// framework.
template <typename F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A call that throws nothing yields this marker, which equals no expected message and does not
    // contain "overflow", so the comparison fails visibly.
    return "<no exception>";
}

// First parameter of every gate of a circuit.
std::vector<double> angles(const QCircuit& c) {
    std::vector<double> out;
    // Gates without parameters are skipped, so a position in the result is not the gate's position
    // in the circuit: after H(0) the first RX angle is still entry 0.
    for (const QGate& g : c.gate_operations(false))
        if (!g.parameters().empty()) out.push_back(g.parameters()[0]);
    return out;
}

// The shape passed in must end in the circuit's own {2, 3}. The dimensions before that count
// parameter sets, and generate_qcircuit returns how many such leading dimensions there are.
TEST(VariationalCircuit, CircuitsPerParameterSet) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 3});
    vqc << H(0);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j) vqc << RX(j, vqc.Param({i, j}));
    // 5 * 4 sets of 6 elements give 120 values, each equal to its own index, so an angle tells
    // directly where it was read.
    std::vector<double> values(5 * 4 * 6);
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k);

    std::vector<QCircuit> circuits;
    EXPECT_EQ(vqc.generate_qcircuit(std::span(values).first(6), {2, 3}, circuits), 0u);
    ASSERT_EQ(circuits.size(), 1u);
    EXPECT_EQ(angles(circuits[0]), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    // Only 24 of the 120 values are needed, so surplus input is accepted. The vector still holds
    // one circuit from the previous call; a size of 4, not 5, shows that its content is replaced.
    EXPECT_EQ(vqc.generate_qcircuit(values, {4, 2, 3}, circuits), 1u);
    ASSERT_EQ(circuits.size(), 4u);
    EXPECT_EQ(angles(circuits[3]), (std::vector<double>{18, 19, 20, 21, 22, 23}));

    EXPECT_EQ(vqc.generate_qcircuit(values, {5, 4, 2, 3}, circuits), 2u);
    ASSERT_EQ(circuits.size(), 20u);
    // Set 19 covers values 19 * 6 = 114 to 119.
    EXPECT_EQ(angles(circuits[19])[5], 119.0);
    // The array stays bound to the last set.
    EXPECT_EQ(vqc.parameter()->val_at(0), 114.0);

    EXPECT_THROW(vqc.generate_qcircuit(values, {3}, circuits), std::out_of_range);
    // Fewer values than the sets need, and counts that overflow.
    EXPECT_THROW(vqc.generate_qcircuit(std::span(values).first(11), {2, 2, 3}, circuits), std::runtime_error);
    // A quarter of the size_t range: huge * 2 sets still fit, but multiplying by 6 values per set
    // does not. In the second shape huge * 6 is already too large.
    const size_t huge = std::numeric_limits<size_t>::max() / 4;
    EXPECT_NE(message_of([&] { vqc.generate_qcircuit(values, {huge, 2, 2, 3}, circuits); }).find("overflow"),
              std::string::npos);
    EXPECT_NE(message_of([&] { vqc.generate_qcircuit(values, {huge, 2, 3}, circuits); }).find("overflow"),
              std::string::npos);
}

TEST(VariationalCircuit, BatchResults) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 3});
    // Gates go in qubit by qubit, so angles() lists elements 0, 3, 1, 4, 2, 5, and the last gate
    // reads element 5.
    for (size_t j = 0; j < 3; ++j) vqc << RY(j, vqc.Param({0, j})) << RZ(j, vqc.Param({1, j}));
    std::vector<double> values(5 * 4 * 6);
    for (size_t k = 0; k < values.size(); ++k) values[k] = 0.01 * static_cast<double>(k);

    // With no leading dimensions the result still reports one dimension of size 1.
    const DIDovevizResultOld one = vqc.apply_params(std::span(values).first(6), {2, 3});
    EXPECT_EQ(one.dim_sizes(), std::vector<size_t>{1});
    EXPECT_EQ(one.circuits().size(), 1u);
    DIDovevizResultOld batch = vqc(values, {5, 4, 2, 3});
    EXPECT_EQ(batch.dim_sizes(), (std::vector<size_t>{5, 4}));
    ASSERT_EQ(batch.circuits().size(), 20u);
    // at({4, 3}) is set 4 * 4 + 3 = 19; its element 5 is value 119, which is 0.01 * 119 = 1.19.
    EXPECT_NEAR(angles(batch.at({4, 3}))[5], 1.19, 1e-12);
    EXPECT_THROW(vqc.apply_params(values, {3}), std::out_of_range);

    // The Hamiltonian forms agree with the Pauli-operator forms.
    const PauliOperator op = ansatz_ref::pauli_of({{"ZZI", 1.0}, {"IXX", 0.5}});
    const Hamiltonian h(op);
    // Twelve values make two sets of six, and at(1) picks the second. The comparisons are exact,
    // without a tolerance, so both forms must produce identical doubles.
    const auto by_op = vqc.get_gradients_and_expectation(std::span(values).first(12), op, 2, ADJOINT_DIFF);
    const auto by_h = vqc.get_gradients_and_expectation(std::span(values).first(12), h, 2, ADJOINT_DIFF);
    EXPECT_EQ(by_h.at(1).gradients, by_op.at(1).gradients);
    EXPECT_EQ(by_h.at(1).expectation, by_op.at(1).expectation);
    EXPECT_EQ(vqc.get_gradients(values, h, ADJOINT_DIFF).gradients,
              vqc.get_gradients(values, op, ADJOINT_DIFF).gradients);
}

TEST(VariationalCircuit, ParameterAccess) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 3}, {"layer", "qubit"});
    EXPECT_EQ(vqc.get_Param_dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(vqc.mutable_parameter_total(), 6u);
    // Row-major position: 1 * 3 + 2 = 5.
    EXPECT_EQ(vqc.Param({1, 2}).placeholder_idx(), 5u);
    EXPECT_EQ(message_of([&] { vqc.Param({2, 0}); }), "DIDoveviz Param: index out of bounds");
    // Passing a name labels the element; the name then finds the same placeholder and replaces the
    // index form in its text.
    EXPECT_EQ(vqc.Param({0, 1}, "theta").placeholder_idx(), 1u);
    EXPECT_EQ(vqc.Param("theta").placeholder_idx(), 1u);
    EXPECT_EQ(vqc.Param("theta").to_string(), "theta");
    EXPECT_THROW(vqc.Param("nothing"), std::runtime_error);

    vqc << RY(3, vqc.Param({1, 0})) << CNOT(1, 3);
    // The qubits come back in ascending order although qubit 3 is used first.
    EXPECT_EQ(vqc.qubits(), (std::vector<size_t>{1, 3}));
    // Capture has to start before display_ansatz runs, since that call both prints the text and
    // returns it, the printed form having one more newline.
    testing::internal::CaptureStdout();
    const std::string text = vqc.display_ansatz();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text + "\n");
    EXPECT_EQ(text, vqc.circuit_template()->to_string());
    EXPECT_NE(text.find("Param([1,0])"), std::string::npos);
}

// A sub-circuit's placeholders land on this circuit's elements: the
// gradient of the combined circuit puts each contribution where the map
// sends it.
TEST(VariationalCircuit, AppendRoutesGradientsThroughTheMap) {
    VariationalQuantumCircuit sub;
    sub.set_Param({2});
    sub << RX(0, sub.Param({0})) << RY(1, sub.Param({1}) * 2.0);

    VariationalQuantumCircuit by_map;
    by_map.set_Param({3});
    // Element 0 of sub goes to element 2 and element 1 to element 0, so RX turns by 1.1 and RY by
    // 2 * 0.4 = 0.8. No gate reads the -2.0.
    by_map.append(sub, {{0, 2}, {1, 0}});
    VariationalQuantumCircuit by_pairs;
    by_pairs.set_Param({3});
    by_pairs.append(sub, {{sub.Param({0}), by_pairs.Param({2})}, {sub.Param({1}), by_pairs.Param({0})}});

    const std::vector<double> p = {0.4, -2.0, 1.1};
    const PauliOperator h = ansatz_ref::pauli_of({{"ZI", 1.0}, {"IX", 1.0}});
    for (VariationalQuantumCircuit* c : {&by_map, &by_pairs}) {
        const auto r = c->get_gradients_and_expectation(p, h, ADJOINT_DIFF);
        // RX(a) on |0> gives <Z> = cos(a) and RY(b) gives <X> = sin(b). The factor 2 in the RY
        // expression returns through the chain rule in gradients[0].
        EXPECT_NEAR(r.expectation, std::cos(1.1) + std::sin(0.8), 1e-12);
        EXPECT_NEAR(r.gradients[0], 2 * std::cos(0.8), 1e-12);
        EXPECT_EQ(r.gradients[1], 0.0);
        EXPECT_NEAR(r.gradients[2], -std::sin(1.1), 1e-12);
    }
}

TEST(VariationalCircuit, AppendRefusals) {
    VariationalQuantumCircuit sub;
    sub.set_Param({2});
    sub << RX(0, sub.Param({0})) << RY(1, sub.Param({1}));
    VariationalQuantumCircuit self;
    self.set_Param({2});
    self << H(0);

    const std::string bad_dict = "DIDoveviz.append : the dict for mapping placeholders of self and subvqc are invalid.";
    // Key 2 is outside the two elements of sub; in the next check it is the value 2 that is
    // outside the two elements of self.
    EXPECT_EQ(message_of([&] { self.append(sub, {{0, 0}, {2, 1}}); }), bad_dict);
    EXPECT_EQ(message_of([&] { self.append(sub, {{0, 0}, {1, 2}}); }), bad_dict);
    // A map that misses a placeholder the sub-circuit uses appends nothing.
    EXPECT_THROW(self.append(sub, {{0, 0}}), std::exception);
    // Only H(0) remains: the RX, whose element does have a target, must not be left behind when
    // the map fails for the RY.
    EXPECT_EQ(self.circuit_template()->size(), 1u);

    using Pairs = std::vector<std::tuple<ParamExpression, ParamExpression>>;
    // Each pair needs a bare placeholder of sub on the left and one of self on the right, so a
    // scaled expression is refused. Messages are compared in full, including the trailing blank
    // here.
    EXPECT_EQ(message_of([&] { self.append(sub, Pairs{{sub.Param({0}) * 2.0, self.Param({0})}}); }),
              "DIDoveviz.append : the placeholders' map of self and subvqc are invalid. Here, each ParamExpression "
              "object should just have only one placeholder ");
    EXPECT_EQ(message_of([&] { self.append(sub, Pairs{{self.Param({0}), sub.Param({0})}}); }),
              "DIDoveviz.append : the placeholders' map of self and subvqc are invalid.parameters of self and subvqc "
              "are error. ParamExpression object with one subvqc's placeholder should be at left, and "
              "ParamExpression object with one self's placeholder should be at right");
    EXPECT_EQ(message_of([&] { self.append(sub, Pairs{{sub.Param({0}), self.Param({1})}}); }),
              "DIDoveviz.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders "
              "of subvqc");
    EXPECT_EQ(self.circuit_template()->size(), 1u);
}

TEST(GradientResults, TextForms) {
    ResGradients g;
    g.shape.set_dim_size_s({1});
    EXPECT_EQ(g.to_string(false), "{}");
    EXPECT_EQ(g.to_string(true), "{gradient(double):{}}");
    // Three values under a shape of size 1: the printed index simply runs on past that size.
    g.gradients = {0.5, -0.25, 1e-7};
    EXPECT_EQ(g.to_string(false), "{Parameter.at([0]):0.5,Parameter.at([1]):-0.25,Parameter.at([2]):1e-07}");
    EXPECT_EQ(g.to_string(true), "{gradient(double):" + g.to_string(false) + "}");

    ResGradients shaped;
    shaped.shape.set_dim_size_s({2, 3});
    shaped.gradients = {0, 0, 0, 0, 0, 2};
    // Value 5 prints as [1,2] because 5 = 1 * 3 + 2.
    EXPECT_NE(shaped.to_string(false).find("Parameter.at([1,2]):2"), std::string::npos);
    ResGradients unshaped;
    unshaped.gradients = {3};
    EXPECT_EQ(unshaped.to_string(false), "{Parameter.at([]):3}");

    ResGradientsAndExpectation e;
    e.shape.set_dim_size_s({1});
    e.gradients = {0.5};
    e.expectation = 0.75;
    EXPECT_EQ(e.to_string(true), "(gradient and expectation){\"expectation\":0.75,\"gradients\":{Parameter.at([0]):0.5}}");
    EXPECT_EQ(e.to_string(false), "{\"expectation\":0.75,\"gradients\":{Parameter.at([0]):0.5}}");
}

TEST(GradientResults, GroupsAndCopies) {
    ResN<ResGradients> n;
    n.results.resize(2);
    n.at(1).gradients = {1.0};
    EXPECT_EQ(n.at(1).gradients, std::vector<double>{1.0});
    EXPECT_EQ(message_of([&] { n.at(2); }), "ResN<ResGradients>::at : idx out of range\n");
    const ResN<ResGradientsAndExpectation> e;
    EXPECT_EQ(message_of([&] { e.at(0); }), "ResN<ResGradientsAndExpectation>::at : idx out of range\n");

    // A result is a copy: a later computation on the circuit leaves it alone.
    VariationalQuantumCircuit vqc;
    vqc.set_Param({1});
    vqc << RX(0, vqc.Param({0}));
    const PauliOperator z = ansatz_ref::pauli_of({{"Z", 1.0}});
    const std::vector<double> first = {0.3}, second = {1.2};
    const auto kept = vqc.get_gradients_and_expectation(first, z, ADJOINT_DIFF);
    vqc.get_gradients_and_expectation(second, z, ADJOINT_DIFF);
    EXPECT_NEAR(kept.expectation, std::cos(0.3), 1e-12);
    EXPECT_NEAR(kept.gradients[0], -std::sin(0.3), 1e-12);
}

// Rules are reached by three indices, the last one picking the rule itself. The rule added after
// the first layer call ends up at [0][1], closed by add_CircuitParamGenerator without a layer call
// of its own; the final layer call then gives the second group its single entry.
TEST(VariationalCircuit, RuleCollector) {
    ParamGenerator generator;
    generator.add_ParamGenerateRule([](double x) { return 2 * x; });
    generator.add_LayerCircuitParamGenerator();
    generator.add_ParamGenerateRule([](double x) { return x + 1; });
    generator.add_CircuitParamGenerator();
    generator.add_LayerCircuitParamGenerator();
    ASSERT_EQ(generator.rules().size(), 2u);
    ASSERT_EQ(generator.rules()[0].size(), 2u);
    EXPECT_EQ(generator.rules()[0][0][0](3.0), 6.0);
    EXPECT_EQ(generator.rules()[0][1][0](3.0), 4.0);
    EXPECT_EQ(generator.rules()[1].size(), 1u);
}

}  // namespace
