#pragma once
// Seeded random noisy programs with their exact outcome distribution.
//
// A case is a program on 3 or 4 qubits (gates of every noisy kind, some
// with a control of their own or daggered, circuits daggered and
// controlled, some in plain sub-programs, one mid-circuit measurement into
// the last classical bit, every qubit measured at the end) and a noise model (errors of every
// channel family on one- and two-qubit kinds, on all qubits or a subset,
// read-out errors on all qubits or some). The exact distribution comes from
// the textbook Kraus operators of each channel applied on a MixedState by
// the rules the model promises: each gate whose kind is noted on its
// targets is followed by its errors on those targets (never on controls).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "MixedState.h"

namespace veltra_test {

struct NoisyCase {
    Veltra3::QProg program;
    Veltra3::NoiseModel model;
    size_t qubits = 0;
    size_t cbits = 0;
    std::map<std::string, double> exact;
    std::string description;  // the model and program, for failure messages

    // For references that go on from the program's end (random_noisy_case
    // only): the state after the program, a plain gate (no marks) followed
    // by the errors the model notes for it, and the read-out matrix of a qubit.
    std::shared_ptr<const MixedState> final_state;
    std::function<void(MixedState&, const Veltra3::QGate&)> noisy_gate;
    std::function<Eigen::Matrix2d(size_t)> read_out;
};

enum class Channels {
    Any,
    KrausOnly,  // amplitude damping, decoherence, random Kraus sets: rewriting draws nothing
    None,       // an empty model: the program alone, measurements collapsing mid-way
};

// `measured` false: neither the mid-circuit nor the final measurements.
NoisyCase random_noisy_case(unsigned seed, Channels channels = Channels::Any, bool measured = true);

// The same cases with more of their make-up chosen.
struct NoisyCaseOptions {
    Channels channels = Channels::Any;
    bool measured = true;
    // The mid-circuit measurement (into the last classical bit); without it
    // every measurement stands at the end.
    bool mid_measurement = true;
    // Channel strengths, drawn uniformly between these.
    double strength_min = 0.15;
    double strength_max = 0.6;
    // Every channel of this family when >= 0 (the families of
    // random_channel: 0-2 Pauli flips, 3 depolarizing, 4 phase damping,
    // 5 amplitude damping, 6 decoherence, 7 a random Kraus set; and 8, a
    // random mixture of unitaries as a Kraus set).
    int family = -1;
    // False: read-out errors only (or none).
    bool gate_errors = true;
};
NoisyCase random_noisy_case(unsigned seed, const NoisyCaseOptions& options);

// A noiseless case that the machines sample from one final state: a circuit
// with nested marks (MarkedCircuits.h) on 3 to 6 qubits; now and then some
// qubits measured, then a second such circuit on the others only; then
// measurements of the remaining qubits or some of them, one qubit now and
// then measured twice. Classical bits 0, 1, ... in measurement order, each
// measurement with a read-out matrix of its own or none. The model is
// empty.
NoisyCase random_measured_case(unsigned seed);

// A noiseless case that the machines run shot by shot: 3 or 4 qubits and a
// loop ancilla (the highest qubit). Every classical bit is first written
// with 0 (a measurement of a fresh qubit), so that no shot reads a value an
// earlier shot left, and qubit 0 gets an H. Then gates, circuits, mid-circuit measurements (some
// with read-out errors, bits written several times), Kraus nodes of every
// channel family when `kraus`, branches (if, else-if, else, nested once) on
// bits written before, and loops that end with probability 1/2 per pass:
//     H(a); measure a -> c; while (c) { X(a); body; H(a); measure a -> c }
// whose bodies leave the ancilla and c alone. `exact` comes from the
// density-matrix reference (MixedState.h) with loops capped at `loop_cap`
// passes (the shots that loop longer are fewer than 2^-30 at the default).
NoisyCase random_branching_case(unsigned seed, bool kraus, size_t loop_cap = 30);

// The mean parity of a Pauli term measured after the program of a case made
// without measurements: the case's final state, the term's basis change (H
// for X, RX(pi/2) for Y) with the errors the model notes for those gates,
// then the term's qubits measured through their read-out matrices. Letters
// are (qubit, 'X' | 'Y' | 'Z'), ascending by qubit.
double noisy_term_mean(const NoisyCase& c, const std::vector<std::pair<size_t, char>>& letters);

}  // namespace veltra_test
