// A Bell pair sampled on the CPU machine, then the exact expectation value
// of a small Hamiltonian in that state. Exits with status 1 when either
// result is not what the Bell state gives, so it doubles as a check of an
// installed library.
#include <cmath>
#include <cstdio>
#include <string>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/Hamiltonian.h"

using namespace Veltra3;

int main() {
    // (|00> + |11>) / sqrt(2): only the outcomes "00" and "11" occur.
    QProg bell;
    bell << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);

    const size_t shots = 1000;
    CPUQVM<double> machine;
    machine.run(bell, shots);
    size_t correlated = 0;
    for (const auto& [outcome, count] : machine.result().counts) {
        std::printf("%s: %zu\n", outcome.c_str(), count);
        if (outcome == "00" || outcome == "11") correlated += count;
    }

    // H = Z0 Z1 + 0.5 X0 X1 + 0.25 Z0; the Bell state gives 1 + 0.5 + 0.
    QProg state;
    state << H(0) << CNOT(0, 1);
    const Hamiltonian hamiltonian({"Z0 Z1", "X0 X1", "Z0"}, {1.0, 0.5, 0.25});
    const double energy = expval_hamiltonian<double>(state, hamiltonian, 1, NoiseModel(), 1, "CPU");
    std::printf("<H> = %.6f (expected 1.5)\n", energy);

    return correlated == shots && std::abs(energy - 1.5) < 1e-9 ? 0 : 1;
}
