// One-qubit oracles, plain, daggered and controlled, through every
// translation entry: the result keeps the program's unitary up to a global
// phase and uses only the basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/GateRewriteRules.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;
using translation_test::BASES;
using translation_test::gates_unitary;
using translation_test::graph_of;
using translation_test::program_gates;
using veltra_test::distance_up_to_phase;

namespace {

// The widest oracle below has three controls and one target, which fills all four qubits, so the
// dense unitaries compared here are 16 by 16.
constexpr size_t N = 4;

// One-qubit oracles among ordinary gates on four qubits, each with at most
// `max_controls` controls: plain, daggered, with one control above and one
// below its target and, when allowed, with two and three controls.
std::vector<QGate> oracle_program(size_t max_controls, unsigned seed) {
    // The same two matrices come back plain, daggered and controlled, so the forms differ only in
    // how the gate is wrapped.
    const Eigen::MatrixXcd a = veltra_test::random_unitary(2, seed), b = veltra_test::random_unitary(2, seed + 1);
    std::vector<QGate> gates{H(0), QOracle({1}, a), CNOT(0, 1), QOracle({2}, b).dagger(), RY(3, 0.4)};
    // Control 2 lies above target 0 here, and control 1 below target 3 in the next gate, which
    // covers both qubit orders of a controlled one-qubit matrix.
    gates.push_back(QOracle({0}, b).control(std::vector<size_t>{2}));
    gates.push_back(QOracle({3}, a).control(std::vector<size_t>{1}).dagger());
    // The controls are listed as 3, 0 with target 2 between them, so a translation that relies on
    // ascending qubits would change the unitary.
    if (max_controls >= 2) gates.push_back(QOracle({2}, a).control(std::vector<size_t>{3, 0}));
    if (max_controls >= 3) gates.push_back(QOracle({1}, b).control(std::vector<size_t>{0, 2, 3}).dagger());
    gates.push_back(QOracle({3}, veltra_test::random_unitary(2, seed + 2)));
    return gates;
}

// Builds a parameterless gate on qubit 0 for each kind just to read its name; these gates never
// enter a circuit. decompose and transpile take the basis as names, while TranspilationParameter
// takes the kinds themselves.
std::vector<std::string> names_of(const std::vector<GateType>& basis) {
    std::vector<std::string> names;
    for (GateType kind : basis) names.push_back(QGate(kind, {0}, {}).name());
    return names;
}

// Checks the two halves of a correct translation: each output gate has a kind from the basis, and
// the whole list keeps the input's unitary up to a global phase. An empty output passes the first
// check, so it is the second that catches dropped gates. Both lists are read on the same N qubits
// with no permutation, so an output that relabels qubits fails.
void expect_translated(const std::vector<QGate>& out, const std::vector<QGate>& in, const std::vector<GateType>& basis,
                       const std::string& what) {
    for (const QGate& g : out)
        EXPECT_NE(std::find(basis.begin(), basis.end(), g.gate_type()), basis.end()) << what << ": " << g.name();
    EXPECT_LT(distance_up_to_phase(gates_unitary(out, N), gates_unitary(in, N)), 1e-9) << what;
}

QProg program_of(const std::vector<QGate>& gates) {
    QProg prog;
    for (const QGate& g : gates) prog << g;
    return prog;
}

QCircuit circuit_of(const std::vector<QGate>& gates) {
    QCircuit c;
    for (const QGate& g : gates) c << g;
    return c;
}

}  // namespace

// The rule makes a one-qubit oracle the U4 gate of its matrix, and a
// one-control one the two-qubit synthesis of its controlled matrix.
TEST(OneQubitOracles, TheOracleRuleTakesOneQubit) {
    // The control-free oracle is checked first, on qubit 2 rather than 0, so that a rule ignoring
    // the gate's own qubit is noticed.
    const Eigen::MatrixXcd u = veltra_test::random_unitary(2, 3);
    const std::vector<QGate> plain = translate_oracle_to_cz_u4(QOracle({2}, u));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].gate_type(), GateType::U4);
    EXPECT_EQ(plain[0].qubits(), std::vector<size_t>{2});
    // Compared entry by entry with no phase freedom: the U4 has to reproduce the oracle's global
    // phase as well, which matters as soon as the gate gains a control.
    EXPECT_LT((plain[0].matrix(false) - u).cwiseAbs().maxCoeff(), 1e-12);

    // One pair has the control below the target, the other above it; mixing up the order of the
    // two qubits would give a different controlled matrix.
    for (const auto& [control, target] : {std::pair<size_t, size_t>{0, 2}, {3, 1}}) {
        const QGate oracle = QOracle({target}, u).control(std::vector<size_t>{control});
        const std::vector<QGate> out = translate_oracle_to_cz_u4(oracle);
        for (const QGate& g : out) EXPECT_TRUE(g.gate_type() == GateType::U4 || g.gate_type() == GateType::CZ);
        EXPECT_LT(distance_up_to_phase(gates_unitary(out, N), gates_unitary({oracle}, N)), 1e-10) << control;
    }
}

TEST(OneQubitOracles, TheGraphPassTranslatesThemIntoEveryBasis) {
    const BasicTranslationPass pass("default", 1);
    for (unsigned seed : {1u, 2u, 3u}) {
        // At most one control per oracle here, since the pass is run directly on the graph; the
        // decompose and transpile tests below go up to three.
        const std::vector<QGate> in = oracle_program(1, seed);
        for (const auto& basis : BASES) {
            DAGQCircuit dag = graph_of(in);
            // operate rewrites the graph in place, so each basis needs a fresh graph built from
            // the untouched input list.
            pass.operate(dag, TranspilationParameter({}, "default", "default", "default", "default", "default",
                                                     "default", 0, basis));
            expect_translated(dag.gate_list(), in, basis, "seed " + std::to_string(seed));
        }
    }
}

TEST(OneQubitOracles, DecomposeTranslatesThemIntoEveryBasis) {
    for (unsigned seed : {4u, 5u}) {
        const std::vector<QGate> in = oracle_program(3, seed);
        for (const auto& basis : BASES) {
            // The second name labels the basis in failure messages, so each entry of BASES must
            // hold at least two kinds.
            const std::string what = "seed " + std::to_string(seed) + " basis " + names_of(basis)[1];
            // The program and circuit overloads of decompose are held to the same input list, so
            // neither can drift from the other unnoticed.
            expect_translated(program_gates(decompose(program_of(in), names_of(basis))), in, basis,
                              what + ", program");
            expect_translated(decompose(circuit_of(in), names_of(basis)).gate_operations(false), in, basis,
                              what + ", circuit");
        }
    }
}

TEST(OneQubitOracles, TranspileTranslatesThemAtEveryLevel) {
    for (unsigned seed : {6u, 7u}) {
        const std::vector<QGate> in = oracle_program(3, seed);
        for (const auto& basis : BASES)
            for (int level : {0, 1, 2}) {
                // The output is compared with the input on the same qubit numbers, so at each of
                // the three levels the gates may be merged or reordered but the qubits must keep
                // their places.
                const QProg out = Transpiler().transpile(program_of(in), {}, {}, level, names_of(basis));
                expect_translated(program_gates(out), in, basis,
                                  "seed " + std::to_string(seed) + " basis " + names_of(basis)[1] + " level " +
                                      std::to_string(level));
            }
    }
}
