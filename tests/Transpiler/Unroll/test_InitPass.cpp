#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "UnrollTestSupport.h"

using namespace Veltra3;
using namespace unroll_test;

namespace {

// Kinds whose replacement runs the Shannon decomposition of a matrix over
// all their qubits; their tables stop at six qubits.
const std::set<std::string> full_matrix_kinds{"ORACLE1", "ORACLE2", "ORACLE3", "TOFFOLI"};

DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const QGate& g : gates) dag.append(g);
    dag.build();
    return dag;
}

QCircuit circuit_of(const std::vector<QGate>& gates) {
    QCircuit c;
    for (const QGate& g : gates) c << g;
    return c;
}

struct GateKey {
    GateType kind;
    std::vector<size_t> targets, controls;
    std::vector<double> parameters;
    bool dagger;
    bool operator==(const GateKey&) const = default;
};
GateKey key(const QGate& g) {
    return {g.gate_type(), g.target_qubits(), g.control_qubits(), g.parameters(), g.is_dagger()};
}
std::vector<GateKey> keys(const std::vector<QGate>& gates) {
    std::vector<GateKey> out;
    for (const QGate& g : gates) out.push_back(key(g));
    return out;
}

// The published Toffoli network on controls q0, q1 and target q2.
std::vector<QGate> toffoli_network(size_t q0, size_t q1, size_t q2) {
    return {H(q2),           CNOT(q1, q2), T(q2).dagger(), CNOT(q0, q2), T(q2),
            CNOT(q1, q2),    T(q2).dagger(), CNOT(q0, q2), T(q1),       T(q2),
            H(q2),           CNOT(q0, q1), T(q0),         T(q1).dagger(), CNOT(q0, q1)};
}

// The two forms on a gate list; the table below places the gate under test
// between two others, so that its position in the list matters.
std::vector<QGate> graph_form(const std::vector<QGate>& gates) {
    DAGQCircuit dag = graph_of(gates);
    unroll_quantum_circuit(dag);
    return dag.gate_list();
}
std::vector<QGate> circuit_form(const std::vector<QGate>& gates) {
    return unroll_quantum_circuit(circuit_of(gates)).gate_operations(false);
}

// Every kind row, 0 to 6 controls (the full-matrix kinds up to six qubits),
// plain and daggered.
void check_every_kind(std::vector<QGate> (*unroll)(const std::vector<QGate>&)) {
    for_each_controlled_kind(full_matrix_kinds, [&](const QGate& g, const Layout& l) {
        const std::vector<QGate> input{H(l.targets[0]), g, RX(l.n - 1, 0.3)};
        const std::vector<QGate> out = unroll(input);
        EXPECT_LE(widest(out), 2u);
        EXPECT_LT(action_distance(out, input, l.n), 1e-8);
    });
}
}  // namespace

TEST(InitPass, GraphFormKeepsTheUnitaryOfEveryKind) { check_every_kind(&graph_form); }
TEST(InitPass, CircuitFormKeepsTheUnitaryOfEveryKind) { check_every_kind(&circuit_form); }

// TOFFOLI without added controls, and CNOT with one added control (the
// added control as first control), give the published 15-gate network.
TEST(InitPass, ToffoliNetworkInBothForms) {
    const std::vector<GateKey> expected = keys(toffoli_network(3, 0, 1));
    for (const QGate& g : {toffoli(3, 0, 1), CNOT(0, 1).control(std::vector<size_t>{3})}) {
        SCOPED_TRACE(static_cast<int>(g.gate_type()));
        EXPECT_EQ(keys(graph_form({g})), expected);
        if (g.gate_type() == GateType::TOFFOLI) EXPECT_EQ(keys(circuit_form({g})), expected);
    }
}

// A BARRIER of any width passes both forms unchanged.
TEST(InitPass, BarrierOfAnyWidthIsKept) {
    for (size_t width = 1; width <= 5; ++width) {
        std::vector<size_t> qubits;
        for (size_t q = width; q-- > 0;) qubits.push_back(q);
        const std::vector<QGate> input{H(0), BARRIER(qubits), X(1)};
        SCOPED_TRACE(width);
        EXPECT_EQ(keys(graph_form(input)), keys(input));
        EXPECT_EQ(keys(circuit_form(input)), keys(input));
    }
}

// A daggered RZZ with controls gives the reverse of the plain list, each
// gate with its dagger flag toggled.
TEST(InitPass, DaggeredRowIsTheInvertedList) {
    const QGate g = RZZ(2, 0, 0.7).control(std::vector<size_t>{1, 3});
    std::vector<QGate> plain = graph_form({g});
    const std::vector<QGate> daggered = graph_form({g.dagger()});
    for (QGate& p : plain) p.dagger_in_place();
    EXPECT_EQ(keys(daggered), keys(std::vector<QGate>(plain.rbegin(), plain.rend())));
}

// An ORACLE on unsorted qubits is synthesised from its full matrix on the
// sorted qubits, with and without dagger and controls.
TEST(InitPass, OracleOnUnsortedQubits) {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 31);
    for (const std::vector<size_t>& controls : {std::vector<size_t>{}, std::vector<size_t>{1}}) {
        for (bool dagger : {false, true}) {
            QGate g = QOracle({3, 0, 2}, u).control(controls);
            if (dagger) g.dagger_in_place();
            SCOPED_TRACE(std::to_string(controls.size()) + " controls" + (dagger ? ", daggered" : ""));
            const Eigen::MatrixXcd truth = gate_unitary(g, 4);
            EXPECT_LT(max_distance(gates_unitary(graph_form({g}), 4), truth), 1e-8);
            EXPECT_LT(max_distance(gates_unitary(circuit_form({g}), 4), truth), 1e-8);
        }
    }
}

