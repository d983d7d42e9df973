#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "DagTestHelpers.h"
#include "Transpiler/DAGQCircuit.h"

using namespace Veltra3;
using veltra_test::error_of;
using veltra_test::graph_of;
using veltra_test::toffoli;

namespace {

using Runs = std::vector<std::vector<int>>;

std::vector<std::vector<size_t>> block_nodes(const std::vector<Block2q>& blocks) {
    std::vector<std::vector<size_t>> out;
    for (const auto& b : blocks) out.push_back(b.block_nodes);
    return out;
}

}  // namespace

TEST(DAGQCircuitAnalyses, LayersAndDepth) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        Runs layers;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"H H CNOT X", {H(0), H(1), CNOT(0, 1), X(0)}, {{0, 1}, {2}, {3}}},
        {"three-qubit gate in the middle", {X(0), toffoli(0, 1, 2), X(0)}, {{0, 1, 2}}},
        {"successors in edge order", {CNOT(0, 1), X(1), X(0), CZ(0, 1)}, {{0}, {1, 2}, {3}}},
        {"joins after its last predecessor", {X(0), X(0), X(0), X(1), CNOT(0, 1)}, {{0, 3}, {1}, {2}, {4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        const auto edges_before = dag.edges();
        EXPECT_EQ(dag.layers(), c.layers);
        EXPECT_EQ(dag.get_depth(), c.layers.size());
        EXPECT_EQ(dag.edges(), edges_before);
    }
}

TEST(DAGQCircuitAnalyses, LongestPath) {
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        std::vector<int> path;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"no edges", {X(0), X(1), X(2), X(3)}, {0}},
        {"tie goes to the smallest end", {X(0), X(0), X(1), X(0), X(1), X(1)}, {0, 1, 3}},
        {"through a two-qubit gate", {X(0), X(1), X(1), CNOT(0, 1), X(0)}, {1, 2, 3, 4}},
        {"first fitting predecessor", {X(1), X(0), CNOT(0, 1)}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        EXPECT_EQ(dag.longest_path(), c.path);
    }
}

// The per-node lengths agree with the exhaustive walk on random graphs.
TEST(DAGQCircuitAnalyses, LongestPathAgreesWithTheExhaustiveWalk) {
    unsigned state = 11;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<QGate> gates;
        for (int i = 0; i < 14; ++i) {
            const size_t a = next() % 4, b = (a + 1 + next() % 3) % 4;
            gates.push_back(next() % 2 ? X(a) : CNOT(a, b));
        }
        DAGQCircuit dag = graph_of(gates);
        std::vector<int> reached(gates.size(), 0), path, best;
        for (int i = 0; i < static_cast<int>(gates.size()); ++i) longest_path_dfs(dag, i, reached, path, best);
        EXPECT_TRUE(path.empty());
        std::reverse(best.begin(), best.end());
        EXPECT_EQ(dag.longest_path(), best);
    }
}

TEST(DAGQCircuitAnalyses, Runs) {
    DAGQCircuit dag = graph_of({H(0), T(0), CNOT(0, 1), S(0)});
    EXPECT_EQ(dag.collect_runs(true), (Runs{{0, 1}, {3}}));
    EXPECT_EQ(dag.collect_runs(std::set<GateType>{GateType::H}), (Runs{{0}}));
    EXPECT_EQ(dag.collect_runs(std::set<GateType>{}), Runs{});
    DAGQCircuit pair = graph_of({CNOT(0, 1), CNOT(0, 1)});
    EXPECT_EQ(pair.collect_runs(false), (Runs{{0, 1}}));
    DAGQCircuit empty;
    EXPECT_EQ(empty.collect_runs(true), Runs{});
    // A long chain is walked once.
    std::vector<QGate> chain(20000, X(0));
    DAGQCircuit long_chain = graph_of(chain);
    const auto runs = long_chain.collect_runs(true);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 20000u);
}

