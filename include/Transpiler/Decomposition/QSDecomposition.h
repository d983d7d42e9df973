#pragma once
// Synthesis of an n-qubit unitary into U4, CZ and uniformly controlled
// rotations, by the quantum Shannon decomposition (QSD) or by repeated
// cosine-sine splits (CSD).
//
// Index convention: on the qubit list q[0] .. q[n-1], q[k] is bit k of the
// matrix index, so q[n-1] is the most significant bit: its value 0 selects
// the upper-left half. The circuit reproduces the matrix with its global
// phase; what is appended first acts first, sub-circuits nested.
//
// Recursion: _decompose -> _demultiplex -> _qs_demultiplex -> _decompose
// (QSD), or _decompose -> _demultiplex -> _cs_demultiplex -> _demultiplex
// (CSD, down to 2x2 blocks, which become one uniformly controlled gate).
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Veltra3 {

enum class DecompositionMode : int { QSD = 2, CSD = 3 };

// A plain aggregate made for one call. `mode` is overwritten by
// synthesize_qcircuit before it is read; `decomposer` synthesises every 4x4
// block, the process-wide instance when left null.
struct QSDecomposition {
    DecompositionMode mode = DecompositionMode::QSD;
    const TwoQubitBasisDecomposer* decomposer = nullptr;

    // The entry: checks, in this order, the mode ("supports qsd or csd"),
    // repeated qubits ("input repeated qubits, need check"), the dimension
    // against the qubit count ("matrix dim not matching qubits size", also
    // for a 0x0 matrix), a power of two ("matrix dim need 2**qnum") and
    // unitarity within 1e-6 ("is not a unitary matrix"), all
    // std::runtime_error. With keep_order false the qubit list is reversed
    // first, so that the first given qubit is the most significant. A 1x1
    // matrix on no qubit is a bare global phase and gives an empty circuit.
    QCircuit synthesize_qcircuit(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                 DecompositionMode mode, bool keep_order);

    // The steps below trust their input: a unitary of dimension 2^|qubits|,
    // block lists whose blocks add up to it.
    QCircuit _decompose(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
    // um_vec[0] (+) um_vec[1] (+) ..., by the mode. In CSD mode an empty list
    // or blocks below 2x2 are refused (std::runtime_error), since they would
    // split without end.
    QCircuit _demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec, const std::vector<size_t>& qubits);
    // U1 (+) U2 = (V (+) V)(D (+) D^H)(W (+) W): W and V on the lower qubits
    // around a uniformly controlled RZ on the last qubit.
    QCircuit _qs_demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec, const std::vector<size_t>& qubits);
    // Splits every block by the cosine-sine decomposition and demultiplexes
    // the right and left factors again.
    QCircuit _cs_demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec, const std::vector<size_t>& qubits);
    // U (2h x 2h) = (L0 (+) L1) [[C, -S], [S, C]] (R0 (+) R1), C = diag(cos
    // theta_i) increasing, theta_i in [0, pi/2] appended to `theta`; the four
    // factors are assigned whole. "csd fail!" after an error line when the
    // reconstruction misses U by more than 0.01 in an element.
    void _cosine_sine_decomposition(const Eigen::MatrixXcd& matrix, Eigen::MatrixXcd& L0, Eigen::MatrixXcd& L1,
                                    std::vector<double>& theta, Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1);

private:
    const TwoQubitBasisDecomposer& two_qubit() const;
};

}  // namespace Veltra3
