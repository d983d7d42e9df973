#pragma once
// Gates that carry controls as one- and two-qubit gates.
//
// A single-qubit U on q[n-1] controlled by q[0] .. q[n-2] becomes CnU: a
// recursion over singly controlled RX rotations and singly controlled
// 2^k-th roots of U, 2 * 3^(n-2) - 1 gates (1, 5, 17, 53 for n = 2..5),
// exact with the global phase. CNOT, CZ, CU and CP with further controls are
// CnU of their controlled part; SWAP, ISWAP and SQISWAP are three or four
// CnU in a row; every other kind goes through the quantum Shannon
// decomposition of its full matrix on its qubits sorted ascending.
//
// Qubit lists: q[n-1] is the target, the other entries are controls; the
// qubits must be distinct (a repeat fails in QGate::control with
// "Control error!!!!").
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

class LinearDepthDecomposition {
public:
    // The gate's replacement, controls and targets included, flattened in
    // execution order; its unitary equals gate.matrix(true). I and BARRIER
    // give [], a single-qubit kind without controls gives the gate itself.
    std::vector<QGate> decompose(const QGate& gate) const;

    // U on q[n-1] controlled by the rest, inverted when `dagger`. Needs
    // 2 <= n <= 32 (the deepest root is U^(1/2^(n-2)) with an int exponent),
    // else std::runtime_error naming n.
    QCircuit CnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const;
    // Root_(q_i)(U^(1/2^(n-1-i))) on q[n-1] for i = 1 .. n-2, inverted when `dagger`.
    QCircuit PnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const;
    // CnRx on the prefixes of q of length 2 .. n-1, inverted when `dagger`.
    // U is passed along and not read, here and in CnRx and PnRx.
    QCircuit Qn(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const;
    // RX(pi) on q[n-1] controlled by the rest, up to a relative phase that
    // the mirrored use inside CnU cancels. Needs 2 <= n <= 32 as CnU does.
    QCircuit CnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U) const;
    // C_(q_i) RX(q[n-1], pi / 2^(n-1-i)) for i = 1 .. n-2, inverted when `dagger`.
    QCircuit PnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const;
};

// A U4 gate on `target` whose matrix is U^(1/k) (principal branch of each
// eigenvalue, from the Schur form of U: exact also for repeated or nearly
// repeated eigenvalues), controlled by `control`. k < 1 is refused with
// std::runtime_error naming k.
QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int k);

}  // namespace Veltra3
