#pragma once
// A circuit or program as a gate dependency graph: gate nodes in program
// order, with an edge from a to b when b acts on a qubit that a was the last
// node to act on. The node list, not the edges, is the authority on order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

struct DAGNode {
    DAGNode() = default;
    // Builds the gate straight into a list node (emplace), also where the
    // compiler has no parenthesised aggregate initialisation.
    template <typename Gate>
    DAGNode(size_t index, Gate&& gate) : index(index), gate(std::forward<Gate>(gate)) {}

    // The node's number and its slot in DAGQCircuit::node_index.
    size_t index = 0;
    QGate gate;
    std::list<DAGNode*> pre_nodes;
    std::list<DAGNode*> post_nodes;

    // Remove the first entry naming node `index`; the other side of the
    // edge is not touched.
    void remove_pre_node(size_t index);
    void remove_post_node(size_t index);
    // Remove this node from its neighbours' lists; its own lists stay.
    void remove_edges();
};

// Result element of DAGQCircuit::collect_2q_blocks.
struct Block2q {
    // qubits() of the two-qubit gate the block was grown from.
    std::vector<size_t> block_qubits;
    // Node indices, earliest first.
    std::vector<size_t> block_nodes;
};

// Inside the graph a measurement is a gate of kind Measure (56) whose first
// target is the measured qubit and whose first parameter the classical bit.
//
// Invariants: node_index has next_index slots; node_index[n.index] points at
// every live node n; a removed node's slot is null. Indices are not reused
// until reallocate_index or clear renumber. Nodes enter and leave the list
// only through the member operations.
//
// Operations that make a structure of an entry per node or gate (loading,
// copies, gate lists, programs, edges, insertions and replacements, the
// analyses' tables) ask the memory check first and refuse with
// Utils::MemoryLimitError naming the operation; a refusal leaves the graph
// as it was.
//
// remove_vertexs_need_build, and remove_back of a node that had edges, leave
// the neighbours' edge lists naming released nodes until build runs. Until
// then every operation that would follow an edge (the neighbour queries,
// edges(), remove_vertex, the analyses) refuses with std::runtime_error, and
// a copy takes the nodes without edges.
class DAGQCircuit {
public:
    // Measurements met by from_qprog; kept for the caller, never read here.
    std::vector<QGate> measure_gates;
    std::list<DAGNode> node_list;
    std::vector<DAGNode*> node_index;
    size_t next_index = 0;
    QCircuit cached_circuit;
    bool circuit_stale = true;
    // Logical qubit -> physical qubit.
    std::unordered_map<int, int> mapping;
    // Set by the layout pass when its own search found a layout.
    bool layout_done = false;

    DAGQCircuit();
    // Nodes and edges (re-pointed at the copies), next_index with null
    // slots, mapping and cached circuit; measure_gates empty, layout_done false.
    DAGQCircuit(const DAGQCircuit& other);
    DAGQCircuit(DAGQCircuit&& other) noexcept;
    // Moves nodes, index table and mapping, copies next_index and the cached
    // circuit; keeps this graph's measure_gates and layout_done.
    DAGQCircuit& operator=(DAGQCircuit&& other);
    DAGQCircuit& operator=(const DAGQCircuit&) = delete;
    ~DAGQCircuit() = default;

    // Loading. One node per flat gate of kind at most 54 (barriers, ECHO and
    // IDLE get none); no edges. `flag` goes to QCircuit::gate_operations.
    void from_circuit(const QCircuit& circuit, bool flag);
    // One node per gate and per measurement of the flattened program (every
    // kind kept); Kraus nodes and branch or loop programs are skipped.
    // check_controls: a gate of more than five controls is refused ("Your
    // circuit contains control gates with more than 5 qubits.") and the
    // graph is left without nodes. The first flag has no effect.
    void from_qprog(const QProg& prog, bool, bool check_controls);
    // Recreates every edge from the list order. Nodes of kind above 54 or
    // of three or more qubits get none and cut every qubit's history.
    void build();

