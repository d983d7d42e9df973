#pragma once
// Expectation values of Pauli operators and Hamiltonians on the state a
// program prepares: exactly from the final state vector, or from `shots`
// sampled shots under an enabled noise model.
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliOperator.h"
#include "PauliOperator/PauliTerm.h"

namespace Veltra3 {

// Re(coef) * Re(scale * <state|P|state>) for the term's Pauli string P and
// coefficient coef. A term without X, Y or Z letters gives Re(coef) *
// Re(scale) without reading the state (taken to be normalised). `threads`
// above 1 sums on that many threads at most, for states large enough for the
// thread pool (ThreadTeam.h). Refused: a state length that is not 2^n, a
// letter on a qubit >= n.
double expval_pauli(const std::vector<std::complex<double>>& state, const HamiltonianPauli::PauliTerm& term,
                    size_t threads, std::complex<double> scale);

// The expectation value on a fresh machine M (CPUQVM<double>).
//
// Model not enabled: the program's gates are simulated once from |0...0>
// on program.qubits_num() qubits (measurements and shots play no part) and
// the terms are read from the final state, one pass per group of terms with
// the same X/Y qubits, on min(used_threads, OpenMP maximum) threads.
//
// Model enabled: the terms with letters in groups that commute qubit by
// qubit (first fit, terms with more letters first); per group, the
// program's gates, then H on every X qubit and RX(pi/2) on every Y qubit of
// the group, then a measurement of each of those qubits into its own
// classical bit, run `shots` times under the model on one machine; each
// term's value is the mean parity of its qubits' bits, with the
// distribution of a run of the term alone (terms of one group share their
// shots). A program without measurements first gets the warning on
// std::cerr, once (its own measurements never enter the parity). Terms
// without letters add Re(coef).
//
// Only real parts of coefficients count. Refused with std::runtime_error: a
// letter on a qubit >= program.qubits_num(); shots == 0 with an enabled
// model (when a term has letters).
template <typename M>
double expval_pauli_operator_core(const QProg& program, const PauliOperator& op, size_t shots, NoiseModel model,
                                  size_t used_threads);

// The back end by name, exactly: "CPU"; "GPU" (falls back to the CPU with a
// notice on std::cerr when the GPU attempt fails, as it does on a machine or
// build without a usable GPU); any other name falls back to the CPU with a
// notice.
template <typename T>
double expval_pauli_operator(const QProg& program, const PauliOperator& op, size_t shots, NoiseModel model,
                             size_t used_threads, std::string backend);

template <typename T>
double expval_hamiltonian(const QProg& program, const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                          size_t used_threads, std::string backend);

extern template double expval_pauli_operator_core<CPUQVM<double>>(const QProg&, const PauliOperator&, size_t,
                                                                   NoiseModel, size_t);
extern template double expval_pauli_operator<double>(const QProg&, const PauliOperator&, size_t, NoiseModel, size_t,
                                                     std::string);
extern template double expval_hamiltonian<double>(const QProg&, const Hamiltonian&, size_t, NoiseModel, size_t,
                                                  std::string);

}  // namespace Veltra3
