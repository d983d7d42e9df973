#pragma once
// The chip coupling graph: physical qubits are integer node ids, couplings
// are undirected edges. Not the circuit's dependency graph (DAGQCircuit).
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Veltra3 {

// State of one subgraph search, passed by reference through the recursion.
struct MatchState {
    // Pattern node -> chip node, -1 while unplaced; only pattern nodes that
    // have at least one neighbour.
    std::unordered_map<size_t, int> match;
    // Chip nodes already taken. Ids of 2048 and more cannot be recorded: the
    // search fails with std::out_of_range when it would place a node there.
    std::bitset<2048> used;
};

// Node ids run from 0 to the largest id of `node_set`; ids in that range
// that occur in no edge are ordinary one-node members of the range (empty
// neighbour list, distance 0 to themselves and INT_MAX to everything else).
//
// The constructor only records the edges and the node set; the caller runs
// the builders (`dijkstra`, `generate_adj_mat`, `largest_connected_component`)
// and only when there is at least one edge.
class DAG {
public:
    // Neighbour list of every id 0..max id, in edge-list order, duplicates
    // kept; filled by generate_adj_mat.
    std::vector<std::vector<int>> adjacency;
    std::set<int> node_set;
    // As given; entries beyond the first two of an edge are ignored.
    std::vector<std::vector<int>> edge_list;
    // Hop counts between every pair of ids 0..max id, INT_MAX without a
    // path; filled by dijkstra.
    std::vector<std::vector<int>> distances;
    // Ids of the largest connected component in depth-first visiting order;
    // ties go to the component holding the smallest id.
    std::vector<size_t> largest_component;
    // System-clock time (ns) at which the running subgraph search started.
    std::int64_t vf2_start = 0;

    DAG() = default;
    // Refuses (std::runtime_error naming the edge) an edge with fewer than
    // two entries or a negative end point.
    explicit DAG(const std::vector<std::vector<int>>& edges);

    void generate_adj_mat();
    void dijkstra();
    // Needs `adjacency`; leaves `largest_component` alone when there is none.
    void largest_connected_component();

    // An embedding of `pattern` (node i adjacent to the members of
    // pattern[i]) into this graph, pattern node -> chip node, covering only
    // pattern nodes with neighbours; a monomorphism (extra chip edges are
    // allowed). No value when none exists or when the search passes its
    // 2 ms limit. Needs `adjacency`; candidate chip nodes are its indices.
    std::optional<std::unordered_map<int, int>> vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern);
    // One recursion step: `pattern_size` pattern nodes with neighbours,
    // `depth` of them placed.
    std::optional<std::unordered_map<int, int>> vf2_match(const std::vector<std::set<int>>& pattern,
                                                          MatchState& state, size_t pattern_size, int depth);
    bool is_feasible(int pattern_node, int chip_node, const std::vector<std::set<int>>& pattern,
                     const MatchState& state);
};

namespace detail {
// Wall-clock budget of one subgraph search, 2 ms by default. The limit reads
// the system clock, so a thread that is descheduled mid-search can lose its
// whole budget; tests that need an answer rather than the time-out raise it.
std::int64_t subgraph_search_limit_ns();
void set_subgraph_search_limit_ns(std::int64_t ns);
}  // namespace detail

}  // namespace Veltra3
