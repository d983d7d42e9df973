#pragma once
// Multi-controlled X and phase gates as one- and two-qubit gates (H, T, U1,
// P, RZ, CNOT and controlled RZ), built from gate kinds, qubits and angles
// only: no function here reads a gate's matrix or checks that the qubits are
// distinct (a target among the controls or too few ancillas is the caller's
// fault).
//
// Results are in execution order (first element acts first). The list
// functions honour the input gate's dagger flag (see `dagger_gate_list`);
// the circuit networks ignore it and callers take `QCircuit::dagger`.
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// The inverse of a gate list: every dagger flag toggled, order reversed.
void dagger_gate_list(std::vector<QGate>& gates);

// X on `target` controlled by all of `controls`: 15 gates for two controls,
// 31 for three, otherwise H, the phase synthesis of P(pi), H. Only the dagger
// flag of `gate` is read.
std::vector<QGate> x_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);

// P(lambda) on `target` controlled by all of `controls`, lambda being the
// first parameter of `gate` (which must have one); only that parameter and
// the dagger flag are read. Uses P(l) = e^(il/2) RZ(l): each step realises a
// controlled RZ and moves the phase e^(il/2) onto the last remaining control.
std::vector<QGate> u1_p_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);

// X on qubits[3] controlled by qubits[0..2], 31 gates (phases of pi/8).
QCircuit synth_c3x(const std::vector<size_t>& qubits);

// X on `target` controlled by the k entries of `controls`, borrowing
// ancillas[0 .. k-3] in any state and restoring them: 2 (24 + 10 (k - 3))
// gates for k >= 4. A count that differs from the list's size throws
// "Decompose error!!!!!!!!"; k <= 0 gives an empty circuit.
QCircuit synth_mcx_n_dirty_i15(int k, const std::vector<size_t>& controls, const std::vector<size_t>& ancillas,
                               size_t target);

}  // namespace Veltra3
