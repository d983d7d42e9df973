/*
 * Checks the graph of gates that the transpiler edits: loading it from programs and circuits,
 * linking gates that share qubits, inserting and removing nodes, copying, and turning it back into
 * a program. Nodes sit in an ordered list and are also reached through a table by index; edges are
 * pointers kept on both of their ends. Edits may leave edges missing or naming released nodes
 * until build makes them anew from the list order. The helpers compare the edges with ones read
 * from the gate sequence alone, and check that list, index table and both edge sides agree.
 */
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "DagTestHelpers.h"
#include "MemoryRoom.h"
#include "Transpiler/DAGQCircuit.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::error_of;
using veltra_test::graph_of;
using veltra_test::toffoli;

namespace {

using EdgeList = std::vector<std::pair<int, int>>;

// Dependency edges read from the gate sequence alone: b depends on a when a
// is the last node before b on a qubit of b, neither is a barrier, special
// or 3+-qubit node, and no such node stands between them.
EdgeList reference_edges(const std::vector<int>& indices, const std::vector<QGate>& gates) {
    // Works on positions in the gate list and translates them through indices only on output,
    // since after edits a node's index no longer equals its position. For H(0), CNOT(0, 1), X(1)
    // the CNOT finds H through qubit 0 and nothing through qubit 1, and X finds the CNOT, which
    // gives {0, 1} and {1, 2}.
    EdgeList out;
    for (size_t j = 0; j < gates.size(); ++j) {
        const auto& b = gates[j];
        if (b.gate_type() > 54 || b.qubits_num() > 2) continue;
        for (size_t q : b.qubits()) {
            // Counts down from j - 1 to 0; the test comes before the decrement, so the unsigned i
            // is never used after wrapping.
            for (size_t i = j; i-- > 0;) {
                const auto& a = gates[i];
                // This is a break and not a continue because such a node ends the search on any
                // qubit, including those it does not act on.
                if (a.gate_type() > 54 || a.qubits_num() > 2) break;
                const auto qa = a.qubits();
                if (std::find(qa.begin(), qa.end(), q) == qa.end()) continue;
                out.emplace_back(indices[i], indices[j]);
                break;
            }
        }
    }
    std::sort(out.begin(), out.end());
    // CNOT(0, 1) followed by CZ(1, 0) is found once through each qubit but is a single edge.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Every edge listed on both of its sides, as often on each.
void expect_consistent(DAGQCircuit& dag) {
    // Follows the neighbour pointers, so it may be called only while no node names a released one:
    // after build or remove_vertex, not between remove_vertexs_need_build and the next build.
    for (const DAGNode& n : dag.node_list) {
        for (const DAGNode* s : n.post_nodes)
            EXPECT_EQ(std::count(n.post_nodes.begin(), n.post_nodes.end(), s),
                      std::count(s->pre_nodes.begin(), s->pre_nodes.end(), &n));
        for (const DAGNode* p : n.pre_nodes)
            EXPECT_EQ(std::count(n.pre_nodes.begin(), n.pre_nodes.end(), p),
                      std::count(p->post_nodes.begin(), p->post_nodes.end(), &n));
    }
}

void expect_index_invariants(const DAGQCircuit& dag) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(dag.node_index.size(), dag.next_index);
    size_t live = 0;
    for (size_t i = 0; i < dag.node_index.size(); ++i)
        if (dag.node_index[i] != nullptr) {
            ++live;
            EXPECT_EQ(dag.node_index[i]->index, i);
        }
    // With equal counts, and with each listed node found at its own index below, list and table
    // match one to one. Slots of removed nodes stay null.
    EXPECT_EQ(live, dag.node_list.size());
    for (const DAGNode& n : dag.node_list) EXPECT_EQ(dag.node_index[n.index], &n);
}

// Sorts but does not drop duplicates, so an edge recorded twice fails the comparison.
EdgeList sorted_edges(DAGQCircuit& dag) {
    auto e = dag.edges();
    std::sort(e.begin(), e.end());
    return e;
}

}  // namespace

