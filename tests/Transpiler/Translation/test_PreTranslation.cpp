/*
 * Checks pre_handle, which rewrites a graph in place so that its gates use the kinds of
 * pre_handle_basis. The tests build a graph from a gate list, run the pass and read the list back,
 * then compare gates field by field where they should pass unchanged, or dense unitaries where
 * they are rewritten. They also pin how controls and daggers carry over to the replacement gates,
 * how nodes are numbered afterwards, and that a failed translation leaves the graph unmodified.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/PreTranslation.h"
#include "Utils/NumberUtils.h"

using namespace Veltra3;
using translation_test::gates_unitary;
using translation_test::graph_of;

namespace {

// Parameters are compared with ==, without tolerance, so this suits gates that were passed through
// or computed by the same arithmetic, not angles that are merely close.
bool same_gate(const QGate& a, const QGate& b) {
    return a.gate_type() == b.gate_type() && a.target_qubits() == b.target_qubits() &&
           a.control_qubits() == b.control_qubits() && a.parameters() == b.parameters() &&
           a.is_dagger() == b.is_dagger();
}

}  // namespace

TEST(PreTranslation, BasisKindsPassWithTheirControlsAndDagger) {
    auto& factory = QGateImplementation::getInstance();
    // Each gate is already of a basis kind, so one gate in must give one gate out, in the same
    // order. The list mixes added controls, daggers, a three-qubit kind, a barrier and a
    // measurement, because a pass that rebuilt gates from kind and qubits alone would lose some of
    // these.
    const std::vector<QGate> gates{X(0).control({1, 2}),     H(1).dagger(),
                                   U4(2, 0.1, 0.2, 0.3, 0.4).control(0),
                                   factory.implement(GateType::TOFFOLI, {0, 1, 2}, {}, {}),
                                   CP(0, 1, 0.5).dagger(),   BARRIER({0, 1}),
                                   factory.implement(GateType::Measure, {1}, {}, {0})};
    DAGQCircuit dag = graph_of(gates);
    pre_handle(dag);
    const std::vector<QGate> out = dag.gate_list();
    ASSERT_EQ(out.size(), gates.size());
    for (size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(same_gate(out[k], gates[k])) << k;
    // Pins the size of the basis: adding or removing a kind must be matched here.
    EXPECT_EQ(pre_handle_basis().size(), 26u);
}

TEST(PreTranslation, ControlledGatesOutsideTheBasisCarryTheirControls) {
    struct Row {
        QGate gate;
        size_t n;
    };
    // n is one more than the highest qubit used, not the number of qubits in the gate: MS on 3 and
    // 1 with control 0 needs n = 4 although qubit 2 stays idle.
    const std::vector<Row> rows{
        {SWAP(0, 1).control(2), 3},
        {RPHI(2, 0.7, -0.3).control({0, 1}), 3},
        {SQISWAP(1, 2).control(0).dagger(), 3},
        {RZZ(0, 2, 1.3).control(1), 3},
        {MS(3, 1).control(0), 4},
    };
    for (const Row& row : rows) {
        DAGQCircuit dag = graph_of({row.gate});
        pre_handle(dag);
        const std::vector<QGate> out = dag.gate_list();
        ASSERT_FALSE(out.empty());
        const GateKindSet basis(pre_handle_basis().begin(), pre_handle_basis().end());
        const std::vector<size_t> controls = row.gate.control_qubits();
        for (size_t k = 0; k < out.size(); ++k) {
            const QGate& gate = out[k];
            EXPECT_TRUE(basis.contains(gate.gate_type())) << gate.gate_type();
            // The last gate may be the phase gate on the controls that undoes
            // the translation's global phase.
            const bool phase_fix = k + 1 == out.size() && gate.gate_type() == GateType::P &&
                                   gate.target_qubits() == std::vector<size_t>{controls[0]};
            // The phase gate uses the first control as its target and keeps the rest as controls.
            // With controls 0 and 1 it sits on qubit 0 controlled by 1; with a single control it
            // has none left. Any other gate must carry the full control list in its original
            // order.
            if (phase_fix)
                EXPECT_EQ(gate.control_qubits(), std::vector<size_t>(controls.begin() + 1, controls.end()));
            else
                EXPECT_EQ(gate.control_qubits(), controls);
        }
        // The structural checks above cannot tell whether the replacement is the right one; the
        // unitary does.
        EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, row.n), gates_unitary({row.gate}, row.n)), 1e-10)
            << "kind " << row.gate.gate_type();
    }
}

// A one-control kind (here CRPHI, as the translation pass's normalisation
// makes it) reads its control as its first qubit; it keeps it.
TEST(PreTranslation, OneControlKindsKeepTheirOwnControl) {
    // The reference stays a controlled RPHI and supplies the expected matrix; only the copy is
    // relabelled, with its qubits left as they were.
    QGate reference = RPHI(0, 0.8, 0.1).control(1);
    QGate crphi = reference;
    crphi.set_gate_type(GateType::CRPHI);
    DAGQCircuit dag = graph_of({crphi});
    pre_handle(dag);
    const std::vector<QGate> out = dag.gate_list();
    ASSERT_EQ(out.size(), 1u);
    // The gate comes back as a single oracle, whose unitary must still include the control on
    // qubit 1; losing it would turn the 4 by 4 matrix into a plain rotation of qubit 0.
    EXPECT_EQ(out[0].gate_type(), GateType::ORACLE);
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, 2), gates_unitary({reference}, 2)), 1e-12);
}

TEST(PreTranslation, DaggeredGateComesOutReversedAndDaggered) {
    // SWAP -> CNOT(0,1), CNOT(1,0), CNOT(0,1): a palindrome of kinds, so the
    // reversal shows in the qubits only when the first and last differ;
    // ISWAP's S, S, H, CNOT, CNOT, H does.
    DAGQCircuit dag = graph_of({ISWAP(0, 1).dagger()});
    pre_handle(dag);
    const std::vector<QGate> out = dag.gate_list();
    ASSERT_EQ(out.size(), 6u);
    // The inverse of a product is the product of the inverses in reverse order, so the H that ends
    // the ISWAP sequence comes first and an S comes last.
    EXPECT_EQ(out.front().gate_type(), GateType::H);
    EXPECT_EQ(out.front().target_qubits(), std::vector<size_t>{1});
    EXPECT_EQ(out.back().gate_type(), GateType::S);
    // The flag is expected even on H and CNOT, which are their own inverses.
    for (const QGate& gate : out) EXPECT_TRUE(gate.is_dagger());
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, 2), gates_unitary({ISWAP(0, 1).dagger()}, 2)), 1e-12);
}

TEST(PreTranslation, EmptyGraphStaysEmpty) {
    DAGQCircuit dag;
    pre_handle(dag);
    EXPECT_TRUE(dag.gate_list().empty());
    EXPECT_EQ(dag.next_index, 0u);
}

TEST(PreTranslation, ChunkedEqualsInlineAndNodesAreRenumbered) {
    std::vector<QGate> gates;
    // The cycle mixes rewritten gates with an H that passes through, so the output length varies
    // along the input. Qubits and angles depend on k, for example k = 5 gives target 2, control 1
    // and angle 0.05, so pieces joined in the wrong order show up.
    for (size_t k = 0; k < 2001; ++k) {
        switch (k % 4) {
            case 0: gates.push_back(SWAP(k % 3, (k + 1) % 3)); break;
            case 1: gates.push_back(RPHI(k % 3, 0.01 * double(k), 0.2).control((k + 2) % 3)); break;
            case 2: gates.push_back(MS(0, 2).dagger()); break;
            default: gates.push_back(H(1)); break;
        }
    }
    DAGQCircuit chunked = graph_of(gates);
    pre_handle(chunked);
    // The first run has already rewritten its own graph, so the second starts again from the gate
    // list.
    DAGQCircuit inline_run = graph_of(gates);
    // The switch outlives this call, so it is turned off right after the run; otherwise later
    // tests in the process would run inline too.
    detail::set_force_inline_translation(true);
    pre_handle(inline_run);
    detail::set_force_inline_translation(false);
    const auto a = chunked.gate_list();
    const auto b = inline_run.gate_list();
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(same_gate(a[k], b[k])) << k;
    // Indices must run on from 0 in list order across chunk borders, and the nodes end up without
    // neighbour links, so later code cannot expect edges from this pass.
    size_t k = 0;
    for (const DAGNode& node : chunked.node_list) {
        EXPECT_EQ(node.index, k++);
        EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
    }
}

TEST(PreTranslation, SearchFailureLeavesTheGraphAsItWas) {
    const QGate p0 = QGateImplementation::getInstance().implement(GateType::P0, {1}, {}, {});
    // SWAP has a translation and P0 has none. Putting SWAP first shows that its replacement is not
    // left in the graph when the search for P0 throws.
    const std::vector<QGate> gates{SWAP(0, 1), p0};
    DAGQCircuit dag = graph_of(gates);
    try {
        pre_handle(dag);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gate typeP0 cannot convert to the current basic gates");
    }
    const auto out = dag.gate_list();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(same_gate(out[0], gates[0]) && same_gate(out[1], gates[1]));
}
