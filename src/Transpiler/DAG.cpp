#include "Transpiler/DAG.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

std::int64_t system_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Number of ids in the range 0..max id; a graph without edges has none, and
// its builders leave empty tables.
std::atomic<std::int64_t> search_limit_ns{1999999};

size_t id_range(const std::set<int>& nodes) { return nodes.empty() ? 0 : static_cast<size_t>(*nodes.rbegin()) + 1; }

size_t sum_of(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Bytes of one list per id 0..ids-1 holding `entries` ints in all.
size_t lists_bytes(size_t ids, size_t entries) {
    return sum_of(Utils::bytes_of(ids, sizeof(std::vector<int>)), Utils::bytes_of(entries, sizeof(int)));
}

}  // namespace

namespace detail {
std::int64_t subgraph_search_limit_ns() { return search_limit_ns.load(std::memory_order_relaxed); }
void set_subgraph_search_limit_ns(std::int64_t ns) { search_limit_ns.store(ns, std::memory_order_relaxed); }
}  // namespace detail

DAG::DAG(const std::vector<std::vector<int>>& edges) : edge_list(edges) {
    for (size_t i = 0; i < edges.size(); ++i) {
        const auto& e = edges[i];
        if (e.size() < 2)
            throw std::runtime_error(fmt::format("DAG: edge {} {{{}}} has fewer than two nodes", i, fmt::join(e, ", ")));
        if (e[0] < 0 || e[1] < 0)
            throw std::runtime_error(fmt::format("DAG: edge {} {{{}}} has a negative node id", i, fmt::join(e, ", ")));
    }
    for (const auto& e : edges) {
        node_set.insert(e[0]);
        node_set.insert(e[1]);
    }
}

void DAG::generate_adj_mat() {
    const size_t n = id_range(node_set);
    Utils::require_memory(lists_bytes(n, 2 * edge_list.size()),
                          fmt::format("DAG::generate_adj_mat: the neighbour lists of {} node ids", n));
    adjacency.assign(n, {});
    for (const auto& e : edge_list) {
        adjacency[e[0]].push_back(e[1]);
        adjacency[e[1]].push_back(e[0]);
    }
}

// One breadth-first search per source over lists built from the edge list
// (the adjacency lists need not exist yet): every edge weighs 1, so the
// visiting depth is the hop count a heap-based shortest-path search gives,
// in V * E instead of the V^3 of a dense weight matrix.
void DAG::dijkstra() {
    const size_t n = id_range(node_set);
    size_t held = 0;
    for (const auto& row : distances) held = sum_of(held, Utils::bytes_of(row.capacity(), sizeof(int)));
    // The neighbour lists, the table and the search queue.
    Utils::require_memory(sum_of(sum_of(lists_bytes(n, 2 * edge_list.size()), lists_bytes(n, Utils::bytes_of(n, n))),
                                 Utils::bytes_of(n, sizeof(int))),
                          fmt::format("DAG::dijkstra: the hop counts between {} node ids", n), held);
    std::vector<std::vector<int>> neighbours(n);
    for (const auto& e : edge_list) {
        neighbours[e[0]].push_back(e[1]);
        neighbours[e[1]].push_back(e[0]);
    }
    distances.assign(n, std::vector<int>(n, INT_MAX));
    std::vector<int> queue(n);
    for (size_t s = 0; s < n; ++s) {
        auto& row = distances[s];
        row[s] = 0;
        size_t head = 0, tail = 0;
        queue[tail++] = static_cast<int>(s);
        while (head < tail) {
            const int u = queue[head++];
            for (int v : neighbours[u])
                if (row[v] == INT_MAX) {
                    row[v] = row[u] + 1;
                    queue[tail++] = v;
                }
        }
    }
}