TEST(DAGQCircuit, DefaultState) {
    DAGQCircuit dag;
    EXPECT_EQ(dag.get_num_gates(), 0u);
    EXPECT_EQ(dag.next_index, 0u);
    // There is no cached circuit yet, so the first call of circuit() has to make one.
    EXPECT_TRUE(dag.circuit_stale);
    EXPECT_FALSE(dag.layout_done);
    EXPECT_TRUE(dag.mapping.empty());
    EXPECT_GE(dag.node_index.capacity(), 5000u);
}

TEST(DAGQCircuit, BuildMakesDependencyEdges) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        EdgeList edges;
    };
    // The barrier names qubit 0 only, yet the X(1) after it gets no edge from the X(1) before it.
    // In the controlled case, X(0) with control 2 is tied to X(2) through its control and to Y(0)
    // through its target.
    const std::vector<Case> cases = {
        {"H CNOT X", {H(0), CNOT(0, 1), X(1)}, {{0, 1}, {1, 2}}},
        {"CNOT then CZ on one pair", {CNOT(0, 1), CZ(1, 0)}, {{0, 1}}},
        {"three-qubit gate resets", {X(0), toffoli(0, 1, 2), X(0)}, {}},
        {"barrier resets every qubit", {X(0), X(1), BARRIER({0}), X(1)}, {}},
        {"controlled gate uses its control", {X(2), X(0).control(2), Y(0)}, {{0, 1}, {1, 2}}},
        {"qubits beyond the first table", {X(150), CNOT(3, 150)}, {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        EXPECT_EQ(sorted_edges(dag), c.edges);
        expect_consistent(dag);
    }
    DAGQCircuit dag = graph_of({H(0), CNOT(0, 1), X(1)});
    EXPECT_EQ(dag.in_neighbors(1), (std::vector<size_t>{0}));
    EXPECT_EQ(dag.out_neighbors(1), (std::vector<size_t>{2}));
    EXPECT_EQ(dag.in_edges(2), (std::vector<std::vector<size_t>>{{1, 2}}));
    EXPECT_EQ(dag.out_edges(0), (std::vector<std::vector<size_t>>{{0, 1}}));
    EXPECT_EQ(dag.in_degree(1), 1u);
    EXPECT_EQ(dag.out_degree(2), 0u);

    // The first target's predecessor comes first in pre_nodes.
    DAGQCircuit order = graph_of({X(1), X(0), CNOT(0, 1)});
    // CNOT(0, 1) looks up qubit 0 first, whose last node is X(0) with index 1, and then qubit 1
    // with index 0.
    EXPECT_EQ(order.in_neighbors(2), (std::vector<size_t>{1, 0}));
    // Rebuilding gives the same edges again, not twice.
    order.build();
    EXPECT_EQ(order.in_neighbors(2), (std::vector<size_t>{1, 0}));

    DAGQCircuit bad;
    bad.append(QGate(GateType::X, {}, {}));
    EXPECT_EQ(error_of([&] { bad.build(); }), "DAGQCircuit::build:  Only supports single and double gate");
}

// A rebuild that stops at a gate without qubits keeps the edges made before
// it and leaves no edge after it, none of the previous build's included.
TEST(DAGQCircuit, RebuildStoppingHalfwayKeepsNoOldEdges) {
    DAGQCircuit dag = graph_of({H(0), CNOT(0, 1), X(1), H(0)});
    // The new node gets index 4 and stands right after node 1, so the list reads 0, 1, 4, 2, 3.
    dag.insert(1, {QGate(GateType::X, {}, {})});
    EXPECT_THROW(dag.build(), std::runtime_error);
    // Only H to CNOT lies before the gate without qubits. The earlier edges from node 1 to nodes 2
    // and 3 must be gone.
    EXPECT_EQ(dag.edges(), (EdgeList{{0, 1}}));
    for (size_t later : {2, 3, 4}) {
        EXPECT_EQ(dag.in_degree(later), 0u) << later;
        EXPECT_EQ(dag.out_degree(later), 0u) << later;
    }
}

TEST(DAGQCircuit, LoadingAProgramAndBack) {
    QCircuit inner;
    inner << RX(1, 0.3) << CZ(1, 2);
    QProg nested;
    nested << U3(2, 0.1, 0.2, 0.3) << QMeasure(Qubit(2), CBit(1));
    QProg p;
    p << H(0) << QMeasure(Qubit(0), CBit(3)) << X(0) << inner << nested << X(0).control(std::vector<size_t>{1, 2})
      << BARRIER({0, 1}) << CNOT(2, 0);

    DAGQCircuit dag;
    dag.from_qprog(p, false, false);
    const auto gates = dag.gate_list();
    // The nested circuit and program are laid out in place, so their gates stand where they were
    // added.
    EXPECT_EQ(describe(gates), (std::vector<std::string>{"H(0)", "Measure(0)", "X(0)", "RX(1)", "CZ(1,2)", "U3(2)",
                                                          "Measure(2)", "X(0)c[1,2]", "BARRIER(0,1)", "CNOT(2,0)"}));
    EXPECT_EQ(gates[1].gate_type(), GateType::Measure);
    // A measurement is held as a gate whose parameter is the number of its classical bit.
    EXPECT_EQ(gates[1].parameters(), (std::vector<double>{3.0}));
    EXPECT_EQ(dag.measure_gates.size(), 2u);
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Measurements get no edges.
    DAGQCircuit small;
    QProg hmx;
    hmx << H(0) << QMeasure(Qubit(0), CBit(3)) << X(0);
    small.from_qprog(hmx, false, false);
    small.build();
    // H(0) and X(0) are not linked to each other either: the measurement between them cuts the
    // chain just as a barrier does.
    EXPECT_TRUE(small.edges().empty());

    QProg back = dag.to_qprog();
    std::vector<std::string> ops;
    for (const auto& op : back.operation_list) {
        // An operation is a variant; get_if gives null for the other kinds, so one of the two
        // branches at most adds a string.
        if (auto* g = std::get_if<QGate>(&op)) ops.push_back(describe(*g));
        if (auto* m = std::get_if<QMeasure>(&op))
            ops.push_back("M" + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().index));
    }
    // Measurements come back as QMeasure at their old places, with the classical bit recovered
    // from the parameter.
    EXPECT_EQ(ops, (std::vector<std::string>{"H(0)", "M0->3", "X(0)", "RX(1)", "CZ(1,2)", "U3(2)", "M2->1",
                                             "X(0)c[1,2]", "BARRIER(0,1)", "CNOT(2,0)"}));
    auto cbits = back.cbits();
    std::sort(cbits.begin(), cbits.end());
    EXPECT_EQ(cbits, (std::vector<size_t>{1, 3}));

    // Repeated loads accumulate measurement gates.
    dag.from_qprog(p, false, false);
    // The nodes are replaced on a load, but measure_gates is not cleared: two from the first load
    // and two from the second.
    EXPECT_EQ(dag.measure_gates.size(), 4u);
}

