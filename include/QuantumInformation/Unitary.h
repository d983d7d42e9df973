#pragma once
// The unitary of a gate or a circuit.
//
// By simulation (`Unitary(circuit, type)`): entry (r, c) is amplitude r of
// the circuit applied to basis state c, bit q of both indices being qubit q;
// the dimension is 2^(largest qubit + 1).
//
// Over an ordered qubit list (`Unitary(qubits, gate or circuit, type)`): the
// first listed qubit is the most significant index bit; listed qubits that
// the gate or circuit does not use are left alone.
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "QuantumInformation/Matrix.h"
#include "QuantumInformation/State.h"

namespace Veltra3::QuantumInformation {

class Unitary : public SquareMatrix<std::complex<double>>, public State {
public:
    using matrix_t = Matrix<std::complex<double>>;

    Unitary(const QCircuit& circuit, State::SystemType type);
    Unitary(std::vector<size_t> all_qbits_with_order, const QGate& gate, State::SystemType type);
    Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& circuit, State::SystemType type);

    Eigen::MatrixXcd to_eigen() const;

    // Runs `prog` from `init` (ignored when shorter than 2 amplitudes) on a
    // fresh CPU machine and stores the final state in `out`.
    static void evolve_cols(QProg& prog, const std::vector<std::complex<double>>& init,
                            std::vector<std::complex<double>>& out);
    // The dense unitary of the circuit by simulation, one column per basis
    // state, computed by a pool of at most as many threads as the hardware
    // runs at once.
    static Eigen::MatrixXcd simulate(const QCircuit& circuit);

    // The largest qubit used by the circuit's gates (0 without gates).
    size_t get_circuit_max_qbit_idx(const QCircuit& circuit);
    // The gate's canonical matrix on its targets (no controls, no dagger).
    matrix_t matrix_from_gate(const QGate& gate);
    // The 8 x 8 Toffoli matrix, first qubit most significant.
    matrix_t toffoli_matrix();
    // The gate over the ordered list: controls, targets and dagger included.
    matrix_t from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& gate, State::SystemType type);
    // The circuit over the ordered list, its gates taken with the circuit's
    // dagger and control marks applied; G1 first gives M(Gm) ... M(G1).
    matrix_t from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& circuit,
                          State::SystemType type);

    void repair_dim() override {}
    matrix_t get_state_data() const override;
    matrix_t get_density_matrix() const override;
    int get_state_type() const override { return 2; }
};

}  // namespace Veltra3::QuantumInformation
