/*
 * Runs RoutingPass::operate on small hand-made or random gate lists and checks the graph it
 * changes in place: gates rewritten to chip nodes, and a mapping that goes in as the starting
 * layout and comes out as the final one. What the graph carries picks the path: layout_done means
 * relabelling only, a given mapping means one repeatable search, an empty mapping means two
 * competing trials. Exact gate strings are compared where the result is fixed; elsewhere
 * expect_routed compares the output with the input gates. The last test installs a trial hook that
 * outlives the call, so it has to clear it again.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "RoutingTestHelpers.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/SabreSearch.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using routing_test::expect_routed;
using routing_test::Layout;
using routing_test::parameter;
using veltra_test::describe;
using veltra_test::error_of;

namespace {

// Leaving out the mapping is a choice, not a shortcut: with an empty one the pass picks the
// starting layout itself and runs its trials.
DAGQCircuit graph_of(const std::vector<QGate>& gates, const Layout& mapping = {}) {
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    dag.mapping = mapping;
    return dag;
}

QGate toffoli(size_t a, size_t b, size_t c) { return QGate(GateType::TOFFOLI, {a, b, c}, {}); }

// One const pass serves nearly all tests, including the one with four threads; a function-local
// static is initialised once even if several threads arrive together.
const RoutingPass& pass() {
    static const RoutingPass p("default", 1);
    return p;
}

}  // namespace

// CNOT(0,3) joins the two ends of a line of four, so without the flag it would need SWAPs. The
// test changes the flag on a pass of its own because the shared one is const.
TEST(RoutingPass, SkipAndDeprecatedCircuitForm) {
    RoutingPass skipping("default", 1);
    EXPECT_FALSE(skipping.skip_routing);
    skipping.skip_routing = true;
    DAGQCircuit dag = graph_of({CNOT(0, 3), H(1)});
    dag.build();
    skipping.operate(dag, parameter(generate_topology(4, "linear")));
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"CNOT(0,3)", "H(1)"}));
    EXPECT_EQ(dag.edges().size(), 0u);
    EXPECT_TRUE(dag.mapping.empty());
    EXPECT_EQ(error_of([&] { pass().operate(QCircuit(), parameter({{0, 1}})); }),
              "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is "
              "deprecated");
}

// A refused operate must leave both gates and mapping as they were, so a caller can still use the
// graph after catching the error.
TEST(RoutingPass, RefusalsLeaveTheGraphAlone) {
    const auto line4 = parameter(generate_topology(4, "linear"));
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        Layout mapping;
        std::string message;
    };
    // The first case breaks two rules at once, five qubits on four nodes and a three-qubit gate,
    // which pins the order of the checks: the qubit count is tested first.
    const std::vector<Case> cases = {
        {"too many qubits wins over the gate check",
         {toffoli(0, 1, 2), X(3), X(4)},
         {},
         "Your circuit contains 5 qubits that exceed the topology's range 4"},
        {"three-qubit gate", {H(0), toffoli(0, 1, 2)}, {}, "You must send single/double quantum gates into this pass"},
        {"gate on one qubit twice", {SWAP(1, 1)}, {}, "RoutingPass: a two-qubit gate acts twice on qubit 1"},
        {"mapped off the chip", {CNOT(0, 1)}, {{0, 0}, {1, 7}},
         "RoutingPass: logical qubit 1 is mapped to 7, which is not a node of the topology"},
        {"two on one node", {CNOT(0, 1)}, {{0, 2}, {1, 2}}, "RoutingPass: logical qubits 0 and 1 are both mapped to 2"},
        {"used qubit without a place", {CNOT(0, 1)}, {{0, 2}},
         "RoutingPass: logical qubit 1 has no place in the initial mapping"},
        {"negative logical qubit", {CNOT(0, 1)}, {{0, 2}, {1, 3}, {-1, 0}},
         "RoutingPass: the initial mapping names logical qubit -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates, c.mapping);
        const auto before = describe(dag.gate_list());
        EXPECT_EQ(error_of([&] { pass().operate(dag, line4); }), c.message);
        EXPECT_EQ(describe(dag.gate_list()), before);
        EXPECT_EQ(dag.mapping, c.mapping);
    }
    // Two disconnected parts: a gate across them cannot be routed.
    DAGQCircuit across = graph_of({CNOT(0, 1)}, {{0, 0}, {1, 3}});
    // Logical 1 sits on node 3, yet the message says qubits 0 and 1: it names logical qubits, not
    // nodes.
    EXPECT_EQ(error_of([&] { pass().operate(across, parameter({{0, 1}, {2, 3}})); }),
              "RoutingPass: the qubits 0 and 1 of a two-qubit gate are mapped into different connected parts of the "
              "topology");
}

// With layout_done set, gates are only renamed and no SWAP is added: CZ(3,0) becomes CZ(3,1)
// although nodes 3 and 1 are not neighbours on the line. The TOFFOLI, which the search refuses,
// passes here too.
TEST(RoutingPass, RelabelsALayoutFoundByTheLayoutPass) {
    DAGQCircuit dag = graph_of({CNOT(0, 1), BARRIER({0, 2, 4, 1}), H(2), CZ(3, 0), toffoli(0, 1, 3)}, {{0, 1}, {1, 2}});
    dag.layout_done = true;
    pass().operate(dag, parameter(generate_topology(5, "linear")));
    // Free nodes 0, 3, 4: qubit 2 takes 4, qubit 3 takes 3; the barrier
    // drops qubit 4, which only barriers use.
    EXPECT_EQ(describe(dag.gate_list()), (std::vector<std::string>{"CNOT(1,2)", "BARRIER(1,4,2)", "H(4)", "CZ(3,1)",
                                                                  "TOFFOLI(1,2,3)"}));
    // Relabelling adds entries just for qubits that gates use, so barrier-only qubit 4 and free
    // node 0 stay out. A search, by contrast, returns a mapping over the whole chip.
    EXPECT_EQ(dag.mapping, (Layout{{0, 1}, {1, 2}, {2, 4}, {3, 3}}));
    EXPECT_TRUE(dag.layout_done);

    // Three nodes for four qubits: 0 and 1 are placed, qubit 2 takes the one free node 2, and
    // qubit 3 is left over.
    DAGQCircuit crowded = graph_of({CNOT(0, 1), CNOT(2, 3)}, {{0, 0}, {1, 1}});
    crowded.layout_done = true;
    EXPECT_EQ(error_of([&] { pass().operate(crowded, parameter({{0, 1}, {1, 2}})); }),
              "RoutingPass: no free node of the topology is left for logical qubit 3");
}

TEST(RoutingPass, UserMappingIsDeterministic) {
    struct Case {
        int nodes;
        std::vector<std::string> gates;
        Layout final_layout;
    };
    // Two used qubits three and four steps apart: after two SWAPs without an
    // executed gate both are taken back and the fallback walks the path from
    // qubit 1 (whose list completed the gate) to qubit 0; on the path of 4
    // nodes its last SWAP exchanges two neighbours.
    const std::vector<Case> cases = {
        {4, {"SWAP(3,2)", "SWAP(2,1)", "SWAP(0,1)", "CNOT(1,0)"}, {{0, 1}, {1, 0}, {2, 2}, {3, 3}}},
        {5, {"SWAP(4,3)", "SWAP(3,2)", "SWAP(0,1)", "CNOT(1,2)"}, {{0, 1}, {1, 2}, {2, 0}, {3, 3}, {4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nodes);
        const int far = c.nodes - 1;
        // On four nodes, idle qubits 2 and 3 start on nodes 1 and 2. SWAP(3,2) and SWAP(2,1) bring
        // qubit 1 from node 3 to node 1 and push 3 and 2 up to nodes 3 and 2; SWAP(0,1) then
        // exchanges qubits 0 and 1, hence CNOT(1,0).
        DAGQCircuit dag = graph_of({CNOT(0, 1)}, {{0, 0}, {1, far}});
        pass().operate(dag, parameter(generate_topology(c.nodes, "linear")));
        EXPECT_EQ(describe(dag.gate_list()), c.gates);
        EXPECT_EQ(dag.mapping, c.final_layout);
    }
}

TEST(RoutingPass, UserMappingRoutesFaithfully) {
    struct Chip {
        std::string label;
        std::vector<std::vector<int>> edges;
        size_t nodes;
    };
    // A square topology asked for 8 qubits is rounded up to a 3 x 3 grid, so its node count is 9.
    const std::vector<Chip> chips = {
        {"line", generate_topology(6, "linear"), 6},
        {"square", generate_topology(8, "square"), 9},
        {"ring", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 0}}, 7},
    };
    for (const auto& chip : chips)
        for (const std::string method : {"default", "decay", "lookahead", ""})
            for (unsigned seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(chip.label + " " + method + " " + std::to_string(seed));
                const size_t used = 5;
                const auto gates = routing_test::random_gates(used, 30, seed);
                const auto param = parameter(chip.edges, method);
                Layout start;
                // Steps of two give distinct places on the 7 and 9 node chips, but on the line of
                // 6 qubits 0 and 3 collide (seed 1 puts both on node 1). The set is then smaller
                // than five and the identity layout is used instead.
                for (size_t l = 0; l < used; ++l) start[static_cast<int>(l)] = static_cast<int>((l * 2 + seed) % chip.nodes);
                if (std::set<int>{start[0], start[1], start[2], start[3], start[4]}.size() < used)
                    for (size_t l = 0; l < used; ++l) start[static_cast<int>(l)] = static_cast<int>(l);
                DAGQCircuit dag = graph_of(gates, start);
                pass().operate(dag, param);
                const auto initial = expect_routed(gates, used, dag.gate_list(), dag.mapping,
                                                   param.chip_topology.adjacency, chip.nodes);
                // The layout that expect_routed returns must agree with the given one for the used
                // qubits: the search may move them only by SWAPs, not start them elsewhere.
                for (size_t l = 0; l < used; ++l)
                    EXPECT_EQ(initial.at(static_cast<int>(l)), start.at(static_cast<int>(l)));
                EXPECT_EQ(dag.mapping.size(), chip.nodes);
                // Deterministic: the same run again gives the same gates.
                DAGQCircuit again = graph_of(gates, start);
                pass().operate(again, param);
                EXPECT_EQ(describe(again.gate_list()), describe(dag.gate_list()));
            }
}

// Each pair of nodes is coupled, so an unchanged gate count shows that no SWAP was inserted, even
// from a reversed layout.
TEST(RoutingPass, AllToAllNeedsNoSwap) {
    const auto gates = routing_test::random_gates(6, 40, 3);
    const auto param = parameter(generate_topology(6, "all-to-all"));
    DAGQCircuit dag = graph_of(gates, {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}});
    pass().operate(dag, param);
    EXPECT_EQ(dag.get_num_gates(), gates.size());
    expect_routed(gates, 6, dag.gate_list(), dag.mapping, param.chip_topology.adjacency, 6);
}

TEST(RoutingPass, TwoTrialsRouteFaithfully) {
    const auto param = parameter(generate_topology(8, "square"));  // 3 x 3 grid
    for (const std::string method : {"default", "decay", "lookahead"})
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(method + " " + std::to_string(seed));
            auto gates = routing_test::random_gates(7, 40, seed + 10);
            // A barrier over three qubits must get past the check that refuses three-qubit gates.
            gates.insert(gates.begin() + 5, BARRIER({0, 1, 2}));
            DAGQCircuit dag = graph_of(gates);
            pass().operate(dag, parameter(generate_topology(8, "square"), method));
            expect_routed(gates, 7, dag.gate_list(), dag.mapping, param.chip_topology.adjacency, 9);
            EXPECT_EQ(dag.mapping.size(), 9u);
        }
}

// Searches on several threads at once and one after another: the second
// trial's helper is taken, handed back, withdrawn or replaced by a thread of
// the caller's, and every output stays faithful.
TEST(RoutingPass, TrialsOfConcurrentSearchesRouteFaithfully) {
    const auto param = parameter(generate_topology(8, "square"));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&param, t] {
            // Seeds do not overlap between threads, as thread 1 uses 100 to 124. Sizes cycle
            // through 5 to 7 qubits and 4, 10, 16 or 22 gates, so searches of different lengths
            // overlap.
            for (unsigned round = 0; round < 25; ++round) {
                const unsigned seed = 100 * t + round;
                const auto gates = routing_test::random_gates(5 + round % 3, 4 + 6 * (round % 4), seed);
                DAGQCircuit dag = graph_of(gates);
                pass().operate(dag, param);
                SCOPED_TRACE("seed " + std::to_string(seed));
                expect_routed(gates, 5 + round % 3, dag.gate_list(), dag.mapping, param.chip_topology.adjacency, 9);
            }
        });
    // The threads hold param by reference, so they have to be joined before it goes out of scope.
    for (auto& thread : threads) thread.join();
}

TEST(RoutingPass, SearchCornerCases) {
    const auto param = parameter(generate_topology(4, "linear"));
    // Only single-qubit gates: no SWAP, ascending index order.
    DAGQCircuit singles = graph_of({H(2), X(0), BARRIER({0, 2}), Y(2)}, {{0, 3}, {2, 1}});
    pass().operate(singles, param);
    // The barrier does not come out of the search, and the other gates keep their input order.
    EXPECT_EQ(describe(singles.gate_list()), (std::vector<std::string>{"H(1)", "X(3)", "Y(1)"}));
    // Unused numbers 1 and 3 fill the free nodes 0 and 2 in ascending order, so the mapping covers
    // the chip although no gate uses them.
    EXPECT_EQ(singles.mapping, (Layout{{0, 3}, {2, 1}, {1, 0}, {3, 2}}));

    // No gates and no layout: the identity on the chip's nodes.
    DAGQCircuit empty;
    pass().operate(empty, parameter({{0, 4}, {4, 2}}));
    EXPECT_EQ(empty.get_num_gates(), 0u);
    // Ids 1 and 3 are not on this chip and get no entry, so the mapping's keys may have gaps.
    EXPECT_EQ(empty.mapping, (Layout{{0, 0}, {2, 2}, {4, 4}}));
}

namespace {
void throw_in_every_trial(int trial) { throw std::runtime_error("trial " + std::to_string(trial) + " failed"); }
void throw_in_trial_zero(int trial) {
    if (trial == 0) throw std::runtime_error("trial 0 failed");
}
}  // namespace

TEST(RoutingPass, AnExceptionInATrialReachesTheCaller) {
    const auto param = parameter(generate_topology(5, "linear"));
    const auto gates = routing_test::random_gates(4, 20, 5);
    // The hook stays set until it is replaced. The graph needs an empty mapping, since a given
    // layout would start a single search instead of trials.
    detail::set_routing_trial_hook(&throw_in_every_trial);
    DAGQCircuit dag = graph_of(gates);
    const std::string message = error_of([&] { pass().operate(dag, param); });
    EXPECT_TRUE(message == "trial 0 failed" || message == "trial 1 failed") << message;
    // A failed search must hand the input back: gates still in the graph, and no layout written.
    EXPECT_EQ(dag.get_num_gates(), gates.size());
    EXPECT_TRUE(dag.mapping.empty());

    // One failing trial: either its failure or the other trial's routing
    // comes out, whichever finished first.
    detail::set_routing_trial_hook(&throw_in_trial_zero);
    for (int run = 0; run < 5; ++run) {
        DAGQCircuit one = graph_of(gates);
        const std::string outcome = error_of([&] { pass().operate(one, param); });
        // error_of reports a call that did not throw as "no exception"; only then does the graph
        // hold a routed result to check.
        if (outcome == "no exception")
            expect_routed(gates, 4, one.gate_list(), one.mapping, param.chip_topology.adjacency, 5);
        else
            EXPECT_EQ(outcome, "trial 0 failed");
    }
    // Without this reset, trials in tests that run later in the same process would throw as well.
    detail::set_routing_trial_hook(nullptr);
}
