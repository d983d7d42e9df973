/*
 * Tests the commutation pass from its parts up: the strings that key its maps, the pairwise check,
 * then whole cancellations on short gate lists, and last the indices of survivors and the errors.
 * The tests share one const pass, and each builds its own graphs. Those graphs start without
 * edges, so the cancellation has only the list order to go by. Results in the case table are
 * judged by the gates left over and by the unitary, which must match the input up to a phase.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OptimizationTestHelpers.h"
#include "Transpiler/CommutationCancellation.h"
#include "Transpiler/OptimizationPass.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::error_of;
using veltra_test::graph_without_edges;
using veltra_test::toffoli;
using veltra_test::unitary_distance;

namespace {

using Names = std::vector<std::string>;

const OptimizationPass pass("post", 0);

}  // namespace

// Keys are plain concatenations. Qubits appear in the gate's own order, unsorted, with controls
// before targets: X on 1 controlled by 4 gives q4q1. The second argument of cancellation_map_key
// (7, 99 or 0 here) leaves no trace in the key.
TEST(CommutationCancellation, Keys) {
    EXPECT_EQ(block_index_map_key("CNOT", 12, 3), "CNOT12qubit_wire3");
    EXPECT_EQ(block_index_map_key("H", -1, 0), "H-1qubit_wire0");

    QGate h = H(2);
    EXPECT_EQ(cancellation_map_key(h, 7, 0, -1), "Hq2,0,-1");
    QGate cnot = CNOT(0, 1);
    EXPECT_EQ(cancellation_map_key(cnot, 99, 1, 2), "CNOTq0q1,1,2");
    QGate reversed = CNOT(10, 3);
    EXPECT_EQ(cancellation_map_key(reversed, 0, 12, 0), "CNOTq10q3,12,0");
    QGate controlled = X(1).control({4});
    EXPECT_EQ(cancellation_map_key(controlled, 0, 0, 0), "Xq4q1,0,0");
}

TEST(CommutationCancellation, CommutationCheck) {
    struct Case {
        std::string label;
        QGate a, b;
        bool commute;
    };
    // X and Z count as commuting because XZ = -ZX and a global sign is ignored. CZ(0, 1) and CZ(1,
    // 2) are both diagonal and do commute as matrices, yet false is expected: that answer merely
    // forgoes a cancellation, while a wrong true would change the circuit.
    const std::vector<Case> cases = {
        {"disjoint qubits", H(0), X(1), true},
        {"X and Z differ only by a phase", X(0), Z(0), true},
        {"X and H", X(0), H(0), false},
        {"same gate", T(3), T(3), true},
        {"CNOT and Z on its control", CNOT(0, 1), Z(0), true},
        {"CNOT and X on its control", CNOT(0, 1), X(0), false},
        {"CNOT and X on its target", CNOT(0, 1), X(1), true},
        {"single first", X(1), CNOT(0, 1), true},
        {"single first, not commuting", Z(1), CNOT(0, 1), false},
        {"CNOT on a descending pair and Z on its control", CNOT(1, 0), Z(1), true},
        {"CNOT on a descending pair and Z on its target", CNOT(1, 0), Z(0), false},
        {"two-qubit gates sharing one qubit", CZ(0, 1), CZ(1, 2), false},
        {"CZ both ways", CZ(0, 1), CZ(1, 0), true},
        {"CNOT and reversed CNOT", CNOT(0, 1), CNOT(1, 0), false},
        {"three-qubit gate on other qubits", toffoli(0, 1, 2), X(3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_without_edges({c.a, c.b});
        EXPECT_EQ(pass.check_commutation(dag, 0, 1, 0), c.commute);
        // The answer must hold with the nodes swapped and must not depend on the last argument.
        EXPECT_EQ(pass.check_commutation(dag, 1, 0, 7), c.commute);
    }
    // The table's Toffoli passed because its qubits were disjoint from the other gate's. Here
    // qubit 0 is shared, so the size limit applies.
    DAGQCircuit dag = graph_without_edges({toffoli(0, 1, 2), X(0)});
    EXPECT_EQ(error_of([&] { pass.check_commutation(dag, 0, 1, 0); }),
              "OptimizationPass::check_commutation only supports single and double gate");
}

TEST(CommutationCancellation, Cancellation) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        Names kept;
    };
    // In the S case a rotation by zero commutes with both X and S, but X and S do not commute, so
    // the two X land in different groups and stay. With P angles 0.3, 0.5 and -0.3 the outer two
    // cancel across the middle one.
    const std::vector<Case> cases = {
        {"X pair", {X(0), X(0)}, {}},
        {"three X keep the first", {X(0), X(0), X(0)}, {"X(0)"}},
        {"CNOT across Z on the control", {CNOT(0, 1), Z(0), CNOT(0, 1)}, {"Z(0)"}},
        {"CNOT across X on the control", {CNOT(0, 1), X(0), CNOT(0, 1)}, {"CNOT(0,1)", "X(0)", "CNOT(0,1)"}},
        {"CNOT across X on the target", {CNOT(0, 1), X(1), CNOT(0, 1)}, {"X(1)"}},
        {"X across Z", {X(0), Z(0), X(0)}, {"Z(0)"}},
        {"H across X", {H(0), X(0), H(0)}, {"H(0)", "X(0)", "H(0)"}},
        {"a kind outside the table interrupts", {X(0), U3(0, 0.1, 0.2, 0.3), X(0)}, {"X(0)", "U3(0)", "X(0)"}},
        {"rotations are never removed", {RZ(0, 0.3), RZ(0, -0.3)}, {"RZ(0)", "RZ(0)"}},
        {"X across RX", {X(0), RX(0, 0.4), X(0)}, {"RX(0)"}},
        {"reversed CNOT", {CNOT(0, 1), CNOT(1, 0)}, {"CNOT(0,1)", "CNOT(1,0)"}},
        {"CZ pair across gates on other wires", {CZ(0, 1), X(2), Z(1), CZ(0, 1)}, {"X(2)", "Z(1)"}},
        // Grouping checks every member of the group, not only the last one.
        {"S between rotations by zero", {X(0), RZ(0, 0.0), S(0), RZ(0, 0.0), X(0)},
         {"X(0)", "RZ(0)", "S(0)", "RZ(0)", "X(0)"}},
        // Kinds that are not their own inverse cancel only with an inverse.
        {"T T is S", {T(0), T(0)}, {"T(0)", "T(0)"}},
        {"T and its dagger", {T(0), Z(0), T(0).dagger()}, {"Z(0)"}},
        {"S S S dagger", {S(1), S(1), S(1).dagger()}, {"S(1)"}},
        {"P angles that do not cancel", {P(0, 0.3), P(0, 0.5)}, {"P(0)", "P(0)"}},
        {"opposite P angles", {P(0, 0.3), P(0, 0.5), P(0, -0.3)}, {"P(0)"}},
        {"daggered P", {P(0, 0.3), P(0, 0.3).dagger()}, {}},
        {"empty graph", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_without_edges(c.gates);
        const bool removed = pass.commutation_cancel(dag);
        const auto out = dag.gate_list();
        EXPECT_EQ(describe(out), c.kept);
        // The return value is true exactly when gates were removed.
        EXPECT_EQ(removed, out.size() != c.gates.size());
        // Three qubits cover the highest index used, 2. Phase has to be ignored: X Z X equals -Z,
        // while the pass leaves Z.
        if (!c.gates.empty()) EXPECT_LT(unitary_distance(out, c.gates, 3), 1e-12);
        if (removed) {
            // Edges were rebuilt: the neighbour queries work.
            EXPECT_NO_THROW(dag.layers());
        }
    }
}

// The CNOTs at 1 and 3 cancel across Z on their control. That makes the two H(1) neighbours, as
// the edge from 0 to 4 shows, but one call does not go on to cancel them. Indices keep their gaps.
TEST(CommutationCancellation, SurvivorsKeepTheirIndices) {
    DAGQCircuit dag = graph_without_edges({H(1), CNOT(0, 1), Z(0), CNOT(0, 1), H(1)});
    ASSERT_TRUE(pass.commutation_cancel(dag));
    EXPECT_EQ(veltra_test::node_indices(dag), (std::vector<size_t>{0, 2, 4}));
    EXPECT_EQ(dag.out_neighbors(0), (std::vector<size_t>{4}));
}

TEST(CommutationCancellation, Refusals) {
    // A Toffoli sharing qubit 0 keeps the two X apart without raising an error.
    DAGQCircuit dag = graph_without_edges({X(0), toffoli(0, 1, 2), X(0)});
    EXPECT_FALSE(pass.commutation_cancel(dag));

    DAGQCircuit grouped = graph_without_edges({X(3), X(1).control({2, 3})});
    // The doubly controlled X shares qubit 3 with the gate before it, so the pairwise check is
    // reached and throws. Both nodes must still be there afterwards.
    EXPECT_EQ(error_of([&] { pass.commutation_cancel(grouped); }),
              "OptimizationPass::check_commutation only supports single and double gate");
    EXPECT_EQ(grouped.get_num_gates(), 2u);

    DAGQCircuit alone = graph_without_edges({X(1).control({2, 3})});
    // With no earlier gate on its wires there is no pair to check, and the cancellation itself
    // refuses the gate.
    EXPECT_EQ(error_of([&] { pass.commutation_cancel(alone); }), "commutation_cancel: only support 1q_gate and 2q_gate");
}