TEST(DAGQCircuit, RoundTripKeepsTheUnitary) {
    // The fixed seed makes the same circuit on each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QCircuit c;
    for (int i = 0; i < 40; ++i) {
        // The offset from a is 1 to 3 modulo 4, so b always differs from a: a = 3 with offset 2
        // gives 1.
        const size_t a = rng() % 4, b = (a + 1 + rng() % 3) % 4;
        switch (rng() % 5) {
            case 0: c << H(a); break;
            case 1: c << RY(a, angle(rng)); break;
            case 2: c << CNOT(a, b); break;
            case 3: c << U3(a, angle(rng), angle(rng), angle(rng)).dagger(); break;
            default: c << RZ(a, angle(rng)).control(b); break;
        }
    }
    QProg p(c);
    DAGQCircuit dag;
    dag.from_qprog(p, false, false);
    dag.build();
    QProg back = dag.to_qprog();
    QCircuit again;
    // std::get throws if the operation is anything but a gate, so this also checks that the
    // program came back flat.
    for (const auto& op : back.operation_list) again << std::get<QGate>(op);
    // The matrices are compared with a tolerance because the angles and products carry rounding
    // errors.
    EXPECT_TRUE(again.matrix().isApprox(c.matrix(), 1e-12));
    EXPECT_TRUE(dag.circuit().matrix().isApprox(c.matrix(), 1e-12));
}