TEST(DAGQCircuitAnalyses, TwoQubitBlocks) {
    DAGQCircuit dag = graph_of({H(0), CNOT(0, 1), X(1), CNOT(0, 1), CNOT(1, 2)});
    const auto blocks = dag.collect_2q_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].block_qubits, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(block_nodes(blocks), (std::vector<std::vector<size_t>>{{0, 1, 2, 3}, {4}}));
    EXPECT_EQ(blocks[1].block_qubits, (std::vector<size_t>{1, 2}));

    DAGQCircuit through = graph_of({CNOT(0, 1), H(0), CNOT(0, 1)});
    EXPECT_EQ(block_nodes(through.collect_2q_blocks()), (std::vector<std::vector<size_t>>{{0, 1, 2}}));

    // A controlled single-qubit gate counts as a two-qubit gate.
    DAGQCircuit controlled = graph_of({X(0), X(1).control(0), H(3)});
    const auto c = controlled.collect_2q_blocks();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].block_qubits, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(c[0].block_nodes, (std::vector<size_t>{0, 1}));

    DAGQCircuit empty;
    EXPECT_TRUE(empty.collect_2q_blocks().empty());

    // remove_vertex links past the nodes between two nodes of qubit 0 (the
    // removed CNOT's neighbours): a node joins in order after or before
    // those nodes, and stays out when it also follows or precedes a node
    // outside the block.
    struct Repaired {
        std::string label;
        std::vector<QGate> gates;
        size_t removed;
        std::vector<std::vector<size_t>> blocks;
    };
    const std::vector<Repaired> repaired = {
        {"successor after the nodes between", {CZ(0, 1), H(0), S(0), CNOT(0, 1), T(0)}, 3, {{0, 1, 2, 4}}},
        {"successor also after a node outside", {CZ(0, 1), CNOT(0, 2), H(0), CNOT(0, 1), T(0)}, 3, {{0}, {1, 2}}},
        {"predecessor before the nodes between", {X(0), CNOT(0, 1), H(0), S(0), CZ(0, 1)}, 1, {{0, 2, 3, 4}}},
        {"predecessor also before a node outside", {T(0), CNOT(0, 1), CNOT(0, 2), H(0), CZ(0, 1)}, 1, {{2, 3}, {4}}},
    };
    for (const auto& r : repaired) {
        SCOPED_TRACE(r.label);
        DAGQCircuit graph = graph_of(r.gates);
        graph.remove_vertex(r.removed);
        EXPECT_EQ(block_nodes(graph.collect_2q_blocks()), r.blocks);
    }

    // A long block with single-qubit gates on both qubits between its
    // two-qubit gates is collected in time linear in its length.
    std::vector<QGate> ladder;
    for (int i = 0; i < 200; ++i) {
        ladder.push_back(CNOT(0, 1));
        ladder.push_back(H(0));
        ladder.push_back(H(1));
    }
    DAGQCircuit long_block = graph_of(ladder);
    const auto lb = long_block.collect_2q_blocks();
    ASSERT_EQ(lb.size(), 1u);
    EXPECT_EQ(lb[0].block_nodes.size(), 600u);
    for (size_t i = 0; i < 600; ++i) EXPECT_EQ(lb[0].block_nodes[i], i);
}

TEST(DAGQCircuitAnalyses, BlocksRefuseWiderSuccessors) {
    DAGQCircuit dag = graph_of({CNOT(0, 1), X(0)});
    // A three-qubit successor can only come from hand-made edges.
    dag.append(toffoli(0, 1, 2));
    dag.add_edge(size_t{1}, size_t{2});
    EXPECT_EQ(error_of([&] { dag.collect_2q_blocks(); }), "collect_2q_blocks not support more then 2q gate.");
}

TEST(DAGQCircuitAnalyses, PerQubitView) {
    DAGQCircuit dag = graph_of({CNOT(0, 3), H(0)});
    const auto view = dag.to_qubits_dag();
    ASSERT_EQ(view.size(), 4u);
    EXPECT_EQ(view[0], (std::list<int>{0, 1}));
    EXPECT_TRUE(view[1].empty());
    EXPECT_TRUE(view[2].empty());
    EXPECT_EQ(view[3], (std::list<int>{0}));
    DAGQCircuit empty;
    EXPECT_TRUE(empty.to_qubits_dag().empty());
}

// After insertions the node indices no longer follow the list; the analyses
// then give, node for node, what they give on the same gates loaded afresh.
TEST(DAGQCircuitAnalyses, EditedGraphsMatchAFreshLoad) {
    std::mt19937 rng(91);
    auto random_gate = [&rng]() -> QGate {
        const size_t a = rng() % 5, b = (a + 1 + rng() % 4) % 5;
        switch (rng() % 7) {
            case 0: return H(a);
            case 1: return RZ(a, 0.25);
            case 2: return CNOT(a, b);
            case 3: return CZ(a, b);
            case 4: return X(a).control(b);
            case 5: return rng() % 3 ? T(a) : BARRIER({a, b});
            default: return SWAP(a, b);
        }
    };
    for (unsigned trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<QGate> start;
        for (int i = 0; i < 20; ++i) start.push_back(random_gate());
        DAGQCircuit dag = graph_of(start);
        for (int step = 0; step < 6; ++step) {
            const std::vector<int> order = dag.nodes();
            const auto at = static_cast<size_t>(order[rng() % (order.size() - 1)]);
            if (step % 3 == 2)
                dag.remove_vertex(at);
            else
                dag.insert(at, {random_gate(), random_gate()});
        }
        dag.build();
        DAGQCircuit fresh = graph_of(dag.gate_list());
        // Index in the edited graph -> list position, the fresh graph's index.
        std::vector<int> position(dag.next_index, -1);
        const std::vector<int> order = dag.nodes();
        for (size_t i = 0; i < order.size(); ++i) position[static_cast<size_t>(order[i])] = static_cast<int>(i);
        auto mapped = [&](std::vector<std::vector<int>> lists) {
            for (auto& l : lists)
                for (int& v : l) v = position[static_cast<size_t>(v)];
            return lists;
        };
        EXPECT_EQ(mapped(dag.layers()), fresh.layers());
        EXPECT_EQ(dag.get_depth(), fresh.get_depth());
        EXPECT_EQ(mapped(dag.collect_runs(true)), fresh.collect_runs(true));
        EXPECT_EQ(mapped(dag.collect_runs(false)), fresh.collect_runs(false));
        const auto blocks = dag.collect_2q_blocks(), fresh_blocks = fresh.collect_2q_blocks();
        ASSERT_EQ(blocks.size(), fresh_blocks.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b].block_qubits, fresh_blocks[b].block_qubits);
            std::vector<size_t> nodes;
            for (size_t v : blocks[b].block_nodes) nodes.push_back(static_cast<size_t>(position[v]));
            EXPECT_EQ(nodes, fresh_blocks[b].block_nodes);
        }
        std::vector<std::vector<int>> per_qubit, fresh_per_qubit;
        for (const auto& l : dag.to_qubits_dag()) per_qubit.emplace_back(l.begin(), l.end());
        for (const auto& l : fresh.to_qubits_dag()) fresh_per_qubit.emplace_back(l.begin(), l.end());
        EXPECT_EQ(mapped(per_qubit), fresh_per_qubit);
    }
}

