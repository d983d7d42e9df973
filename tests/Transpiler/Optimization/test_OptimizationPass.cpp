/*
 * Tests the optimisation pass one rewrite at a time (pair removal, rotation merging, single-qubit
 * fusion, oracle decomposition) and then as levels 0, 1 and 2, on fixed cases, random circuits and
 * several threads. Most tests run a table of gate lists: a graph is built from the list, rewritten
 * in place, and compared by gate names, node indices or unitary. Edges matter throughout, because
 * pair removal finds neighbours through them while fusion and decomposition leave the graph
 * without any. All tests share two const instances, one "pre" and one "post", so a run must not
 * leave state behind in them.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OptimizationTestHelpers.h"
#include "Transpiler/OptimizationPass.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::error_of;
using veltra_test::graph_of;
using veltra_test::level_parameter;
using veltra_test::unitary_distance;

namespace {

using Names = std::vector<std::string>;

// The classical bit travels as the gate's only parameter, hence the cast to double.
QGate measure(size_t qubit, size_t cbit) { return QGate(GateType::Measure, {qubit}, {static_cast<double>(cbit)}); }

const OptimizationPass post_pass("post", 0);
const OptimizationPass pre_pass("pre", 0);

}  // namespace

TEST(OptimizationPass, PreFlagAndRefusals) {
    EXPECT_TRUE(OptimizationPass("pre", 3).pre);
    EXPECT_FALSE(OptimizationPass("post", 0).pre);
    // The name is matched exactly, case included; a name other than "pre" gives a pass with the
    // flag unset.
    EXPECT_FALSE(OptimizationPass("Pre", 0).pre);
    EXPECT_EQ(OptimizationPass("pre", 3).name, "pre");

    QCircuit circuit;
    circuit << H(0);
    // Only the graph overload of operate does work; the circuit overload always ends in this
    // error.
    EXPECT_EQ(error_of([&] { post_pass.operate(circuit, level_parameter(1)); }),
              "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an "
              "unimplemented function");

    // The level is checked before the graph is touched: the CNOT pair, which level 1 would remove,
    // is still there after the throw, and so are the edges.
    for (int level : {3, -1, 100}) {
        SCOPED_TRACE(level);
        DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(0, 1), H(0)});
        const auto edges = dag.edges();
        EXPECT_EQ(error_of([&] { pre_pass.operate(dag, level_parameter(level)); }),
                  "optimization_level only supports 0,1,2");
        EXPECT_EQ(describe(dag.gate_list()), (Names{"CNOT(0,1)", "CNOT(0,1)", "H(0)"}));
        EXPECT_EQ(dag.edges(), edges);
    }
}

// The H pair and the CNOT pair are bait: both would go at level 1. Level 0 must keep the gates,
// their indices and the edges.
TEST(OptimizationPass, LevelZeroLeavesTheGraph) {
    DAGQCircuit dag = graph_of({H(0), H(0), CNOT(0, 1), CNOT(0, 1), RZ(1, 0.5)});
    const auto edges = dag.edges();
    for (const OptimizationPass* pass : {&pre_pass, &post_pass}) pass->operate(dag, level_parameter(0));
    EXPECT_EQ(describe(dag.gate_list()), (Names{"H(0)", "H(0)", "CNOT(0,1)", "CNOT(0,1)", "RZ(1)"}));
    EXPECT_EQ(veltra_test::node_indices(dag), (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(dag.edges(), edges);
}

TEST(OptimizationPass, PairCancellation) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        bool edges;
        std::vector<size_t> kept;  // node indices left, in list order
    };
    // Adjacent equal CNOTs cancel in pairs, and an odd run keeps its first node. In the chain, 0
    // and 1 vanish, 2 has its qubits reversed and stays, and of the run 3, 4, 5 only 3 is left,
    // giving {2, 3}. Without edges no neighbours are found, so nothing is removed. X on the target
    // blocks the pair here, although the commutation pass cancels across it.
    const std::vector<Case> cnot_cases = {
        {"pair", {CNOT(0, 1), CNOT(0, 1)}, true, {}},
        {"three keep the first", {CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)}, true, {0}},
        {"four", {CNOT(0, 1), CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)}, true, {}},
        {"reversed qubits", {CNOT(0, 1), CNOT(1, 0)}, true, {0, 1}},
        {"edges never built", {CNOT(0, 1), CNOT(0, 1)}, false, {0, 1}},
        {"other gate between", {CNOT(0, 1), X(1), CNOT(0, 1)}, true, {0, 1, 2}},
        {"groups of a chain", {CNOT(0, 1), CNOT(0, 1), CNOT(1, 0), CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)}, true,
         {2, 3}},
        {"independent pairs", {CNOT(0, 1), CNOT(2, 3), CNOT(2, 3), CNOT(0, 1)}, true, {}},
    };
    for (const auto& c : cnot_cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates, c.edges);
        post_pass.remove_cx(dag);
        EXPECT_EQ(veltra_test::node_indices(dag), c.kept);
    }

    // H is matched on its full qubit list, so a controlled H does not pair with a plain H on its
    // control. A measurement between two H also keeps them apart, since removing them would change
    // the outcome.
    const std::vector<Case> h_cases = {
        {"pair", {H(0), H(0)}, true, {}},
        {"three keep the first", {H(2), H(2), H(2)}, true, {0}},
        {"different qubits", {H(0), H(1)}, true, {0, 1}},
        {"measurement between", {H(0), measure(0, 0), H(0)}, true, {0, 1, 2}},
        {"controlled H and H on the control", {H(1).control({0}), H(0)}, true, {0, 1}},
    };
    for (const auto& c : h_cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates, c.edges);
        post_pass.remove_h(dag);
        EXPECT_EQ(veltra_test::node_indices(dag), c.kept);
    }

    // Removal repairs the edges around the pair: X(0) now leads to Y(0).
    DAGQCircuit dag = graph_of({X(0), CNOT(0, 1), CNOT(0, 1), Y(0)});
    post_pass.remove_cx(dag);
    // The survivor keeps index 3, because pair removal does not renumber nodes.
    EXPECT_EQ(dag.out_neighbors(0), (std::vector<size_t>{3}));
}

TEST(OptimizationPass, RotationMergesAddSignedAngles) {
    using Merge = void (OptimizationPass::*)(DAGQCircuit&) const;
    struct Case {
        std::string label;
        Merge merge;
        std::vector<QGate> gates;
        std::vector<size_t> kept;
        double angle;  // first parameter of the first node left
    };
    // A daggered rotation counts with its angle negated: 0.5 and a daggered 0.25 give 0.25, and a
    // daggered 0.5 followed by 0.25 gives -0.25. The sum goes into the first node, which stays
    // even when the sum is zero. 3.0 + 4.0 stays 7.0, because a rotation by 2 pi more is the
    // negative of the same matrix, a sign that would matter once the gate is controlled.
    const std::vector<Case> cases = {
        {"three RZ sum to zero", &OptimizationPass::merge_rz, {RZ(0, 0.5), RZ(0, 0.25), RZ(0, -0.75)}, {0}, 0.0},
        {"daggered member", &OptimizationPass::merge_rz, {RZ(0, 0.5), RZ(0, 0.25).dagger()}, {0}, 0.25},
        {"daggered first member", &OptimizationPass::merge_ry, {RY(1, 0.5).dagger(), RY(1, 0.25)}, {0}, -0.25},
        {"both daggered", &OptimizationPass::merge_rx, {RX(0, 0.5).dagger(), RX(0, 0.25).dagger()}, {0}, -0.75},
        {"no reduction modulo 2 pi", &OptimizationPass::merge_rx, {RX(0, 3.0), RX(0, 4.0)}, {0}, 7.0},
        {"qubit changes", &OptimizationPass::merge_rz, {RZ(0, 0.5), RZ(1, 0.25)}, {0, 1}, 0.5},
        {"other kind is not merged", &OptimizationPass::merge_rz, {RX(0, 0.5), RX(0, 0.25)}, {0, 1}, 0.5},
        // Controls first in qubits(): the controlled rotation on 0 and the
        // plain one on its control 1 are different rotations.
        {"controlled and plain", &OptimizationPass::merge_rz, {RZ(0, 0.5).control({1}), RZ(1, 0.25)}, {0, 1}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        (post_pass.*c.merge)(dag);
        EXPECT_EQ(veltra_test::node_indices(dag), c.kept);
        EXPECT_DOUBLE_EQ(dag.node_list.front().gate.parameters().at(0), c.angle);
        // The stored angle alone would not reveal a merged gate that turns the wrong way; the
        // unitary does.
        EXPECT_LT(unitary_distance(dag.gate_list(), c.gates, 2), 1e-12);
    }
}

TEST(OptimizationPass, SingleQubitFusion) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        Names graph_form;
        Names list_form;
    };
    const QGate barrier = BARRIER({0, 1});
    // Each qubit gathers a run of single-qubit gates until another gate on that qubit closes it,
    // and runs still open at the end come out in ascending qubit order. The two forms differ on an
    // identity product: for S and its dagger the graph form leaves nothing, while the list form
    // still emits a U4.
    const std::vector<Case> cases = {
        {"runs closed by a CNOT and trailing runs", {H(0), S(0), CNOT(0, 1), X(1)},
         {"U4(0)", "CNOT(0,1)", "U4(1)"}, {"U4(0)", "CNOT(0,1)", "U4(1)"}},
        {"identity product", {S(0), S(0).dagger()}, {}, {"U4(0)"}},
        {"measurement keeps runs apart", {H(0), measure(0, 0), H(0)}, {"U4(0)", "Measure(0)", "U4(0)"},
         {"U4(0)", "Measure(0)", "U4(0)"}},
        {"trailing runs in ascending qubit order", {X(2), Y(0), H(1)}, {"U4(0)", "U4(1)", "U4(2)"},
         {"U4(0)", "U4(1)", "U4(2)"}},
        {"barrier flushes", {H(0), barrier, T(0)}, {"U4(0)", "BARRIER(0,1)", "U4(0)"},
         {"U4(0)", "BARRIER(0,1)", "U4(0)"}},
        {"single-qubit kinds without a matrix stay", {H(0), ECHO(0, 1.0), IDLE(0, 3), X(0)},
         {"U4(0)", "ECHO(0)", "IDLE(0)", "U4(0)"}, {"U4(0)", "ECHO(0)", "IDLE(0)", "U4(0)"}},
        {"projector stays", {H(0), QGate(GateType::P0, {0}, {}), H(0)}, {"U4(0)", "P0(0)", "U4(0)"},
         {"U4(0)", "P0(0)", "U4(0)"}},
        {"controlled gate flushes control and target", {X(0), Y(1), H(1).control({0})},
         {"U4(0)", "U4(1)", "H(1)c[0]"}, {"U4(0)", "U4(1)", "H(1)c[0]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        post_pass.merge_q1_gate(dag);
        const auto fused = dag.gate_list();
        EXPECT_EQ(describe(fused), c.graph_form);
        // Unlike pair removal, fusion numbers the nodes afresh from 0 and drops the edges. Indices
        // saved earlier no longer apply, and edges must be built again before a step that reads
        // them.
        EXPECT_EQ(veltra_test::node_indices(dag), veltra_test::first_indices(fused.size()));
        EXPECT_TRUE(dag.edges().empty());

        std::vector<QGate> input = c.gates;
        // The second argument is the largest qubit index, not the number of qubits. The list form
        // returns a new list and leaves its input as it was.
        const auto listed = post_pass.merge_q1_gate(input, 2);
        EXPECT_EQ(describe(listed), c.list_form);
        EXPECT_EQ(describe(input), describe(c.gates));

        // Unitaries agree wherever every gate has a unitary matrix.
        bool unitary = true;
        for (const auto& g : c.gates) unitary = unitary && !detail::stays_unfused(g);
        if (unitary) {
            EXPECT_LT(unitary_distance(fused, c.gates, 3), 1e-12);
            // The list form keeps the phase: each U4 is the exact product.
            EXPECT_LT((veltra_test::sequence_unitary(listed, 3) - veltra_test::sequence_unitary(c.gates, 3))
                          .cwiseAbs()
                          .maxCoeff(),
                      1e-12);
        }
    }

    DAGQCircuit empty;
    post_pass.merge_q1_gate(empty);
    // An empty graph stays empty and hands out no index.
    EXPECT_EQ(empty.next_index, 0u);
}

TEST(OptimizationPass, FusionRefusals) {
    std::vector<QGate> gates = {H(0), CNOT(1, 3)};
    // CNOT(1, 3) reaches beyond the limit 2, and the message names the offending gate. With limit
    // 3 the same list passes, so the limit is inclusive.
    EXPECT_THROW(post_pass.merge_q1_gate(gates, 2), std::out_of_range);
    EXPECT_EQ(error_of([&] { post_pass.merge_q1_gate(gates, 2); }),
              "merge_q1_gate: gate CNOT acts on qubit 3, beyond max_qubit 2");
    EXPECT_EQ(post_pass.merge_q1_gate(gates, 3).size(), 2u);
    // A largest qubit the per-qubit products cannot be made for is refused
    // with the memory error before any is made.
    const size_t far = size_t{1} << 40;
    std::vector<QGate> distant = {H(far)};
    // One 2x2 matrix of complex doubles takes 64 bytes, so one for each of about 2^40 qubits would
    // need some 2^46 bytes.
    EXPECT_THROW(post_pass.merge_q1_gate(distant, far), Utils::MemoryLimitError);

    // A single-qubit gate without a matrix fails the fusion; the graph keeps
    // every node it had.
    DAGQCircuit dag = graph_of({H(0), QGate(GateType::GATE_UNDEFINED, {0}, {}), CNOT(0, 1)});
    {
        veltra_test::CaptureStderr quiet;
        EXPECT_THROW(post_pass.merge_q1_gate(dag), std::runtime_error);
    }
    // H(0) is still an H and not a U4, so no partly fused result reached the graph before the
    // throw.
    EXPECT_EQ(describe(dag.gate_list()), (Names{"H(0)", "GATE_UNDEFINED(0)", "CNOT(0,1)"}));
}

TEST(OptimizationPass, LevelOneCancelsThenFuses) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        Names result;
    };
    // The second case fixes the order of the steps. Once the CNOT pair is gone, the two H meet and
    // multiply to the identity. Fusing first would close a run at each CNOT and leave two U4, and
    // would also drop the edges that CNOT removal needs.
    const std::vector<Case> cases = {
        {"pair vanishes", {CNOT(0, 1), CNOT(0, 1)}, {}},
        {"fusion across a cancelled pair", {H(0), CNOT(0, 1), CNOT(0, 1), H(0)}, {}},
        {"fusion around a kept CNOT", {H(0), S(0), CNOT(0, 1), X(1)}, {"U4(0)", "CNOT(0,1)", "U4(1)"}},
    };
    for (const OptimizationPass* pass : {&pre_pass, &post_pass})
        for (const auto& c : cases) {
            SCOPED_TRACE(pass->name + ": " + c.label);
            DAGQCircuit dag = graph_of(c.gates);
            pass->operate(dag, level_parameter(1));
            EXPECT_EQ(describe(dag.gate_list()), c.result);
        }
}

TEST(OptimizationPass, LevelTwoEdgesAndLayoutFlag) {
    struct Case {
        std::string label;
        const OptimizationPass* pass;
        bool edges;
        bool layout_done;
        bool mapped;
        size_t gates_left;
    };
    // Each case runs on the same adjacent CNOT pair, so 0 gates left means the pair was found and
    // 2 means it was not. The post pass builds missing edges itself, while the pre pass relies on
    // the caller's. After a finished layout the post pass cancels the pair only if a mapping is
    // present; the pre pass does not look at the flag.
    const std::vector<Case> cases = {
        {"post rebuilds edges", &post_pass, false, false, false, 0},
        {"post after a layout found without mapping", &post_pass, true, true, false, 2},
        {"post after a layout with mapping", &post_pass, true, true, true, 0},
        {"pre with current edges", &pre_pass, true, false, false, 0},
        {"pre uses the edges it is given", &pre_pass, false, false, false, 2},
        {"pre ignores the layout flag", &pre_pass, true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(0, 1)}, c.edges);
        dag.layout_done = c.layout_done;
        // Mapping both qubits to themselves is enough; the mapping only has to be non-empty for
        // this case.
        if (c.mapped) dag.mapping = {{0, 0}, {1, 1}};
        c.pass->operate(dag, level_parameter(2));
        EXPECT_EQ(dag.get_num_gates(), c.gates_left);
    }
}

TEST(OptimizationPass, DecomposeOracle) {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(4, 7);
    const Eigen::MatrixXcd v = veltra_test::random_unitary(2, 8);
    struct Case {
        std::string label;
        std::vector<QGate> gates;
    };
    // The descending pairs check that the matrix stays tied to the order in which the oracle lists
    // its qubits: {2, 0} read as {0, 2} would give another unitary. Daggered oracles must be
    // decomposed as the adjoint.
    const std::vector<Case> cases = {
        {"plain oracle among other gates", {H(0), QOracle({0, 1}, u), X(1)}},
        {"daggered oracle", {QOracle({0, 1}, u).dagger()}},
        {"descending qubits", {QOracle({2, 0}, u), CNOT(0, 2)}},
        {"daggered, descending qubits", {QOracle({1, 0}, u).dagger()}},
        {"single-qubit oracle with a control", {QOracle({1}, v).control({0})}},
        {"single-qubit oracles, plain and daggered", {QOracle({2}, v), CNOT(2, 0), QOracle({0}, v).dagger()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        post_pass.decompose_oracle(dag);
        for (const auto& g : dag.gate_list()) {
            EXPECT_NE(g.gate_type(), GateType::ORACLE);
            // The inputs hold H, X and CNOT beside their oracles, so those kinds are allowed in
            // the result too.
            EXPECT_TRUE(g.gate_type() == GateType::U4 || g.gate_type() == GateType::CZ || g.gate_type() == GateType::H ||
                        g.gate_type() == GateType::X || g.gate_type() == GateType::CNOT)
                << g.name();
        }
        EXPECT_LT(unitary_distance(dag.gate_list(), c.gates, 3), 1e-10);
        // As after fusion, the caller has to build the edges again.
        EXPECT_TRUE(dag.edges().empty());
    }

    DAGQCircuit empty;
    post_pass.decompose_oracle(empty);
    EXPECT_EQ(empty.next_index, 0u);

    // An oracle the decomposer refuses leaves the graph as it was.
    DAGQCircuit dag = graph_of({QOracle({0, 1}, u), QOracle({0, 1, 2}, veltra_test::random_unitary(8, 9))});
    // The first oracle is a valid 4x4 one and only the second is refused. Both must still be
    // oracles afterwards, so the graph may not be changed until the whole list has been
    // decomposed.
    EXPECT_EQ(error_of([&] { post_pass.decompose_oracle(dag); }), "Expected a 4x4 matrix for target.");
    EXPECT_EQ(describe(dag.gate_list()), (Names{"ORACLE(0,1)", "ORACLE(0,1,2)"}));
}

// Random circuits keep their unitary (up to phase) through every level, on
// both instances, starting from a graph with current edges.
TEST(OptimizationPass, RandomCircuitsKeepTheirUnitary) {
    for (size_t n = 3; n <= 5; ++n)
        for (unsigned seed = 0; seed < 4; ++seed) {
            // The seeds run from 300 to 303, 400 to 403 and 500 to 503, so no two circuits share
            // one. The list can hold one gate more than 12 * n, because a CNOT pair is added in
            // one step. Standard distributions differ between library implementations, so a seed
            // repeats a circuit only with the same library.
            const auto gates = veltra_test::random_gates(n, 12 * n, 100 * static_cast<unsigned>(n) + seed);
            // The reference comes from the input gates, once per circuit, and serves every level
            // and both instances.
            const Eigen::MatrixXcd expected = veltra_test::sequence_unitary(gates, n);
            for (int level : {0, 1, 2})
                for (const OptimizationPass* pass : {&pre_pass, &post_pass}) {
                    SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed) + " level " +
                                 std::to_string(level) + " " + pass->name);
                    DAGQCircuit dag = graph_of(gates);
                    pass->operate(dag, level_parameter(level));
                    const auto out = dag.gate_list();
                    EXPECT_LT(Utils::matrix_distance_squared(veltra_test::sequence_unitary(out, n), expected), 1e-10);
                    // A level 2 result must be a fixed point: another synthesis reports no change.
                    // Edges are built first so that this check does not depend on what the last
                    // step left.
                    if (level == 2) {
                        // Nothing is left to re-synthesise.
                        dag.build();
                        EXPECT_FALSE(pass->unitary_synthesis(dag));
                    }
                }
        }
}

// One const instance serves runs on several threads at once: each thread's
// result equals the same run made alone.
TEST(OptimizationPass, OneInstanceServesConcurrentRuns) {
    constexpr size_t runs = 4;
    std::vector<std::vector<QGate>> inputs;
    for (unsigned seed = 0; seed < runs; ++seed) inputs.push_back(veltra_test::random_gates(5, 80, 900 + seed));
    // Turns the results of levels 1 and 2 into one list of strings. Parameters are added to the
    // gate names, since two U4 on the same qubit would otherwise look alike; std::to_string keeps
    // six decimals.
    auto run_levels = [](const std::vector<QGate>& gates) {
        std::vector<std::string> out;
        for (int level : {1, 2}) {
            DAGQCircuit dag = graph_of(gates);
            post_pass.operate(dag, level_parameter(level));
            for (const auto& g : dag.gate_list()) {
                out.push_back(describe(g));
                for (double p : g.parameters()) {
                    out.back() += ' ';
                    out.back() += std::to_string(p);
                }
            }
        }
        return out;
    };
    // The result vector is sized up front so that each thread writes only its own slot and no lock
    // is needed. The reference runs finish before the first thread starts.
    std::vector<std::vector<std::string>> alone, together(runs);
    for (const auto& gates : inputs) alone.push_back(run_levels(gates));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < runs; ++t)
        threads.emplace_back([&, t] {
            // Repeating the run makes it likelier that the threads overlap. Each round overwrites
            // the slot, so the last one is compared. The index t is captured by value because the
            // loop goes on changing it.
            for (int repeat = 0; repeat < 3; ++repeat) together[t] = run_levels(inputs[t]);
        });
    // Joining must come before the results are read, and before the vector goes out of scope,
    // since destroying a joinable std::thread terminates the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(together, alone);
}