// Without any wide gate the graph keeps its gates in order, but its nodes
// are renumbered 0..n-1 and its edges rebuilt.
TEST(InitPass, GraphIsRenumberedAndRebuiltAlsoWithoutReplacements) {
    const std::vector<QGate> gates{H(0), CNOT(0, 1), X(2), CZ(1, 2), RY(0, 0.4)};
    DAGQCircuit dag = graph_of(gates);
    dag.remove_vertex(size_t{2});  // leaves a gap in the numbering
    std::vector<QGate> kept = gates;
    kept.erase(kept.begin() + 2);
    const std::vector<std::pair<int, int>> rebuilt = graph_of(kept).edges();

    unroll_quantum_circuit(dag);
    EXPECT_EQ(keys(dag.gate_list()), keys(kept));
    ASSERT_EQ(dag.node_index.size(), kept.size());
    size_t i = 0;
    for (const DAGNode& node : dag.node_list) {
        EXPECT_EQ(node.index, i);
        EXPECT_EQ(dag.node_index[i], &node);
        ++i;
    }
    EXPECT_EQ(dag.edges(), rebuilt);

    // After a replacement too: the result is numbered and linked as a graph
    // built afresh from its gates.
    DAGQCircuit wide = graph_of({H(0), toffoli(0, 1, 2), CNOT(2, 0)});
    unroll_quantum_circuit(wide);
    EXPECT_EQ(wide.edges(), graph_of(wide.gate_list()).edges());
    EXPECT_EQ(wide.node_index.size(), wide.node_list.size());
}

// A failure while the replacements are computed leaves the graph as it
// was: a non-unitary oracle, and a controlled projector, which no unitary
// synthesis may stand for (the circuit form refuses both as well).
TEST(InitPass, FailureDuringTheWalkLeavesTheGraphUntouched) {
    Eigen::MatrixXcd not_unitary = Eigen::MatrixXcd::Identity(8, 8);
    not_unitary(0, 0) = 2;
    const QGateImplementation& factory = QGateImplementation::getInstance();
    for (const QGate& bad : {QOracle({0, 1, 2}, not_unitary), factory.implement(GateType::P00, {0, 1}, {2}, {}),
                             factory.implement(GateType::P1, {1}, {0, 2}, {})}) {
        SCOPED_TRACE(bad.name());
        DAGQCircuit dag = graph_of({H(0), toffoli(0, 1, 2), CNOT(0, 1)});
        dag.append(bad);
        const std::vector<GateKey> before = keys(dag.gate_list());
        const std::vector<int> nodes = dag.nodes();
        const size_t next = dag.next_index;

        EXPECT_THROW(unroll_quantum_circuit(dag), std::runtime_error);
        EXPECT_EQ(keys(dag.gate_list()), before);
        EXPECT_EQ(dag.nodes(), nodes);
        EXPECT_EQ(dag.next_index, next);
        EXPECT_THROW(circuit_form({bad}), std::runtime_error);
    }
}

// A gate without qubits passes the walk and stops the rebuild: the graph is
// then renumbered, the replacement in place, and nothing after the gate has edges.
TEST(InitPass, GateWithoutQubitsStopsTheRebuild) {
    DAGQCircuit dag;
    for (const QGate& g : {H(0), toffoli(0, 1, 2), QGate(GateType::X, {}, {}), CNOT(0, 1)}) dag.append(g);
    EXPECT_THROW(unroll_quantum_circuit(dag), std::runtime_error);
    const size_t n = dag.node_list.size();
    ASSERT_EQ(n, 18u);
    std::vector<int> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = static_cast<int>(i);
    EXPECT_EQ(dag.nodes(), expected);
    EXPECT_EQ(dag.next_index, n);
    EXPECT_EQ(dag.node_index.size(), n);
    const std::vector<QGate> gates = dag.gate_list();
    EXPECT_EQ(dag.edges(), graph_of({gates.begin(), gates.begin() + 16}).edges());
    EXPECT_EQ(dag.in_degree(17), 0u);
}

// The circuit form of a daggered, controlled circuit: the result's gates
// carry the marks already, so the result itself has none.
TEST(InitPass, CircuitFormOfDaggeredControlledCircuit) {
    QCircuit c = circuit_of({H(0), CNOT(0, 1), toffoli(1, 2, 0), RZ(2, 0.4)});
    c.control_in_place({4});
    c.dagger_in_place();
    const QCircuit out = unroll_quantum_circuit(c);
    EXPECT_TRUE(out.control_qubits().empty());
    const std::vector<QGate> gates = out.gate_operations(false);
    EXPECT_LE(widest(gates), 2u);
    EXPECT_LT(max_distance(veltra_test::circuit_unitary(out, 5), veltra_test::circuit_unitary(c, 5)), 1e-8);

    // Circuits of narrow gates come back gate for gate.
    const std::vector<QGate> narrow{H(0), CNOT(0, 1), RZ(1, 0.2).control(std::vector<size_t>{0}), SWAP(1, 2)};
    EXPECT_EQ(keys(circuit_form(narrow)), keys(narrow));
}

TEST(InitPass, OperateEntries) {
    const InitPass pass("default", 1);
    EXPECT_EQ(pass.name, "default");
    const TranspilationParameter param({}, "default", "default", "default", "default", "default", "default", 2, {});
    const std::vector<QGate> input{H(0), toffoli(0, 1, 2), X(2).control(std::vector<size_t>{0, 1, 3})};
    DAGQCircuit dag = graph_of(input);
    pass.operate(dag, param);
    EXPECT_EQ(keys(dag.gate_list()), keys(graph_form(input)));

    DAGQCircuit made = pass.operate(circuit_of(input), param);
    EXPECT_EQ(keys(made.gate_list()), keys(circuit_form(input)));
}
