#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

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

namespace {

// The graph as the header defines it, computed from the gate list alone:
// nodes (index and gate) in list order, and the edges by node index.
struct ReferenceGraph {
    std::vector<std::pair<size_t, QGate>> nodes;
    std::map<size_t, std::set<size_t>> pre, post;

    const QGate& gate(size_t index) const {
        return std::find_if(nodes.begin(), nodes.end(), [index](const auto& n) { return n.first == index; })->second;
    }
};

// A kind above 54 (barrier, measurement, ...) or a gate of three or more
// qubits has no edges and cuts every qubit's history. A measurement's
// classical bit therefore adds no edge: the cut already keeps two writes of
// one bit, and a write and a later gate, on either side of it.
bool cuts_history(const QGate& g) { return static_cast<int>(g.gate_type()) > 54 || g.qubits_num() > 2; }
bool one_qubit(const QGate& g) { return !cuts_history(g) && g.qubits_num() == 1; }
bool two_qubit(const QGate& g) { return !cuts_history(g) && g.qubits_num() == 2; }

// What build makes: an edge from the last node on each of a gate's qubits.
void link_by_history(ReferenceGraph& r) {
    r.pre.clear();
    r.post.clear();
    std::map<size_t, size_t> last;
    for (const auto& [index, gate] : r.nodes) {
        r.pre[index];
        r.post[index];
        if (cuts_history(gate)) {
            last.clear();
            continue;
        }
        for (size_t q : gate.qubits())
            if (auto it = last.find(q); it != last.end()) {
                r.pre[index].insert(it->second);
                r.post[it->second].insert(index);
            }
        for (size_t q : gate.qubits()) last[q] = index;
    }
}

// What remove_vertex leaves: each predecessor linked to each successor that
// shares a qubit with it.
void remove_with_repair(ReferenceGraph& r, size_t index) {
    for (size_t p : r.pre[index])
        for (size_t s : r.post[index]) {
            const auto pq = r.gate(p).qubits(), sq = r.gate(s).qubits();
            if (std::find_first_of(pq.begin(), pq.end(), sq.begin(), sq.end()) == pq.end()) continue;
            r.post[p].insert(s);
            r.pre[s].insert(p);
        }
    for (size_t p : r.pre[index]) r.post[p].erase(index);
    for (size_t s : r.post[index]) r.pre[s].erase(index);
    r.pre.erase(index);
    r.post.erase(index);
    std::erase_if(r.nodes, [index](const auto& n) { return n.first == index; });
}

// reallocate_index: indices 0..n-1 in list order.
void renumber(ReferenceGraph& r) {
    std::map<size_t, size_t> number;
    for (size_t k = 0; k < r.nodes.size(); ++k) number[r.nodes[k].first] = k;
    auto map_rows = [&number](std::map<size_t, std::set<size_t>>& rows) {
        std::map<size_t, std::set<size_t>> out;
        for (const auto& [v, row] : rows) {
            auto& to = out[number.at(v)];
            for (size_t w : row) to.insert(number.at(w));
        }
        rows = std::move(out);
    };
    map_rows(r.pre);
    map_rows(r.post);
    for (auto& n : r.nodes) n.first = number.at(n.first);
}

// Runs: from each matching node not yet in a run, in list order, a run
// follows a node's only successor while that matches and is in no run.
Runs reference_runs(const ReferenceGraph& r, const std::function<bool(const QGate&)>& matches) {
    Runs runs;
    std::set<size_t> taken;
    for (const auto& [start, gate] : r.nodes) {
        if (!matches(gate) || taken.count(start)) continue;
        std::vector<int> run;
        for (size_t v = start;;) {
            run.push_back(static_cast<int>(v));
            taken.insert(v);
            const auto& next = r.post.at(v);
            if (next.size() != 1 || !matches(r.gate(*next.begin())) || taken.count(*next.begin())) break;
            v = *next.begin();
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

// Two-qubit blocks: one from each two-qubit node in no earlier block, in list
// order. It takes single-qubit predecessors whose successors are all in the
// block, then, from itself on, successors whose predecessors are all in the
// block: single-qubit ones, and two-qubit ones on its pair that are the only
// successor of the last of their predecessors to join. Nodes of earlier
// blocks stay out. Which predecessor joins last is read from `listed`, the
// blocks in the order given (checked apart to be a dependency order): it only
// varies where remove_vertex linked a two-qubit node to several predecessors.
std::vector<std::pair<std::vector<size_t>, std::set<size_t>>> reference_blocks(const ReferenceGraph& r,
                                                                             const std::vector<Block2q>& listed) {
    std::vector<std::pair<std::vector<size_t>, std::set<size_t>>> blocks;
    std::set<size_t> used;
    for (const auto& [start, gate] : r.nodes) {
        if (!two_qubit(gate) || used.count(start)) continue;
        const std::vector<size_t> pair = gate.qubits();
        auto on_pair = [&pair](size_t q) { return q == pair[0] || q == pair[1]; };
        std::map<size_t, size_t> rank;
        if (blocks.size() < listed.size())
            for (size_t k = 0; k < listed[blocks.size()].block_nodes.size(); ++k)
                rank[listed[blocks.size()].block_nodes[k]] = k;
        auto last_to_join = [&](size_t v) {
            const auto& preds = r.pre.at(v);
            return *std::max_element(preds.begin(), preds.end(), [&rank](size_t a, size_t b) {
                return (rank.count(a) ? rank.at(a) : 0) < (rank.count(b) ? rank.at(b) : 0);
            });
        };
        std::set<size_t> block{start}, forward{start};
        auto all_in_block = [&block](const std::set<size_t>& nodes) {
            return std::all_of(nodes.begin(), nodes.end(), [&block](size_t v) { return block.count(v) != 0; });
        };
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t c : std::vector<size_t>(block.begin(), block.end()))
                for (size_t p : r.pre.at(c))
                    if (one_qubit(r.gate(p)) && !used.count(p) && !block.count(p) && all_in_block(r.post.at(p)))
                        grew = block.insert(p).second;
        }
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t c : std::vector<size_t>(forward.begin(), forward.end()))
                for (size_t s : r.post.at(c)) {
                    if (used.count(s) || block.count(s)) continue;
                    const QGate& g = r.gate(s);
                    const bool joins = all_in_block(r.pre.at(s)) &&
                                       (one_qubit(g) || (two_qubit(g) && on_pair(g.qubits()[0]) && on_pair(g.qubits()[1]) &&
                                                         r.post.at(last_to_join(s)).size() == 1));
                    if (!joins) continue;
                    block.insert(s);
                    forward.insert(s);
                    grew = true;
                }
        }
        used.insert(block.begin(), block.end());
        blocks.emplace_back(pair, std::move(block));
    }
    return blocks;
}

