#pragma once
// Circuits for isometries: a 2^n x 2^m matrix V (m <= n) with orthonormal
// columns on n listed qubits, mapping |j> to column j for every j < 2^m up to
// one global phase (a state preparation when m = 0).
//
// Index convention: row-index bit j belongs to Q[j], Q[0] least significant.
//
// Schemes: CCD reduces V column by column to the first columns of the
// identity with multi-controlled and uniformly controlled one-qubit gates
// (each taken up to a diagonal), removes the remaining phases with a diagonal
// gate and returns the inverse of the reduction; KNILL completes V to a
// unitary and synthesises it by the quantum Shannon decomposition.
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Veltra3 {

enum class IsoScheme : int { CCD = 0, KNILL = 1 };

class IsometryDecomposition {
public:
    // Refuses a scheme other than CCD and KNILL (error line, then
    // std::runtime_error "\"type error!\""), then dimensions other than
    // 2^n x 2^m with m <= n and a qubit list that is not n distinct qubits
    // (std::invalid_argument). CCD refuses columns that are not orthonormal
    // (std::invalid_argument naming the largest entry of V^H V - I and the
    // tolerance, 1e-6 * sqrt(rows / 2)); KNILL refuses a completion that is
    // not unitary ("is not a unitary matrix").
    QCircuit decompose(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, IsoScheme scheme);

    // The steps below trust the checks of `decompose`.
    QCircuit _ccd(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, unsigned long n, unsigned long m);
    QCircuit _knill(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, unsigned long rows,
                    unsigned long cols);
    // Maps column k of W to a multiple of basis state k; R is the qubit list
    // reversed (R[n-1-s] = Q[s]). W is updated by every partial circuit.
    QCircuit _decompose_column(const std::vector<size_t>& R, unsigned long n, unsigned long k, Eigen::MatrixXcd& W);
    // U on R[target] controlled by the qubits R[p], p in `positions`, whose
    // character of `bits` (k in binary, most significant first) is '1'; up to
    // a diagonal.
    QCircuit _mc_gate(const Eigen::Matrix2cd& U, const std::vector<size_t>& R, const std::vector<size_t>& positions,
                      const unsigned long& target, const std::string& bits);
    Eigen::Matrix2cd _mc_unitary(const Eigen::MatrixXcd& W, unsigned long k, unsigned long s);
    std::vector<Eigen::MatrixXcd> _uc_unitaries(const Eigen::MatrixXcd& W, unsigned long n, unsigned long k,
                                                unsigned long s);
    // The 2x2 unitary mapping x to |x| e_b (b = 0 or 1); the identity when
    // |x| < 1e-6.
    Eigen::Matrix2cd _unitary(const Eigen::MatrixXcd& x, int b);
    // W <- (unitary of the circuit over `qubits`) W, row bit j belonging to
    // qubits[j] as in W itself; only the listed qubits enter the product.
    // std::invalid_argument when W does not have 2^|qubits| rows or the
    // circuit acts on a qubit outside the list.
    void _update_isometry(const QCircuit& circuit, const std::vector<size_t>& qubits, Eigen::MatrixXcd& W);
    // V (d x e, orthonormal columns) completed to a d x d unitary whose first
    // e columns are V's, the others an orthonormal basis of their complement.
    Eigen::MatrixXcd _extend_to_unitary(const Eigen::MatrixXcd& V, unsigned long rows, unsigned long cols);
};

// IsometryDecomposition().decompose(V, qubits, scheme).
QCircuit isometry_decomposition(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, IsoScheme scheme);

}  // namespace Veltra3
