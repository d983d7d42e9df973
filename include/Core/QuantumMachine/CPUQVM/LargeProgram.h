#pragma once
// The program that a large simulation on the CPU machine runs in place of
// the one it is given.
#include <functional>
#include <optional>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"

namespace Veltra3 {

// A program with the effect of `program` on every state (to rounding, global
// phase included) and fewer, denser gates:
// - `program` itself when it holds a projector (P0, P1, P00, P11) or a gate
//   on more than 5 qubits, or when regrouping would lose or reorder part of
//   it: a branch, a loop, a Kraus node, a gate after a measurement of one of
//   its qubits.
// - Otherwise a plain program with the register of `program` (the same
//   qubit count, also when its highest qubits are idle) holding its one-
//   and two-qubit gates regrouped into dense blocks of at most
//   `block_qubits` qubits (collect_gate_blocks; 2 to 5, other widths are
//   refused), each gate of three to five qubits as written between the
//   blocks before and after it on its qubits, and then the program's
//   measurements. Barriers, ECHO and IDLE vanish.
// Blocks are products of the gates' matrices: nothing is synthesised or
// approximated. `run` and `evolve` pick the width from a cost model of the
// kernel family, precision and thread count in use (CPUQVM.cpp).
// The copies and working lists (a flat copy of the program, its gates in
// stages, the blocks, a copy of `program` returned as it is) are asked of
// the memory check first (Utils::MemoryLimitError).
QProg prepare_large_program(const QProg& program, int block_qubits = 4);

namespace detail {
// The regrouped program of prepare_large_program, with the width that
// `width_for` gives for the share of one-qubit gates among the gates that
// enter blocks; nothing (and no copy made) where the program is to run as
// written.
std::optional<QProg> regrouped_program(const QProg& program, const std::function<int(double share)>& width_for);
// The same for a circuit's gates (marks applied): a plain program of the
// blocks and the wide gates, with no register kept.
std::optional<QProg> regrouped_circuit(const QCircuit& circuit, const std::function<int(double share)>& width_for);
}  // namespace detail

}  // namespace Veltra3
