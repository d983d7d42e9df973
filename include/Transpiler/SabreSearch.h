#pragma once
// Free helpers of the SABRE search.
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// Per gate, the single-qubit gates to emit right before it: for a two-qubit
// gate, the single-qubit gates pending on its first and then its second
// qubit since that qubit's previous two-qubit gate. Trailing single-qubit
// gates belong to no entry.
std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits);

// A copy of the gate with each target and control q replaced by
// logic_to_physical[q]; qubits beyond the table or with a negative entry
// stay as they are.
QGate remap_qgate(const QGate& gate, const std::vector<int>& logic_to_physical);

namespace detail {

// A shortest path from `source` to `target`, both included, in a graph given
// as a matrix whose entries equal to 1 mark edges; empty when unreachable.
// Of several shortest paths, each node's predecessor is its smallest-id
// neighbour one step nearer the source.
std::vector<int> dijkstra(const std::vector<std::vector<int>>& graph, int source, int target);

// The same path read from all-pairs hop counts and the adjacency lists of
// the same graph, in time proportional to the path.
std::vector<int> shortest_path(const std::vector<std::vector<int>>& distances,
                               const std::vector<std::vector<int>>& adjacency, int source, int target);

// Test hook: when set, called at the start of every routing trial with the
// trial's index (0 or 1); whatever it throws is handled as a failure of the
// trial.
using RoutingTrialHook = void (*)(int);
void set_routing_trial_hook(RoutingTrialHook hook);
RoutingTrialHook routing_trial_hook();

}  // namespace detail

}  // namespace Veltra3
