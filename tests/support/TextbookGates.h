#pragma once
// Textbook forms of the gate kinds, built from Pauli matrices, Kronecker
// products and exponentials of commuting involutions; nothing here calls the
// library's matrix code.
//
// Each kind is described by the operator it applies and how its targets are
// used: `controls` leading targets act as controls of a one-qubit operator
// on the last target (CNOT, CU, CP, TOFFOLI), otherwise the operator acts on
// all targets with bit k of its index on target k.
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <string>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"

namespace textbook {

using cd = std::complex<double>;
using M = Eigen::MatrixXcd;
inline const double pi = std::acos(-1.0);

inline M mat2(cd a, cd b, cd c, cd d) {
    M m(2, 2);
    m << a, b, c, d;
    return m;
}
inline M id(int n) { return M::Identity(n, n); }
inline M pauli_x() { return mat2(0, 1, 1, 0); }
inline M pauli_y() { return mat2(0, cd(0, -1), cd(0, 1), 0); }
inline M pauli_z() { return mat2(1, 0, 0, -1); }
// kron(a, b): a on the high bit, b on the low bit.
inline M kron(const M& a, const M& b) { return Eigen::kroneckerProduct(a, b).eval(); }
// exp(-i x/2 G) for an involution G (G^2 = 1).
inline M rot(const M& g, double x) {
    return std::cos(x / 2) * id(static_cast<int>(g.rows())) - cd(0, 1) * std::sin(x / 2) * g;
}
inline M phase_gate(double x) { return mat2(1, 0, 0, std::polar(1.0, x)); }
inline M rx(double x) { return rot(pauli_x(), x); }
inline M ry(double x) { return rot(pauli_y(), x); }
inline M rz(double x) { return rot(pauli_z(), x); }
inline M u4(double a, double b, double g, double d) { return std::polar(1.0, a) * rz(b) * ry(g) * rz(d); }
inline M u3(double t, double p, double l) { return std::polar(1.0, (p + l) / 2) * rz(p) * ry(t) * rz(l); }

struct Kind {
    int controls;  // leading targets that control a one-qubit operator
    std::function<M(const std::vector<double>&)> op;
};

// By kind name; one entry per kind that has a canonical matrix.
inline const std::map<std::string, Kind>& kinds() {
    using P = const std::vector<double>&;
    static const std::map<std::string, Kind> table = [] {
        const M x = pauli_x(), y = pauli_y(), z = pauli_z(), i2 = id(2);
        const M p0 = (i2 + z) / 2.0, p1 = (i2 - z) / 2.0;
        const M xx = kron(x, x), yy = kron(y, y), zz = kron(z, z);
        // exp(i a (XX + YY)) = exp(i a XX) exp(i a YY): the two commute.
        auto xy_rotation = [=](double a) { return (rot(xx, -2 * a) * rot(yy, -2 * a)).eval(); };
        std::map<std::string, Kind> t;
        t["P0"] = {0, [=](P) { return p0; }};
        t["P1"] = {0, [=](P) { return p1; }};
        t["I"] = {0, [=](P) { return i2; }};
        t["X"] = {0, [=](P) { return x; }};
        t["Y"] = {0, [=](P) { return y; }};
        t["Z"] = {0, [=](P) { return z; }};
        t["X1"] = {0, [](P) { return rx(pi / 2); }};
        t["Y1"] = {0, [](P) { return ry(pi / 2); }};
        t["Z1"] = {0, [](P) { return rz(pi / 2); }};
        t["H"] = {0, [=](P) { return ((x + z) / std::sqrt(2.0)).eval(); }};
        t["T"] = {0, [](P) { return phase_gate(pi / 4); }};
        t["S"] = {0, [](P) { return phase_gate(pi / 2); }};
        t["P"] = {0, [](P p) { return phase_gate(p[0]); }};
        t["U1"] = {0, [](P p) { return phase_gate(p[0]); }};
        t["RX"] = {0, [](P p) { return rx(p[0]); }};
        t["RY"] = {0, [](P p) { return ry(p[0]); }};
        t["RZ"] = {0, [](P p) { return rz(p[0]); }};
        // rotation by theta about cos(phi) X + sin(phi) Y
        t["RPHI"] = {0, [=](P p) { return rot(std::cos(p[1]) * x + std::sin(p[1]) * y, p[0]); }};
        t["U2"] = {0, [](P p) { return u3(pi / 2, p[0], p[1]); }};
        t["U3"] = {0, [](P p) { return u3(p[0], p[1], p[2]); }};
        t["U4"] = {0, [](P p) { return u4(p[0], p[1], p[2], p[3]); }};
        t["P00"] = {0, [=](P) { return (id(4) - kron(p1, p1)).eval(); }};
        t["P11"] = {0, [=](P) { return kron(p1, p1); }};
        t["CNOT"] = {1, [=](P) { return x; }};
        t["CZ"] = {0, [=](P) { return (kron(p0, i2) + kron(p1, z)).eval(); }};
        t["CU"] = {1, [](P p) { return u4(p[0], p[1], p[2], p[3]); }};
        t["CP"] = {1, [](P p) { return phase_gate(p[0]); }};
        t["MS"] = {0, [=](P) { return rot(xx, pi / 2); }};
        t["RXX"] = {0, [=](P p) { return rot(xx, p[0]); }};
        t["RYY"] = {0, [=](P p) { return rot(yy, p[0]); }};
        t["RZZ"] = {0, [=](P p) { return rot(zz, p[0]); }};
        // Z on target 0 (bit 0), X on target 1 (bit 1)
        t["RZX"] = {0, [=](P p) { return rot(kron(x, z), p[0]); }};
        t["SWAP"] = {0, [=](P) { return ((id(4) + xx + yy + zz) / 2.0).eval(); }};
        t["ISWAP"] = {0, [=](P) { return xy_rotation(pi / 4); }};
        t["SQISWAP"] = {0, [=](P) { return xy_rotation(pi / 8); }};
        t["TOFFOLI"] = {2, [=](P) { return x; }};
        return t;
    }();
    return table;
}

// The kind's matrix in its canonical bit order: for controlled kinds the
// first target is the most significant bit and the last target bit 0.
inline M canonical(const Kind& k, const std::vector<double>& p) {
    const M op = k.op(p);
    if (k.controls == 0) return op;
    std::vector<size_t> controls;
    for (int c = 1; c <= k.controls; ++c) controls.push_back(static_cast<size_t>(c));
    return veltra_test::embed_controlled(op, {0}, controls, static_cast<size_t>(k.controls) + 1);
}

// The full operator on n qubits of the kind on `targets`, under `controls`.
inline M full(const Kind& k, const std::vector<double>& p, const std::vector<size_t>& targets,
              const std::vector<size_t>& controls, size_t n) {
    if (k.controls == 0) return veltra_test::embed_controlled(k.op(p), targets, controls, n);
    std::vector<size_t> all_controls(controls);
    all_controls.insert(all_controls.end(), targets.begin(), targets.begin() + k.controls);
    return veltra_test::embed_controlled(k.op(p), {targets[static_cast<size_t>(k.controls)]}, all_controls, n);
}

// A gate as a small operator on its acting targets under its controls: its
// kind's textbook form (an ORACLE's own matrix, target k on bit k), the
// leading targets of a controlled kind counted as controls, daggered when
// flagged.
struct LocalGate {
    M op;
    std::vector<size_t> targets;
    std::vector<size_t> controls;
};

inline LocalGate local_gate(const Veltra3::QGate& g) {
    LocalGate out{M(), g.target_qubits(), g.control_qubits()};
    if (g.gate_type() == Veltra3::GateType::ORACLE) {
        out.op = g.oracle_matrix();
    } else {
        const Kind& k = kinds().at(Veltra3::gate_type_to_name.at(g.gate_type()));
        out.op = k.op(g.parameters());
        out.controls.insert(out.controls.end(), out.targets.begin(), out.targets.begin() + k.controls);
        out.targets.erase(out.targets.begin(), out.targets.begin() + k.controls);
    }
    if (g.is_dagger()) out.op.adjointInPlace();
    return out;
}

// The full operator of a gate on n qubits.
inline M gate_operator(const Veltra3::QGate& g, size_t n) {
    const LocalGate l = local_gate(g);
    return veltra_test::embed_controlled(l.op, l.targets, l.controls, n);
}

// The gate applied to a state of 2^n amplitudes, without the full operator.
inline Eigen::VectorXcd apply_gate(const Veltra3::QGate& g, const Eigen::VectorXcd& psi) {
    const LocalGate l = local_gate(g);
    return veltra_test::apply_embedded(psi, l.op, l.targets, l.controls);
}

// The gates applied in order to a state.
inline Eigen::VectorXcd apply_gates(const std::vector<Veltra3::QGate>& gates, Eigen::VectorXcd psi) {
    for (const Veltra3::QGate& g : gates) psi = apply_gate(g, psi);
    return psi;
}

}  // namespace textbook