// The analyses read the edges that build made from arrays kept beside the
// lists. A graph that has them and one that reads its lists (a self-edge
// added and removed drops the arrays) agree: after loading, on copies,
// after insertions renumbered in place, and after a node's own edits, which
// the graph does not see.
TEST(DAGQCircuitAnalyses, KeptEdgeArraysMatchTheLists) {
    struct Result {
        std::vector<std::vector<int>> layers, runs_single, runs_other, runs_kinds;
        size_t depth = 0;
        std::vector<int> path;
        std::vector<std::vector<size_t>> blocks, block_qubits;
        bool operator==(const Result&) const = default;
    };
    auto analyse = [](DAGQCircuit& dag) {
        Result r;
        r.layers = dag.layers();
        r.depth = dag.get_depth();
        r.path = dag.longest_path();
        r.runs_single = dag.collect_runs(true);
        r.runs_other = dag.collect_runs(false);
        r.runs_kinds = dag.collect_runs(std::set<GateType>{GateType::H, GateType::CNOT});
        for (const auto& b : dag.collect_2q_blocks()) {
            r.blocks.push_back(b.block_nodes);
            r.block_qubits.push_back(b.block_qubits);
        }
        return r;
    };
    for (unsigned seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const size_t width = 2 + rng() % 6;
        std::vector<QGate> gates;
        for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
            const size_t a = rng() % width, b = (a + 1 + rng() % (width - 1)) % width;
            switch (rng() % 9) {
                case 0: gates.push_back(H(a)); break;
                case 1: gates.push_back(RZ(a, 0.5)); break;
                case 2:
                case 3: gates.push_back(CNOT(a, b)); break;
                case 4: gates.push_back(CZ(b, a)); break;
                case 5: gates.push_back(X(a).control(b)); break;
                case 6: gates.push_back(rng() % 4 ? T(b) : BARRIER({a, b})); break;
                case 7: {
                    size_t c = 0;
                    while (c == a || c == b) ++c;
                    gates.push_back(c < width && rng() % 3 == 0 ? toffoli(a, b, c) : S(a));
                    break;
                }
                default: gates.push_back(QGate(GateType::Measure, {a}, {1.0})); break;
            }
        }
        auto drop_arrays = [](DAGQCircuit& g) {
            if (g.get_num_gates() == 0) return;
            g.add_edge(size_t{0}, size_t{0});
            g.remove_edge(size_t{0}, size_t{0});
        };
        DAGQCircuit kept = graph_of(gates), lists = graph_of(gates);
        drop_arrays(lists);
        EXPECT_EQ(analyse(kept), analyse(lists));
        DAGQCircuit copy(kept);
        EXPECT_EQ(analyse(copy), analyse(lists));
        if (gates.size() < 2) continue;
        {
            // Inserted nodes take slots out of list order until renumbered.
            DAGQCircuit inserted = graph_of(gates), inserted_lists = graph_of(gates);
            for (DAGQCircuit* g : {&inserted, &inserted_lists}) {
                g->insert(0, {H(0), CNOT(1, 0)});
                g->build();
                g->reallocate_index();
            }
            drop_arrays(inserted_lists);
            EXPECT_EQ(analyse(inserted), analyse(inserted_lists));
        }
        // A node's own edits leave one-sided edges; both graphs then read them alike.
        const size_t at = rng() % gates.size();
        for (DAGQCircuit* g : {&kept, &lists}) {
            DAGNode* node = g->node_index[at];
            switch (seed % 3) {
                case 0: node->remove_edges(); break;
                case 1: if (!node->pre_nodes.empty()) node->remove_pre_node(node->pre_nodes.front()->index); break;
                default: if (!node->post_nodes.empty()) node->remove_post_node(node->post_nodes.back()->index); break;
            }
        }
        try {
            EXPECT_EQ(analyse(kept), analyse(lists));
        } catch (const std::runtime_error&) {
            // One-sided edges may reach a three-qubit node through a block.
            EXPECT_THROW(analyse(lists), std::runtime_error);
        }
    }
}