TEST(DAGQCircuit, ControlLimitOnLoading) {
    QProg p;
    // The measurement comes before the gate with six controls, so it has already been met when the
    // load is refused.
    p << QMeasure(Qubit(0), CBit(0)) << X(0).control(std::vector<size_t>{1, 2, 3, 4, 5, 6});
    DAGQCircuit dag;
    dag.append(H(3));
    // The last argument turns the control limit on; the same program loads when it is false.
    EXPECT_EQ(error_of([&] { dag.from_qprog(p, false, true); }),
              "Your circuit contains control gates with more than 5 qubits.");
    // The refused load leaves no node, not even the H(3) from before, while the measurement it had
    // met stays in measure_gates.
    EXPECT_EQ(dag.get_num_gates(), 0u);
    EXPECT_EQ(dag.measure_gates.size(), 1u);
    dag.from_qprog(p, false, false);
    EXPECT_EQ(dag.get_num_gates(), 2u);
}

TEST(DAGQCircuit, FromCircuitSkipsSpecialKinds) {
    QCircuit c;
    c << H(0) << BARRIER({0, 1}) << CNOT(0, 1) << ECHO(1, 2.0) << IDLE(0, 3);
    DAGQCircuit dag;
    dag.from_circuit(c, false);
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"H(0)", "CNOT(0,1)"}));
    EXPECT_TRUE(dag.circuit_stale);
    QCircuit& cached = dag.circuit();
    EXPECT_FALSE(dag.circuit_stale);
    EXPECT_EQ(describe(cached.gate_operations(false)), (std::vector<std::string>{"H(0)", "CNOT(0,1)"}));
    // While the flag is clear, a second call hands out the same object.
    EXPECT_EQ(&dag.circuit(), &cached);
}

TEST(DAGQCircuit, RemoveVertexBridgesSharedQubits) {
    DAGQCircuit a = graph_of({H(0), CNOT(0, 1), X(1)});
    a.remove_vertex(size_t{1});
    // H acts on qubit 0 and X on qubit 1, so removing the CNOT between them leaves nothing to
    // link. Its index is not given out again: next_index stays 3 and slot 1 is null.
    EXPECT_TRUE(a.edges().empty());
    EXPECT_TRUE(a.circuit_stale);
    EXPECT_EQ(a.next_index, 3u);
    EXPECT_EQ(a.node_index[1], nullptr);

    DAGQCircuit b = graph_of({H(0), CNOT(0, 1), Z(0)});
    // The edge that the removal would add is already there, and it must not be added a second
    // time.
    b.add_edge(size_t{0}, size_t{2});
    b.remove_vertex(size_t{1});
    EXPECT_EQ(b.edges(), (EdgeList{{0, 2}}));

    DAGQCircuit c = graph_of({H(0), CNOT(0, 1), Z(0)});
    c.remove_vertex(size_t{1});
    // H(0) and Z(0) share qubit 0, so they are linked directly once the CNOT is gone.
    EXPECT_EQ(c.edges(), (EdgeList{{0, 2}}));
    expect_consistent(c);
}

