#pragma once
// Shared by the unrolling tests: one gate of every kind the unrolling
// handles, a qubit layout that is never sorted, and the dense truth a gate
// list must reproduce.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"

namespace unroll_test {

using Veltra3::QGate;

inline QGate toffoli(size_t c0, size_t c1, size_t target) {
    return Veltra3::QGateImplementation::getInstance().implement(Veltra3::GateType::TOFFOLI, {c0, c1, target}, {},
                                                                  {});
}

struct KindCase {
    std::string name;
    size_t targets;
    // The gate on the given targets, without controls.
    std::function<QGate(const std::vector<size_t>&)> make;
};

inline std::vector<KindCase> kind_cases() {
    using namespace Veltra3;
    const Eigen::MatrixXcd u2 = veltra_test::random_unitary(2, 11);
    const Eigen::MatrixXcd u4 = veltra_test::random_unitary(4, 12);
    const Eigen::MatrixXcd u8 = veltra_test::random_unitary(8, 13);
    using T = const std::vector<size_t>&;
    return {
        {"X", 1, [](T t) { return X(t[0]); }},
        {"Y", 1, [](T t) { return Y(t[0]); }},
        {"Z", 1, [](T t) { return Z(t[0]); }},
        {"X1", 1, [](T t) { return X1(t[0]); }},
        {"Y1", 1, [](T t) { return Y1(t[0]); }},
        {"Z1", 1, [](T t) { return Z1(t[0]); }},
        {"H", 1, [](T t) { return H(t[0]); }},
        {"T", 1, [](T t) { return Veltra3::T(t[0]); }},
        {"S", 1, [](T t) { return S(t[0]); }},
        {"I", 1, [](T t) { return I(t[0]); }},
        {"P", 1, [](T t) { return P(t[0], 0.7); }},
        {"RX", 1, [](T t) { return RX(t[0], 0.9); }},
        {"RY", 1, [](T t) { return RY(t[0], -2.3); }},
        {"RZ", 1, [](T t) { return RZ(t[0], 1.1); }},
        {"RPHI", 1, [](T t) { return RPHI(t[0], 0.8, 0.3); }},
        {"U1", 1, [](T t) { return U1(t[0], 0.4); }},
        {"U2", 1, [](T t) { return U2(t[0], 0.3, -0.6); }},
        {"U3", 1, [](T t) { return U3(t[0], 1.2, 0.4, -0.9); }},
        {"U4", 1, [](T t) { return U4(t[0], 0.2, 0.5, 1.1, -0.7); }},
        {"ORACLE1", 1, [u2](T t) { return QOracle({t[0]}, u2); }},
        {"CNOT", 2, [](T t) { return CNOT(t[0], t[1]); }},
        {"CZ", 2, [](T t) { return CZ(t[0], t[1]); }},
        {"CU", 2, [](T t) { return CU(t[0], t[1], 0.3, 1.2, -0.4, 0.8); }},
        {"CP", 2, [](T t) { return CP(t[0], t[1], 0.6); }},
        {"RZZ", 2, [](T t) { return RZZ(t[0], t[1], 0.7); }},
        {"RXX", 2, [](T t) { return RXX(t[0], t[1], -0.5); }},
        {"RYY", 2, [](T t) { return RYY(t[0], t[1], 1.3); }},
        {"RZX", 2, [](T t) { return RZX(t[0], t[1], 0.9); }},
        {"SWAP", 2, [](T t) { return SWAP(t[0], t[1]); }},
        {"ISWAP", 2, [](T t) { return ISWAP(t[0], t[1]); }},
        {"SQISWAP", 2, [](T t) { return SQISWAP(t[0], t[1]); }},
        {"MS", 2, [](T t) { return MS(t[0], t[1]); }},
        {"ORACLE2", 2, [u4](T t) { return QOracle({t[0], t[1]}, u4); }},
        {"TOFFOLI", 3, [](T t) { return toffoli(t[0], t[1], t[2]); }},
        {"ORACLE3", 3, [u8](T t) { return QOracle({t[0], t[1], t[2]}, u8); }},
    };
}

// k controls and m targets on qubits 0 .. k+m-1: the targets are not in
// ascending order and sit between controls, the controls are listed in
// descending order.
struct Layout {
    std::vector<size_t> controls;
    std::vector<size_t> targets;
    size_t n;
};

inline Layout layout(size_t k, size_t m) {
    const size_t n = k + m;
    Layout l{{}, {}, n};
    if (m == 1) l.targets = {n / 2};
    if (m == 2) l.targets = {n - 1 - k / 2, k / 2};
    if (m == 3) l.targets = {n / 2, 0, n - 1};
    for (size_t q = n; q-- > 0;)
        if (std::find(l.targets.begin(), l.targets.end(), q) == l.targets.end()) l.controls.push_back(q);
    return l;
}

// Calls check(gate, layout) for every kind with 0 to 6 controls (kinds
// named in `up_to_six_qubits` only up to six qubits in all), plain and
// daggered, under a trace naming the case.
template <typename Check>
void for_each_controlled_kind(const std::set<std::string>& up_to_six_qubits, const Check& check) {
    for (const KindCase& kc : kind_cases()) {
        const size_t max_controls = up_to_six_qubits.count(kc.name) ? 6 - kc.targets : 6;
        for (size_t k = 0; k <= max_controls; ++k) {
            const Layout l = layout(k, kc.targets);
            for (bool dagger : {false, true}) {
                QGate g = kc.make(l.targets).control(l.controls);
                if (dagger) g.dagger_in_place();
                SCOPED_TRACE(kc.name + " with " + std::to_string(k) + " controls" + (dagger ? ", daggered" : ""));
                check(g, l);
            }
        }
    }
}

// The gate's full unitary on qubits 0 .. n-1, from QGate::matrix(true)
// (bit k on the k-th smallest qubit of the gate).
inline Eigen::MatrixXcd gate_unitary(const QGate& g, size_t n) {
    std::vector<size_t> qubits = g.qubits();
    std::sort(qubits.begin(), qubits.end());
    return veltra_test::embed(g.matrix(true), qubits, n);
}

inline Eigen::MatrixXcd gates_unitary(const std::vector<QGate>& gates, size_t n) {
    Veltra3::QCircuit c;
    for (const QGate& g : gates) c << g;
    return veltra_test::circuit_unitary(c, n);
}

// The gates applied in order to `psi`, each through its own full matrix
// (QGate::matrix(true)) by the dense reference.
inline Eigen::VectorXcd apply_gates(Eigen::VectorXcd psi, const std::vector<QGate>& gates) {
    for (const QGate& g : gates) {
        std::vector<size_t> qubits = g.qubits();
        std::sort(qubits.begin(), qubits.end());
        psi = veltra_test::apply_embedded(psi, g.matrix(true), qubits);
    }
    return psi;
}

// Largest amplitude difference between the two gate lists applied to two
// random states of n qubits: 0 exactly when they act alike, global phase
// included (a state-vector check, far cheaper than the full unitaries).
inline double action_distance(const std::vector<QGate>& got, const std::vector<QGate>& expected, size_t n) {
    double d = 0;
    for (unsigned seed : {3u, 4u}) {
        const Eigen::VectorXcd psi = veltra_test::random_state(n, seed);
        d = std::max(d, (apply_gates(psi, got) - apply_gates(psi, expected)).cwiseAbs().maxCoeff());
    }
    return d;
}

inline double max_distance(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e9;
    return (a - b).cwiseAbs().maxCoeff();
}

inline size_t widest(const std::vector<QGate>& gates) {
    size_t w = 0;
    for (const QGate& g : gates) w = std::max(w, g.qubits_num());
    return w;
}

}  // namespace unroll_test