void expect_analyses_match(DAGQCircuit& dag, const ReferenceGraph& r, const std::set<GateType>& kinds) {
    const std::vector<int> order = dag.nodes();
    const std::vector<QGate> gates = dag.gate_list();
    ASSERT_EQ(order.size(), r.nodes.size());
    for (size_t k = 0; k < order.size(); ++k) {
        ASSERT_EQ(static_cast<size_t>(order[k]), r.nodes[k].first) << "list position " << k;
        ASSERT_EQ(gates[k].gate_type(), r.nodes[k].second.gate_type()) << "list position " << k;
        ASSERT_EQ(gates[k].qubits(), r.nodes[k].second.qubits()) << "list position " << k;
    }
    std::set<std::pair<int, int>> edges, expected_edges;
    for (const auto& e : dag.edges()) EXPECT_TRUE(edges.insert(e).second) << "edge listed twice";
    for (const auto& [v, row] : r.post)
        for (size_t w : row) expected_edges.emplace(static_cast<int>(v), static_cast<int>(w));
    EXPECT_EQ(edges, expected_edges);

    // Layer of a node: the node count of the longest path ending at it.
    // Predecessors stand earlier in the list.
    std::map<size_t, size_t> layer_of;
    size_t depth = 0;
    for (const auto& [v, gate] : r.nodes) {
        size_t layer = 1;
        for (size_t p : r.pre.at(v)) layer = std::max(layer, layer_of.at(p) + 1);
        layer_of[v] = layer;
        depth = std::max(depth, layer);
    }
    Runs expected_layers(depth), layers = dag.layers();
    for (const auto& [v, layer] : layer_of) expected_layers[layer - 1].push_back(static_cast<int>(v));
    for (auto& layer : layers) std::sort(layer.begin(), layer.end());
    EXPECT_EQ(layers, expected_layers) << "layers as sets";
    EXPECT_EQ(dag.get_depth(), depth);

    const std::vector<int> path = dag.longest_path();
    ASSERT_EQ(path.size(), depth);
    if (!path.empty()) {
        // Ends at the smallest index of the deepest layer; each step back
        // goes to the first listed predecessor one layer up.
        EXPECT_EQ(path.back(), expected_layers.back().front());
        for (size_t k = path.size() - 1; k > 0; --k) {
            const auto cur = static_cast<size_t>(path[k]);
            EXPECT_TRUE(r.pre.at(cur).count(static_cast<size_t>(path[k - 1]))) << "no edge into path step " << k;
            const auto preds = dag.in_neighbors(cur);
            const auto first = std::find_if(preds.begin(), preds.end(),
                                            [&](size_t p) { return layer_of.at(p) + 1 == layer_of.at(cur); });
            ASSERT_NE(first, preds.end());
            EXPECT_EQ(static_cast<size_t>(path[k - 1]), *first) << "path step " << k;
        }
    }

    EXPECT_EQ(dag.collect_runs(true), reference_runs(r, [](const QGate& g) { return g.qubits_num() == 1; }));
    EXPECT_EQ(dag.collect_runs(false), reference_runs(r, [](const QGate& g) { return g.qubits_num() != 1; }));
    EXPECT_EQ(dag.collect_runs(kinds), reference_runs(r, [&kinds](const QGate& g) { return kinds.count(g.gate_type()); }));

    const auto blocks = dag.collect_2q_blocks();
    const auto expected_blocks = reference_blocks(r, blocks);
    ASSERT_EQ(blocks.size(), expected_blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        EXPECT_EQ(blocks[b].block_qubits, expected_blocks[b].first);
        const auto& nodes = blocks[b].block_nodes;
        EXPECT_EQ(std::set<size_t>(nodes.begin(), nodes.end()), expected_blocks[b].second);
        EXPECT_EQ(nodes.size(), expected_blocks[b].second.size()) << "a node listed twice";
        // Earliest first: no node before a predecessor of it.
        for (size_t i = 0; i < nodes.size(); ++i)
            for (size_t j = i + 1; j < nodes.size(); ++j)
                EXPECT_FALSE(r.pre.at(nodes[i]).count(nodes[j])) << nodes[i] << " listed before its predecessor";
    }
}

}  // namespace