TEST(DAGQCircuit, InsertAndBatchInsert) {
    DAGQCircuit dag = graph_of({H(0), X(1), Y(2)});
    // Insertion goes after the named node, and the last node is refused with the same message as
    // an unknown index.
    EXPECT_EQ(error_of([&] { dag.insert(2, {Z(0)}); }), "DAGQCircuit::insert: index out of range");
    EXPECT_EQ(error_of([&] { dag.insert(9, {Z(0)}); }), "DAGQCircuit::insert: index out of range");
    dag.circuit();
    dag.insert(0, {Z(0), S(0)});
    EXPECT_FALSE(dag.circuit_stale);
    // The new nodes take the next free indices 3 and 4, so indices no longer rise along the list.
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 3, 4, 1, 2}));
    // Inserted nodes stay without edges until the next build.
    EXPECT_EQ(dag.in_degree(3), 0u);

    // Unlike insert, batch_insert accepts the last node as a key.
    std::map<size_t, std::vector<QGate>> last{{2, {T(2)}}};
    dag.batch_insert(last);
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 3, 4, 1, 2, 5}));
    EXPECT_TRUE(dag.circuit_stale);

    // Keys 2 and 5 on a list ordered node 5, then node 2: the key-2 group
    // takes the first new index although it lands later in the list.
    DAGQCircuit swapped;
    for (int i = 0; i < 5; ++i) swapped.append(X(i));
    swapped.insert(0, {Y(0)});  // node 5 right after node 0
    // Before the call the list is 0, 5, 1, 2, 3, 4. Indices are given out by ascending key: H(7)
    // after node 2 becomes 6, then H(8) and H(9) after node 5 become 7 and 8.
    std::map<size_t, std::vector<QGate>> groups{{2, {H(7)}}, {5, {H(8), H(9)}}};
    swapped.batch_insert(groups);
    EXPECT_EQ(swapped.nodes(), (std::vector<int>{0, 5, 7, 8, 1, 2, 6, 3, 4}));
    EXPECT_EQ(describe(swapped.gate_list()),
              (std::vector<std::string>{"X(0)", "Y(0)", "H(8)", "H(9)", "X(1)", "X(2)", "H(7)", "X(3)", "X(4)"}));
    expect_index_invariants(swapped);

    DAGQCircuit empty;
    std::map<size_t, std::vector<QGate>> none;
    empty.circuit();
    empty.batch_insert(none);
    // Even a call without groups marks the circuit as stale.
    EXPECT_TRUE(empty.circuit_stale);
    std::map<size_t, std::vector<QGate>> one{{0, {X(0)}}};
    EXPECT_EQ(error_of([&] { empty.batch_insert(one); }), "DAGQCircuit::insert: index out of range");

    DAGQCircuit partial = graph_of({H(0), X(1)});
    std::map<size_t, std::vector<QGate>> unknown{{0, {Z(0)}}, {7, {Z(1)}}};
    EXPECT_EQ(error_of([&] { partial.batch_insert(unknown); }), "DAGQCircuit::insert: index out of range");
    // The group for key 0 was inserted before key 7 was refused, and it stays in the graph.
    EXPECT_EQ(partial.nodes(), (std::vector<int>{0, 2, 1}));
}

TEST(DAGQCircuit, RemovalsWithoutRepairAndRenumbering) {
    DAGQCircuit dag = graph_of({H(0), X(1), CNOT(0, 1), Y(1), Z(0)});
    EXPECT_EQ(error_of([&] { dag.remove_vertexs_need_build({3, 9}); }),
              "DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    // All the indices are checked before anything is removed, so the valid 3 is still there after
    // the 9 was refused.
    EXPECT_EQ(dag.get_num_gates(), 5u);
    // A repeated index counts once.
    dag.remove_vertexs_need_build({3, 3, 1});
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(dag.next_index, 5u);
    EXPECT_EQ(error_of([&] { dag.remove_vertexs_need_build({1}); }),
              "DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    // The neighbours still name the released nodes: nothing follows them.
    EXPECT_THROW(dag.edges(), std::runtime_error);
    EXPECT_THROW(dag.in_neighbors(2), std::runtime_error);
    EXPECT_THROW(dag.layers(), std::runtime_error);
    EXPECT_THROW(dag.remove_vertex(size_t{2}), std::runtime_error);
    // A copy can be made while neighbour lists name released nodes; it needs a build of its own
    // before its edges can be read.
    DAGQCircuit copy(dag);
    EXPECT_EQ(copy.nodes(), (std::vector<int>{0, 2, 4}));
    dag.build();
    // With both gates on qubit 1 gone, H(0), CNOT and Z(0) form a chain through qubit 0.
    EXPECT_EQ(sorted_edges(dag), (EdgeList{{0, 2}, {2, 4}}));
    copy.build();
    EXPECT_EQ(sorted_edges(copy), (EdgeList{{0, 2}, {2, 4}}));

    // Renumbers in list order, 0, 2, 4 to 0, 1, 2, and shortens the table to match. The edges stay
    // and show the new numbers without another build.
    dag.reallocate_index();
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(dag.next_index, 3u);
    EXPECT_EQ(dag.node_index.size(), 3u);
    EXPECT_EQ(sorted_edges(dag), (EdgeList{{0, 1}, {1, 2}}));
    expect_index_invariants(dag);
}

TEST(DAGQCircuit, RemoveBack) {
    DAGQCircuit dag;
    // On an empty graph this does nothing.
    dag.remove_back();
    dag.append(H(0));
    dag.append(X(0));
    dag.remove_back();
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0}));
    // The index of the removed node is not reused, so the SWAP below becomes node 2.
    EXPECT_EQ(dag.next_index, 2u);
    EXPECT_EQ(dag.node_index[1], nullptr);
    dag.append(SWAP(0, 1));
    EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(dag.edges().empty());  // appended nodes have no edges
    dag.build();
    EXPECT_EQ(dag.edges(), (EdgeList{{0, 2}}));
    dag.remove_back();  // had an edge: H's successor list names it
    EXPECT_THROW(dag.out_neighbors(0), std::runtime_error);
    // A build drops the old successor entry along with the other edges, which makes the neighbours
    // readable again.
    dag.build();
    EXPECT_EQ(dag.out_degree(0), 0u);
}

