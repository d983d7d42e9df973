/*
 * Checks how a gate list is rewritten into a chosen basis, first one gate at a time through
 * handle_control, then as whole graphs through operate. Graph tests build a DAGQCircuit with
 * graph_of, let operate rewrite it in place and read the result back with gate_list. Correctness
 * is judged by comparing unitaries, by comparing gates field by field, or by comparing a chunked
 * run with an inline one. The failure tests share one rule: when operate throws, the graph must
 * still hold the gates it was given. ForceInline changes a process-wide setting, so its scope has
 * to end before automatic chunking is expected again.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Utils/NumberUtils.h"

using namespace Veltra3;
using translation_test::gates_unitary;
using translation_test::expect_same_gates;
using translation_test::ForceInline;
using translation_test::graph_of;
using translation_test::random_gates;
using translation_test::unitary_part;
using translation_test::BASES;

namespace {

constexpr double PI = std::numbers::pi;

// Only the basis differs between the tests; the other settings stay fixed, so a change in the
// output comes from the basis or the gates.
TranspilationParameter parameter_for(const std::vector<GateType>& basis) {
    return TranspilationParameter({}, "default", "default", "default", "default", "default", "default", 0, basis);
}

}  // namespace

TEST(BasicTranslationPass, HandleControlGivesEachOneControlKind) {
    const BasicTranslationPass pass("default", 1);
    struct Row {
        GateType from;
        GateType to;
    };
    // Kinds changed in place: name, qubits, parameters and dagger kept.
    const std::vector<Row> in_place{{GateType::Y, GateType::CY},     {GateType::X1, GateType::CX1},
                                    {GateType::Y1, GateType::CY1},   {GateType::Z1, GateType::CZ1},
                                    {GateType::H, GateType::CH},     {GateType::T, GateType::CT},
                                    {GateType::S, GateType::CS},     {GateType::RX, GateType::CRX},
                                    {GateType::RY, GateType::CRY},   {GateType::RZ, GateType::CRZ},
                                    {GateType::RPHI, GateType::CRPHI}, {GateType::U1, GateType::CU1},
                                    {GateType::U2, GateType::CU2},   {GateType::U3, GateType::CU3}};
    auto& factory = QGateImplementation::getInstance();
    for (const Row& row : in_place) {
        // One 0.3 per parameter the kind takes: none for Y, one for RX, three for U3. The values
        // are carried over and not recomputed, so exact comparison is right.
        const std::vector<double> params(translation_test::parameter_count(row.from), 0.3);
        QGate gate = factory.implement(row.from, {0}, {2}, params);
        // The dagger is set before the call so that a conversion which dropped the flag would fail
        // the last check of the loop.
        gate.dagger_in_place();
        const std::string name = gate.name();
        pass.handle_control(gate);
        EXPECT_EQ(gate.gate_type(), row.to) << row.from;
        EXPECT_EQ(gate.name(), name);
        EXPECT_EQ(gate.control_qubits(), std::vector<size_t>{2});
        EXPECT_EQ(gate.target_qubits(), std::vector<size_t>{0});
        EXPECT_EQ(gate.parameters(), params);
        EXPECT_TRUE(gate.is_dagger());
    }
    // Pins what "name kept" means above: a Y built with a control is named "Y", so after the
    // change of kind to CY the name still reads "Y".
    EXPECT_EQ(factory.implement(GateType::Y, {0}, {1}, {}).name(), "Y");

    // New two-qubit gates on [control, target].
    struct NewRow {
        QGate gate;
        GateType to;
        std::vector<double> params;
        bool dagger;
    };
    // Here the control stops being a control and becomes the first target: target 3 with control 1
    // turns into targets {1, 3} and no controls. The two daggered rows also check that the flag
    // and the parameter order survive the building of a new gate.
    const std::vector<NewRow> made{
        {X(3).control(1), GateType::CNOT, {}, false},
        {Z(3).control(1), GateType::CZ, {}, false},
        {P(3, 0.25).control(1).dagger(), GateType::CP, {0.25}, true},
        {U4(3, 0.1, 0.2, 0.3, 0.4).control(1).dagger(), GateType::CU, {0.1, 0.2, 0.3, 0.4}, true},
    };
    for (const NewRow& row : made) {
        QGate gate = row.gate;
        pass.handle_control(gate);
        EXPECT_EQ(gate.gate_type(), row.to);
        EXPECT_EQ(gate.target_qubits(), (std::vector<size_t>{1, 3}));
        EXPECT_TRUE(gate.control_qubits().empty());
        EXPECT_EQ(gate.parameters(), row.params);
        EXPECT_EQ(gate.is_dagger(), row.dagger);
    }
}

TEST(BasicTranslationPass, HandleControlLeavesOtherGatesAlone) {
    const BasicTranslationPass pass("default", 7);
    const std::vector<QGate> unchanged{I(0).control(1), QOracle({0}, veltra_test::random_unitary(2, 1)).control(1),
                                       X(0), U4(1, 0.1, 0.2, 0.3, 0.4), CNOT(0, 1), SWAP(0, 1), BARRIER({0, 1, 2})};
    for (const QGate& original : unchanged) {
        QGate gate = original;
        pass.handle_control(gate);
        expect_same_gates({gate}, {original});
    }
    const std::string refusal = "BasicTranslationPass only supports one and two qubit gates. The ";
    // The count in the message covers controls and targets together: two targets plus one control,
    // or one target plus two controls, both give 3. The name in the message is that of the gate
    // before any change.
    for (const auto& [three, named] : std::vector<std::pair<QGate, std::string>>{
             {CNOT(0, 1).control(2), "CNOT gate has 3 qubits."},
             {SWAP(0, 1).control(2), "SWAP gate has 3 qubits."},
             {X(0).control({1, 2}), "X gate has 3 qubits."}}) {
        QGate gate = three;
        try {
            pass.handle_control(gate);
            FAIL() << "a controlled gate of three qubits was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), refusal + named);
        }
    }
}

TEST(BasicTranslationPass, RandomProgramsKeepTheirUnitaryInEveryBasis) {
    const BasicTranslationPass pass("default", 1);
    const size_t n = 3;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::vector<QGate> gates = random_gates(60, n, seed);
        // The reference comes from the untouched input, before any graph exists. Barriers and the
        // final measurement are filtered out on both sides of the comparison, since they
        // contribute no matrix.
        const Eigen::MatrixXcd expected = gates_unitary(unitary_part(gates), n);
        for (const auto& basis : BASES) {
            // A fresh graph for each basis, because operate replaces the gates of the graph it is
            // given; reusing it would feed one basis the output of another.
            DAGQCircuit dag = graph_of(gates);
            pass.operate(dag, parameter_for(basis));
            const std::vector<QGate> out = dag.gate_list();
            // Output may use fewer kinds than the basis offers, but none outside it, apart from
            // measurements and barriers, which have no translation.
            const GateKindSet allowed(basis.begin(), basis.end());
            for (const QGate& gate : out) {
                EXPECT_TRUE(allowed.contains(gate.gate_type()) || gate.gate_type() == GateType::Measure ||
                            gate.gate_type() == GateType::BARRIER)
                    << "kind " << gate.gate_type();
                // Controls must be gone as well: a basis kind with an extra control would pass the
                // kind check and still be a different gate.
                EXPECT_TRUE(gate.control_qubits().empty());
            }
            EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(unitary_part(out), n), expected), 1e-10)
                << "seed " << seed << " basis size " << basis.size();
            // The unitary comparison ignores the measurement, so its place at the end needs its
            // own check.
            EXPECT_EQ(out.back().gate_type(), GateType::Measure);
            // The rewritten graph must be numbered 0, 1, 2 and so on without gaps, and next_index
            // must equal the gate count, so that an appended gate would continue the numbering. No
            // edges are expected, as graph_of adds none.
            size_t k = 0;
            for (const DAGNode& node : dag.node_list) {
                EXPECT_EQ(node.index, k++);
                EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
            }
            EXPECT_EQ(dag.next_index, out.size());
        }
    }
}

TEST(BasicTranslationPass, DaggeredGateComesOutReversedAndDaggered) {
    const BasicTranslationPass pass("default", 1);
    DAGQCircuit dag = graph_of({Y1(0).dagger()});
    // The inverse of a sequence runs backwards with each step inverted. The angles themselves are
    // not negated: RZ(pi/2) comes first because it was last in the rule, and its dagger flag does
    // the inverting.
    pass.operate(dag, parameter_for({GateType::RZ, GateType::X1, GateType::CNOT}));
    const std::vector<QGate> out = dag.gate_list();
    // Y1 -> RZ(-pi/2), X1, RZ(pi/2); daggered and reversed.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].gate_type(), GateType::RZ);
    EXPECT_DOUBLE_EQ(out[0].parameters()[0], PI / 2);
    EXPECT_EQ(out[1].gate_type(), GateType::X1);
    EXPECT_DOUBLE_EQ(out[2].parameters()[0], -PI / 2);
    for (const QGate& gate : out) EXPECT_TRUE(gate.is_dagger());
}

TEST(BasicTranslationPass, EmptyBasisLeavesTheGraphUntouched) {
    const BasicTranslationPass pass("default", 1);
    const QGate toffoli = QGateImplementation::getInstance().implement(GateType::TOFFOLI, {0, 1, 2}, {}, {});
    // Each gate here would show if any step ran: the controlled X would become a CNOT, the
    // three-qubit CNOT would be refused, and TOFFOLI would fail the search.
    const std::vector<QGate> gates{X(0).control(1), toffoli, CNOT(0, 1).control(2)};
    DAGQCircuit dag = graph_of(gates);
    pass.operate(dag, parameter_for({}));
    expect_same_gates(dag.gate_list(), gates);
    EXPECT_EQ(dag.next_index, 3u);
}

TEST(BasicTranslationPass, MeasureAndBarrierPassWhateverTheBasis) {
    const BasicTranslationPass pass("default", 1);
    const QGate measure = QGateImplementation::getInstance().implement(GateType::Measure, {2}, {}, {1});
    DAGQCircuit dag = graph_of({BARRIER({0, 1, 2}), measure});
    // The basis has no one-qubit kind and lists neither gate, yet both must come out with their
    // qubits, and the measurement with its parameter, unchanged.
    pass.operate(dag, parameter_for({GateType::CZ}));
    expect_same_gates(dag.gate_list(), {BARRIER({0, 1, 2}), measure});
}

TEST(BasicTranslationPass, ChunkPlanSplitsAbove2000Gates) {
    // Zero gates still give one chunk, of size 0, and 2000 is the largest count kept in a single
    // chunk.
    EXPECT_EQ(detail::plan_translation_chunks(0), std::vector<size_t>{0});
    EXPECT_EQ(detail::plan_translation_chunks(2000), std::vector<size_t>{2000});
    // Ten chunks of the rounded-up share: 2001 / 10 gives 201, nine of those cover 1809 gates, and
    // the last takes the remaining 192.
    std::vector<size_t> expected(9, 201);
    expected.push_back(192);
    EXPECT_EQ(detail::plan_translation_chunks(2001), expected);
    {
        // The guard's destructor brings automatic splitting back, so this block must close before
        // the ten-chunk plan below is requested.
        ForceInline inline_only(true);
        EXPECT_EQ(detail::plan_translation_chunks(2001), std::vector<size_t>{2001});
    }
    // Few gates over many chunks: the tail chunks are empty, none is negative.
    EXPECT_EQ(detail::plan_translation_chunks(12, 10, 10), (std::vector<size_t>{2, 2, 2, 2, 2, 2, 0, 0, 0, 0}));
}

TEST(BasicTranslationPass, ChunkedTranslationEqualsInlineTranslation) {
    const BasicTranslationPass pass("default", 1);
    const std::vector<QGate> gates = random_gates(2000, 4, 21);  // 2,001 with the measurement
    ASSERT_EQ(gates.size(), 2001u);
    for (const auto& basis : BASES) {
        DAGQCircuit chunked = graph_of(gates);
        pass.operate(chunked, parameter_for(basis));
        DAGQCircuit inline_run = graph_of(gates);
        {
            // Created after the chunked run and dropped before the next basis; a longer life would
            // make both runs inline and the comparison empty of meaning.
            ForceInline inline_only(true);
            pass.operate(inline_run, parameter_for(basis));
        }
        expect_same_gates(chunked.gate_list(), inline_run.gate_list());
    }
}

// A failure after the search (here in a rule) must not leave the graph
// emptied or half refilled, inline or chunked.
TEST(BasicTranslationPass, GraphIsKeptWhenARuleFails) {
    const BasicTranslationPass pass("default", 1);
    const QGate three_qubit_oracle = QOracle({0, 1, 2}, veltra_test::random_unitary(8, 4));
    // One count per path: with the measurement and the inserted oracle the lists hold 12 gates,
    // which run inline, and 2502, which are split into chunks.
    for (size_t count : {10u, 2500u}) {
        std::vector<QGate> gates = random_gates(count, 3, 8);
        // Placing the oracle in the middle leaves translatable gates on both sides. In the long
        // list it sits at index 1250, which with chunks of 251 is chunk 4, so other chunks can
        // succeed while this one fails.
        gates.insert(gates.begin() + static_cast<long>(gates.size() / 2), three_qubit_oracle);
        DAGQCircuit dag = graph_of(gates);
        try {
            pass.operate(dag, parameter_for({GateType::CZ, GateType::U3}));
            FAIL() << "a three-qubit oracle was translated";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "translate_oracle_to_cx_u4 only support two qubits oracle");
        }
        // Comparing with the original list also rules out a graph left holding gates already
        // altered by handle_control, not just one that lost some.
        expect_same_gates(dag.gate_list(), gates);
        EXPECT_EQ(dag.next_index, gates.size());
    }
    // A gate with fewer qubits or parameters than its kind takes: the rule
    // refuses instead of reading past them.
    auto& factory = QGateImplementation::getInstance();
    for (const QGate& short_gate : {factory.implement(GateType::MS, {0}, {}, {}),
                                    factory.implement(GateType::RX, {0}, {}, {})}) {
        // The valid H comes first, so a pass that wrote results back gate by gate would already
        // have replaced it when the second gate throws.
        const std::vector<QGate> gates{H(0), short_gate};
        DAGQCircuit dag = graph_of(gates);
        EXPECT_THROW(pass.operate(dag, parameter_for({GateType::CZ, GateType::U3})), std::runtime_error);
        expect_same_gates(dag.gate_list(), gates);
    }
    // A refused controlled gate fails before anything is rewritten.
    const std::vector<QGate> gates{H(0), CNOT(0, 1).control(2)};
    DAGQCircuit dag = graph_of(gates);
    EXPECT_THROW(pass.operate(dag, parameter_for({GateType::CZ, GateType::U3})), std::runtime_error);
    expect_same_gates(dag.gate_list(), gates);
}

// Every chunk task is waited for, and the error of the lowest failing chunk
// is the one reported, whichever finished first.
TEST(BasicTranslationPass, FirstFailingChunkDecidesTheError) {
    const BasicTranslationPass pass("default", 1);
    const QGate three_qubit = QOracle({0, 1, 2}, veltra_test::random_unitary(8, 4));
    // An RX without its angle: the rule's own refusal.
    const QGate misshapen(GateType::RX, {1}, std::vector<double>{});
    const std::vector<QGate> base = random_gates(2500, 3, 9);
    // The gates are overwritten, not inserted, so the length stays 2501 and the chunk size 251:
    // index 300 falls in 251..501 and index 2300 in 2259..2500. Each call copies base, so the two
    // cases differ only in which failure comes first.
    auto with_failures = [&base](const QGate& early, const QGate& late) {
        std::vector<QGate> gates = base;
        gates[300] = early;   // chunk 1
        gates[2300] = late;   // chunk 9
        return gates;
    };
    {
        DAGQCircuit dag = graph_of(with_failures(three_qubit, misshapen));
        EXPECT_EQ(veltra_test::error_of([&] { pass.operate(dag, parameter_for({GateType::CZ, GateType::U3})); }),
                  "translate_oracle_to_cx_u4 only support two qubits oracle");
    }
    {
        // The same two failures swapped: now the RX message must win, which shows that position
        // decides and not the kind of error.
        DAGQCircuit dag = graph_of(with_failures(misshapen, three_qubit));
        EXPECT_EQ(veltra_test::error_of([&] { pass.operate(dag, parameter_for({GateType::CZ, GateType::U3})); }),
                  "rewrite rule: the RX gate has 0 parameter(s), the rule needs 1");
        EXPECT_EQ(dag.gate_list().size(), base.size());
    }
}

TEST(BasicTranslationPass, SearchFailuresPropagateBeforeAnyChange) {
    const BasicTranslationPass pass("default", 1);
    const QGate toffoli = QGateImplementation::getInstance().implement(GateType::TOFFOLI, {0, 1, 2}, {}, {});
    // H can be expressed in this basis and TOFFOLI cannot, so the size check at the end catches a
    // pass that drops or expands H before the search has succeeded for every kind.
    DAGQCircuit dag = graph_of({H(0), toffoli});
    try {
        pass.operate(dag, parameter_for({GateType::CZ, GateType::U3}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gate typeTOFFOLI cannot convert to the current basic gates");
    }
    EXPECT_EQ(dag.gate_list().size(), 2u);
}

TEST(BasicTranslationPass, CircuitOperateIsRetired) {
    const BasicTranslationPass pass("default", 1);
    QCircuit circuit;
    circuit << H(0);
    try {
        // The overload taking a QCircuit only throws; callers have to go through a DAGQCircuit.
        pass.operate(circuit, parameter_for({GateType::CZ}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DAGQCircuit BasicTranslationPass::operate() has been deprecated");
    }
}

TEST(BasicTranslationPass, ExportedKindSets) {
    // The sizes are pinned so that adding or removing a kind shows up here; H is the probe that
    // tells the two sets apart.
    EXPECT_EQ(support_set.size(), 9u);
    EXPECT_EQ(merge_set.size(), 8u);
    EXPECT_TRUE(support_set.contains(GateType::H));
    EXPECT_FALSE(merge_set.contains(GateType::H));
}