// Iterative form of the recursive depth-first walk (a node is appended when
// entered, its neighbours taken in list order), so long chains cannot
// exhaust the stack.
void DAG::largest_connected_component() {
    const size_t n = adjacency.size();
    if (n == 0) return;
    // Marks, the stack and two components at most.
    Utils::require_memory(Utils::bytes_of(n, 1 + sizeof(std::pair<size_t, size_t>) + 2 * sizeof(size_t)),
                          fmt::format("DAG::largest_connected_component: the walk over {} node ids", n));
    std::vector<char> seen(n, 0);
    std::vector<size_t> best, component;
    std::vector<std::pair<size_t, size_t>> stack;  // (node, next neighbour position)
    for (size_t start = 0; start < n; ++start) {
        if (seen[start]) continue;
        component.clear();
        seen[start] = 1;
        component.push_back(start);
        stack.assign(1, {start, 0});
        while (!stack.empty()) {
            auto& [u, pos] = stack.back();
            if (pos == adjacency[u].size()) {
                stack.pop_back();
                continue;
            }
            const auto v = static_cast<size_t>(adjacency[u][pos++]);
            if (seen[v]) continue;
            seen[v] = 1;
            component.push_back(v);
            stack.emplace_back(v, 0);
        }
        if (component.size() > best.size()) best = component;
    }
    largest_component = std::move(best);
}

std::optional<std::unordered_map<int, int>> DAG::vf2_subgraph_isomorphism(
    const std::vector<std::set<int>>& pattern) {
    MatchState state;
    size_t pattern_size = 0;
    size_t widest = 0;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (!pattern[i].empty()) {
            state.match[i] = -1;
            ++pattern_size;
            widest = std::max(widest, pattern[i].size());
        }
    vf2_start = system_clock_ns();
    // A pattern node with more neighbours than any chip node has, or more
    // pattern nodes than chip nodes, can never be placed: the search would
    // end without a value, at the time limit or before. (Only for chips
    // whose ids the search's set holds, where it cannot fail on the way.)
    if (pattern_size > 0 && adjacency.size() <= MatchState{}.used.size()) {
        size_t chip_degree = 0;
        for (const auto& neighbours : adjacency) chip_degree = std::max(chip_degree, neighbours.size());
        if (widest > chip_degree || pattern_size > adjacency.size()) return std::nullopt;
    }
    return vf2_match(pattern, state, pattern_size, 0);
}

std::optional<std::unordered_map<int, int>> DAG::vf2_match(const std::vector<std::set<int>>& pattern,
                                                           MatchState& state, size_t pattern_size, int depth) {
    if (system_clock_ns() - vf2_start > detail::subgraph_search_limit_ns()) return std::nullopt;
    if (static_cast<size_t>(depth) == pattern_size) {
        std::unordered_map<int, int> result;
        for (const auto& [p, c] : state.match) result[static_cast<int>(p)] = c;
        return result;
    }
    int node = -1;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (!pattern[i].empty() && state.match.at(i) == -1) {
            node = static_cast<int>(i);
            break;
        }
    if (node < 0) return std::nullopt;
    for (size_t c = 0; c < adjacency.size(); ++c) {
        if (c < state.used.size() && state.used[c]) continue;
        if (!is_feasible(node, static_cast<int>(c), pattern, state)) continue;
        state.match[node] = static_cast<int>(c);
        state.used.set(c);  // std::out_of_range for ids of 2048 and more
        if (auto found = vf2_match(pattern, state, pattern_size, depth + 1)) return found;
        state.match[node] = -1;
        state.used.reset(c);
    }
    return std::nullopt;
}

bool DAG::is_feasible(int pattern_node, int chip_node, const std::vector<std::set<int>>& pattern,
                      const MatchState& state) {
    const auto& neighbours = pattern[pattern_node];
    if (neighbours.empty()) return false;
    const auto& chip = adjacency[chip_node];
    if (chip.size() < neighbours.size()) return false;
    for (int w : neighbours) {
        const auto it = state.match.find(static_cast<size_t>(w));
        if (it == state.match.end() || it->second == -1) continue;
        bool adjacent = false;
        for (int x : chip)
            if (x == it->second) {
                adjacent = true;
                break;
            }
        if (!adjacent) return false;
    }
    return true;
}

}  // namespace Veltra3
