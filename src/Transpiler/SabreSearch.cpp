// The SABRE swap search of the routing pass and its helpers.
#include "Transpiler/SabreSearch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <random>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "SabreFrontLayer.h"
#include "Transpiler/RoutingPass.h"
#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

// Pending gates per qubit in a table indexed by qubit number when the
// numbers are no larger than the gate list is long, else in a hash map.
template <typename Qubits>
std::vector<std::vector<size_t>> single_gates_before(const Qubits& gate_qubits) {
    std::vector<std::vector<size_t>> result(gate_qubits.size());
    size_t width = 0;
    for (size_t i = 0; i < gate_qubits.size(); ++i)
        for (size_t q : gate_qubits[i]) width = std::max(width, q + 1);
    auto collect = [&](auto&& pending_of) {
        for (size_t i = 0; i < gate_qubits.size(); ++i) {
            const auto& qs = gate_qubits[i];
            if (qs.size() == 2) {
                for (size_t q : qs) {
                    std::vector<size_t>& pending = pending_of(q);
                    result[i].insert(result[i].end(), pending.begin(), pending.end());
                    pending.clear();
                }
            } else if (qs.size() == 1) {
                pending_of(qs[0]).push_back(i);
            }
        }
    };
    if (width <= gate_qubits.size()) {
        std::vector<std::vector<size_t>> pending(width);
        collect([&pending](size_t q) -> std::vector<size_t>& { return pending[q]; });
    } else {
        std::unordered_map<size_t, std::vector<size_t>> pending;
        collect([&pending](size_t q) -> std::vector<size_t>& { return pending[q]; });
    }
    return result;
}

// Overwrites each of the `count` qubits with its place.
void renumber(size_t* qubits, size_t count, const std::vector<int>& logic_to_physical) {
    for (size_t i = 0; i < count; ++i) {
        const size_t q = qubits[i];
        if (q < logic_to_physical.size() && logic_to_physical[q] >= 0)
            qubits[i] = static_cast<size_t>(logic_to_physical[q]);
    }
}

}  // namespace

std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits) {
    return single_gates_before(gate_qubits);
}

// The copy's lists are renumbered where they are, through a buffer on the
// stack for the usual few qubits.
QGate remap_qgate(const QGate& gate, const std::vector<int>& logic_to_physical) {
    QGate out = gate;
    const std::vector<size_t>& targets = out.targets_view();
    constexpr size_t few = 8;
    if (targets.size() <= few) {
        size_t buffer[few];
        std::copy(targets.begin(), targets.end(), buffer);
        renumber(buffer, targets.size(), logic_to_physical);
        out.assign_target_qubits(buffer, targets.size());
    } else {
        std::vector<size_t> renumbered = targets;
        renumber(renumbered.data(), renumbered.size(), logic_to_physical);
        out.set_target_qubits(std::move(renumbered));
    }
    if (!out.controls_view().empty()) {
        std::vector<size_t> controls = out.controls_view();
        renumber(controls.data(), controls.size(), logic_to_physical);
        out.set_control_qubits(std::move(controls));
    }
    return out;
}