    // Editing.
    // Appends the gate as the last node, under next_index, without edges:
    // an rvalue is moved into the node, an lvalue copied.
    template <typename Gate>
        requires std::is_same_v<std::remove_cvref_t<Gate>, QGate>
    void append(Gate&& gate) {
        if constexpr (std::is_lvalue_reference_v<Gate> || std::is_const_v<std::remove_reference_t<Gate>>)
            append_node(gate);
        else
            append_moved(std::move(gate));
    }
    void add_edge(DAGNode* from, DAGNode* to);
    void add_edge(size_t from, size_t to);
    void remove_edge(DAGNode* from, DAGNode* to);
    void remove_edge(size_t from, size_t to);
    // Removes the node and links each predecessor to each successor that
    // shares a qubit with it (once).
    void remove_vertex(DAGNode* node);
    void remove_vertex(size_t index);
    // Removes the distinct indices without repairing edges; every index is
    // checked first ("DAGQCircuit::remove_vertexs_need_build: vertex not found.").
    void remove_vertexs_need_build(const std::vector<size_t>& indices);
    // Removes the last node without repairing edges; nothing on an empty list.
    void remove_back();
    // Inserts the gates, in order, as new nodes after node `index`, which
    // must exist and not be the last node ("DAGQCircuit::insert: index out of range").
    void insert(size_t index, const std::vector<QGate>& gates);
    // For each key ascending, inserts its gates after node `key` (the last
    // node allowed); an unknown key throws as insert does, after the groups
    // of smaller keys went in.
    void batch_insert(std::map<size_t, std::vector<QGate>>& groups);
    // Indices 0..n-1 in list order, node_index exactly n long.
    void reallocate_index();
    // Moves every node's gate out, in list order, and empties the graph as
    // clear() does, giving the nodes' memory back. A list that does not fit
    // is refused (Utils::MemoryLimitError) with the graph as it was.
    std::vector<QGate> take_gates();
    // Empties the nodes; keeps measure_gates, mapping, layout_done and the cached circuit.
    void clear();
    // As clear() followed by appending every gate of `parts` in order, taking
    // over their nodes (whose indices and edges it sets: 0..m-1, none). The
    // index tables are made first, so running out of memory leaves the graph
    // as it was; `parts` is left empty.
    void refill(std::vector<std::list<DAGNode>>& parts);

    // Queries; indices must name live nodes.
    size_t get_num_gates() const;
    size_t in_degree(size_t index) const;
    size_t out_degree(size_t index) const;
    std::vector<size_t> in_neighbors(size_t index) const;
    std::vector<size_t> out_neighbors(size_t index) const;
    std::vector<std::vector<size_t>> in_edges(size_t index) const;
    std::vector<std::vector<size_t>> out_edges(size_t index) const;
    std::vector<std::pair<int, int>> edges();
    std::vector<int> nodes();
    std::vector<int> two_qubit_gate_nodes();
    std::vector<QGate> gates();
    std::vector<QGate> gate_list();
    std::vector<QGate> two_qubit_gates();
    std::vector<QGate> get_initial_front_layer_gates();

    // Conversions.
    QProg to_qprog();
    // The node gates as a circuit, rebuilt (under a fresh name) when stale.
    QCircuit& circuit();

    // Analyses (read-only; they need the edges build made). build links
    // one- and two-qubit gates along their qubits; a node of a kind above
    // 54 (measurements, barriers) or on more than two qubits gets no edges
    // and ends every qubit's chain: it is in the first layer, and no edge
    // crosses it.
    //
    // Topological layers of node indices: a node is in the layer after that
    // of its latest predecessor. The order inside a layer is unspecified.
    std::vector<std::vector<int>> layers();
    size_t get_depth() const;
    // One longest dependency path, earliest first; ties go to the smallest
    // end index and, walking back, to the first fitting predecessor.
    std::vector<int> longest_path();
    // Runs of matching nodes: single-qubit gates (true; measurements and
    // one-qubit barriers count) or the other gates (false), or the given
    // kinds. A run starts at each matching node not yet in a run, in list
    // order, and goes on into a node's successor while it is the only one
    // and matches.
    std::vector<std::vector<int>> collect_runs(bool single_qubit);
    std::vector<std::vector<int>> collect_runs(std::set<GateType> types);
    // From each two-qubit node not yet in a block, in list order: the block
    // of its pair, grown backwards over single-qubit predecessors and
    // forwards over single-qubit successors and over two-qubit gates on the
    // same pair that are the only successor of the node reaching them; a
    // node joins only when its neighbours on the side the walk comes from
    // are all in the block. A node is in one block at most; the nodes are
    // listed in dependency order, and no path leaves a block and comes back
    // into it.
    std::vector<Block2q> collect_2q_blocks();
    // Per qubit, the indices of the nodes acting on it, in list order.
    std::vector<std::list<int>> to_qubits_dag();

private:
    friend void unroll_quantum_circuit(DAGQCircuit& circuit);

