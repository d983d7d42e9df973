#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "SabreFrontLayer.h"
#include "Transpiler/SabreSearch.h"
#include "Utils/ForkRenewal.h"
#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

// Per gate its qubits for the search (none for a barrier), the two-qubit
// gate lists and the indices of the single-qubit gates.
struct SearchInput {
    std::vector<detail::GateQubits> gate_qubits;
    detail::GateListTable lists;
    std::set<size_t> single_gate_indices;
};

// The lists RoutingPass::get_q2_gates_layers_list makes, in one table, asked
// of the memory check as those lists are.
detail::GateListTable gate_lists(const std::vector<detail::GateQubits>& gate_qubits) {
    size_t needed = 0;
    for (const auto& qs : gate_qubits)
        if (qs.size() == 2) needed = std::max(needed, std::max(qs[0], qs[1]) + 1);
    Utils::require_memory(Utils::bytes_of(needed, sizeof(Q2GateLists::value_type)), [needed] {
        return fmt::format("get_q2_gates_layers_list: the gate lists of {} logical qubit ids", needed);
    });
    detail::GateListTable table;
    table.start.assign(needed + 1, 0);
    for (const auto& qs : gate_qubits)
        if (qs.size() == 2) {
            ++table.start[qs[0] + 1];
            ++table.start[qs[1] + 1];
        }
    for (size_t q = 0; q < needed; ++q) table.start[q + 1] += table.start[q];
    table.items.resize(table.start[needed]);
    std::vector<size_t> fill(table.start.begin(), table.start.end() - 1);
    for (size_t i = 0; i < gate_qubits.size(); ++i) {
        const auto& qs = gate_qubits[i];
        if (qs.size() != 2) continue;
        const int g = static_cast<int>(i);
        table.items[fill[qs[0]]++] = {g, static_cast<int>(qs[1])};
        table.items[fill[qs[1]]++] = {g, static_cast<int>(qs[0])};
    }
    return table;
}

SearchInput search_input(const std::vector<QGate*>& gates) {
    SearchInput in;
    in.gate_qubits.resize(gates.size());
    for (size_t i = 0; i < gates.size(); ++i) {
        const QGate& g = *gates[i];
        if (g.gate_type() == GateType::BARRIER) continue;
        const auto& controls = g.controls_view();
        const auto& targets = g.targets_view();
        const size_t count = controls.size() + targets.size();
        if (count != 1 && count != 2)
            throw std::runtime_error("You must send single/double quantum gates into this pass");
        detail::GateQubits& qs = in.gate_qubits[i];
        qs.count = static_cast<std::uint8_t>(count);
        std::copy(targets.begin(), targets.end(), std::copy(controls.begin(), controls.end(), qs.qubit));
        if (count == 2 && qs[0] == qs[1])
            throw std::runtime_error(fmt::format("RoutingPass: a two-qubit gate acts twice on qubit {}", qs[0]));
        if (count == 1) in.single_gate_indices.insert(in.single_gate_indices.end(), i);
    }
    in.lists = gate_lists(in.gate_qubits);
    return in;
}

// The search input of the gates in reverse order, without single-qubit
// gates to emit: a layout-only search reads only the two-qubit gates.
SearchInput reversed_input(const SearchInput& forward) {
    SearchInput in;
    in.gate_qubits.assign(forward.gate_qubits.rbegin(), forward.gate_qubits.rend());
    in.lists = gate_lists(in.gate_qubits);
    return in;
}

// A user's mapping must place every used qubit on its own node of the
// coupling graph and keep the qubits of every two-qubit gate in one
// connected part; the search would otherwise read outside its tables or
// never finish.
void check_user_mapping(const std::unordered_map<int, int>& mapping, const std::vector<size_t>& used_qubits,
                        const std::vector<detail::GateQubits>& gate_qubits, const DAG& topology) {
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
    for (const auto& e : gate_qubits) {
        if (e.size() != 2) continue;
        const int a = mapping.at(static_cast<int>(e[0])), b = mapping.at(static_cast<int>(e[1]));
        if (topology.distances[a][b] == INT_MAX)
            throw std::runtime_error(fmt::format("RoutingPass: the qubits {} and {} of a two-qubit gate are mapped into "
                                                 "different connected parts of the topology",
                                                 e[0], e[1]));
    }
}

