#pragma once
// The routing pass: places a laid-out gate dependency graph on a chip, so
// that every two-qubit gate acts on two neighbours of the coupling graph,
// inserting SWAP gates chosen by the SABRE heuristic (default, decay and
// lookahead costs, with a shortest-path fallback).
#include <atomic>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/DAG.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

// One SWAP candidate on two physical qubits.
struct ScoredSWAP {
    int first;
    int second;
    double score;
};

// Per logical qubit, its two-qubit gates in gate order as (gate index,
// partner logical qubit).
using Q2GateLists = std::vector<std::list<std::pair<int, int>>>;

class RoutingPass : public TranspilationPass {
public:
    RoutingPass(const std::string& name, int option);

    // Nothing while `skip_routing` is set. With a layout the layout pass
    // found (`layout_done`), the gates are only relabelled onto physical
    // qubits. With a user's mapping, one search from it; without any, two
    // concurrent trials from the largest connected component, the first to
    // finish wins (so the output can differ between runs). Afterwards the
    // graph holds the routed gates without edges and `mapping` the final
    // placement of every logical qubit. Barriers disappear whenever a search
    // runs. Refuses, before any change, more used qubits than the largest
    // component holds, gates of neither one nor two qubits, and a user
    // mapping that cannot be routed (a used qubit without a node, two qubits
    // on one node, a gate across disconnected parts); and, with
    // Utils::MemoryLimitError, search tables, a search's record (as it
    // grows) or a routed graph that do not fit in memory.
    void operate(DAGQCircuit& dag, const TranspilationParameter& param) const override;
    // Always throws: routing works on graphs only.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

    // The SABRE search. `mapping` is the starting layout on entry (empty:
    // the used qubits go on a random permutation of the largest component)
    // and the final layout on return. Free nodes go to `idle_qubits` in
    // order. Returns the routed gates on physical qubits (nothing when
    // `layout_only`). When `stop` is found set at the top of a step, returns
    // what it has and leaves `mapping` at the starting layout. Gates on one
    // qubit keep their order, and so do two measurements into one classical
    // bit: a two-qubit gate whose pending measurement follows an earlier
    // write of its bit waits until that write can be emitted first.
    // Inputs are trusted: gate indices name gates, every used qubit is
    // placed after the free positions are filled, and the qubits of every
    // two-qubit gate sit in one connected part of `topology`.
    DAGQCircuit sabre_mapping(const std::vector<QGate>& gates, const std::vector<std::vector<size_t>>& gate_qubits,
                              const std::vector<size_t>& used_qubits, const std::vector<size_t>& idle_qubits,
                              Q2GateLists q2_gate_lists, std::set<size_t> single_gate_indices, DAG& topology,
                              std::unordered_map<int, int>& mapping, std::atomic<bool>& stop,
                              const std::string& method, bool layout_only) const;

    // max(decay[a], decay[b]) * (after - before) over the front partners.
    double basic_cost_function(int first, int second, const std::vector<std::vector<int>>& distance,
                               const std::vector<int>& front_partner, const std::vector<double>& qubit_decay) const;
    // Front part plus 0.1 x extended part, each normalised by its size.
    double lookahead_cost_function(int first, int second, int front_size, int extended_size, int front_distance,
                                   int extended_distance, const std::vector<std::vector<int>>& distance,
                                   const std::vector<int>& front_partner,
                                   const std::vector<std::vector<int>>& extended_partners) const;
    double decay_cost_function(int first, int second, int front_size, int extended_size, int front_distance,
                               int extended_distance, const std::vector<std::vector<int>>& distance,
                               const std::vector<int>& front_partner,
                               const std::vector<std::vector<int>>& extended_partners,
                               const std::vector<double>& qubit_decay) const;
    void reset_qubit_decay(std::vector<double>& qubit_decay) const;
    // Fills `extended_partners` with the gates that follow the front layer
    // (sweeps over the qubits of the front layer until more than 19 entries);
    // returns (floor(half the summed distances), entry count). Only the
    // length of `logical_qubits` is read.
    std::pair<int, int> get_extended_set(const Q2GateLists& q2_gate_lists, const std::vector<int>& logic_to_physical,
                                         const std::vector<int>& front_partner,
                                         const std::vector<std::vector<int>>& distance,
                                         std::vector<std::vector<int>>& extended_partners,
                                         const std::vector<size_t>& logical_qubits) const;
    // For each physical qubit i ascending with a front partner b, one
    // candidate (b, n) per neighbour n of b.
    void get_gate_swap_candidate_list(const std::vector<int>& front_partner,
                                      const std::vector<std::vector<int>>& adjacency,
                                      std::vector<ScoredSWAP>& candidates) const;
    // From entries {first qubit, second qubit, gate index} in gate order.
    Q2GateLists get_q2_gates_layers_list(std::vector<std::vector<size_t>>& entries) const;

    // While set, the graph operation returns at once. The front end sets it
    // before every run.
    bool skip_routing = false;
};

}  // namespace Veltra3
