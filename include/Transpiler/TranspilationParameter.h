#pragma once
// The settings of one transpiler run, handed to every pass by const reference.
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/DAG.h"

namespace Veltra3 {

class TranspilationParameter {
public:
    // Coupling graph of the chip; with an empty edge list it stays empty
    // (no distances, adjacency lists or component).
    DAG chip_topology;
    // Only `routing_method` is read ("default", "decay" or "lookahead").
    std::string init_method;
    std::string layout_method;
    std::string routing_method;
    std::string translation_method;
    std::string optimization_method;
    std::string scheduling_method;
    // Stored unchanged; the optimisation pass refuses values other than 0, 1, 2.
    int optimization_level;
    // Target basis in the caller's order; empty: no basis translation.
    std::vector<GateType> basic_gates;

    // Builds the coupling graph from `topology` and, when it has edges, its
    // distances, adjacency lists and largest component (in that order).
    // Throws what the DAG constructor throws for a malformed edge.
    TranspilationParameter(std::vector<std::vector<int>> topology, const std::string& init_method,
                           const std::string& layout_method, const std::string& routing_method,
                           const std::string& translation_method, const std::string& optimization_method,
                           const std::string& scheduling_method, int optimization_level,
                           const std::vector<GateType>& basic_gates);
};

}  // namespace Veltra3
