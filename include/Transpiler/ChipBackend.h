#pragma once
// Description of a real chip: coupling edges, basic gates, per-pair phase
// corrections of CZ, and the per-pair classes and per-kind durations that
// the JSON instruction writer (`QProg::to_instruction`) reads.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Veltra3 {

// A plain aggregate, filled member by member by its user. The transpiler
// reads `topology`, `basic_gates` and `compensation_angles`; the JSON
// instruction writer reads `pair_values` and the durations named below.
struct ChipBackend {
    // Coupling edges: each inner list holds the two physical qubits of one
    // edge, in either order; the chip's qubits are the numbers that occur.
    std::vector<std::vector<int>> topology;
    // Names of the basic gates, spelled as in `gate_name_to_type`.
    std::vector<std::string> basic_gates;
    // Per CZ pair (smaller qubit, larger qubit): the phase corrections for
    // the smaller and for the larger qubit. Empty: no compensation.
    std::map<std::pair<size_t, size_t>, std::pair<double, double>> compensation_angles;
    // Per qubit pair (smaller qubit first): the pair's class. Two-qubit
    // gates of one kind share a time step only when their classes agree.
    std::map<std::pair<size_t, size_t>, int> pair_values;
    // Durations in the chip's time unit.
    int echo_duration = 0;
    // Carried with the chip's description; the JSON writer does not read it.
    int reserved_duration = 0;
    int rphi_duration = 0;
    // Of CZ and MS.
    int two_qubit_duration = 0;
};

}  // namespace Veltra3