// Seeded random programs (one-, two- and three-qubit gates, controlled gates,
// barriers, measurements with bits written twice, sparse qubits up to 40)
// against the reference: loaded, after random edits and the build they
// need, with and without renumbering or on a copy, and after remove_vertex
// with its edge repair.
TEST(DAGQCircuitAnalyses, RandomProgramsMatchTheReference) {
    const std::vector<std::set<GateType>> kind_sets = {
        {GateType::CNOT}, {GateType::H, GateType::T, GateType::X}, {GateType::CNOT, GateType::CZ, GateType::X},
        {GateType::Measure, GateType::BARRIER}, {}};
    for (unsigned seed = 0; seed < 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<size_t> pool(41);
        for (size_t q = 0; q < pool.size(); ++q) pool[q] = q;
        std::shuffle(pool.begin(), pool.end(), rng);
        pool.resize(1 + rng() % 6);
        // Gates that cut every history (three-qubit gates, barriers,
        // measurements) are frequent for one seed in three, rare otherwise,
        // where longer chains and blocks form between them.
        const unsigned cut_odds = seed % 3 ? 16 : 3;
        auto random_gate = [&]() -> QGate {
            std::vector<size_t> q = pool;
            std::shuffle(q.begin(), q.end(), rng);
            const size_t a = q[0];
            if (rng() % cut_odds == 0) {
                switch (rng() % 3) {
                    case 0:
                        if (q.size() > 2)
                            return rng() % 2 ? toffoli(a, q[1], q[2]) : X(a).control(std::vector<size_t>{q[1], q[2]});
                        [[fallthrough]];
                    case 1: q.resize(rng() % std::min<size_t>(q.size() + 1, 4)); return BARRIER(q);
                    default: return QGate(GateType::Measure, {a}, {static_cast<double>(rng() % 3)});
                }
            }
            switch (q.size() > 1 ? rng() % 5 : 0) {
                case 0: return rng() % 2 ? H(a) : RZ(a, 0.3);
                case 1: return rng() % 2 ? T(a) : X(a);
                case 2: return CNOT(a, q[1]);
                case 3: return rng() % 2 ? CZ(a, q[1]) : SWAP(a, q[1]);
                default: return rng() % 2 ? X(a).control(q[1]) : RZ(a, 0.7).control(q[1]);
            }
        };
        const size_t count = seed % 20 == 0 ? 0 : seed % 20 == 1 ? 1 : rng() % 40;
        ReferenceGraph r;
        for (size_t i = 0; i < count; ++i) r.nodes.emplace_back(i, random_gate());
        size_t next_index = count;
        const std::set<GateType>& kinds = kind_sets[seed % kind_sets.size()];

        DAGQCircuit dag;
        if (seed % 2) {
            for (const auto& n : r.nodes) dag.append(n.second);
        } else {
            QProg prog;
            for (const auto& [index, g] : r.nodes) {
                if (g.gate_type() == GateType::Measure)
                    prog << QMeasure(Qubit(g.qubits()[0]), CBit(static_cast<size_t>(g.parameters()[0])));
                else
                    prog << g;
            }
            dag.from_qprog(prog, false, false);
        }
        dag.build();
        link_by_history(r);
        {
            SCOPED_TRACE("loaded");
            expect_analyses_match(dag, r, kinds);
        }

        // Edits through the graph's members, mirrored on the reference's list.
        auto position_of = [&r](size_t index) {
            return static_cast<size_t>(
                std::find_if(r.nodes.begin(), r.nodes.end(), [index](const auto& n) { return n.first == index; }) -
                r.nodes.begin());
        };
        auto insert_after = [&](size_t index, const std::vector<QGate>& gs) {
            auto at = r.nodes.begin() + static_cast<std::ptrdiff_t>(position_of(index) + 1);
            for (const QGate& g : gs) at = std::next(r.nodes.insert(at, {next_index++, g}));
        };
        bool dangling = false;
        for (unsigned edit = 0, edits = 1 + rng() % 4; edit < edits; ++edit) {
            const size_t n = r.nodes.size();
            const size_t some = n ? r.nodes[rng() % n].first : 0;
            switch (rng() % 6) {
                case 0:
                    if (n >= 2) {
                        const size_t index = r.nodes[rng() % (n - 1)].first;
                        const std::vector<QGate> gs = {random_gate(), random_gate()};
                        dag.insert(index, gs);
                        insert_after(index, gs);
                    }
                    break;
                case 1:
                    if (n >= 1) {
                        std::map<size_t, std::vector<QGate>> groups;
                        groups[some] = {random_gate()};
                        groups[r.nodes[rng() % n].first].push_back(random_gate());
                        dag.batch_insert(groups);
                        for (const auto& [key, gs] : groups) insert_after(key, gs);
                    }
                    break;
                case 2:
                    if (n >= 1 && !dangling) {
                        dag.remove_vertex(some);
                        std::erase_if(r.nodes, [some](const auto& node) { return node.first == some; });
                    }
                    break;
                case 3:
                    if (n >= 1) {
                        const size_t other = r.nodes[rng() % n].first;
                        dag.remove_vertexs_need_build({some, other, some});
                        std::erase_if(r.nodes, [&](const auto& node) { return node.first == some || node.first == other; });
                        dangling = true;
                    }
                    break;
                case 4:
                    dag.remove_back();
                    if (n >= 1) r.nodes.pop_back();
                    dangling = true;
                    break;
                default: {
                    const QGate g = random_gate();
                    dag.append(g);
                    r.nodes.emplace_back(next_index++, g);
                }
            }
        }
        // Build links by list order alone; renumbering before or after it
        // gives the same edges.
        link_by_history(r);
        const unsigned renumbering = rng() % 3;
        if (renumbering == 1) dag.reallocate_index();
        dag.build();
        if (renumbering == 2) dag.reallocate_index();
        if (renumbering != 0) renumber(r);
        DAGQCircuit copy(dag);
        DAGQCircuit& edited = rng() % 4 == 0 ? copy : dag;
        {
            SCOPED_TRACE("edited, renumbering " + std::to_string(renumbering));
            expect_analyses_match(edited, r, kinds);
        }

        // remove_vertex links around each removed node; its edges then need
        // no build.
        std::string removed;
        for (unsigned k = 0, removals = 1 + rng() % 3; k < removals && !r.nodes.empty(); ++k) {
            const size_t index = r.nodes[rng() % r.nodes.size()].first;
            edited.remove_vertex(index);
            remove_with_repair(r, index);
            removed += " " + std::to_string(index);
        }
        if (rng() % 2) {
            edited.reallocate_index();
            renumber(r);
            removed += ", renumbered";
        }
        SCOPED_TRACE("removed" + removed);
        expect_analyses_match(edited, r, kinds);
    }
}
