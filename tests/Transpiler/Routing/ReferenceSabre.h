/*
 * Routes a gate list onto a chip by repeating one round: run the front gates whose qubits are
 * neighbours, or else apply the cheapest SWAP. If as many SWAPs as there are used qubits pass
 * without a gate running, each front gate's qubits are walked together along a path instead. The
 * current layout lives in l2p and its inverse p2l, which change together after setup, and gates
 * are remapped through it at the moment they are emitted. The caller gets the routed gates and the
 * final layout.
 */
#pragma once
// The SABRE search written out step by step as its definition gives it: the
// front layer walked in full at every step, every candidate scored from
// scratch by the pass's own cost functions, the extended set rebuilt before
// every choice. Slow and plain; the search kept step by step must choose the
// same SWAPs. For gate lists without two measurements into one classical bit
// (the search's ordering of such measurements is not modelled here) and for
// starting layouts of the used qubits only.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/RoutingPass.h"
#include "Transpiler/SabreSearch.h"

namespace routing_test {

// `gates` act on physical nodes and stay empty in a layout-only run; `mapping` is the final
// logical to physical layout, idle qubits included.
struct ReferenceResult {
    std::vector<Veltra3::QGate> gates;
    std::unordered_map<int, int> mapping;
};

// lists[q] queues the two-qubit gates of qubit q as (gate index, other qubit). The lists, singles
// and mapping are taken by value because the search uses them up or changes them.
inline ReferenceResult reference_sabre(const Veltra3::RoutingPass& pass, const std::vector<Veltra3::QGate>& gates,
                                       const std::vector<std::vector<size_t>>& gate_qubits,
                                       const std::vector<size_t>& used_qubits, const std::vector<size_t>& idle_qubits,
                                       Veltra3::Q2GateLists lists, std::set<size_t> singles,
                                       const Veltra3::DAG& chip, std::unordered_map<int, int> mapping,
                                       const std::string& method, bool layout_only) {
    using Veltra3::QGate;
    const auto& distance = chip.distances;
    // Node numbers index the vectors below, so the size follows the largest number, not the node
    // count: nodes {0, 1, 5} give 6. The chip needs at least one node.
    const size_t physical = static_cast<size_t>(*chip.node_set.rbegin()) + 1;
    {
        // Idle qubits take the free nodes in ascending order. With nodes 0 to 4, mapping {0: 2, 1:
        // 0} and idle qubits 2 and 3, qubit 2 goes to node 1 and qubit 3 to node 3.
        std::set<int> taken;
        for (const auto& [l, p] : mapping) taken.insert(p);
        size_t k = 0;
        for (int node : chip.node_set) {
            if (k == idle_qubits.size()) break;
            if (!taken.count(node)) mapping[static_cast<int>(idle_qubits[k++])] = node;
        }
    }
    ReferenceResult out;
    const auto single_map = Veltra3::get_precessor_single_gates_map(gate_qubits);
    std::vector<double> decay(physical, 1.0);
    // Counts on how many of its two qubits a gate has become the next one; at 2 it enters the
    // front. For CNOT(0, 1), CNOT(1, 2) the first gate reaches 2 here, while the second has 1 from
    // qubit 2 and gets the other when the first has run.
    std::vector<int> arrivals(gates.size(), 0);
    std::vector<std::tuple<int, int, int>> front;
    for (size_t q = 0; q < lists.size(); ++q) {
        if (lists[q].empty()) continue;
        const auto [g, p] = lists[q].front();
        if (++arrivals[g] == 2) {
            front.emplace_back(g, static_cast<int>(q), p);
            for (size_t x : gate_qubits[g]) lists[x].pop_front();
        }
    }
    int largest = -1;
    for (const auto& [l, p] : mapping) largest = std::max(largest, l);
    std::vector<int> l2p(static_cast<size_t>(largest + 1), -1), p2l(physical, -1);
    for (const auto& [l, p] : mapping) {
        l2p[l] = p;
        p2l[p] = l;
    }
    // Either node may be empty (-1). The l2p updates read the old occupants, so they must come
    // before p2l is swapped.
    auto exchange = [&](int x, int y) {
        if (p2l[x] >= 0) l2p[p2l[x]] = y;
        if (p2l[y] >= 0) l2p[p2l[y]] = x;
        std::swap(p2l[x], p2l[y]);
    };
    auto emit = [&](const QGate& g) {
        if (!layout_only) out.gates.push_back(Veltra3::remap_qgate(g, l2p));
    };
    auto swap_and_emit = [&](int x, int y) {
        exchange(x, y);
        if (!layout_only) out.gates.push_back(Veltra3::SWAP(x, y));
    };
    size_t widest = physical;
    for (size_t q : used_qubits) widest = std::max(widest, q + 1);
    const bool weighted = method == "decay" || method == "lookahead";
    const double step = weighted ? 0.001 : -0.001;
    const std::vector<size_t> logical(lists.size());
    // SWAPs chosen since a gate last ran.
    std::vector<std::pair<int, int>> history;
    int since_reset = 0;
    while (!front.empty()) {
        // Running a gate moves no qubit, so every adjacent front gate can run in one sweep. They
        // are erased afterwards because the loop iterates over front.
        std::vector<std::tuple<int, int, int>> executed;
        for (const auto& e : front) {
            const auto [g, q, p] = e;
            if (distance[l2p[q]][l2p[p]] != 1) continue;
            executed.push_back(e);
            if (!layout_only)
                for (size_t s : single_map[g]) {
                    emit(gates[s]);
                    singles.erase(s);
                }
            emit(gates[g]);
            history.clear();
        }
        if (!executed.empty()) {
            // Only qubits of gates that just ran can have a new next gate. Their order fixes the
            // order in which gates join the front.
            std::vector<int> noted;
            for (const auto& e : executed) {
                front.erase(std::find(front.begin(), front.end(), e));
                noted.push_back(std::get<1>(e));
                noted.push_back(std::get<2>(e));
            }
            for (int x : noted) {
                if (static_cast<size_t>(x) >= lists.size() || lists[x].empty()) continue;
                const auto [h, y] = lists[x].front();
                if (++arrivals[h] == 2) {
                    front.emplace_back(h, x, y);
                    lists[y].pop_front();
                    lists[x].pop_front();
                }
            }
            continue;
        }
        // Indexed by node: where the other qubit of its front gate sits, or -1. A qubit is in at
        // most one front gate, so no entry is overwritten.
        std::vector<int> partner(physical, -1);
        std::vector<std::vector<int>> extended(widest);
        int front_distance = 0;
        for (const auto& [g, q, p] : front) {
            partner[l2p[q]] = l2p[p];
            partner[l2p[p]] = l2p[q];
            if (weighted) front_distance += distance[l2p[q]][l2p[p]];
        }
        std::vector<Veltra3::ScoredSWAP> candidates;
        pass.get_gate_swap_candidate_list(partner, chip.adjacency, candidates);
        if (weighted) {
            const auto [ext_distance, ext_size] =
                pass.get_extended_set(lists, l2p, partner, distance, extended, logical);
            for (auto& c : candidates)
                c.score = method == "lookahead"
                              ? pass.lookahead_cost_function(c.first, c.second, static_cast<int>(front.size()),
                                                             ext_size, front_distance, ext_distance, distance,
                                                             partner, extended)
                              : pass.decay_cost_function(c.first, c.second, static_cast<int>(front.size()), ext_size,
                                                         front_distance, ext_distance, distance, partner, extended,
                                                         decay);
        } else {
            for (auto& c : candidates) c.score = pass.basic_cost_function(c.first, c.second, distance, partner, decay);
        }
        // The strict comparison keeps the earliest candidate on a tie.
        const Veltra3::ScoredSWAP* best = &candidates.front();
        for (const auto& c : candidates)
            if (c.score < best->score) best = &c;
        const int a = best->first, b = best->second;
        // The first five SWAPs each add a step; the sixth resets the decay and adds none. Running
        // a gate does not restart this count.
        if (since_reset > 4) {
            pass.reset_qubit_decay(decay);
            since_reset = 0;
        } else {
            decay[a] += step;
            decay[b] += step;
        }
        swap_and_emit(a, b);
        history.emplace_back(a, b);
        if (history.size() < used_qubits.size()) {
            ++since_reset;
            continue;
        }
        // A gate that runs clears history, so the last history.size() output gates are exactly
        // these SWAPs and can be popped. A layout-only run keeps the moved layout.
        if (!layout_only)
            for (auto it = history.rbegin(); it != history.rend(); ++it) {
                exchange(it->first, it->second);
                out.gates.pop_back();
            }
        // Paths are found one at a time because earlier walks move qubits. A path of five nodes
        // gives half = 2: two SWAPs take the occupant of path[0] to path[2], one takes that of
        // path[4] to path[3], and they are neighbours.
        for (const auto& [g, q, p] : front) {
            const auto path = Veltra3::detail::dijkstra(distance, l2p[q], l2p[p]);
            const int length = static_cast<int>(path.size()), half = length / 2;
            for (int j = 1; j <= half; ++j) swap_and_emit(path[j - 1], path[j]);
            for (int r = 0; r <= half - 2; ++r) swap_and_emit(path[length - 1 - r], path[length - 2 - r]);
        }
        pass.reset_qubit_decay(decay);
        since_reset = 0;
    }
    // Single-qubit gates not emitted ahead of a two-qubit gate go last, under the final layout.
    if (!layout_only)
        for (size_t s : singles) emit(gates[s]);
    for (size_t j = 0; j < l2p.size(); ++j)
        if (l2p[j] != -1) out.mapping[static_cast<int>(j)] = l2p[j];
    return out;
}

}  // namespace routing_test
