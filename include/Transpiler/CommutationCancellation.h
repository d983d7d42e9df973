#pragma once
// String keys of the two tables of OptimizationPass::commutation_cancel.
#include <string>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// name + node + "qubit_wire" + wire, numbers in signed decimal:
// ("CNOT", 12, 3) gives "CNOT12qubit_wire3".
std::string block_index_map_key(std::string name, int node, int wire);

// The gate's name, "q" + qubit for each of qubits() in order, then
// "," + group + "," + other; `node` is not part of the key.
// H on qubit 2, group 0, other -1 gives "Hq2,0,-1".
std::string cancellation_map_key(QGate& gate, int node, int group, int other);

}  // namespace Veltra3
