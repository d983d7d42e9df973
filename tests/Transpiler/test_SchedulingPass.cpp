/*
 * Checks that SchedulingPass leaves a gate graph unchanged, and that for a circuit it returns the
 * same edgeless graph as DAGQCircuit::from_circuit, whatever its name and option.
 */
#include <gtest/gtest.h>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "Transpiler/SchedulingPass.h"

using namespace Veltra3;
using veltra_test::describe;

namespace {

TranspilationParameter line_parameter() {
    // Couples 0-1 and 1-2 but not 0-2; the last two arguments are level 1 and an empty basis.
    return TranspilationParameter({{0, 1}, {1, 2}}, "default", "default", "default", "default", "default", "default",
                                  1, {});
}

}  // namespace

TEST(SchedulingPass, GraphOperationChangesNothing) {
    const SchedulingPass pass("default", 1);
    const TranspilationPass& base = pass;
    const auto param = line_parameter();
    for (int size : {0, 4}) {
        DAGQCircuit dag;
        // Size 4 gives H(2), CNOT(0, 1), H(2), CNOT(0, 1); size 0 covers the empty graph.
        for (int i = 0; i < size; ++i) dag.append(i % 2 ? CNOT(0, 1) : H(2));
        dag.build();
        if (size > 0) dag.remove_vertex(size_t{1});  // leaves a null slot
        // Not the identity, so a pass that reset the mapping to one would be caught.
        dag.mapping = {{0, 2}};
        dag.layout_done = true;
        // Plain auto drops references, so these copies keep the state from before operate().
        const auto nodes = dag.nodes();
        const auto edges = dag.edges();
        const auto next = dag.next_index;
        const auto slots = dag.node_index;
        base.operate(dag, param);
        EXPECT_EQ(dag.nodes(), nodes);
        EXPECT_EQ(dag.edges(), edges);
        EXPECT_EQ(dag.next_index, next);
        EXPECT_EQ(dag.node_index, slots);
        EXPECT_EQ(dag.mapping, (std::unordered_map<int, int>{{0, 2}}));
        EXPECT_TRUE(dag.layout_done);
    }
}

TEST(SchedulingPass, CircuitOperationIsTheGraphOfTheCircuit) {
    const auto param = line_parameter();
    QCircuit c;
    c << H(0) << BARRIER({0, 1}) << CNOT(0, 1) << RZ(1, 0.25);
    for (int option : {1, -7}) {
        const SchedulingPass pass("x", option);
        EXPECT_EQ(pass.name, "x");
        EXPECT_EQ(pass.option, option);
        DAGQCircuit got = pass.operate(c, param);
        DAGQCircuit expected;
        expected.from_circuit(c, false);
        EXPECT_EQ(describe(got.gate_list()), describe(expected.gate_list()));
        EXPECT_EQ(got.nodes(), expected.nodes());
        // H(0) and CNOT(0, 1) share qubit 0, yet no edge may link them here.
        EXPECT_TRUE(got.edges().empty());
    }
    EXPECT_EQ(SchedulingPass("default", 1).operate(QCircuit(), param).get_num_gates(), 0u);
}
