#pragma once
// Synthesis of any two-qubit unitary into single-qubit U4 gates and at most
// three CZ gates, global phase included.
//
// Matrix convention: on the qubit pair (q0, q1), q0 is the low-order bit of
// the 4x4 index and q1 the high-order bit, so L (x) R acts with R on q0.
//
// A factor list of k CZ gates holds 2(k + 1) 2x2 matrices in application
// order: element 2i acts on q0, element 2i + 1 on q1, and one CZ(q0, q1)
// stands between pair i and pair i + 1. The target is
// e^(i phase) (F_(2k+1) (x) F_(2k)) CZ ... CZ (F_1 (x) F_0).
//
// The shared instance is immutable after construction: every operation is
// const, so threads use it without locks and equal input gives equal output.
#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"

namespace Veltra3 {

class TwoQubitBasisDecomposer {
public:
    using FactorList = std::vector<Eigen::Matrix2cd>;

    // The process-wide decomposer, built on first use.
    static const TwoQubitBasisDecomposer& getInstance();

    TwoQubitBasisDecomposer();

    // U4 and CZ gates on qubits[0] (low-order bit) and qubits[1] (high-order
    // bit) whose product equals the target, global phase included; entries
    // after the second qubit are ignored. The matrix and the qubits are taken
    // as given, never reordered. Throws std::invalid_argument "Expected a 4x4
    // matrix for target." for another shape, std::invalid_argument for fewer
    // than two qubits or two equal ones; the Weyl decomposition's errors pass
    // through. A left-out identity-like factor e^(i t) I leaves its phase t
    // in a kept gate (or in one U4 when none is kept and the total phase is
    // not 0 mod 2pi), so the identity gives an empty circuit.
    QCircuit decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const;

    // The Weyl coordinates (a, b, c) of U from its eigenvalues alone, without
    // factors and without snapping onto special families. Both refuse a
    // matrix that is not 4x4 as `decompose` does (a dynamic matrix is taken so
    // that a wrong size is caught instead of read out of bounds).
    std::array<double, 3> weyl_coordinates(const Eigen::MatrixXcd& U) const;
    // The CZ count `decompose` would choose at these coordinates.
    int num_basis_gates(const Eigen::MatrixXcd& U) const;

    // tr_k for k = 0..3 CZ gates; the expected fidelity is (4 + |tr_k|^2) / 20.
    std::array<std::complex<double>, 4> traces(const TwoQubitWeylDecomposition& target) const;
    // The factor lists for 0 to 3 CZ gates. decomp0's tolerance is not read;
    // decomp1 reproduces targets at (pi/4, b of the basis, 0), decomp2 targets
    // with c = 0, decomp3 every target.
    FactorList decomp0(const TwoQubitWeylDecomposition& target, double tolerance) const;
    FactorList decomp1(const TwoQubitWeylDecomposition& target) const;
    FactorList decomp2_supercontrolled(const TwoQubitWeylDecomposition& target) const;
    FactorList decomp3_supercontrolled(const TwoQubitWeylDecomposition& target) const;

    // The eleven fixed matrices C1 .. C11 (index 0 .. 10) of the tables for a
    // basis with coordinates (pi/4, beta, 0).
    static std::array<Eigen::Matrix2cd, 11> fixed_matrices(double beta);

    // Decomposition of CZ on qubits (0, 1).
    TwoQubitWeylDecomposition basis;
    // Three-CZ table: the digit counts layers from the output side, l and r
    // name the qubit, a and b the pieces left and right of a Z rotation.
    Eigen::Matrix2cd t3_0l, t3_0r, t3_1l, t3_1ra, t3_1rb, t3_2la, t3_2lb, t3_2ra, t3_2rb, t3_3l, t3_3r;
    // Two-CZ table, named likewise.
    Eigen::Matrix2cd t2_0l, t2_0r, t2_1la, t2_1lb, t2_1ra, t2_1rb, t2_2l, t2_2r;
    // |a - pi/4| < 1e-9 and |c| < 1e-9 for the basis (true for CZ).
    bool supercontrolled = false;

private:
    void computeMatrices();
};

}  // namespace Veltra3
