// Read-only analyses of the gate dependency graph. They assume the edges
// that build, add_edge and remove_vertex keep: every edge listed on both of
// its sides.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>

#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

namespace {

constexpr int last_ordinary_kind = 54;

bool is_special(const DAGNode* n) { return static_cast<int>(n->gate.gate_type()) > last_ordinary_kind; }

}  // namespace

// The layer walk of removing, on a copy, each node of the current layer in
// turn (it has no predecessor left, so its removal only detaches it from its
// successors), done on predecessor counters instead of a copy: a successor
// joins the next layer when it has exactly one predecessor entry left at the
// moment its predecessor is handled, then that predecessor's entries go.
template <typename Visit>
void DAGQCircuit::walk_layers(const Visit& visit) const {
    require_built_edges();
    std::vector<size_t> remaining(next_index, 0);
    std::vector<int> current, next;
    for (const DAGNode& n : node_list) {
        remaining[n.index] = n.pre_nodes.size();
        if (n.pre_nodes.empty()) current.push_back(static_cast<int>(n.index));
    }
    while (!current.empty()) {
        visit(current);
        next.clear();
        for (int a : current) {
            const DAGNode* node = node_index[a];
            for (const DAGNode* s : node->post_nodes)
                if (remaining[s->index] == 1) next.push_back(static_cast<int>(s->index));
            for (const DAGNode* s : node->post_nodes) --remaining[s->index];
        }
        current.swap(next);
    }
}

std::vector<std::vector<int>> DAGQCircuit::layers() {
    std::vector<std::vector<int>> out;
    walk_layers([&out](const std::vector<int>& layer) { out.push_back(layer); });
    return out;
}

size_t DAGQCircuit::get_depth() const {
    size_t depth = 0;
    walk_layers([&depth](const std::vector<int>&) { ++depth; });
    return depth;
}

