/*
 * Finds a starting placement of circuit qubits on chip qubits so that two-qubit gates act on
 * coupled or nearby places. The circuit is reduced to an interaction graph, which is searched for
 * inside the coupling graph this object inherits from DAG. When the plain coupling graph has no
 * match, the search is repeated on graphs that also join qubits a growing number of steps apart. A
 * layout found that way can then be reworked to rely on fewer of those added edges. An empty map
 * means that no layout was found.
 */
#include "Transpiler/SabrePreLayout.h"

#include <algorithm>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

// The topology is copied into the base class, so adjacency, distances and node_set below are those
// of the chip.
SabrePreLayout::SabrePreLayout(const DAG& topology, int max_distance, bool minimize)
    : DAG(topology), max_distance(max_distance), minimize(minimize) {}

// The interaction graph is built over the qubits of the two-qubit gates,
// numbered in ascending order, and the layout found is renamed back: the
// search takes pattern nodes in ascending order, so the renaming keeps its
// choices, and the graph's size is that of the circuit, not of its largest
// qubit number.
std::unordered_map<int, int> SabrePreLayout::run(DAGQCircuit& circuit) {
    // The qubits of each two-qubit node gate, in QGate::qubits() order
    // (controls first), read where they are.
    std::vector<std::pair<size_t, size_t>> pairs;
    // Per pair: its entry (twice while the list doubles) and its two names.
    detail::GrowthCheck growth(2 * sizeof(std::pair<size_t, size_t>) + 2 * sizeof(size_t),
                               "SabrePreLayout: the qubit pairs of the two-qubit gates");
    for (const DAGNode& node : circuit.node_list) {
        const QGate& g = node.gate;
        // Also keeps the copy below within the two slots of qs.
        if (g.qubits_num() != 2) continue;
        growth.next();
        size_t qs[2];
        // The inner copy runs first and returns the slot after the controls, where the targets
        // then go: control 4 and target 1 give {4, 1}.
        std::copy(g.targets_view().begin(), g.targets_view().end(),
                  std::copy(g.controls_view().begin(), g.controls_view().end(), qs));
        pairs.emplace_back(qs[0], qs[1]);
    }
    std::vector<size_t> names;
    names.reserve(2 * pairs.size());
    for (const auto& [a, b] : pairs) {
        names.push_back(a);
        names.push_back(b);
    }
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, so the sort must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Every q passed in is in names, so the lower bound is its exact index: pairs (7,3) and (3,12)
    // give names 3, 7, 12 and dense(7) = 1.
    auto dense = [&names](size_t q) {
        return static_cast<int>(std::lower_bound(names.begin(), names.end(), q) - names.begin());
    };
    // Sets merge repeated gates on one pair, and each edge is entered from both ends.
    std::vector<std::set<int>> pattern(names.size());
    for (const auto& [a, b] : pairs) {
        pattern[dense(a)].insert(dense(b));
        pattern[dense(b)].insert(dense(a));
    }
    auto renamed = [&names](const std::unordered_map<int, int>& layout) {
        std::unordered_map<int, int> out;
        for (const auto& [p, chip] : layout) out[static_cast<int>(names[p])] = chip;
        return out;
    };
    const auto found = embed(pattern);
    return found.empty() ? found : renamed(found);
}

// A limit of 0 or less turns the search off, and 1 allows only real couplings.
std::unordered_map<int, int> SabrePreLayout::embed(const std::vector<std::set<int>>& pattern) {
    const bool pairs = std::any_of(pattern.begin(), pattern.end(), [](const auto& p) { return !p.empty(); });
    if (!pairs || max_distance <= 0) return {};
    if (auto found = vf2_subgraph_isomorphism(pattern)) return *found;
    if (max_distance <= 1) return {};
    std::unordered_map<int, int> layout;
    int d = 2;
    // The first d that fits wins, which keeps the added edges short. As d doubles, a limit of 5
    // tries 2 and then 4.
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

// Joins every pair at most d steps apart, real couplings included, since their distance is 1.
DAG SabrePreLayout::add_extra_edges(int d) {
    DAG extended;
    // Sized by the largest node id, so gaps in the numbering keep empty lists and ids stay usable
    // as indices.
    const size_t n = node_set.empty() ? 0 : static_cast<size_t>(*node_set.rbegin()) + 1;
    const size_t rows = std::min(n, distances.size());
    size_t pairs = 0;
    for (size_t f = 0; f < rows; ++f)
        for (size_t l = f + 1; l < rows; ++l) pairs += distances[f][l] <= d;
    // n lists and two ints per pair; n is below 2^31 and the pairs come
    // from a table that exists, so the sum does not overflow.
    Utils::require_memory(n * sizeof(std::vector<int>) + 2 * pairs * sizeof(int),
                          fmt::format("SabrePreLayout::add_extra_edges: the {} pairs within {} steps", pairs, d));
    extended.adjacency.assign(n, {});
    for (size_t f = 0; f < rows; ++f)
        for (size_t l = f + 1; l < rows; ++l)
            if (distances[f][l] <= d) {
                extended.adjacency[f].push_back(static_cast<int>(l));
                extended.adjacency[l].push_back(static_cast<int>(f));
            }
    return extended;
}

// Searches a fresh graph made of the real couplings plus the given extra edges; nothing in this
// object changes.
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

// Collects the chip pairs that the layout needs for some interaction but the topology does not
// couple.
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
            // The pattern holds each interaction twice; ordering the ends makes places (5,2) and
            // (2,5) one entry.
            if (!coupled) used.emplace(std::min(x, y), std::max(x, y));
        }
    return used;
}

// Greedy: each extra edge is dropped in turn, and the drop stands if the pattern still fits. The
// result depends on the order tried and need not be the smallest possible set.
std::unordered_map<int, int> SabrePreLayout::minimize_extra_edges(const std::vector<std::set<int>>& pattern,
                                                                  const std::unordered_map<int, int>& layout) {
    std::vector<std::pair<int, int>> base;
    for (size_t i = 0; i < adjacency.size(); ++i)
        for (int j : adjacency[i]) base.emplace_back(static_cast<int>(i), j);
    std::unordered_map<int, int> best = layout;
    std::set<std::pair<int, int>> extra = get_extra_edges_used(pattern, layout);
    // A snapshot, because extra is replaced inside the loop.
    const std::set<std::pair<int, int>> candidates = extra;
    for (const auto& edge : candidates) {
        // An earlier success may already have made this edge unnecessary.
        if (!extra.count(edge)) continue;
        std::set<std::pair<int, int>> fewer = extra;
        fewer.erase(edge);
        if (auto found = find_layout(pattern, base, fewer, {})) {
            best = *found;
            // Recomputed because the new layout may leave further extra edges unused; it could
            // draw only on those in fewer, so the set keeps shrinking.
            extra = get_extra_edges_used(pattern, best);
        }
    }
    return best;
}

}  // namespace Veltra3
