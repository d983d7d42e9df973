#pragma once
// Uniformly controlled (multiplexed) rotations, diagonal gates and uniformly
// controlled single-qubit gates, synthesised into one-qubit gates and CNOTs.
//
// Although this unit sits under Utils, it builds circuits and belongs to the
// transpiler's layer: nothing below that layer may include it.
//
// Control value convention: angle or matrix b acts when controls[p] holds bit
// p of b (controls[0] least significant); `ucry_circuit` alone differs (see
// there). Diagonal entry x belongs to the basis state in which qubits[j] holds
// bit j of x.
//
// Every public function refuses, with std::runtime_error naming the offending
// count or qubit, input that would read out of bounds: more than 30 controls,
// an angle list without 2^k values, too few qubits for a diagonal, a target
// among the controls and a qubit listed twice. The work runs on the calling
// thread, so results do not depend on the OpenMP thread count.
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Veltra3 {

// R(angles[b]) on `target` when the controls hold b, R = RY or RZ, with no
// global phase left: at most 2^k rotations (angles within 1e-10 of zero are
// left out) and exactly 2^k CNOTs, the Gray-code scheme.
QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);

// A uniformly controlled RY built from multi-controlled RY gates between X
// layers. The controls are sorted ascending and the smallest qubit is the
// MOST significant bit of the angle index, so the operator equals
// `ucry_decomposition` with the controls in descending order.
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles);

// diag(diagonal) on qubits[0 .. k-1], 2^k entries of modulus 1, up to a
// global phase (not emitted): k sub-circuits of uniformly controlled RZ with
// targets qubits[0], ..., qubits[k-1], 2^k - 2 CNOTs in all. Further qubits
// of the list are ignored. "diag size must be 2^k" and "val error" as before.
QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal);

// gates[b] (2x2 unitaries) on `target` when the controls hold b: 2^k U4
// gates and 2^k - 1 CNOTs, followed by the diagonal on (target, controls...)
// as one sub-circuit unless `up_to_diagonal` is set. The full gate keeps its
// global phase (carried by the first U4); with `up_to_diagonal` the circuit
// followed by the diagonal equals the gate up to a global phase.
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& gates,
                          bool up_to_diagonal);

namespace detail {

// The 2^k Gray-code words g_i = i ^ (i >> 1). Assumes 0 <= k <= 30.
std::vector<int> _gray_code(int k);

// (-1)^popcount(i & g_j), the entry of the sign matrix relating angles to
// Gray-code rotation angles.
int _matrix_M_entry(int i, int j);

// theta_i = (sum_j _matrix_M_entry(j, i) * alpha_j) / 2^k for n = 2^k angles.
// The sum over j is the Walsh-Hadamard transform of alpha read at the Gray
// word g_i; it is computed by the fast transform in k * 2^k butterflies
// (the sums agree with the direct 4^k form up to rounding). Assumes
// |alpha| = 2^k.
std::vector<double> _compute_theta(std::vector<double> alpha);

// One demultiplexing step of a pair (a, b) of 2x2 unitaries:
// a = r^H u dm v and b = r u dm^H v with r = diag(r1, r2),
// dm = diag(sqrt(eigenvalues)), eigenvalues (i, -i) in this order.
struct DemultiplexedPair {
    Eigen::Matrix2cd v;
    Eigen::Matrix2cd u;
    Eigen::Vector2cd r;
    Eigen::Vector2cd eigenvalues;
    Eigen::Vector2cd dm;
};
DemultiplexedPair _demultiplex_pair(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b);

// Demultiplexes 2^k 2x2 unitaries into the single-qubit factors of
// `uc_decomposition` and the diagonal (2^(k+1) entries, bit 0 the target,
// bit p+1 controls[p]) that completes them. Assumes the checks of
// `uc_decomposition` passed.
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& gates, std::vector<Eigen::MatrixXcd>& factors,
                 Eigen::VectorXcd& diagonal);

}  // namespace detail

}  // namespace Veltra3
