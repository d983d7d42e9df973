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

// How far ahead of the visited slot a node, then its first edge cells,
// then the nodes those cells name are fetched.
constexpr size_t node_distance = 24;
constexpr size_t cell_distance = 12;
constexpr size_t neighbour_distance = 6;

void prefetch_cells(const DAGNode* n) {
    if (!n->pre_nodes.empty()) __builtin_prefetch(&n->pre_nodes.front());
    if (!n->post_nodes.empty()) __builtin_prefetch(&n->post_nodes.front());
}

void prefetch_neighbours(const DAGNode* n) {
    if (!n->pre_nodes.empty()) __builtin_prefetch(n->pre_nodes.front());
    if (!n->post_nodes.empty()) __builtin_prefetch(n->post_nodes.front());
}

}  // namespace

// Following the list reads one node after the other, each load waiting for
// the one before. When the slots follow the list, the index table gives
// the nodes ahead, so their memory (and that of their first edge cells and
// neighbours) is requested well before it is read.
// With `edges` the visit reads the node's edge lists and neighbours too.
template <typename Visit>
void DAGQCircuit::for_each_node(const Visit& visit, bool edges) const {
    if (!m_index_follows_list) {
        for (const DAGNode& n : node_list) visit(n);
        return;
    }
    const size_t slots = node_index.size();
    for (size_t i = 0; i < slots; ++i) {
        if (i + node_distance < slots && node_index[i + node_distance] != nullptr)
            __builtin_prefetch(node_index[i + node_distance]);
        if (edges) {
            if (i + cell_distance < slots && node_index[i + cell_distance] != nullptr)
                prefetch_cells(node_index[i + cell_distance]);
            if (i + neighbour_distance < slots && node_index[i + neighbour_distance] != nullptr)
                prefetch_neighbours(node_index[i + neighbour_distance]);
        }
        if (node_index[i] != nullptr) visit(*node_index[i]);
    }
}

// The layer walk of removing, on a copy, each node of the current layer in
// turn (it has no predecessor left, so its removal only detaches it from its
// successors), done on predecessor counters instead of a copy: a successor
// joins the next layer when it has exactly one predecessor entry left at the
// moment its predecessor is handled, then that predecessor's entries go.
//
// The successors are first copied into one index array in list order, so
// that the walk, which visits the nodes in layer order, reads compact
// arrays instead of the nodes and their edge cells.
template <typename Visit>
void DAGQCircuit::walk_layers(const Visit& visit) const {
    require_built_edges();
    std::vector<size_t> remaining(next_index, 0), first(next_index, 0), count(next_index, 0);
    std::vector<size_t> successors;
    std::vector<int> current, next;
    successors.reserve(2 * node_list.size());
    for_each_node([&](const DAGNode& n) {
        remaining[n.index] = n.pre_nodes.size();
        first[n.index] = successors.size();
        count[n.index] = n.post_nodes.size();
        for (const DAGNode* s : n.post_nodes) successors.push_back(s->index);
        if (n.pre_nodes.empty()) current.push_back(static_cast<int>(n.index));
    }, true);
    while (!current.empty()) {
        visit(current);
        next.clear();
        for (int a : current) {
            const size_t* begin = successors.data() + first[a];
            const size_t* end = begin + count[a];
            for (const size_t* s = begin; s != end; ++s)
                if (remaining[*s] == 1) next.push_back(static_cast<int>(*s));
            for (const size_t* s = begin; s != end; ++s) --remaining[*s];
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
    // One queue and one node list for every block: only the finished
    // block's own lists are allocated.
    std::deque<const DAGNode*> queue;
    std::vector<size_t> nodes;
    for_each_node([&](const DAGNode& n) {
        if (is_special(&n)) {
            seen[n.index] = 1;
            return;
        }
        if (seen[n.index] || n.gate.qubits_num() != 2) return;
        const size_t id = blocks.size();
        // qubits(): the controls, then the targets.
        size_t pair[2];
        {
            size_t k = 0;
            for (size_t q : n.gate.controls_view()) pair[k++] = q;
            for (size_t q : n.gate.targets_view()) pair[k++] = q;
        }
        auto on_pair = [&pair](size_t q) { return q == pair[0] || q == pair[1]; };
        nodes.clear();
        auto take = [&](const DAGNode* c) {
            if (seen[c->index]) return;
            nodes.push_back(c->index);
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
        std::reverse(nodes.begin(), nodes.end());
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
                    const QGate& gate = g->gate;
                    bool preds_in = std::all_of(gate.controls_view().begin(), gate.controls_view().end(), on_pair) &&
                                    std::all_of(gate.targets_view().begin(), gate.targets_view().end(), on_pair);
                    for (const DAGNode* p : g->pre_nodes)
                        if (block_of[p->index] != id) preds_in = false;
                    if (preds_in) queue.push_back(g);
                }
            }
        }
        Block2q& block = blocks.emplace_back();
        block.block_qubits.assign(pair, pair + 2);
        block.block_nodes.assign(nodes.begin(), nodes.end());
    }, true);
    return blocks;
}

std::vector<std::list<int>> DAGQCircuit::to_qubits_dag() {
    std::vector<std::list<int>> out;
    for (const DAGNode& n : node_list)
        for (const std::vector<size_t>* list : {&n.gate.controls_view(), &n.gate.targets_view()})
            for (size_t q : *list) {
                if (q >= out.size()) {
                    require_qubit_table(q, sizeof(std::list<int>), "DAGQCircuit::to_qubits_dag: the node list of each qubit",
                                        out.capacity() * sizeof(std::list<int>));
                    out.resize(q + 1);
                }
                out[q].push_back(static_cast<int>(n.index));
            }
    return out;
}

}  // namespace Veltra3