namespace detail {

std::vector<int> dijkstra(const std::vector<std::vector<int>>& graph, int source, int target) {
    const int n = static_cast<int>(graph.size());
    if (source < 0 || source >= n || target < 0 || target >= n) return {};
    std::vector<int> dist(n, INT_MAX), pred(n, -1);
    using Entry = std::pair<int, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    dist[source] = 0;
    heap.emplace(0, source);
    while (!heap.empty()) {
        const auto [d, u] = heap.top();
        heap.pop();
        if (dist[u] < d) continue;
        for (int i = 0; i < n; ++i)
            if (graph[u][i] == 1 && dist[u] + 1 < dist[i]) {
                dist[i] = dist[u] + 1;
                pred[i] = u;
                heap.emplace(dist[i], i);
            }
    }
    if (dist[target] == INT_MAX) return {};
    std::vector<int> path;
    for (int v = target; v != -1; v = pred[v]) path.push_back(v);
    std::reverse(path.begin(), path.end());
    return path;
}

// The heap search settles nodes by (distance, id) and a node keeps the first
// predecessor that reaches it, which is its smallest-id neighbour one step
// nearer the source; walking back from the target picks the same nodes.
std::vector<int> shortest_path(const std::vector<std::vector<int>>& distances,
                               const std::vector<std::vector<int>>& adjacency, int source, int target) {
    const auto& row = distances[source];
    if (row[target] == INT_MAX) return {};
    std::vector<int> path{target};
    for (int v = target; v != source;) {
        int step = INT_MAX;
        for (int n : adjacency[v])
            if (row[n] == row[v] - 1 && n < step) step = n;
        v = step;
        path.push_back(v);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

namespace {
std::atomic<RoutingTrialHook> trial_hook{nullptr};
}

void set_routing_trial_hook(RoutingTrialHook hook) { trial_hook.store(hook); }
RoutingTrialHook routing_trial_hook() { return trial_hook.load(); }

}  // namespace detail

namespace {

constexpr double unscored = 2147483647.0;

// after - before: the distances of the front partners x of a and y of b
// once a and b have exchanged places, minus those before.
int front_change(int a, int b, const std::vector<std::vector<int>>& distance, const std::vector<int>& front_partner) {
    const int x = front_partner[a], y = front_partner[b];
    int before = 0, after = 0;
    if (x != -1) {
        before += distance[a][x];
        after += distance[b][x];
    }
    if (y != -1) {
        before += distance[b][y];
        after += distance[a][y];
    }
    return after - before;
}

// The order in which the search may emit single-qubit gates. The search
// emits a single-qubit gate just before the next two-qubit gate on its qubit
// (or at the end), which keeps the order on each qubit but lets two
// measurements of different qubits into one classical bit pass each other.
// So a measurement waits for the earlier write of its bit on another qubit:
// emitting it first emits that write (and what precedes the write on its
// own qubit), and a two-qubit gate whose pending gates hold such a
// measurement enters the front layer only once every such write can be
// emitted, that is once the two-qubit gate before it on its qubit has run.
// Every link points to an earlier gate, so nothing waits on itself, and the
// earliest gate not yet run never waits.
class SingleGateOrder {
public:
    // The first `count` gates; none when nothing is emitted.
    template <typename Qubits>
    SingleGateOrder(const QGate* const* gates, size_t count, const Qubits& gate_qubits,
                    const std::vector<std::vector<size_t>>& single_map)
        : m_links(count), m_emitted(count, 0) {
        size_t qubits = 0;
        for (size_t i = 0; i < count; ++i)
            for (size_t q : gate_qubits[i]) qubits = std::max(qubits, q + 1);
        std::vector<int> last_two(qubits, -1), last_single(qubits, -1);
        std::unordered_map<size_t, int> last_write;  // classical bit -> gate
        for (size_t i = 0; i < count; ++i) {
            const auto& qs = gate_qubits[i];
            if (qs.size() == 2) {
                for (size_t q : qs) {
                    last_two[q] = static_cast<int>(i);
                    last_single[q] = -1;
                }
                continue;
            }
            if (qs.size() != 1) continue;
            const size_t q = qs[0];
            Links& l = m_links[i];
            l.two_before = last_two[q];
            l.single_before = last_single[q];
            last_single[q] = static_cast<int>(i);
            if (gates[i]->gate_type() != GateType::Measure) continue;
            const auto params = gates[i]->parameters();
            if (params.empty()) continue;
            const auto bit = static_cast<size_t>(params[0]);
            if (auto it = last_write.find(bit); it != last_write.end() && gate_qubits[it->second][0] != q) {
                l.write_before = it->second;
                m_any = true;
            }
            last_write[bit] = static_cast<int>(i);
        }
        if (!m_any) return;
        m_waits.assign(count, 0);
        m_seen.assign(count, 0);
        for (size_t g = 0; g < single_map.size(); ++g)
            for (size_t s : single_map[g])
                if (m_links[s].write_before >= 0) m_waits[g] = 1;
    }

    // Whether two-qubit gate g, whose qubits' earlier two-qubit gates have
    // run (`done`), may run now with the single-qubit gates before it.
    bool ready(size_t g, const std::vector<std::vector<size_t>>& single_map, const std::vector<char>& done) {
        if (!m_any || !m_waits[g]) return true;
        ++m_stamp;
        m_stack.assign(single_map[g].begin(), single_map[g].end());
        while (!m_stack.empty()) {
            const size_t x = m_stack.back();
            m_stack.pop_back();
            if (m_emitted[x] || m_seen[x] == m_stamp) continue;
            m_seen[x] = m_stamp;
            const Links& l = m_links[x];
            if (l.two_before >= 0 && !done[l.two_before]) return false;
            if (l.single_before >= 0) m_stack.push_back(static_cast<size_t>(l.single_before));
            if (l.write_before >= 0) m_stack.push_back(static_cast<size_t>(l.write_before));
        }
        return true;
    }

    // Emits s after whatever must precede it and has not been emitted.
    template <typename Emit>
    void emit(size_t s, Emit&& out) {
        if (m_emitted[s]) return;
        if (!m_any) {
            m_emitted[s] = 1;
            out(s);
            return;
        }
        m_stack.assign(1, s);
        while (!m_stack.empty()) {
            const size_t x = m_stack.back();
            if (m_emitted[x]) {
                m_stack.pop_back();
                continue;
            }
            const Links& l = m_links[x];
            const size_t pending = m_stack.size();
            if (l.write_before >= 0 && !m_emitted[l.write_before]) m_stack.push_back(static_cast<size_t>(l.write_before));
            if (l.single_before >= 0 && !m_emitted[l.single_before])
                m_stack.push_back(static_cast<size_t>(l.single_before));
            if (m_stack.size() != pending) continue;
            m_emitted[x] = 1;
            out(x);
            m_stack.pop_back();
        }
    }

private:
    // For a single-qubit gate: the two-qubit gate and the single-qubit gate
    // just before it on its qubit (the latter only with no two-qubit gate
    // between), and the earlier write of its bit from another qubit.
    struct Links {
        int two_before = -1;
        int single_before = -1;
        int write_before = -1;
    };
    std::vector<Links> m_links;
    std::vector<char> m_emitted;
    std::vector<char> m_waits;  // per two-qubit gate: a pending write waits
    std::vector<unsigned> m_seen;
    unsigned m_stamp = 0;
    std::vector<size_t> m_stack;
    bool m_any = false;  // some write waits for another qubit's
};

}  // namespace

double RoutingPass::basic_cost_function(int a, int b, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& front_partner,
                                        const std::vector<double>& qubit_decay) const {
    return std::max(qubit_decay[a], qubit_decay[b]) * static_cast<double>(front_change(a, b, distance, front_partner));
}

double RoutingPass::lookahead_cost_function(int a, int b, int front_size, int extended_size, int front_distance,
                                            int extended_distance, const std::vector<std::vector<int>>& distance,
                                            const std::vector<int>& front_partner,
                                            const std::vector<std::vector<int>>& extended_partners) const {
    double front = static_cast<double>(front_distance + front_change(a, b, distance, front_partner));
    if (front_size > 0) front /= front_size;
    int ext_before = 0, ext_after = 0;
    const auto size = static_cast<int>(extended_partners.size());
    if (a < size)
        for (int z : extended_partners[a]) {
            ext_before += distance[a][z];
            ext_after += distance[b][z];
        }
    if (b < size)
        for (int z : extended_partners[b]) {
            ext_before += distance[b][z];
            ext_after += distance[a][z];
        }
    double extended = static_cast<double>(extended_distance + ext_after - ext_before);
    if (extended_size > 0) extended /= extended_size;
    return std::fma(0.1, extended, front);
}

double RoutingPass::decay_cost_function(int a, int b, int front_size, int extended_size, int front_distance,
                                        int extended_distance, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& front_partner,
                                        const std::vector<std::vector<int>>& extended_partners,
                                        const std::vector<double>& qubit_decay) const {
    return std::max(qubit_decay[a], qubit_decay[b]) *
           lookahead_cost_function(a, b, front_size, extended_size, front_distance, extended_distance, distance,
                                   front_partner, extended_partners);
}

void RoutingPass::reset_qubit_decay(std::vector<double>& qubit_decay) const {
    std::fill(qubit_decay.begin(), qubit_decay.end(), 1.0);
}

std::pair<int, int> RoutingPass::get_extended_set(const Q2GateLists& q2_gate_lists,
                                                  const std::vector<int>& logic_to_physical,
                                                  const std::vector<int>& front_partner,
                                                  const std::vector<std::vector<int>>& distance,
                                                  std::vector<std::vector<int>>& extended_partners,
                                                  const std::vector<size_t>& logical_qubits) const {
    using Cursor = std::list<std::pair<int, int>>::const_iterator;
    std::vector<std::pair<int, Cursor>> starts;
    const size_t n = std::min(logical_qubits.size(), q2_gate_lists.size());
    for (size_t d = 0; d < n; ++d) {
        if (q2_gate_lists[d].empty() || d >= logic_to_physical.size() || logic_to_physical[d] < 0) continue;
        if (front_partner[logic_to_physical[d]] != -1)
            starts.emplace_back(static_cast<int>(d), q2_gate_lists[d].begin());
    }
    int count = 0;
    long long sum = 0;
    while (true) {
        bool added = false;
        for (auto& [d, cursor] : starts) {
            if (cursor == q2_gate_lists[d].end()) continue;
            const int e = logic_to_physical[cursor->second];
            const int o = logic_to_physical[d];
            extended_partners[e].push_back(o);
            extended_partners[o].push_back(e);
            ++count;
            sum += distance[e][o];
            ++cursor;
            added = true;
        }
        if (count > 19 || !added) break;
    }
    return {static_cast<int>(std::floor(static_cast<double>(sum) * 0.5)), count};
}

void RoutingPass::get_gate_swap_candidate_list(const std::vector<int>& front_partner,
                                               const std::vector<std::vector<int>>& adjacency,
                                               std::vector<ScoredSWAP>& candidates) const {
    for (size_t i = 0; i < front_partner.size(); ++i) {
        const int b = front_partner[i];
        if (b == -1) continue;
        for (int n : adjacency[b]) candidates.push_back({b, n, unscored});
    }
}

Q2GateLists RoutingPass::get_q2_gates_layers_list(std::vector<std::vector<size_t>>& entries) const {
    Q2GateLists lists;
    for (const auto& e : entries) {
        const size_t q0 = e[0], q1 = e[1];
        const int g = static_cast<int>(e[2]);
        const size_t needed = std::max(q0, q1) + 1;
        if (needed > lists.size()) {
            Utils::require_memory(
                Utils::bytes_of(needed, sizeof(Q2GateLists::value_type)),
                fmt::format("get_q2_gates_layers_list: the gate lists of {} logical qubit ids", needed));
            lists.resize(needed);
        }
        lists[q0].emplace_back(g, static_cast<int>(q1));
        lists[q1].emplace_back(g, static_cast<int>(q0));
    }
    return lists;
}

namespace {

// The hop counts of the coupling graph in one row-major table of the
// narrowest type that holds its diameter, the largest value of that type
// standing for unreachable pairs.
template <typename Hop>
std::vector<Hop> hop_table(const std::vector<std::vector<int>>& distance, size_t physical) {
    Utils::require_memory(Utils::bytes_of(Utils::bytes_of(physical, physical), sizeof(Hop)),
                          fmt::format("sabre_mapping: the hop counts between {} physical qubits", physical));
    std::vector<Hop> hops(physical * physical, std::numeric_limits<Hop>::max());
    for (size_t a = 0; a < physical && a < distance.size(); ++a) {
        const auto& row = distance[a];
        for (size_t b = 0; b < physical && b < row.size(); ++b)
            if (row[b] != INT_MAX) hops[a * physical + b] = static_cast<Hop>(row[b]);
    }
    return hops;
}

// The search's output as the routed graph: each gate a renumbered copy.
class GraphOutput {
public:
    using Result = DAGQCircuit;
    template <typename Qubits>
    void gate(size_t, const QGate& gate, const Qubits&, const std::vector<int>& l2p) {
        m_growth.next();
        m_graph.append(remap_qgate(gate, l2p));
    }
    void swap(int x, int y) {
        m_growth.next();
        m_graph.append(SWAP(static_cast<size_t>(x), static_cast<size_t>(y)));
    }
    void remove_back() { m_graph.remove_back(); }
    DAGQCircuit take() { return std::move(m_graph); }

private:
    DAGQCircuit m_graph;
    detail::GrowthCheck m_growth{detail::GRAPH_NODE_BYTES, "sabre_mapping: the routed graph"};
};

// The search's output as a record of gate indices and places, made into the
// graph later by detail::routed_graph.
class RecordOutput {
public:
    using Result = std::vector<detail::RoutedGate>;
    void gate(size_t index, const QGate&, const detail::GateQubits& qubits, const std::vector<int>& l2p) {
        m_growth.next();
        detail::RoutedGate& out = m_record.emplace_back();
        out.gate = static_cast<int>(index);
        std::copy(qubits.begin(), qubits.end(), out.qubit);
        renumber(out.qubit, qubits.size(), l2p);
    }
    void swap(int x, int y) {
        m_growth.next();
        m_record.push_back({-1, {static_cast<size_t>(x), static_cast<size_t>(y)}});
    }
    void remove_back() { m_record.pop_back(); }
    std::vector<detail::RoutedGate> take() { return std::move(m_record); }

private:
    std::vector<detail::RoutedGate> m_record;
    // A record that doubles holds up to twice its entries; two trials may
    // record at once.
    detail::GrowthCheck m_growth{2 * sizeof(detail::RoutedGate), "sabre_mapping: the record of the routed gates", 2};
};

template <typename Hop, typename Output, typename Qubits>
typename Output::Result route(const QGate* const* gates, const Qubits& gate_qubits,
                              const std::vector<size_t>& used_qubits, const detail::GateListTable& q2_gate_lists,
                              const std::set<size_t>& single_gate_indices, const DAG& topology, size_t physical_count,
                              std::unordered_map<int, int>& mapping, std::atomic<bool>& stop, detail::SwapCost cost,
                              bool layout_only) {
    const size_t count = gate_qubits.size();
    // Per gate: its single-qubit gates to emit (a list, and its block when
    // there are any), its arrival count and flag, and the links and flags
    // of the order of single-qubit gates.
    const size_t per_gate =
        sizeof(int) + sizeof(char) +
        (layout_only ? 0
                     : sizeof(std::vector<size_t>) + detail::heap_block(2 * sizeof(size_t)) + 3 * sizeof(int) +
                           2 * sizeof(char) + sizeof(unsigned));
    Utils::require_memory(Utils::bytes_of(count, per_gate), [count] {
        return fmt::format("sabre_mapping: the search tables of {} gates", count);
    });
    Output result;
    std::vector<std::vector<size_t>> single_map;
    if (!layout_only) single_map = single_gates_before(gate_qubits);
    std::vector<int> arrival_count(count, 0);
    std::vector<char> done(count, 0);
    // Nothing is emitted in layout-only mode, so nothing needs ordering.
    SingleGateOrder order(gates, layout_only ? 0 : count, gate_qubits, single_map);

    int largest_key = -1;
    for (const auto& [l, p] : mapping) largest_key = std::max(largest_key, l);
    const size_t logical = std::max(static_cast<size_t>(largest_key + 1), q2_gate_lists.qubits());
    // About 64 bytes per logical id (layout, list bounds, front entry, the
    // extended set's record), 32 per physical qubit, 96 per adjacency entry
    // (its candidate and its sorting) and 12 per place in the candidate list
    // (physical qubits times the largest degree: the slot at each place and
    // the position sets of the groups).
    size_t slots = 0, degree = 1;
    for (const auto& list : topology.adjacency) {
        slots += list.size();
        degree = std::max(degree, list.size());
    }
    const size_t tables = Utils::bytes_of(logical, 64);
    const size_t places = Utils::bytes_of(physical_count, 32 + 12 * degree), candidates = Utils::bytes_of(slots, 96);
    Utils::require_memory(
        tables > SIZE_MAX - places - candidates || places > SIZE_MAX - candidates ? SIZE_MAX
                                                                                  : tables + places + candidates,
        fmt::format("sabre_mapping: the tables of {} logical qubit ids and {} physical qubits", logical,
                    physical_count));
    std::vector<int> start(static_cast<size_t>(largest_key + 1), -1);
    for (const auto& [l, p] : mapping) start[l] = p;
    const double decay_step = cost == detail::SwapCost::Basic ? -0.001 : 0.001;
    detail::SabreFrontLayer<Hop> front(topology, physical_count, hop_table<Hop>(topology.distances, physical_count),
                                       std::move(start), q2_gate_lists, cost, decay_step);
    const std::vector<int>& l2p = front.logic_to_physical();

    // Arrived two-qubit gates whose pending measurements still wait for an
    // earlier write of their bit; they join the front layer in this order.
    std::vector<std::tuple<int, int, int>> waiting;
    auto arrive = [&](int g, int q, int p) {
        if (layout_only || order.ready(static_cast<size_t>(g), single_map, done))
            front.add(g, q, p);
        else
            waiting.emplace_back(g, q, p);
    };
    for (size_t q = 0; q < front.list_count(); ++q) {
        if (!front.has_next(static_cast<int>(q))) continue;
        const auto [g, p] = front.next(static_cast<int>(q));
        if (++arrival_count[g] == 2) {
            arrive(g, static_cast<int>(q), p);
            for (size_t x : gate_qubits[g]) front.pop(static_cast<int>(x));
        }
    }

    std::vector<std::pair<int, int>> swap_history;
    swap_history.reserve(used_qubits.size());
    int swaps_since_reset = 0;
    using Entry = typename detail::SabreFrontLayer<Hop>::Entry;
    std::vector<Entry> executed;
    std::vector<int> noted_qubits;

    auto emit = [&](size_t g) {
        if (!layout_only) result.gate(g, *gates[g], gate_qubits[g], l2p);
    };
    auto swap_and_emit = [&](int x, int y) {
        front.apply_swap(x, y);
        if (!layout_only) result.swap(x, y);
    };

    while (!front.empty()) {
        if (stop.load()) return result.take();

        front.executable(executed);
        for (const auto& [g, q, p] : executed) {
            if (!layout_only)
                for (size_t s : single_map[g]) order.emit(s, emit);
            emit(static_cast<size_t>(g));
            swap_history.clear();
        }
        if (!executed.empty()) {
            noted_qubits.clear();
            for (const auto& entry : executed) {
                done[entry.gate] = 1;
                front.remove(entry);
                noted_qubits.push_back(entry.qubit);
                noted_qubits.push_back(entry.partner);
            }
            for (int x : noted_qubits) {
                if (!front.has_next(x)) continue;
                const auto [h, y] = front.next(x);
                if (++arrival_count[h] == 2) {
                    arrive(h, x, y);
                    front.pop(y);
                    front.pop(x);
                }
            }
            if (!waiting.empty()) {
                auto still = std::stable_partition(waiting.begin(), waiting.end(), [&](const auto& e) {
                    return !order.ready(static_cast<size_t>(std::get<0>(e)), single_map, done);
                });
                for (auto it = still; it != waiting.end(); ++it)
                    front.add(std::get<0>(*it), std::get<1>(*it), std::get<2>(*it));
                waiting.erase(still, waiting.end());
            }
            continue;
        }

        const auto [a, b] = front.choose_swap();
        if (swaps_since_reset > 4) {
            front.reset_decay();
            swaps_since_reset = 0;
        } else {
            front.step_decay(a, b);
        }
        swap_and_emit(a, b);
        swap_history.emplace_back(a, b);
        if (swap_history.size() < used_qubits.size()) {
            ++swaps_since_reset;
            continue;
        }

        // Shortest-path fallback: as many SWAPs as used qubits and no gate
        // executed. The recorded SWAPs are undone (kept in layout-only mode)
        // and every front gate is walked together along a shortest path.
        if (!layout_only) {
            for (auto it = swap_history.rbegin(); it != swap_history.rend(); ++it) {
                front.apply_swap(it->first, it->second);
                result.remove_back();
            }
        }
        front.for_each([&](const Entry& e) {
            const auto path =
                detail::shortest_path(topology.distances, topology.adjacency, l2p[e.qubit], l2p[e.partner]);
            if (path.empty())
                throw std::runtime_error(fmt::format("sabre_mapping: the qubits {} and {} of a two-qubit gate sit in "
                                                     "different connected parts of the topology",
                                                     e.qubit, e.partner));
            const int length = static_cast<int>(path.size());
            const int half = length / 2;
            for (int j = 1; j <= half; ++j) swap_and_emit(path[j - 1], path[j]);
            for (int r = 0; r <= half - 2; ++r) {
                const int k = length - 2 - r;
                swap_and_emit(path[k + 1], path[k]);
            }
        });
        front.reset_decay();
        swaps_since_reset = 0;
    }

    // The earliest two-qubit gate not yet run never waits, so an empty front
    // layer leaves nothing waiting.
    if (!waiting.empty()) throw std::logic_error("sabre_mapping: two-qubit gates left waiting for earlier writes");
    // The single-qubit gates no two-qubit gate took along, ascending; the
    // order skips those it emitted.
    if (!layout_only)
        for (size_t s : single_gate_indices) order.emit(s, emit);
    mapping.clear();
    for (size_t j = 0; j < l2p.size(); ++j)
        if (l2p[j] != -1) mapping[static_cast<int>(j)] = l2p[j];
    return result.take();
}

template <typename Output, typename Qubits>
typename Output::Result search(const QGate* const* gates, const Qubits& gate_qubits,
                               const std::vector<size_t>& used_qubits, const std::vector<size_t>& idle_qubits,
                               const detail::GateListTable& q2_gate_lists, const std::set<size_t>& single_gate_indices,
                               const DAG& topology, std::unordered_map<int, int>& mapping, std::atomic<bool>& stop,
                               const std::string& method, bool layout_only) {
    const auto& nodes = topology.node_set;
    const size_t physical_count = nodes.empty() ? 0 : static_cast<size_t>(*nodes.rbegin()) + 1;

    // Starting layout; the random device is opened only when it is needed.
    if (mapping.empty()) {
        std::vector<size_t> component = topology.largest_component;
        if (used_qubits.size() > component.size())
            throw std::runtime_error(fmt::format("sabre_mapping: {} used qubits exceed the {} nodes of the largest "
                                                 "connected component",
                                                 used_qubits.size(), component.size()));
        std::random_device device("default");
        std::mt19937 engine(device());
        std::shuffle(component.begin(), component.end(), engine);
        for (size_t i = 0; i < used_qubits.size(); ++i)
            mapping[static_cast<int>(used_qubits[i])] = static_cast<int>(component[i]);
    }
    // Free positions go to the idle qubits in order, as long as there are
    // any. An idle qubit that already has a place keeps it: a layout carried
    // over from an earlier part of a program may place qubits that this
    // part leaves alone, and their state stays where it is.
    {
        std::set<int> taken;
        for (const auto& [l, p] : mapping) taken.insert(p);
        size_t k = 0;
        for (int node : nodes) {
            while (k < idle_qubits.size() && mapping.count(static_cast<int>(idle_qubits[k]))) ++k;
            if (k == idle_qubits.size()) break;
            if (taken.count(node)) continue;
            mapping[static_cast<int>(idle_qubits[k++])] = node;
        }
    }

    const detail::SwapCost cost = method == "lookahead" ? detail::SwapCost::Lookahead
                                  : method == "decay"   ? detail::SwapCost::Decay
                                                        : detail::SwapCost::Basic;
    int diameter = 0;
    for (const auto& row : topology.distances)
        for (int d : row)
            if (d != INT_MAX) diameter = std::max(diameter, d);
    if (diameter < std::numeric_limits<std::uint8_t>::max())
        return route<std::uint8_t, Output>(gates, gate_qubits, used_qubits, q2_gate_lists, single_gate_indices,
                                           topology, physical_count, mapping, stop, cost, layout_only);
    if (diameter < std::numeric_limits<std::uint16_t>::max())
        return route<std::uint16_t, Output>(gates, gate_qubits, used_qubits, q2_gate_lists, single_gate_indices,
                                            topology, physical_count, mapping, stop, cost, layout_only);
    return route<int, Output>(gates, gate_qubits, used_qubits, q2_gate_lists, single_gate_indices, topology,
                              physical_count, mapping, stop, cost, layout_only);
}

}  // namespace

DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates,
                                       const std::vector<std::vector<size_t>>& gate_qubits,
                                       const std::vector<size_t>& used_qubits, const std::vector<size_t>& idle_qubits,
                                       Q2GateLists q2_gate_lists, std::set<size_t> single_gate_indices, DAG& topology,
                                       std::unordered_map<int, int>& mapping, std::atomic<bool>& stop,
                                       const std::string& method, bool layout_only) const {
    std::vector<const QGate*> by_index(gates.size());
    for (size_t i = 0; i < gates.size(); ++i) by_index[i] = &gates[i];
    return search<GraphOutput>(by_index.data(), gate_qubits, used_qubits, idle_qubits,
                               detail::GateListTable::of(q2_gate_lists), single_gate_indices, topology, mapping, stop,
                               method, layout_only);
}

std::vector<detail::RoutedGate> detail::sabre_search(
    const QGate* const* gates, const std::vector<GateQubits>& gate_qubits, const std::vector<size_t>& used_qubits,
    const std::vector<size_t>& idle_qubits, const GateListTable& q2_gate_lists,
    const std::set<size_t>& single_gate_indices, const DAG& topology, std::unordered_map<int, int>& mapping,
    std::atomic<bool>& stop, const std::string& method, bool layout_only) {
    return search<RecordOutput>(gates, gate_qubits, used_qubits, idle_qubits, q2_gate_lists, single_gate_indices,
                                topology, mapping, stop, method, layout_only);
}

DAGQCircuit detail::routed_graph(const std::vector<RoutedGate>& record, const std::vector<QGate*>& gates) {
    // Asked before the first gate leaves its node: a refusal leaves the
    // input graph whole. A node with its index entries for each gate, whose
    // own lists move with it; a SWAP's qubit list is new.
    size_t swaps = 0;
    for (const RoutedGate& routed : record) swaps += routed.gate < 0;
    Utils::require_memory(
        Utils::bytes_of(record.size(), GRAPH_NODE_BYTES - GATE_HEAP_BYTES) +
            Utils::bytes_of(swaps, heap_block(2 * sizeof(size_t))),
        [&record] { return fmt::format("sabre_mapping: the routed graph of {} gates", record.size()); });
    DAGQCircuit graph;
    for (const RoutedGate& routed : record) {
        if (routed.gate < 0) {
            graph.append(SWAP(routed.qubit[0], routed.qubit[1]));
            continue;
        }
        QGate& gate = *gates[static_cast<size_t>(routed.gate)];
        // The places were recorded in QGate::qubits() order: controls first.
        const size_t controls = gate.controls_view().size();
        if (controls > 0) gate.set_control_qubits(std::vector<size_t>(routed.qubit, routed.qubit + controls));
        gate.assign_target_qubits(routed.qubit + controls, gate.targets_view().size());
        graph.append(std::move(gate));
    }
    return graph;
}

}  // namespace Veltra3
