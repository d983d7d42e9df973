#pragma once
// Standard one-qubit noise channels as QuantumError values. Kraus operators
// are stored column by column (entry (r, c) at flat index 2c + r).
//
// Every builder refuses, with std::runtime_error, arguments that would give
// NaN or infinite operators: a probability outside [0, 1], a relaxation or
// coherence time not above 0, T2 > 2*T1, or a gate time that is negative or infinite.
#include "Core/Noise/QuantumError.h"

namespace Veltra3 {

// Table {"X": p, "I": 1 - p} with Kraus set sqrt(1 - p) I, sqrt(p) X.
QuantumError pauli_x_error(double p);
// Table {"Y": p, "I": 1 - p} with Kraus set sqrt(1 - p) I, sqrt(p) Y.
QuantumError pauli_y_error(double p);
// Table {"Z": p, "I": 1 - p} with Kraus set sqrt(1 - p) I, sqrt(p) Z.
QuantumError pauli_z_error(double p);
// X, Y and Z with p/4 each, I with 1 - 3p/4; Kraus set I first, then X, Y, Z.
QuantumError depolarizing_error(double p);
// Phase damping of strength p (coherence kept: sqrt(1 - p)) as the phase flip
// pauli_z_error(q) with q = (1 - sqrt(1 - p)) / 2.
QuantumError phase_damping_error(double p);
// Kraus kind: K0 = |0><0| + sqrt(1 - p) |1><1|, K1 = sqrt(p) |0><1|.
QuantumError amplitude_damping_error(double p);
// Kraus kind: amplitude damping with p_d = 1 - exp(-t/T1) followed by a phase
// flip with p_phi = (1 - exp(-(t/T2 - t/(2 T1)))) / 2, so that populations
// decay as exp(-t/T1) and coherences as exp(-t/T2).
QuantumError decoherence_error(double T1, double T2, double t);

// The four products of `decoherence_error`, unreduced: A0.B0, A0.B1, A1.B0, A1.B1.
NoiseUtils::MatrixSet decoherence_karus_matrices(double T1, double T2, double t);

}  // namespace Veltra3
