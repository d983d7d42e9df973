#pragma once
// Initial layout by subgraph isomorphism: embeds the circuit's two-qubit
// interaction graph into the chip's coupling graph, optionally into coupling
// graphs extended by extra edges between nodes a few steps apart.
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/DAG.h"
#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

class SabrePreLayout : public DAG {
public:
    // `topology` needs its adjacency lists and distances.
    SabrePreLayout(const DAG& topology, int max_distance, bool minimize);

    // Logical -> physical for every logical qubit that shares a two-qubit
    // gate with another; empty when none was found or there is no two-qubit
    // gate. Distances 1, 2, 4, ... up to `max_distance` are tried (0 or
    // less: none). The graph's gates stay unchanged.
    std::unordered_map<int, int> run(DAGQCircuit& circuit);
    // The layout of an interaction graph (node i adjacent to the members of
    // pattern[i]) by the same search, keyed by pattern node.
    std::unordered_map<int, int> embed(const std::vector<std::set<int>>& pattern);
    // Only the adjacency lists are filled: f and l adjacent when at most d
    // steps apart in this graph.
    DAG add_extra_edges(int d);
    // Searches the graph of `base` followed by the pairs of `extra_a` and `extra_b`.
    std::optional<std::unordered_map<int, int>> find_layout(const std::vector<std::set<int>>& pattern,
                                                            const std::vector<std::pair<int, int>>& base,
                                                            const std::set<std::pair<int, int>>& extra_a,
                                                            const std::set<std::pair<int, int>>& extra_b);
    // Drops extra edges one at a time while the pattern still embeds with
    // the rest; returns the layout found with the fewest.
    std::unordered_map<int, int> minimize_extra_edges(const std::vector<std::set<int>>& pattern,
                                                      const std::unordered_map<int, int>& layout);
    // The pattern edges the layout puts on physical pairs that are not
    // coupled, smaller number first.
    std::set<std::pair<int, int>> get_extra_edges_used(const std::vector<std::set<int>>& pattern,
                                                       const std::unordered_map<int, int>& layout);

    int max_distance;
    bool minimize;
};

}  // namespace Veltra3
