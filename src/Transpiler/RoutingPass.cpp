#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "Transpiler/SabreSearch.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// Per gate its qubits for the search (nothing for a barrier), the
// two-qubit entries {first, second, index} and, when asked, the indices of
// the single-qubit gates.
struct SearchInput {
    std::vector<std::vector<size_t>> gate_qubits;
    std::vector<std::vector<size_t>> q2_entries;
    std::set<size_t> single_gate_indices;
};

SearchInput search_input(const std::vector<QGate>& gates, bool with_singles) {
    SearchInput in;
    in.gate_qubits.resize(gates.size());
    for (size_t i = 0; i < gates.size(); ++i) {
        const QGate& g = gates[i];
        if (g.gate_type() == GateType::BARRIER) continue;
        const auto qs = g.qubits();
        if (qs.size() == 2) {
            if (qs[0] == qs[1])
                throw std::runtime_error(fmt::format("RoutingPass: a two-qubit gate acts twice on qubit {}", qs[0]));
            in.gate_qubits[i] = qs;
            in.q2_entries.push_back({qs[0], qs[1], i});
        } else if (qs.size() == 1) {
            in.gate_qubits[i] = qs;
            if (with_singles) in.single_gate_indices.insert(i);
        } else {
            throw std::runtime_error("You must send single/double quantum gates into this pass");
        }
    }
    return in;
}

// A user's mapping must place every used qubit on its own node of the
// coupling graph and keep the qubits of every two-qubit gate in one
// connected part; the search would otherwise read outside its tables or
// never finish.
void check_user_mapping(const std::unordered_map<int, int>& mapping, const std::vector<size_t>& used_qubits,
                        const std::vector<std::vector<size_t>>& q2_entries, const DAG& topology) {
    std::unordered_map<int, int> holder;
    for (const auto& [logical, physical] : mapping) {
        if (logical < 0)
            throw std::runtime_error(fmt::format("RoutingPass: the initial mapping names logical qubit {}", logical));
        if (topology.node_set.count(physical) == 0)
            throw std::runtime_error(fmt::format(
                "RoutingPass: logical qubit {} is mapped to {}, which is not a node of the topology", logical, physical));
        auto [it, fresh] = holder.emplace(physical, logical);
        if (!fresh)
            throw std::runtime_error(fmt::format("RoutingPass: logical qubits {} and {} are both mapped to {}",
                                                 std::min(it->second, logical), std::max(it->second, logical),
                                                 physical));
    }
    // Used qubits without a place get the free nodes through the idle
    // qubits only if they are idle, which a used qubit never is.
    for (size_t q : used_qubits)
        if (mapping.count(static_cast<int>(q)) == 0)
            throw std::runtime_error(fmt::format("RoutingPass: logical qubit {} has no place in the initial mapping", q));
    for (const auto& e : q2_entries) {
        const int a = mapping.at(static_cast<int>(e[0])), b = mapping.at(static_cast<int>(e[1]));
        if (topology.distances[a][b] == INT_MAX)
            throw std::runtime_error(fmt::format("RoutingPass: the qubits {} and {} of a two-qubit gate are mapped into "
                                                 "different connected parts of the topology",
                                                 e[0], e[1]));
    }
}

}  // namespace

RoutingPass::RoutingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error(
        "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is "
        "deprecated");
}

