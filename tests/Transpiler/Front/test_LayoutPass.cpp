/*
 * Runs the layout pass on small gate lists and checks what it leaves behind in the dependency
 * graph. The gates and a chip's edge list go in, and the results are read from the graph's
 * `mapping` and `layout_done`. A found mapping is tested by its properties, not against one fixed
 * answer, so another valid placement passes too. The remaining tests cover a flag that was set
 * before the run and the form that takes a circuit.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../DagTestHelpers.h"
#include "SubgraphSearchLimit.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using veltra_test::graph_of;

namespace {

using Layout = std::unordered_map<int, int>;

// An empty edge list stands for having no chip at all, which the "no topology" case relies on.
TranspilationParameter parameter(const std::vector<std::vector<int>>& edges) {
    return TranspilationParameter(edges, "default", "default", "default", "default", "default", "default", 1, {});
}

// Searches the neighbour list of `a` alone, so the answer relies on an edge being listed at both
// of its ends.
bool coupled(const DAG& chip, int a, int b) {
    const auto& n = chip.adjacency.at(static_cast<size_t>(a));
    return std::find(n.begin(), n.end(), b) != n.end();
}

}  // namespace

// Every outcome of one run: which graphs get a layout, and that the flag and
// the gates follow. Each case uses a fresh graph of the same pass object, so
// nothing may carry over between runs.
TEST(LayoutPass, EmbedsOnlyWhatFitsAndNeverTouchesGates) {
    const veltra_test::GenerousSubgraphSearch generous;
    const LayoutPass pass("default", 1);
    // The cases keep pointers to these three parameters, so they must stay named objects that
    // outlive the table.
    const auto line3 = parameter(generate_topology(3, "linear"));
    const auto line4 = parameter(generate_topology(4, "linear"));
    const auto none = parameter({});
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        const TranspilationParameter* param;
        Layout given;
        bool found;
    };
    // In the star, qubit 0 has three partners, but a node on a line has at most two neighbours, so
    // no placement exists. The last case needs a layout again after four runs without one.
    const std::vector<Case> cases{
        {"chain on a line", {CNOT(0, 1), H(2), CNOT(1, 2)}, &line3, {}, true},
        {"star of three on a line", {CNOT(0, 1), CNOT(0, 2), CNOT(0, 3)}, &line4, {}, false},
        {"no two-qubit gate", {H(0), X(1), RZ(2, 0.3)}, &line3, {}, false},
        {"no topology", {CNOT(0, 1), CNOT(1, 2)}, &none, {}, false},
        // A given mapping is kept even though it breaks the interaction graph.
        {"mapping given", {CNOT(0, 1), CNOT(1, 2)}, &line3, {{0, 0}, {1, 2}, {2, 1}}, false},
        {"chain again after a refusal", {CNOT(2, 1), CNOT(1, 0)}, &line3, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        dag.mapping = c.given;
        // Copied first, because the pass works on the graph in place.
        const std::vector<QGate> before = dag.gate_list();
        pass.operate(dag, *c.param);
        EXPECT_EQ(dag.layout_done, c.found);
        if (!c.given.empty()) {
            EXPECT_EQ(dag.mapping, c.given);
        } else if (!c.found) {
            EXPECT_TRUE(dag.mapping.empty());
        } else {
            // Distinct nodes of the chip, and every two-qubit gate on an edge.
            std::set<int> physical;
            for (const auto& [l, p] : dag.mapping) {
                EXPECT_TRUE(c.param->chip_topology.node_set.count(p)) << p;
                physical.insert(p);
            }
            // The set drops duplicates, so equal sizes mean that no two qubits share a node.
            EXPECT_EQ(physical.size(), dag.mapping.size());
            for (const QGate& g : c.gates) {
                if (g.qubits_num() != 2) continue;
                const auto q = g.qubits();
                EXPECT_TRUE(coupled(c.param->chip_topology, dag.mapping.at(static_cast<int>(q[0])),
                                    dag.mapping.at(static_cast<int>(q[1]))));
            }
        }
        const std::vector<QGate> after = dag.gate_list();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].gate_type(), before[i].gate_type());
            EXPECT_EQ(after[i].qubits(), before[i].qubits());
        }
    }
}

// The star does not fit, so the pass finds nothing; it must then leave a true flag alone instead
// of resetting it to false.
TEST(LayoutPass, AFlagSetEarlierStaysWhenNothingIsFound) {
    const LayoutPass pass("default", 1);
    DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(0, 2), CNOT(0, 3)});
    dag.layout_done = true;
    pass.operate(dag, parameter(generate_topology(4, "linear")));
    EXPECT_TRUE(dag.layout_done);
    EXPECT_TRUE(dag.mapping.empty());
}

// This chain would fit the line, yet the mapping stays empty and the flag false: this form does no
// layout search.
TEST(LayoutPass, CircuitFormOnlyBuildsTheGraph) {
    const LayoutPass pass("default", 1);
    QCircuit circuit;
    circuit << CNOT(0, 1) << H(1) << CNOT(1, 2);
    DAGQCircuit dag = pass.operate(circuit, parameter(generate_topology(3, "linear")));
    EXPECT_EQ(dag.gate_list().size(), 3u);
    EXPECT_TRUE(dag.mapping.empty());
    EXPECT_FALSE(dag.layout_done);
}
