#pragma once
// Textbook two-qubit matrices for the synthesis tests. Index convention:
// bit 0 of a 4x4 index is the pair's first qubit, bit 1 its second, so
// kron(L, R) acts with R on the first qubit.
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "TestSupport.h"

namespace two_qubit_test {

using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;
inline const cd I1(0.0, 1.0);

inline Eigen::Matrix2cd pauli(char letter) {
    Eigen::Matrix2cd m;
    switch (letter) {
        case 'X': m << 0, 1, 1, 0; break;
        case 'Y': m << 0, -I1, I1, 0; break;
        case 'Z': m << 1, 0, 0, -1; break;
        default: m.setIdentity();
    }
    return m;
}

// (L (x) R)(2i + k, 2j + l) = L(i, j) R(k, l).
inline Eigen::Matrix4cd kron(const Eigen::Matrix2cd& L, const Eigen::Matrix2cd& R) {
    Eigen::Matrix4cd m;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m.block<2, 2>(2 * i, 2 * j) = L(i, j) * R;
    return m;
}

// exp(i H) of a Hermitian H through its eigen-decomposition.
inline Eigen::Matrix4cd exp_i_hermitian(const Eigen::Matrix4cd& H) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> solver(H);
    Eigen::Vector4cd phases;
    for (int k = 0; k < 4; ++k) phases[k] = std::exp(I1 * solver.eigenvalues()[k]);
    return solver.eigenvectors() * phases.asDiagonal() * solver.eigenvectors().adjoint();
}

// Ud(a, b, c) = exp(i (a XX + b YY + c ZZ)).
inline Eigen::Matrix4cd canonical(double a, double b, double c) {
    return exp_i_hermitian(a * kron(pauli('X'), pauli('X')) + b * kron(pauli('Y'), pauli('Y')) +
                           c * kron(pauli('Z'), pauli('Z')));
}

inline Eigen::Matrix4cd from_rows(std::initializer_list<cd> entries) {
    Eigen::Matrix4cd m;
    auto it = entries.begin();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = *it++;
    return m;
}

inline Eigen::Matrix4cd cz() { return Eigen::Vector4cd(1, 1, 1, -1).asDiagonal(); }
// Control on the second qubit (high bit), target on the first.
inline Eigen::Matrix4cd cnot_control_high() {
    return from_rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
}
// Control on the first qubit (low bit), target on the second.
inline Eigen::Matrix4cd cnot_control_low() {
    return from_rows({1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
}
inline Eigen::Matrix4cd swap() { return from_rows({1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}); }
inline Eigen::Matrix4cd iswap() { return from_rows({1, 0, 0, 0, 0, 0, I1, 0, 0, I1, 0, 0, 0, 0, 0, 1}); }
inline Eigen::Matrix4cd sqiswap() {
    const double s = std::sqrt(0.5);
    return from_rows({1, 0, 0, 0, 0, s, I1 * s, 0, 0, I1 * s, s, 0, 0, 0, 0, 1});
}
// exp(-i pi/4 XX).
inline Eigen::Matrix4cd ms() {
    return (Eigen::Matrix4cd::Identity() - I1 * kron(pauli('X'), pauli('X'))) * std::sqrt(0.5);
}
// exp(-i theta/2 ZZ).
inline Eigen::Matrix4cd rzz(double theta) {
    const cd m = std::exp(-I1 * theta / 2.0), p = std::exp(I1 * theta / 2.0);
    return Eigen::Vector4cd(m, p, p, m).asDiagonal();
}
// RZ(theta) on the first qubit controlled by the second.
inline Eigen::Matrix4cd crz(double theta) {
    return Eigen::Vector4cd(1, 1, std::exp(-I1 * theta / 2.0), std::exp(I1 * theta / 2.0)).asDiagonal();
}

inline Eigen::Matrix2cd random_local(unsigned seed) { return veltra_test::random_unitary(2, seed); }

// (A (x) B) G (C (x) D) with four random single-qubit unitaries.
inline Eigen::Matrix4cd dressed(const Eigen::Matrix4cd& G, unsigned seed) {
    return kron(random_local(seed), random_local(seed + 1)) * G * kron(random_local(seed + 2), random_local(seed + 3));
}

// Product of the circuit's gates on an n-qubit register, each gate's own
// matrix embedded by Kronecker products.
inline Eigen::MatrixXcd circuit_unitary(const Veltra3::QCircuit& circuit, size_t n) {
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(size_t{1} << n, size_t{1} << n);
    for (const auto& gate : circuit.gate_operations()) u = veltra_test::embed(gate.matrix(false), gate.qubits(), n) * u;
    return u;
}

inline double max_entry_error(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    return (a - b).cwiseAbs().maxCoeff();
}

}  // namespace two_qubit_test
