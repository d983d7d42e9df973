#pragma once
// Text descriptions of gates and the dense unitary of a gate sequence, for
// comparing circuits and programs against expectations written by hand.
#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"

namespace veltra_test {

// Appends the qubits separated by commas. One append per piece: GCC 12
// warns (-Wstringop-overflow, a false positive) on `"," + std::to_string(q)`.
inline void append_qubits(std::string& text, const std::vector<size_t>& qubits) {
    for (size_t i = 0; i < qubits.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(qubits[i]);
    }
}

// "H(0)", "X(1)+" for a daggered gate, "CNOT(0,1)c[5,6]" with controls.
inline std::string describe(const Veltra3::QGate& g) {
    std::string text = g.name() + "(";
    append_qubits(text, g.target_qubits());
    text += ")";
    const auto controls = g.control_qubits();
    if (!controls.empty()) {
        text += "c[";
        append_qubits(text, controls);
        text += "]";
    }
    if (g.is_dagger()) text += "+";
    return text;
}

inline std::vector<std::string> describe(const std::vector<Veltra3::QGate>& gates) {
    std::vector<std::string> out;
    for (const auto& g : gates) out.push_back(describe(g));
    return out;
}

// The operator of a gate on n qubits, from the gate's full matrix
// (controls and dagger folded in, bit k = k-th smallest qubit).
inline Eigen::MatrixXcd full_matrix(const Veltra3::QGate& g, size_t n) {
    std::vector<size_t> qs = g.qubits();
    std::sort(qs.begin(), qs.end());
    return embed(g.matrix(true), qs, n);
}

// The operator of a gate sequence applied first to last.
inline Eigen::MatrixXcd sequence_unitary(const std::vector<Veltra3::QGate>& gates, size_t n) {
    const auto dim = static_cast<Eigen::Index>(size_t{1} << n);
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
    for (const auto& g : gates) u = full_matrix(g, n) * u;
    return u;
}

// P0 + P1 * m with the projectors on `control`, for an m that leaves the
// control qubit alone.
inline Eigen::MatrixXcd controlled(const Eigen::MatrixXcd& m, size_t control) {
    Eigen::MatrixXcd out = m;
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
        if ((static_cast<size_t>(c) >> control) & 1) continue;
        out.col(c).setZero();
        out(c, c) = 1.0;
    }
    return out;
}

}  // namespace veltra_test
