// Read-only analyses of the gate dependency graph. They assume the edges
// that build, add_edge and remove_vertex keep: every edge listed on both of
// its sides.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"
#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

constexpr int last_ordinary_kind = 54;

bool is_special(const DAGNode* n) { return static_cast<int>(n->gate.gate_type()) > last_ordinary_kind; }

// How far ahead of the visited slot a node, then its first edge cells,
// then the nodes those cells name are fetched.
constexpr size_t node_distance = 24;
constexpr size_t cell_distance = 12;
constexpr size_t neighbour_distance = 6;

// The prefetch helpers are always inlined: as a call, a function of
// prefetches alone counts as free of effects, and the compiler may drop it.
[[gnu::always_inline]] inline void prefetch_cells(const DAGNode* n) {
    if (!n->pre_nodes.empty()) __builtin_prefetch(&n->pre_nodes.front());
    if (!n->post_nodes.empty()) __builtin_prefetch(&n->post_nodes.front());
}

[[gnu::always_inline]] inline void prefetch_neighbours(const DAGNode* n) {
    if (!n->pre_nodes.empty()) __builtin_prefetch(n->pre_nodes.front());
    if (!n->post_nodes.empty()) __builtin_prefetch(n->post_nodes.front());
}

// The walks visit the slots about in order and read, for each node, its
// own and its neighbours' entries in per-slot arrays written long before
// (no longer in cache); a successor lies hundreds of slots ahead on a wide
// register. When the walk is at slot n, the entries of slot n + distance
// are requested, which keeps the slots in between in cache. Slot numbers
// that do not follow the list only lose the benefit.
constexpr size_t slot_distance = 4096;

template <typename Edges, typename Entry>
[[gnu::always_inline]] inline void prefetch_ahead(const Edges& edges, const std::vector<Entry>& per_slot, size_t n) {
    const size_t ahead = n + slot_distance;
    if (ahead >= per_slot.size()) return;
    __builtin_prefetch(&per_slot[ahead]);
    __builtin_prefetch(&edges.pre_begin[ahead]);
    __builtin_prefetch(&edges.post_begin[ahead]);
    __builtin_prefetch(edges.pre.data() + edges.pre_begin[ahead - slot_distance / 2]);
    __builtin_prefetch(edges.post.data() + edges.post_begin[ahead - slot_distance / 2]);
}

