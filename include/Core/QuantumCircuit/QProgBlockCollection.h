#pragma once
// Regrouping gates into blocks of few qubits, each folded into one dense
// gate (what QProg::collect_nq_blocks does to a program's gates).
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// One gate per block of at most `max_qubits` qubits: a U4 gate for a block
// on one qubit, otherwise an ORACLE on the block's qubits in ascending
// order, carrying the product of the block's gates (matrix products only,
// so exact to rounding, global phase included). Blocks
// come in an order that keeps every qubit's sequence of gates, so the list
// has the effect of `gates` on every state. Each gate acts on one or two
// qubits, controls included; others are refused with std::runtime_error
// "QProg::collect_nq_blocks not support circuits with more than two qubits".
std::vector<QGate> collect_gate_blocks(const std::vector<QGate>& gates, int max_qubits);

}  // namespace Veltra3