// L(v), the node count of the longest path from v back to a node without
// predecessors, is v's layer number (from 1): a node joins the layer after
// the one of its last predecessor. Each L is computed once.
std::vector<int> DAGQCircuit::longest_path() {
    std::vector<int> length(next_index, 0);
    int level = 0;
    walk_layers([&](const std::vector<int>& layer) {
        ++level;
        for (int v : layer) length[v] = level;
    });
    int best = -1;
    for (size_t i = 0; i < next_index; ++i)
        if (node_index[i] != nullptr && (best < 0 || length[i] > length[best])) best = static_cast<int>(i);
    std::vector<int> path;
    if (best < 0) return path;
    const DAGNode* cur = node_index[best];
    path.push_back(best);
    while (!cur->pre_nodes.empty()) {
        const DAGNode* step = nullptr;
        for (const DAGNode* p : cur->pre_nodes)
            if (length[p->index] == length[cur->index] - 1) {
                step = p;
                break;
            }
        if (step == nullptr) break;
        cur = step;
        path.push_back(static_cast<int>(cur->index));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

void longest_path_dfs(DAGQCircuit& dag, int index, std::vector<int>& reached, std::vector<int>& path,
                      std::vector<int>& best) {
    path.push_back(index);
    const DAGNode* node = dag.node_index[index];
    if (node->pre_nodes.empty()) {
        reached[index] = 1;
        if (path.size() > best.size()) best = path;
    } else {
        for (const DAGNode* p : node->pre_nodes) longest_path_dfs(dag, static_cast<int>(p->index), reached, path, best);
    }
    path.pop_back();
}

// A walk that meets a node taken by an earlier run stops there: the earlier
// walk went on from that node along the same chain, so nothing after it is
// new.
template <typename Match>
std::vector<std::vector<int>> DAGQCircuit::collect_runs_of(const Match& matches) {
    require_built_edges();
    std::vector<std::vector<int>> runs;
    std::vector<char> seen(next_index, 0);
    for (const DAGNode& n : node_list) {
        if (!matches(n)) continue;
        std::vector<int> run;
        const DAGNode* d = &n;
        while (!seen[d->index]) {
            run.push_back(static_cast<int>(d->index));
            seen[d->index] = 1;
            if (d->post_nodes.size() != 1 || !matches(*d->post_nodes.front())) break;
            d = d->post_nodes.front();
        }
        if (!run.empty()) runs.push_back(std::move(run));
    }
    return runs;
}

std::vector<std::vector<int>> DAGQCircuit::collect_runs(bool single_qubit) {
    return collect_runs_of(
        [single_qubit](const DAGNode& n) { return (n.gate.qubits_num() == 1) == single_qubit; });
}

std::vector<std::vector<int>> DAGQCircuit::collect_runs(std::set<GateType> types) {
    return collect_runs_of([&types](const DAGNode& n) { return types.count(n.gate.gate_type()) != 0; });
}

// Blocks grow backwards over single-qubit predecessors, then forwards over
// single-qubit successors and over two-qubit successors on the block's pair
// whose predecessors are all in the block and that are the only successor
// of the node reaching them. Each node is expanded forwards at most once per
// block: a repeated expansion queues what the first one queued, and a
// two-qubit successor can only qualify through its last predecessor to join,
// which is expanded after joining; repeating expansions would instead grow
// exponentially along a long block.
std::vector<Block2q> DAGQCircuit::collect_2q_blocks() {
    require_built_edges();
    std::vector<Block2q> blocks;
    std::vector<char> seen(next_index, 0);
    constexpr size_t none = SIZE_MAX;
    std::vector<size_t> block_of(next_index, none);
    std::vector<size_t> expanded_in(next_index, none);
    std::deque<const DAGNode*> queue;
    for (const DAGNode& n : node_list) {
        if (is_special(&n)) {
            seen[n.index] = 1;
            continue;
        }
        if (seen[n.index] || n.gate.qubits_num() != 2) continue;
        const size_t id = blocks.size();
        Block2q block;
        block.block_qubits = n.gate.qubits();
        block.block_nodes.reserve(32);
        auto take = [&](const DAGNode* c) {
            if (seen[c->index]) return;
            block.block_nodes.push_back(c->index);
            seen[c->index] = 1;
            block_of[c->index] = id;
        };
        queue.push_back(&n);
        while (!queue.empty()) {
            const DAGNode* c = queue.front();
            queue.pop_front();
            take(c);
            for (const DAGNode* p : c->pre_nodes) {
                if (is_special(p))
                    seen[p->index] = 1;
                else if (!seen[p->index] && p->gate.qubits_num() == 1)
                    queue.push_back(p);
            }
        }
        std::reverse(block.block_nodes.begin(), block.block_nodes.end());
        queue.push_back(&n);
        while (!queue.empty()) {
            const DAGNode* c = queue.front();
            queue.pop_front();
            take(c);
            if (expanded_in[c->index] == id) continue;
            expanded_in[c->index] = id;
            for (const DAGNode* g : c->post_nodes) {
                if (is_special(g)) {
                    seen[g->index] = 1;
                    continue;
                }
                const size_t count = g->gate.qubits_num();
                if (count == 1) {
                    queue.push_back(g);
                } else if (count != 2) {
                    throw std::runtime_error("collect_2q_blocks not support more then 2q gate.");
                } else if (c->post_nodes.size() == 1) {
                    bool on_pair = true;
                    for (size_t q : g->gate.qubits())
                        if (std::find(block.block_qubits.begin(), block.block_qubits.end(), q) ==
                            block.block_qubits.end())
                            on_pair = false;
                    bool preds_in = on_pair;
                    for (const DAGNode* p : g->pre_nodes)
                        if (block_of[p->index] != id) preds_in = false;
                    if (preds_in) queue.push_back(g);
                }
            }
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::list<int>> DAGQCircuit::to_qubits_dag() {
    std::vector<std::list<int>> out;
    for (const DAGNode& n : node_list)
        for (size_t q : n.gate.qubits()) {
            if (q >= out.size()) out.resize(q + 1);
            out[q].push_back(static_cast<int>(n.index));
        }
    return out;
}

}  // namespace Veltra3
