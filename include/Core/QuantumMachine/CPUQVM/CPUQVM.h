#pragma once
// The CPU virtual machine: the back-end adapter over the CPU engine, with a
// shot loop, noise and circuit evolution added.
#include <complex>
#include <cstddef>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/LargeProgram.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace Veltra3 {

// Runs of a program:
// - Measurement deferral: when the program has no branch or loop, no noise
//   and no gate after a measurement of its qubit, it is simulated once and
//   every shot is sampled from the final state.
// - Under an enabled noise model the shots share what they draw alike
//   (QuantumState::run_noisy, NoisyShots.h): each shot's outcome has the
//   distribution of the program rewritten afresh for it and run, its Pauli
//   errors drawn before the simulation and its Kraus branches where they
//   stand; measurements are deferred where the program allows.
// - Otherwise every shot starts again from the initial state and
//   measurements collapse it. Classical-bit values carry over from shot to
//   shot within one run.
// - Noiseless programs of more than 10 qubits run as prepare_large_program
//   (LargeProgram.h) regroups them: their one- and two-qubit gates in dense
//   blocks of at most 2 to 5 qubits (the width chosen by the cost model in
//   CPUQVM.cpp), the effect on every state kept exactly.
//
// Every run starts from |0...0> of `program.qubits_num()` qubits, or from
// the amplitudes given earlier to the adapter's `init_state`.
//
// `result()` and `current_state()` refer into the machine: valid while it
// lives, overwritten by the next run or evolve. After a run the double
// machine has handed its amplitudes to the result (current_state() is
// empty); the float machine keeps them.
template <typename T>
class CPUQVM : public QuantumState<QStateCPU<T>> {
public:
    using amplitudes = std::vector<std::complex<T>>;

    CPUQVM() = default;

    // Reads `program` and `model` where they are; nothing of the program is
    // copied but a regrouped form (which, when the memory check refuses it,
    // is left out and the program walked as written). Machines on several
    // threads may run one program at once.
    void run(const QProg& program, size_t shots, const NoiseModel& model = NoiseModel());

    // Applies the circuit to the amplitudes the engine holds (|0...0> on the
    // circuit's qubits when it holds none). A circuit using a qubit beyond
    // the engine's count is refused before anything is applied.
    amplitudes& evolve(const QCircuit& circuit);
    // Loads `state` (2^n amplitudes for some n, which becomes the engine's
    // qubit count), then evolves. Other lengths are refused.
    amplitudes& evolve(const QCircuit& circuit, const amplitudes& state);

    amplitudes& current_state() { return this->m_state.current_state(); }

};

extern template class CPUQVM<double>;
extern template class CPUQVM<float>;

}  // namespace Veltra3
