#pragma once
// The unitary matrix of every gate kind: the fixed matrices, built once per
// process, the parametric ones, and the two lookups by kind (canonical order)
// and by gate (ascending qubit order).
//
// Canonical index bits (rows are outputs, columns inputs): for CNOT, CU, CP
// and TOFFOLI the first target (a control) is the most significant bit and
// the last target bit 0; for RZX and ORACLE target k is bit k; the other
// two-qubit kinds are symmetric. In ascending order bit k belongs to the k-th
// smallest target qubit.
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Veltra3 {

class QGate;

// The fixed matrices of the parameterless kinds.
struct ConstUnitaryMatrixData {
    ConstUnitaryMatrixData();

    Eigen::Matrix2cd P0, P1;
    Eigen::Matrix4cd P00, P11;
    Eigen::Matrix2cd I, X, Y, Z, X1, Y1, Z1, H, T, T_DAGGER, S, S_DAGGER;
    Eigen::Matrix4cd CZ, CNOT, MS, SWAP, ISWAP, SQISWAP;
    Eigen::MatrixXcd TOFFOLI;
};

const ConstUnitaryMatrixData& get_const_unitary_data();

// Index permutations of 4 and 8 entries (exchanges and rotations of index bits).
struct SingletonPermutation {
    static const SingletonPermutation& get_instance();

    std::vector<std::int32_t> swap_4;           // [0, 2, 1, 3]
    std::vector<std::int32_t> swap_bits_0_1;    // [0, 2, 1, 3, 4, 6, 5, 7]
    std::vector<std::int32_t> swap_bits_1_2;    // [0, 1, 4, 5, 2, 3, 6, 7]
    std::vector<std::int32_t> rotate_bits_a;    // [0, 2, 4, 6, 1, 3, 5, 7]
    std::vector<std::int32_t> rotate_bits_b;    // [0, 4, 1, 5, 2, 6, 3, 7]
    std::vector<std::int32_t> swap_bits_0_2;    // [0, 4, 2, 6, 1, 5, 3, 7]
};

class GateUnitaryMatrix {
public:
    static const Eigen::Matrix2cd& P0();
    static const Eigen::Matrix2cd& P1();
    static const Eigen::Matrix4cd& P00();
    static const Eigen::Matrix4cd& P11();
    static const Eigen::Matrix2cd& I();
    static const Eigen::Matrix2cd& X();
    static const Eigen::Matrix2cd& Y();
    static const Eigen::Matrix2cd& Z();
    static const Eigen::Matrix2cd& X1();
    static const Eigen::Matrix2cd& Y1();
    static const Eigen::Matrix2cd& Z1();
    static const Eigen::Matrix2cd& H();
    static const Eigen::Matrix2cd& T();
    static const Eigen::Matrix2cd& T_DAGGER();
    static const Eigen::Matrix2cd& S();
    static const Eigen::Matrix2cd& S_DAGGER();
    static const Eigen::Matrix4cd& CZ();
    static const Eigen::Matrix4cd& CNOT();
    static const Eigen::Matrix4cd& MS();
    static const Eigen::Matrix4cd& SWAP();
    static const Eigen::Matrix4cd& ISWAP();
    static const Eigen::Matrix4cd& SQISWAP();
    static const Eigen::MatrixXcd& TOFFOLI();

    // Angles in radians.
    static Eigen::Matrix2cd P(double x);
    static Eigen::Matrix2cd U1(double x);
    static Eigen::Matrix2cd RX(double x);
    static Eigen::Matrix2cd RY(double x);
    static Eigen::Matrix2cd RZ(double x);
    static Eigen::Matrix2cd RPHI(double theta, double phi);
    static Eigen::Matrix2cd U2(double phi, double lambda);
    static Eigen::Matrix2cd U3(double theta, double phi, double lambda);
    static Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta);
    static Eigen::Matrix4cd RXX(double x);
    static Eigen::Matrix4cd RYY(double x);
    static Eigen::Matrix4cd RZZ(double x);
    // Z on bit 0, X on bit 1.
    static Eigen::Matrix4cd RZX(double x);
    // Control on the high bit.
    static Eigen::Matrix4cd CP(double x);
    static Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta);
};

// The canonical matrix of a kind. Kinds without one (0, 1, 14, ORACLE, 40 and
// above) give "invalid gate type : <number>"; fewer parameters than the kind
// takes are refused too.
Eigen::MatrixXcd get_unitary_matrix(GateType kind, std::vector<double> parameters);

// The matrix of the gate's kind (the stored matrix for ORACLE) over its
// targets in ascending qubit order. Kind from the gate, parameters from the
// argument.
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> parameters);

// `m` with its index bits renumbered: bit b of `m` belongs to `bit_qubits[b]`;
// in the result bit k belongs to the k-th smallest of them. Equal qubits keep
// the later bit lower. `m` must be 2^n x 2^n, n = bit_qubits.size().
Eigen::MatrixXcd reorder_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& bit_qubits);

}  // namespace Veltra3