    // For each node in list order, `replace` either leaves the gate (false)
    // or fills the list of gates taking its place (true). The walk runs to
    // the end before any node leaves; if `replace` throws, the graph is left
    // as it was. Then the replaced nodes go, the rest is renumbered 0..n-1
    // in list order and the edges are rebuilt, as batch_insert,
    // remove_vertexs_need_build, reallocate_index and build would in turn,
    // but moving the gates in and in two passes over the list.
    void replace_nodes(const std::function<bool(const QGate&, std::vector<QGate>&)>& replace);
    // build(), renumbering each node first when `renumber` is set (as
    // reallocate_index would) in the same pass.
    void link_all(bool renumber);
    // Asks the memory check for the edges of `nodes` nodes.
    void require_edge_room(size_t nodes) const;
    void append_node(const QGate& gate);
    void append_moved(QGate&& gate);
    // Creates a node before `before` under next_index, copying or moving the gate into it.
    template <typename Gate>
    std::list<DAGNode>::iterator create_node(std::list<DAGNode>::iterator before, Gate&& gate);
    void load_program(const QProg& prog, bool check_controls, std::vector<QGate>& scratch);
    void release_slot(size_t index);
    void require_built_edges() const;
    template <typename Match>
    std::vector<std::vector<int>> collect_runs_of(const Match& matches);
    // The runs through the nodes flagged in `match`, along `edges`.
    template <typename Edges>
    std::vector<std::vector<int>> runs_along(const Edges& edges, const std::vector<char>& match) const;
    template <typename Edges>
    std::vector<int> longest_path_of(const Edges& edges) const;
    // Visits every node in list order.
    template <typename Visit>
    void for_each_node(const Visit& visit, bool edges) const;

    // The edges as index arrays, each row in the order of its edge list:
    // node i's predecessors are pre[pre_begin[i] .. pre_begin[i + 1]), its
    // successors post[post_begin[i] .. post_begin[i + 1]); `order` holds the
    // live slots in list order. Rows of null slots are empty. Index: 32 bits
    // where slots and entries fit, which halves the arrays, else size_t.
    template <typename Index>
    struct EdgeArraysOf {
        std::vector<Index> order, pre_begin, pre, post_begin, post;
    };
    using EdgeArrays = EdgeArraysOf<uint32_t>;
    // Calls `info(slot, node)` for every live node, in slot order, then
    // returns `body(edges)`: with the kept edge arrays when every node's
    // list lengths still agree with them, else with arrays read from the
    // lists. `reads_gate`: whether `info` reads the node's gate.
    template <bool reads_gate, typename Info, typename Body>
    auto with_edge_arrays(const Info& info, const Body& body) const;
    template <typename Index>
    void read_edge_lists(EdgeArraysOf<Index>& out) const;
    // Completes the edge arrays that build filled with the order and the
    // predecessor rows by list position (by slot when `slots_follow_list`).
    void keep_edge_arrays(bool slots_follow_list);
    // Drops the kept edge arrays (nodes, indices or edges change).
    void drop_edge_arrays() { m_edge_arrays_kept = false; }
    // Renumbers the kept edge arrays as reallocate_index numbers the nodes.
    void renumber_edge_arrays();
    // Calls `visit` with each topological layer in turn.
    template <typename Edges, typename Visit>
    void walk_layers(const Edges& edges, const Visit& visit) const;

    // Position of each live node in node_list, parallel to node_index.
    std::vector<std::list<DAGNode>::iterator> m_position;
    // Set while edge lists may name released nodes (until build or clear).
    bool m_edges_dangling = false;
    // Set while the slot order of node_index is the list order (after
    // loading, appending, removing and renumbering; not after insertions).
    bool m_index_follows_list = true;
    // The edges build made, as arrays, for the analyses: they then read no
    // edge cell. Kept from build (and copied, and renumbered with the nodes)
    // until a member operation changes nodes or edges; a DAGNode's own
    // edits, which the graph does not see, change list lengths, and the
    // analyses check those.
    EdgeArrays m_edge_arrays;
    bool m_edge_arrays_kept = false;
};

// Tables with one entry per qubit number are sized by the largest qubit a
// gate names: one that does not fit in memory is refused with
// Utils::MemoryLimitError naming `what` (the table and its user) and the
// bytes, before it is made. `held`: the bytes of the table it grows from.
// Tables of at most 1 MiB are not asked for.
void require_qubit_table(size_t largest_qubit, size_t entry_bytes, const char* what, size_t held = 0);

// True when b acts on a qubit of a; every shared qubit goes into `shared`.
bool check_gate_connected(const QGate& a, const QGate& b, std::set<int>& shared);

// One step of the exhaustive longest-path walk: appends `index` to `path`;
// at a node without predecessors marks reached[index] and keeps `path` in
// `best` when strictly longer; otherwise recurses into each predecessor in
// order; finally drops `index` again. Exponential: longest_path does not use it.
void longest_path_dfs(DAGQCircuit& dag, int index, std::vector<int>& reached, std::vector<int>& path,
                      std::vector<int>& best);

}  // namespace Veltra3