// A thread kept for the second routing trial: starting a thread costs about
// a tenth of a millisecond here, as much as a tenth of a small circuit's
// whole routing. One trial at a time; a caller that finds it taken starts a
// thread of its own. A posted trial that has not started when the caller's
// own trial ends is withdrawn instead of waited for, so the caller never
// waits for a thread the system has not scheduled.
class TrialHelper {
public:
    static TrialHelper& instance();

    // Hands `task` to the helper; false when it holds another trial.
    bool post(const std::function<void()>& task) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_state != State::Idle) return false;
        if (!m_thread_started) {
            std::thread(&TrialHelper::serve, this).detach();
            m_thread_started = true;
        }
        m_task = &task;
        m_state = State::Posted;
        m_changed.notify_all();
        return true;
    }

    // After a successful post: withdraws the task if it has not started,
    // otherwise waits until it has ended.
    void finish() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_state == State::Running) m_changed.wait(hold, [this] { return m_state == State::Done; });
        m_task = nullptr;
        m_state = State::Idle;
    }

private:
    enum class State { Idle, Posted, Running, Done };

    void serve() {
        std::unique_lock<std::mutex> hold(m_lock);
        while (true) {
            m_changed.wait(hold, [this] { return m_state == State::Posted; });
            m_state = State::Running;
            const std::function<void()>* task = m_task;
            hold.unlock();
            (*task)();
            hold.lock();
            m_state = State::Done;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    const std::function<void()>* m_task = nullptr;
    bool m_thread_started = false;
};

// Never destroyed: the thread sleeps until the process ends. A forked child
// starts from no helper; its first post makes one that starts a thread of
// the child's own.
constinit detail::LazyStatic<TrialHelper, [] { return TrialHelper(); }> g_trial_helper;
[[maybe_unused]] const bool g_trial_helper_renewed = detail::renew_in_forked_child<g_trial_helper>();

TrialHelper& TrialHelper::instance() { return g_trial_helper.get(); }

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
    const DAG& topology = param.chip_topology;
    // The searches read the node gates where they are; once the search is
    // over, the routed graph takes them over.
    std::vector<QGate*> gates;
    gates.reserve(dag.node_list.size());
    for (DAGNode& node : dag.node_list) gates.push_back(&node.gate);

    if (dag.layout_done && !mapping.empty()) {
        // Relabel only: the layout is trusted. Unmapped qubits of
        // non-barrier gates take the highest-numbered free nodes.
        size_t ids = 0;
        for (const auto& [l, p] : mapping) ids = std::max(ids, static_cast<size_t>(std::max(l, -1) + 1));
        for (const QGate* g : gates)
            for (size_t q : g->qubits()) ids = std::max(ids, q + 1);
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
        for (const QGate* g : gates) {
            if (g->gate_type() == GateType::BARRIER) continue;
            for (size_t q : g->qubits()) {
                if (mapping.count(static_cast<int>(q))) continue;
                if (free_nodes.empty())
                    throw std::runtime_error(
                        fmt::format("RoutingPass: no free node of the topology is left for logical qubit {}", q));
                mapping[static_cast<int>(q)] = free_nodes.back();
                l2p[q] = free_nodes.back();
                free_nodes.pop_back();
            }
        }
        Utils::require_memory(Utils::bytes_of(gates.size(), detail::GRAPH_NODE_BYTES), [&gates] {
            return fmt::format("RoutingPass: the relabelled graph of {} gates", gates.size());
        });
        DAGQCircuit relabelled;
        for (const QGate* g : gates) {
            if (g->gate_type() == GateType::BARRIER) {
                std::vector<size_t> kept;
                for (size_t q : g->qubits()) {
                    auto it = mapping.find(static_cast<int>(q));
                    if (it != mapping.end()) kept.push_back(static_cast<size_t>(it->second));
                }
                relabelled.append(QGateImplementation::getInstance().implement(GateType::BARRIER, kept, {}, {}));
            } else {
                relabelled.append(remap_qgate(*g, l2p));
            }
        }
        dag = std::move(relabelled);
        dag.mapping = mapping;
        return;
    }

    std::set<size_t> used;
    for (const QGate* g : gates) {
        used.insert(g->controls_view().begin(), g->controls_view().end());
        used.insert(g->targets_view().begin(), g->targets_view().end());
    }
    std::vector<size_t> used_qubits(used.begin(), used.end());
    std::vector<size_t> idle_qubits;
    for (int node : topology.node_set)
        if (!used.count(static_cast<size_t>(node))) idle_qubits.push_back(static_cast<size_t>(node));
    const auto& component = topology.largest_component;
    if (component.size() < used_qubits.size())
        throw std::runtime_error(fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                             used_qubits.size(), component.size()));
    // The inputs of the searches: per gate its place in `gates`, its qubits
    // and its entries in the two-qubit lists or the set of single-qubit
    // gates; the two trials add the same in reverse order.
    constexpr size_t set_entry = detail::heap_block(4 * sizeof(void*) + sizeof(size_t));
    const size_t per_gate =
        sizeof(QGate*) + sizeof(detail::GateQubits) + std::max(2 * sizeof(std::pair<int, int>), set_entry);
    const size_t reverse = mapping.empty() ? sizeof(detail::GateQubits) + 2 * sizeof(std::pair<int, int>) : 0;
    Utils::require_memory(Utils::bytes_of(gates.size(), per_gate + reverse), [&gates] {
        return fmt::format("RoutingPass: the search input of {} gates", gates.size());
    });
    const SearchInput forward = search_input(gates);
    const std::string& method = param.routing_method;

    if (!mapping.empty()) {
        check_user_mapping(mapping, used_qubits, forward.gate_qubits, topology);
        std::atomic<bool> never{false};
        const std::vector<detail::RoutedGate> routed =
            detail::sabre_search(gates.data(), forward.gate_qubits, used_qubits, idle_qubits, forward.lists,
                                 forward.single_gate_indices, topology, mapping, never, method, false);
        dag = detail::routed_graph(routed, gates);
        dag.mapping = mapping;
        return;
    }
    const SearchInput backward = reversed_input(forward);

    // Two trials: trial 0 places the used qubits ascending on the component
    // in its stored order, trial 1 descending. Each refines its layout by a
    // forward and a backward layout-only sweep, then routes; the first to
    // finish claims `trial_done` and hands over its record, or its exception.
    // Trial 0 runs on the calling thread, trial 1 on the kept helper (or, when
    // that is taken, on a thread of its own).
    std::unordered_map<int, int> trial_mappings[2];
    for (size_t i = 0; i < used_qubits.size(); ++i) {
        trial_mappings[0][static_cast<int>(used_qubits[i])] = static_cast<int>(component[i]);
        trial_mappings[1][static_cast<int>(used_qubits[used_qubits.size() - 1 - i])] = static_cast<int>(component[i]);
    }
    std::atomic<bool> trial_stop_flags[2];
    trial_stop_flags[0] = false;
    trial_stop_flags[1] = false;
    std::atomic<bool> trial_done{false};
    std::promise<std::pair<std::vector<detail::RoutedGate>, int>> winner;
    std::future<std::pair<std::vector<detail::RoutedGate>, int>> result = winner.get_future();

    auto stop_others = [&trial_stop_flags](int t) {
        for (int i = 0; i < 2; ++i)
            if (i != t) trial_stop_flags[i].store(true);
    };
    auto trial = [&](int t) {
        try {
            if (auto hook = detail::routing_trial_hook()) hook(t);
            if (trial_done.load()) return;
            detail::sabre_search(nullptr, forward.gate_qubits, used_qubits, idle_qubits, forward.lists, {}, topology,
                                 trial_mappings[t], trial_stop_flags[t], method, true);
            if (trial_done.load()) return;
            detail::sabre_search(nullptr, backward.gate_qubits, used_qubits, idle_qubits, backward.lists, {},
                                 topology, trial_mappings[t], trial_stop_flags[t], method, true);
            if (trial_done.load()) return;
            std::vector<detail::RoutedGate> routed =
                detail::sabre_search(gates.data(), forward.gate_qubits, used_qubits, idle_qubits, forward.lists,
                                     forward.single_gate_indices, topology, trial_mappings[t], trial_stop_flags[t],
                                     method, false);
            if (trial_done.exchange(true)) return;
            winner.set_value({std::move(routed), t});
            stop_others(t);
        } catch (...) {
            if (trial_done.exchange(true)) return;
            winner.set_exception(std::current_exception());
            stop_others(t);
        }
    };
    const std::function<void()> second_trial = [&trial] { trial(1); };
    if (TrialHelper::instance().post(second_trial)) {
        trial(0);
        TrialHelper::instance().finish();
    } else {
        std::thread second(second_trial);
        trial(0);
        second.join();
    }
    const auto [routed, t] = result.get();
    dag = detail::routed_graph(routed, gates);
    dag.mapping = trial_mappings[t];
}

}  // namespace Veltra3