void RoutingPass::operate(DAGQCircuit& dag, const TranspilationParameter& param) const {
    if (skip_routing) return;
    std::unordered_map<int, int> mapping = dag.mapping;
    DAG topology = param.chip_topology;
    const std::vector<QGate> gates = dag.gate_list();

    if (dag.layout_done && !mapping.empty()) {
        // Relabel only: the layout is trusted. Unmapped qubits of
        // non-barrier gates take the highest-numbered free nodes.
        size_t ids = 0;
        for (const auto& [l, p] : mapping) ids = std::max(ids, static_cast<size_t>(std::max(l, -1) + 1));
        for (const QGate& g : gates)
            for (size_t q : g.qubits()) ids = std::max(ids, q + 1);
        Utils::require_memory(Utils::bytes_of(ids, sizeof(int)), [ids] {
            return fmt::format("RoutingPass: the places of {} logical qubit ids", ids);
        });
        std::vector<int> l2p(ids, -1);
        std::set<int> taken;
        for (const auto& [l, p] : mapping) {
            if (l >= 0) l2p[l] = p;
            taken.insert(p);
        }
        std::vector<int> free_nodes;
        for (int node : topology.node_set)
            if (!taken.count(node)) free_nodes.push_back(node);
        for (const QGate& g : gates) {
            if (g.gate_type() == GateType::BARRIER) continue;
            for (size_t q : g.qubits()) {
                if (mapping.count(static_cast<int>(q))) continue;
                if (free_nodes.empty())
                    throw std::runtime_error(
                        fmt::format("RoutingPass: no free node of the topology is left for logical qubit {}", q));
                mapping[static_cast<int>(q)] = free_nodes.back();
                l2p[q] = free_nodes.back();
                free_nodes.pop_back();
            }
        }
        DAGQCircuit relabelled;
        for (const QGate& g : gates) {
            if (g.gate_type() == GateType::BARRIER) {
                std::vector<size_t> kept;
                for (size_t q : g.qubits()) {
                    auto it = mapping.find(static_cast<int>(q));
                    if (it != mapping.end()) kept.push_back(static_cast<size_t>(it->second));
                }
                relabelled.append(QGateImplementation::getInstance().implement(GateType::BARRIER, kept, {}, {}));
            } else {
                relabelled.append(remap_qgate(g, l2p));
            }
        }
        dag = std::move(relabelled);
        dag.mapping = mapping;
        return;
    }

    std::set<size_t> used;
    for (const QGate& g : gates)
        for (size_t q : g.qubits()) used.insert(q);
    std::vector<size_t> used_qubits(used.begin(), used.end());
    std::vector<size_t> idle_qubits;
    for (int node : topology.node_set)
        if (!used.count(static_cast<size_t>(node))) idle_qubits.push_back(static_cast<size_t>(node));
    const auto& component = topology.largest_component;
    if (component.size() < used_qubits.size())
        throw std::runtime_error(fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                             used_qubits.size(), component.size()));
    const std::vector<QGate> reversed_gates(gates.rbegin(), gates.rend());
    SearchInput forward = search_input(gates, true);
    SearchInput backward = search_input(reversed_gates, false);
    const Q2GateLists forward_lists = get_q2_gates_layers_list(forward.q2_entries);
    const Q2GateLists backward_lists = get_q2_gates_layers_list(backward.q2_entries);
    const std::string& method = param.routing_method;

    if (!mapping.empty()) {
        check_user_mapping(mapping, used_qubits, forward.q2_entries, topology);
        std::atomic<bool> never{false};
        DAGQCircuit routed = sabre_mapping(gates, forward.gate_qubits, used_qubits, idle_qubits, forward_lists,
                                           forward.single_gate_indices, topology, mapping, never, method, false);
        dag = std::move(routed);
        dag.mapping = mapping;
        return;
    }

    // Two trials: trial 0 places the used qubits ascending on the component
    // in its stored order, trial 1 descending. Each refines its layout by a
    // forward and a backward layout-only sweep, then routes; the first to
    // finish claims `trial_done` and hands over its graph, or its exception.
    std::unordered_map<int, int> trial_mappings[2];
    for (size_t i = 0; i < used_qubits.size(); ++i) {
        trial_mappings[0][static_cast<int>(used_qubits[i])] = static_cast<int>(component[i]);
        trial_mappings[1][static_cast<int>(used_qubits[used_qubits.size() - 1 - i])] = static_cast<int>(component[i]);
    }
    std::atomic<bool> trial_stop_flags[2];
    trial_stop_flags[0] = false;
    trial_stop_flags[1] = false;
    std::atomic<bool> trial_done{false};
    std::promise<std::pair<DAGQCircuit, int>> winner;
    std::future<std::pair<DAGQCircuit, int>> result = winner.get_future();

    auto stop_others = [&trial_stop_flags](int t) {
        for (int i = 0; i < 2; ++i)
            if (i != t) trial_stop_flags[i].store(true);
    };
    auto trial = [&](int t) {
        try {
            if (auto hook = detail::routing_trial_hook()) hook(t);
            if (trial_done.load()) return;
            sabre_mapping(gates, forward.gate_qubits, used_qubits, idle_qubits, forward_lists,
                          forward.single_gate_indices, topology, trial_mappings[t], trial_stop_flags[t], method, true);
            if (trial_done.load()) return;
            sabre_mapping(reversed_gates, backward.gate_qubits, used_qubits, idle_qubits, backward_lists, {},
                          topology, trial_mappings[t], trial_stop_flags[t], method, true);
            if (trial_done.load()) return;
            DAGQCircuit routed =
                sabre_mapping(gates, forward.gate_qubits, used_qubits, idle_qubits, forward_lists,
                              forward.single_gate_indices, topology, trial_mappings[t], trial_stop_flags[t], method,
                              false);
            if (trial_done.exchange(true)) return;
            winner.set_value({DAGQCircuit(routed), t});
            stop_others(t);
        } catch (...) {
            if (trial_done.exchange(true)) return;
            winner.set_exception(std::current_exception());
            stop_others(t);
        }
    };
    std::thread first(trial, 0);
    std::thread second;
    try {
        second = std::thread(trial, 1);
    } catch (...) {
        trial_stop_flags[0].store(true);
        first.join();
        throw;
    }
    first.join();
    second.join();
    auto [routed, t] = result.get();
    dag = std::move(routed);
    dag.mapping = trial_mappings[t];
}

}  // namespace Veltra3