// The tables of an analysis: `per_slot` bytes for each of `slots` slots.
void require_tables(size_t slots, size_t per_slot, const char* analysis) {
    Utils::require_memory(Utils::bytes_of(slots, per_slot), [&] {
        return fmt::format("DAGQCircuit::{}: the tables of {} node slots", analysis, slots);
    });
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

template <bool reads_gate, typename Info, typename Body>
auto DAGQCircuit::with_edge_arrays(const Info& info, const Body& body) const {
    require_built_edges();
    const size_t slots = node_index.size();
    const EdgeArrays& kept = m_edge_arrays;
    bool agree = m_edge_arrays_kept && kept.pre_begin.size() == slots + 1 && kept.post_begin.size() == slots + 1;
    size_t pre_entries = 0, post_entries = 0;
    // The slots follow the nodes' memory closely after loading: the lines
    // of a node that the check and `info` read are requested well ahead.
    for (size_t i = 0; i < slots; ++i) {
        if (i + node_distance < slots && node_index[i + node_distance] != nullptr) {
            const DAGNode* ahead = node_index[i + node_distance];
            __builtin_prefetch(&ahead->pre_nodes);
            __builtin_prefetch(&ahead->post_nodes);
            if constexpr (reads_gate) {
                __builtin_prefetch(&ahead->gate.targets_view());
                __builtin_prefetch(&ahead->gate.parameters_view());
            }
        }
        const DAGNode* n = node_index[i];
        if (n == nullptr) continue;
        info(i, *n);
        const size_t pre = n->pre_nodes.size(), post = n->post_nodes.size();
        pre_entries += pre;
        post_entries += post;
        if (agree)
            agree = pre == kept.pre_begin[i + 1] - kept.pre_begin[i] && post == kept.post_begin[i + 1] - kept.post_begin[i];
    }
    if (agree) return body(kept);
    constexpr size_t largest_number = std::numeric_limits<uint32_t>::max();
    const bool narrow = slots <= largest_number && pre_entries <= largest_number && post_entries <= largest_number;
    // Order and row starts per slot, the entries beside.
    const size_t entry = narrow ? sizeof(uint32_t) : sizeof(size_t);
    Utils::require_memory(Utils::bytes_of(3 * slots + 2 + pre_entries + post_entries, entry), [slots] {
        return fmt::format("DAGQCircuit: the edge arrays of {} node slots", slots);
    });
    if (narrow) {
        EdgeArrays read;
        read_edge_lists(read);
        return body(read);
    }
    EdgeArraysOf<size_t> read;
    read_edge_lists(read);
    return body(read);
}

template <typename Index>
void DAGQCircuit::read_edge_lists(EdgeArraysOf<Index>& out) const {
    const size_t slots = node_index.size();
    out.order.reserve(node_list.size());
    out.pre_begin.assign(slots + 1, 0);
    out.post_begin.assign(slots + 1, 0);
    for_each_node([&](const DAGNode& n) {
        out.order.push_back(static_cast<Index>(n.index));
        out.pre_begin[n.index + 1] = static_cast<Index>(n.pre_nodes.size());
        out.post_begin[n.index + 1] = static_cast<Index>(n.post_nodes.size());
    }, false);
    for (size_t i = 0; i < slots; ++i) {
        out.pre_begin[i + 1] += out.pre_begin[i];
        out.post_begin[i + 1] += out.post_begin[i];
    }
    out.pre.resize(out.pre_begin[slots]);
    out.post.resize(out.post_begin[slots]);
    for_each_node([&](const DAGNode& n) {
        Index* pre = out.pre.data() + out.pre_begin[n.index];
        for (const DAGNode* p : n.pre_nodes) *pre++ = static_cast<Index>(p->index);
        Index* post = out.post.data() + out.post_begin[n.index];
        for (const DAGNode* s : n.post_nodes) *post++ = static_cast<Index>(s->index);
    }, true);
}

// The layer walk of removing, on a copy, each node of the current layer in
// turn (it has no predecessor left, so its removal only detaches it from its
// successors), done on predecessor counters instead of a copy: a successor
// joins the next layer when it has exactly one predecessor entry left at the
// moment its predecessor is handled, then that predecessor's entries go.
template <typename Edges, typename Visit>
void DAGQCircuit::walk_layers(const Edges& edges, const Visit& visit) const {
    // A node's remaining count never exceeds its row: the index type holds it.
    std::vector<std::remove_cvref_t<decltype(edges.pre[0])>> remaining(next_index, 0);
    std::vector<int> current, next;
    for (size_t i = 0; i < next_index; ++i) remaining[i] = edges.pre_begin[i + 1] - edges.pre_begin[i];
    for (size_t v : edges.order)
        if (remaining[v] == 0) current.push_back(static_cast<int>(v));
    while (!current.empty()) {
        visit(current);
        next.clear();
        for (int a : current) {
            const auto* begin = edges.post.data() + edges.post_begin[a];
            const auto* end = edges.post.data() + edges.post_begin[a + 1];
            for (const auto* s = begin; s != end; ++s)
                if (remaining[*s] == 1) next.push_back(static_cast<int>(*s));
            for (const auto* s = begin; s != end; ++s) --remaining[*s];
        }
        current.swap(next);
    }
}

namespace {
constexpr auto no_info = [](size_t, const DAGNode&) {};
}  // namespace

// The layer walk's counters and its two layers, and, for layers(), every
// node's entry in the result and a layer's list per four nodes.
constexpr size_t walk_bytes = sizeof(size_t) + 2 * sizeof(int);
constexpr size_t layers_bytes = walk_bytes + sizeof(int) + sizeof(std::vector<int>) / 4;

std::vector<std::vector<int>> DAGQCircuit::layers() {
    require_tables(next_index, layers_bytes, "layers");
    std::vector<std::vector<int>> out;
    with_edge_arrays<false>(no_info, [&](const auto& edges) {
        walk_layers(edges, [&out](const std::vector<int>& layer) { out.push_back(layer); });
    });
    return out;
}

size_t DAGQCircuit::get_depth() const {
    require_tables(next_index, walk_bytes, "get_depth");
    size_t depth = 0;
    with_edge_arrays<false>(no_info, [&](const auto& edges) {
        walk_layers(edges, [&depth](const std::vector<int>&) { ++depth; });
    });
    return depth;
}

// L(v), the node count of the longest path from v back to a node without
// predecessors, is v's layer number (from 1): a node joins the layer after
// the one of its last predecessor. Each L is computed once.
std::vector<int> DAGQCircuit::longest_path() {
    // The walk, each node's length and the path.
    require_tables(next_index, walk_bytes + 2 * sizeof(int), "longest_path");
    return with_edge_arrays<false>(no_info, [&](const auto& edges) { return longest_path_of(edges); });
}

template <typename Edges>
std::vector<int> DAGQCircuit::longest_path_of(const Edges& edges) const {
    std::vector<int> length(next_index, 0);
    int level = 0;
    walk_layers(edges, [&](const std::vector<int>& layer) {
        ++level;
        for (int v : layer) length[v] = level;
    });
    int best = -1;
    for (size_t i = 0; i < next_index; ++i)
        if (node_index[i] != nullptr && (best < 0 || length[i] > length[best])) best = static_cast<int>(i);
    std::vector<int> path;
    if (best < 0) return path;
    size_t cur = static_cast<size_t>(best);
    path.push_back(best);
    while (edges.pre_begin[cur] != edges.pre_begin[cur + 1]) {
        size_t step = SIZE_MAX;
        for (size_t e = edges.pre_begin[cur]; e != edges.pre_begin[cur + 1]; ++e)
            if (length[edges.pre[e]] == length[cur] - 1) {
                step = edges.pre[e];
                break;
            }
        if (step == SIZE_MAX) break;
        cur = step;
        path.push_back(static_cast<int>(cur));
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
    // Two flags per slot; at worst every node a run of its own.
    require_tables(next_index, 2 + sizeof(std::vector<int>) + detail::heap_block(sizeof(int)), "collect_runs");
    std::vector<char> match(next_index, 0);
    return with_edge_arrays<true>([&](size_t i, const DAGNode& n) { match[i] = matches(n) ? 1 : 0; },
                                  [&](const auto& edges) { return runs_along(edges, match); });
}

template <typename Edges>
std::vector<std::vector<int>> DAGQCircuit::runs_along(const Edges& edges, const std::vector<char>& match) const {
    std::vector<std::vector<int>> runs;
    std::vector<char> seen(next_index, 0);
    for (size_t v : edges.order) {
        prefetch_ahead(edges, match, v);
        if (!match[v]) continue;
        std::vector<int> run;
        size_t d = v;
        while (!seen[d]) {
            run.push_back(static_cast<int>(d));
            seen[d] = 1;
            const size_t first = edges.post_begin[d];
            if (edges.post_begin[d + 1] - first != 1 || !match[edges.post[first]]) break;
            d = edges.post[first];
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

// Blocks grow backwards over single-qubit predecessors whose successors are
// all in the block, then forwards over successors whose predecessors are all
// in the block: single-qubit ones, and two-qubit ones on the block's pair
// that are the only successor of the node reaching them. The nodes, earliest
// first, then come in dependency order, and no path leaves the block and
// comes back. After build a single-qubit node has one predecessor and one
// successor at most, so these conditions only matter after remove_vertex,
// whose links can reach past the nodes between two nodes of one qubit: such
// a node joins after those nodes, or stays out when one of them does.
// Each node is expanded forwards at most once per block: a repeated
// expansion queues what the first one queued, and a successor can only
// qualify through its last predecessor to join, which is expanded after
// joining; repeating expansions would instead grow exponentially along a
// long block.
std::vector<Block2q> DAGQCircuit::collect_2q_blocks() {
    // Everything the walk reads of a slot, in one place: the walk jumps
    // between neighbours, and each jump then costs one cache line.
    constexpr unsigned char special = 255;
    struct Slot {
        // qubits() of a two-qubit gate: the controls, then the targets.
        size_t pair[2] = {0, 0};
        // `special` for kinds above 54, else the qubit count (3 for any larger count).
        unsigned char kind = 0;
        bool seen = false;
        // In the block being grown: taken into it, expanded forwards in it.
        bool in_block = false;
        bool expanded = false;
    };
    // The slots, the queue and the node lists; the blocks as they are made.
    require_tables(next_index, sizeof(Slot) + 3 * sizeof(size_t), "collect_2q_blocks");
    std::vector<Slot> slot(next_index);
    const auto gather = [&](size_t i, const DAGNode& n) {
        Slot& s = slot[i];
        if (is_special(&n)) {
            s.kind = special;
            return;
        }
        const auto& controls = n.gate.controls_view();
        const auto& targets = n.gate.targets_view();
        const size_t count = controls.size() + targets.size();
        s.kind = static_cast<unsigned char>(std::min<size_t>(count, 3));
        if (count != 2) return;
        size_t k = 0;
        for (size_t q : controls) s.pair[k++] = q;
        for (size_t q : targets) s.pair[k++] = q;
    };
    return with_edge_arrays<true>(gather, [&](const auto& edges) {
        std::vector<Block2q> blocks;
        detail::GrowthCheck growth(sizeof(Block2q) + 2 * detail::heap_block(3 * sizeof(size_t)),
                                   "DAGQCircuit::collect_2q_blocks: the blocks");
        // One queue and one node list for every block: only the finished
        // block's own lists are allocated. The queue is first in, first out:
        // entries before `head` are done.
        std::vector<size_t> queue;
        size_t head = 0;
        std::vector<size_t> nodes, expanded;
        auto pop = [&queue, &head] {
            const size_t c = queue[head++];
            if (head == queue.size()) {
                queue.clear();
                head = 0;
            }
            return c;
        };
        for (size_t n : edges.order) {
            prefetch_ahead(edges, slot, n);
            Slot& start = slot[n];
            if (start.kind == special) {
                start.seen = true;
                continue;
            }
            if (start.seen || start.kind != 2) continue;
            const size_t pair[2] = {start.pair[0], start.pair[1]};
            auto on_pair = [&pair](size_t q) { return q == pair[0] || q == pair[1]; };
            nodes.clear();
            expanded.clear();
            auto take = [&](size_t c) {
                Slot& s = slot[c];
                if (s.seen) return;
                nodes.push_back(c);
                s.seen = true;
                s.in_block = true;
            };
            queue.push_back(n);
            while (head < queue.size()) {
                const size_t c = pop();
                take(c);
                for (size_t e = edges.pre_begin[c]; e != edges.pre_begin[c + 1]; ++e) {
                    Slot& p = slot[edges.pre[e]];
                    if (p.kind == special)
                        p.seen = true;
                    else if (!p.seen && p.kind == 1) {
                        const size_t q = edges.pre[e];
                        bool joins = true;
                        for (size_t f = edges.post_begin[q]; joins && f != edges.post_begin[q + 1]; ++f)
                            joins = slot[edges.post[f]].in_block;
                        if (joins) queue.push_back(q);
                    }
                }
            }
            std::reverse(nodes.begin(), nodes.end());
            queue.push_back(n);
            while (head < queue.size()) {
                const size_t c = pop();
                take(c);
                if (slot[c].expanded) continue;
                slot[c].expanded = true;
                expanded.push_back(c);
                const size_t successors = edges.post_begin[c + 1] - edges.post_begin[c];
                for (size_t e = edges.post_begin[c]; e != edges.post_begin[c + 1]; ++e) {
                    const size_t g = edges.post[e];
                    Slot& s = slot[g];
                    if (s.kind == special) {
                        s.seen = true;
                        continue;
                    }
                    if (s.kind != 1 && s.kind != 2)
                        throw std::runtime_error("collect_2q_blocks not support more then 2q gate.");
                    bool joins = s.kind == 1 || (successors == 1 && on_pair(s.pair[0]) && on_pair(s.pair[1]));
                    for (size_t f = edges.pre_begin[g]; joins && f != edges.pre_begin[g + 1]; ++f)
                        joins = slot[edges.pre[f]].in_block;
                    if (joins) queue.push_back(g);
                }
            }
            for (size_t c : nodes) slot[c].in_block = false;
            for (size_t c : expanded) slot[c].expanded = false;
            growth.next();
            Block2q& block = blocks.emplace_back();
            block.block_qubits.assign(pair, pair + 2);
            block.block_nodes.assign(nodes.begin(), nodes.end());
        }
        return blocks;
    });
}

std::vector<std::list<int>> DAGQCircuit::to_qubits_dag() {
    // A list cell per qubit of a node, two for most.
    require_tables(node_list.size(), 2 * detail::heap_block(2 * sizeof(void*) + sizeof(int)), "to_qubits_dag");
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