TEST(DAGQCircuit, CopyAndMove) {
    DAGQCircuit dag = graph_of({H(0), CNOT(0, 1), X(1), Z(0)});
    dag.remove_vertex(size_t{2});
    dag.mapping = {{0, 3}, {1, 4}};
    dag.layout_done = true;
    dag.measure_gates.push_back(H(0));
    DAGQCircuit copy(dag);
    EXPECT_EQ(copy.nodes(), dag.nodes());
    EXPECT_EQ(copy.edges(), dag.edges());
    EXPECT_EQ(copy.node_index.size(), 4u);
    // The gap of the removed node is copied too, so an index means the same gate in both graphs.
    EXPECT_EQ(copy.node_index[2], nullptr);
    EXPECT_NE(copy.node_index[0], dag.node_index[0]);
    // The copied edges point at the copy's own nodes; pointers into the source would dangle once
    // it was gone.
    EXPECT_EQ(copy.node_index[0]->post_nodes.front(), copy.node_index[1]);
    EXPECT_EQ(copy.mapping, dag.mapping);
    // A copy takes the mapping over but neither the measurement gates nor the layout flag.
    EXPECT_TRUE(copy.measure_gates.empty());
    EXPECT_FALSE(copy.layout_done);
    expect_index_invariants(copy);
    expect_consistent(copy);

    DAGQCircuit target;
    // These values differ from those of the source, so the checks after the move show which side
    // they came from.
    target.layout_done = true;
    target.measure_gates.push_back(X(5));
    target = std::move(copy);
    EXPECT_EQ(target.nodes(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(target.next_index, 4u);
    // The move brings nodes, indices and mapping, while layout_done and measure_gates remain those
    // of the target.
    EXPECT_TRUE(target.layout_done);
    EXPECT_EQ(target.measure_gates.size(), 1u);
    EXPECT_EQ(target.mapping.size(), 2u);
    EXPECT_TRUE(copy.node_list.empty());
    EXPECT_TRUE(copy.mapping.empty());
    // Appending after the move checks that the index table that was taken over still works with
    // the list.
    target.append(Y(1));
    expect_index_invariants(target);
    // Moving a graph onto itself must not empty it.
    target = std::move(target);
    EXPECT_EQ(target.get_num_gates(), 4u);
}

TEST(DAGQCircuit, GateQueries) {
    DAGQCircuit dag = graph_of({H(0), CNOT(0, 1), X(2), CZ(1, 2), toffoli(0, 1, 2)});
    EXPECT_EQ(dag.two_qubit_gate_nodes(), (std::vector<int>{1, 3}));
    EXPECT_EQ(describe(dag.two_qubit_gates()), (std::vector<std::string>{"CNOT(0,1)", "CZ(1,2)"}));
    EXPECT_EQ(describe(dag.gates()), describe(dag.gate_list()));
    // The front layer holds the gates without a predecessor. The three-qubit gate gets no edges at
    // all, so it is reported too, although it comes last.
    EXPECT_EQ(describe(dag.get_initial_front_layer_gates()),
              (std::vector<std::string>{"H(0)", "X(2)", "TOFFOLI(0,1,2)"}));
    std::set<int> shared;
    // Reports the common qubits through the set; their order within the gates does not matter.
    EXPECT_TRUE(check_gate_connected(CNOT(0, 1), CZ(1, 0), shared));
    EXPECT_EQ(shared, (std::set<int>{0, 1}));
    EXPECT_FALSE(check_gate_connected(H(0), X(1), shared));
}

// Random edit sequences: after each sequence and a rebuild, the edges equal
// those read from the node list; the list order follows a shadow model.
TEST(DAGQCircuit, RandomEditSequencesMatchARebuild) {
    std::mt19937 rng(2024);
    // Captures rng by reference so that gates and edit choices draw from one sequence, which the
    // seed fixes.
    auto random_gate = [&rng]() -> QGate {
        const size_t a = rng() % 6, b = (a + 1 + rng() % 5) % 6;
        switch (rng() % 9) {
            case 0: return H(a);
            case 1: return RX(a, 0.5);
            case 2: return CNOT(a, b);
            case 3: return CZ(a, b);
            case 4: return X(a).control(b);
            case 5: return rng() % 4 ? T(a) : BARRIER({a, b});
            case 6: {
                // Takes the lowest qubit that is neither a nor b: for a = 0 and b = 1 it is 2.
                size_t c = 0;
                while (c == a || c == b) ++c;
                return rng() % 4 ? S(a) : toffoli(a, b, c);
            }
            default: return SWAP(a, b);
        }
    };
    for (int trial = 0; trial < 30; ++trial) {
        DAGQCircuit dag;
        // Holds the node indices in list order, as the graph should have them after each edit.
        std::vector<int> shadow;
        for (int i = 0; i < 25; ++i) {
            dag.append(random_gate());
            shadow.push_back(i);
        }
        dag.build();
        // Set while neighbour lists may name released nodes. remove_vertex follows those lists and
        // would throw, so a build has to come first.
        bool needs_build = false;
        for (int step = 0; step < 12; ++step) {
            const int kind = static_cast<int>(rng() % 5);
            const size_t pos = rng() % shadow.size();
            const auto idx = static_cast<size_t>(shadow[pos]);
            // insert refuses the last node. A kind whose condition fails falls through to the
            // final branch and renumbers instead.
            if (kind == 0 && pos + 1 < shadow.size()) {
                std::vector<QGate> gates{random_gate(), random_gate()};
                const int first = static_cast<int>(dag.next_index);
                dag.insert(idx, gates);
                shadow.insert(shadow.begin() + pos + 1, {first, first + 1});
            } else if (kind == 1 && shadow.size() > 3) {
                if (needs_build) dag.build();
                needs_build = false;
                dag.remove_vertex(idx);
                shadow.erase(shadow.begin() + pos);
                expect_consistent(dag);
            } else if (kind == 2 && shadow.size() > 4) {
                const auto other = static_cast<size_t>(shadow[(pos + 2) % shadow.size()]);
                // The guard leaves more than four nodes, so a step of two reaches a different one.
                // The index is passed twice to cover duplicates.
                dag.remove_vertexs_need_build({idx, other, idx});
                needs_build = true;
                shadow.erase(std::remove_if(shadow.begin(), shadow.end(),
                                            [&](int v) { return v == static_cast<int>(idx) || v == static_cast<int>(other); }),
                             shadow.end());
            } else if (kind == 3) {
                // With just three nodes left, (pos + 3) % 3 is pos again; both entries then have
                // the same key and the map keeps one group.
                const auto other = static_cast<size_t>(shadow[(pos + 3) % shadow.size()]);
                std::map<size_t, std::vector<QGate>> groups{{idx, {random_gate()}}, {other, {random_gate()}}};
                int next = static_cast<int>(dag.next_index);
                // The map runs by ascending key, which is also the order in which batch_insert
                // gives out indices.
                for (auto& [key, gates] : groups) {
                    auto at = std::find(shadow.begin(), shadow.end(), static_cast<int>(key));
                    shadow.insert(at + 1, next++);
                }
                dag.batch_insert(groups);
            } else {
                dag.reallocate_index();
                // After renumbering, index and list position are the same.
                std::iota(shadow.begin(), shadow.end(), 0);
            }
            expect_index_invariants(dag);
            // Stops the test at the first mismatch, since later steps pick their nodes from
            // shadow.
            ASSERT_EQ(dag.nodes(), shadow);
        }
        dag.build();
        expect_consistent(dag);
        // Compares against the list as it stands now, so edges left over from any edit in the
        // sequence would show.
        EXPECT_EQ(sorted_edges(dag), reference_edges(dag.nodes(), dag.gate_list()));
    }
}

// Loading skips branch and loop programs, refusing what flattening refuses;
// append takes temporaries over and copies named gates; refill takes the
// nodes of its parts as the graph's new nodes.
TEST(DAGQCircuit, LoadingAppendingAndRefilling) {
    QProg body;
    body << X(1);
    QProg branch = QProg::get_prog(QIF, {1}, CBitConditionExpression({0}));
    branch.operation_list[0] = body;
    QProg p;
    p << H(0) << branch << CZ(0, 1);
    DAGQCircuit dag;
    dag.from_qprog(p, false, false);
    // The X(1) inside the branch is skipped together with the branch.
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"H(0)", "CZ(0,1)"}));
    QProg broken = QProg::get_prog(QIF, {1}, CBitConditionExpression({0}));
    // Here a bare gate is put into the operations of the branch, where the branch above holds
    // programs.
    broken.operation_list.emplace_back(X(1));
    QProg outer;
    outer << H(0) << broken;
    EXPECT_THROW(outer.flatten(), std::bad_variant_access);
    EXPECT_THROW(dag.from_qprog(outer, false, false), std::bad_variant_access);
    // The refused load leaves the graph empty, without the gates of the load before.
    EXPECT_EQ(dag.get_num_gates(), 0u);

    QGate named = RX(2, 0.5);
    dag.append(named);
    dag.append(QGate(named));
    EXPECT_EQ(describe(named), "RX(2)");
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"RX(2)", "RX(2)"}));

    dag.mapping = {{0, 3}};
    dag.layout_done = true;
    dag.measure_gates.push_back(H(0));
    // Makes an edge between the two RX gates, so that the check after refill shows that old edges
    // are gone.
    dag.build();
    std::vector<std::list<DAGNode>> parts(3);
    parts[0].emplace_back(7, H(0));
    parts[2].emplace_back(9, CNOT(0, 1));
    parts[2].emplace_back(4, X(1));
    // The nodes are numbered anew in the order of the parts: 7, 9, 4 become 0, 1, 2, and the empty
    // part in the middle adds nothing.
    dag.refill(parts);
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"H(0)", "CNOT(0,1)", "X(1)"}));
    expect_index_invariants(dag);
    EXPECT_EQ(dag.next_index, 3u);
    EXPECT_TRUE(dag.edges().empty());
    EXPECT_TRUE(dag.circuit_stale);
    // Only the nodes are replaced; mapping, layout flag and measurement gates stay.
    EXPECT_EQ(dag.mapping, (std::unordered_map<int, int>{{0, 3}}));
    EXPECT_TRUE(dag.layout_done);
    EXPECT_EQ(dag.measure_gates.size(), 1u);
    // The nodes were moved out of the lists, not copied.
    for (const auto& part : parts) EXPECT_TRUE(part.empty());
    dag.build();
    EXPECT_EQ(dag.edges(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

// Tables with one entry per qubit number are asked for before they are made:
// a gate on qubit 2^40 is refused with the memory error, not a bare
// allocation failure, and a small program goes on.
TEST(DAGQCircuit, QubitTablesAreAskedForFirst) {
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    const size_t far = size_t{1} << 40;
    // Gives the message of a memory refusal, or an empty string if the call went through. An
    // exception of an unrelated type is not caught here and fails the test.
    auto refusal = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const Utils::MemoryLimitError& e) {
            return e.what();
        }
        return "";
    };
    DAGQCircuit dag;
    dag.append(CNOT(far, 0));
    const std::string built = refusal([&] { dag.build(); });
    // Qubits 0 to 2^40 make 2^40 + 1 entries of 16 bytes, which is 17592186044432. Searching
    // backwards from position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(built.rfind("DAGQCircuit::build: the last node of each qubit for qubits 0 to 1099511627776: "
                          "17592186044432 bytes needed",
                          0),
              0u)
        << built;
    EXPECT_NE(refusal([&] { dag.to_qubits_dag(); }).find("DAGQCircuit::to_qubits_dag"), std::string::npos);
    EXPECT_EQ(refusal([&] { graph_of({H(3), CNOT(3, 1)}).to_qubits_dag(); }), "");
}
