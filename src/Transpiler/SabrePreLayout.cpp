#include "Transpiler/SabrePreLayout.h"

#include <algorithm>

namespace Veltra3 {

SabrePreLayout::SabrePreLayout(const DAG& topology, int max_distance, bool minimize)
    : DAG(topology), max_distance(max_distance), minimize(minimize) {}

std::unordered_map<int, int> SabrePreLayout::run(DAGQCircuit& circuit) {
    const QCircuit& c = circuit.circuit();
    const std::vector<QGate> pairs = c.gate_operations(true);
    const std::vector<size_t> qubits = c.qubits();
    std::vector<std::set<int>> pattern;
    if (!qubits.empty()) pattern.resize(*std::max_element(qubits.begin(), qubits.end()) + 1);
    for (const QGate& g : pairs) {
        const auto qs = g.qubits();
        if (qs.size() != 2) continue;
        pattern[qs[0]].insert(static_cast<int>(qs[1]));
        pattern[qs[1]].insert(static_cast<int>(qs[0]));
    }
    if (pairs.empty() || max_distance <= 0) return {};
    if (auto found = vf2_subgraph_isomorphism(pattern)) return *found;
    if (max_distance <= 1) return {};
    std::unordered_map<int, int> layout;
    int d = 2;
    do {
        DAG extended = add_extra_edges(d);
        if (auto found = extended.vf2_subgraph_isomorphism(pattern)) {
            layout = *found;
            break;
        }
        d *= 2;
    } while (d <= max_distance);
    if (!layout.empty() && minimize) return minimize_extra_edges(pattern, layout);
    return layout;
}

DAG SabrePreLayout::add_extra_edges(int d) {
    DAG extended;
    const size_t n = node_set.empty() ? 0 : static_cast<size_t>(*node_set.rbegin()) + 1;
    extended.adjacency.assign(n, {});
    const size_t rows = std::min(n, distances.size());
    for (size_t f = 0; f < rows; ++f)
        for (size_t l = f + 1; l < rows; ++l)
            if (distances[f][l] <= d) {
                extended.adjacency[f].push_back(static_cast<int>(l));
                extended.adjacency[l].push_back(static_cast<int>(f));
            }
    return extended;
}

std::optional<std::unordered_map<int, int>> SabrePreLayout::find_layout(
    const std::vector<std::set<int>>& pattern, const std::vector<std::pair<int, int>>& base,
    const std::set<std::pair<int, int>>& extra_a, const std::set<std::pair<int, int>>& extra_b) {
    std::vector<std::vector<int>> edges;
    for (const auto& [a, b] : base) edges.push_back({a, b});
    for (const auto& [a, b] : extra_a) edges.push_back({a, b});
    for (const auto& [a, b] : extra_b) edges.push_back({a, b});
    DAG graph(edges);
    graph.generate_adj_mat();
    return graph.vf2_subgraph_isomorphism(pattern);
}

std::set<std::pair<int, int>> SabrePreLayout::get_extra_edges_used(const std::vector<std::set<int>>& pattern,
                                                                   const std::unordered_map<int, int>& layout) {
    std::set<std::pair<int, int>> used;
    for (size_t i = 0; i < pattern.size(); ++i)
        for (int j : pattern[i]) {
            const auto a = layout.find(static_cast<int>(i)), b = layout.find(j);
            if (a == layout.end() || b == layout.end()) continue;
            const int x = a->second, y = b->second;
            const bool coupled = x >= 0 && static_cast<size_t>(x) < adjacency.size() &&
                                 std::find(adjacency[x].begin(), adjacency[x].end(), y) != adjacency[x].end();
            if (!coupled) used.emplace(std::min(x, y), std::max(x, y));
        }
    return used;
}

std::unordered_map<int, int> SabrePreLayout::minimize_extra_edges(const std::vector<std::set<int>>& pattern,
                                                                  const std::unordered_map<int, int>& layout) {
    std::vector<std::pair<int, int>> base;
    for (size_t i = 0; i < adjacency.size(); ++i)
        for (int j : adjacency[i]) base.emplace_back(static_cast<int>(i), j);
    std::unordered_map<int, int> best = layout;
    std::set<std::pair<int, int>> extra = get_extra_edges_used(pattern, layout);
    const std::set<std::pair<int, int>> candidates = extra;
    for (const auto& edge : candidates) {
        if (!extra.count(edge)) continue;
        std::set<std::pair<int, int>> fewer = extra;
        fewer.erase(edge);
        if (auto found = find_layout(pattern, base, fewer, {})) {
            best = *found;
            extra = get_extra_edges_used(pattern, best);
        }
    }
    return best;
}

}  // namespace Veltra3
