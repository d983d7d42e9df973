#pragma once
// Inputs of every source kind of the rewrite rules, each with an independent
// reference for its unitary, the dense unitary of a gate list, random gate
// lists and gate-list comparison.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <random>
#include <variant>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "TestSupport.h"

namespace translation_test {

using namespace Veltra3;

// The 2^n x 2^n unitary of `gates` in time order, qubit q as bit q, each
// gate's full matrix (controls and dagger applied) embedded by the dense
// reference helper.
inline Eigen::MatrixXcd gates_unitary(const std::vector<QGate>& gates, size_t n) {
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(Eigen::Index{1} << n, Eigen::Index{1} << n);
    for (const QGate& gate : gates) {
        std::vector<size_t> qubits = gate.qubits();
        std::sort(qubits.begin(), qubits.end());
        u = veltra_test::embed(gate.matrix(true), qubits, n) * u;
    }
    return u;
}

// The kind with a matrix that a one-control kind (40..54) controls.
inline GateType controlled_base(GateType kind) {
    switch (kind) {
        case GateType::CY:
            return GateType::Y;
        case GateType::CX1:
            return GateType::X1;
        case GateType::CY1:
            return GateType::Y1;
        case GateType::CZ1:
            return GateType::Z1;
        case GateType::CH:
            return GateType::H;
        case GateType::CT:
            return GateType::T;
        case GateType::CS:
            return GateType::S;
        case GateType::CRX:
            return GateType::RX;
        case GateType::CRY:
            return GateType::RY;
        case GateType::CRZ:
            return GateType::RZ;
        case GateType::CRPHI:
            return GateType::RPHI;
        case GateType::CU1:
            return GateType::U1;
        case GateType::CU2:
            return GateType::U2;
        case GateType::CU3:
            return GateType::U3;
        default:
            return GateType::GATE_UNDEFINED;
    }
}

// A rule input: the gate handed to the rule, and a gate whose matrix is the
// truth (the same gate, or for a one-control kind its base kind with the
// control, since kinds 40..54 have no matrix).
struct RuleCase {
    QGate input;
    QGate reference;
};

// A gate of `kind` on qubits a (first / control) and b (second / target,
// unused for single-qubit kinds) with `params` (as many as the kind takes).
inline RuleCase make_case(GateType kind, size_t a, size_t b, const std::vector<double>& params, unsigned seed) {
    auto& factory = QGateImplementation::getInstance();
    if (kind == GateType::ORACLE) {
        QGate oracle = QOracle({a, b}, veltra_test::random_unitary(4, seed));
        return {oracle, oracle};
    }
    const GateType base = controlled_base(kind);
    if (base != GateType::GATE_UNDEFINED) {
        QGate reference = factory.implement(base, {b}, {a}, params);
        QGate input = reference;
        input.set_gate_type(kind);
        return {input, reference};
    }
    const int qubits = gate_kind_info(kind).qubits;
    QGate gate = qubits == 1 ? factory.implement(kind, {a}, {}, params) : factory.implement(kind, {a, b}, {}, params);
    return {gate, gate};
}

// The plain function a rule holds, or nullptr.
using PlainRule = std::vector<QGate> (*)(const QGate&);
inline PlainRule plain(const std::function<std::vector<QGate>(const QGate&)>& rule) {
    const PlainRule* f = rule.target<PlainRule>();
    return f ? *f : nullptr;
}

// A graph holding `gates` in order, without edges.
inline DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const QGate& gate : gates) dag.append(gate);
    return dag;
}

// The number of parameters a kind takes (0 for none).
inline size_t parameter_count(GateType kind) { return static_cast<size_t>(std::max(0, gate_kind_info(kind).params)); }

// Kind, qubits, controls, parameters and dagger flag of every gate.
inline void expect_same_gates(const std::vector<QGate>& a, const std::vector<QGate>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].gate_type(), b[k].gate_type()) << k;
        EXPECT_EQ(a[k].target_qubits(), b[k].target_qubits()) << k;
        EXPECT_EQ(a[k].control_qubits(), b[k].control_qubits()) << k;
        EXPECT_EQ(a[k].parameters(), b[k].parameters()) << k;
        EXPECT_EQ(a[k].is_dagger(), b[k].is_dagger()) << k;
    }
}

// A random program on `n` qubits drawing from every kind the pass can meet:
// plain and daggered one- and two-qubit gates, one-control gates, oracles,
// barriers, and a measurement at the end.
inline std::vector<QGate> random_gates(size_t count, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    auto& factory = QGateImplementation::getInstance();
    const std::vector<GateType> single{GateType::I,  GateType::X,  GateType::Y,  GateType::Z,  GateType::X1,
                                       GateType::Y1, GateType::Z1, GateType::H,  GateType::T,  GateType::S,
                                       GateType::P,  GateType::RX, GateType::RY, GateType::RZ, GateType::RPHI,
                                       GateType::U1, GateType::U2, GateType::U3, GateType::U4};
    const std::vector<GateType> pair{GateType::CNOT, GateType::CZ,  GateType::CU,    GateType::CP,
                                     GateType::MS,   GateType::RYY, GateType::RXX,   GateType::RZZ,
                                     GateType::RZX,  GateType::ISWAP, GateType::SQISWAP, GateType::SWAP};
    std::uniform_int_distribution<size_t> pick(0, 99);
    std::vector<QGate> gates;
    while (gates.size() < count) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        const size_t roll = pick(rng);
        std::vector<double> params;
        if (roll < 45) {
            const GateType kind = single[pick(rng) % single.size()];
            for (size_t k = 0; k < parameter_count(kind); ++k) params.push_back(angle(rng));
            // One in four takes a control (X, Z, P and U4 become new two-qubit gates).
            gates.push_back(factory.implement(kind, {a}, pick(rng) < 25 ? std::vector<size_t>{b} : std::vector<size_t>{},
                                              params));
        } else if (roll < 90) {
            const GateType kind = pair[pick(rng) % pair.size()];
            for (size_t k = 0; k < parameter_count(kind); ++k) params.push_back(angle(rng));
            gates.push_back(factory.implement(kind, {a, b}, {}, params));
        } else if (roll < 95) {
            gates.push_back(QOracle({a, b}, veltra_test::random_unitary(4, seed + static_cast<unsigned>(gates.size()))));
        } else {
            gates.push_back(BARRIER({a, b}));
        }
        if (pick(rng) < 20 && gates.back().gate_type() != GateType::BARRIER) gates.back().dagger_in_place();
    }
    gates.push_back(factory.implement(GateType::Measure, {0}, {}, {0}));
    return gates;
}

// Gates with a matrix only: BARRIER and Measure act on no amplitude.
inline std::vector<QGate> unitary_part(const std::vector<QGate>& gates) {
    std::vector<QGate> out;
    for (const QGate& gate : gates)
        if (gate.gate_type() != GateType::BARRIER && gate.gate_type() != GateType::Measure) out.push_back(gate);
    return out;
}

// Bases of the translation tests: two-qubit CZ or CNOT with one-qubit kinds.
inline const std::vector<std::vector<GateType>> BASES{{GateType::CZ, GateType::U3},
                                                      {GateType::CNOT, GateType::RZ, GateType::RX},
                                                      {GateType::CZ, GateType::RPHI, GateType::RZ}};

// A gate list as the transpiler front end hands it to the flat entries:
// every gate normalised by handle_control, with its kinds, largest qubit and
// number of gates of kind number above 27.
struct FlatInput {
    // As given, for the reference unitary (kinds 40..54 have no matrix).
    std::vector<QGate> original;
    std::vector<QGate> gates;
    GateKindSet kinds;
    size_t max_qubit = 0;
    size_t wide_count = 0;
};

inline FlatInput flat_input(std::vector<QGate> gates) {
    static const BasicTranslationPass pass("default", 1);
    FlatInput input;
    input.original = gates;
    for (QGate& gate : gates) {
        pass.handle_control(gate);
        input.kinds.insert(gate.gate_type());
        for (size_t q : gate.qubits()) input.max_qubit = std::max(input.max_qubit, q);
        if (static_cast<int>(gate.gate_type()) > 27) ++input.wide_count;
    }
    input.gates = std::move(gates);
    return input;
}

// The gates of a program's operation list, in order (measurements skipped).
inline std::vector<QGate> program_gates(const QProg& prog) {
    std::vector<QGate> out;
    for (const QProgOperation& op : prog.operation_list)
        if (const auto* gate = std::get_if<QGate>(&op)) out.push_back(*gate);
    return out;
}

// The unitary of the RPHI and CZ gates of a list (others act on no
// amplitude here) from the textbook matrices
// RPHI(t, p) = cos(t/2) I - i sin(t/2) (cos(p) X + sin(p) Y), CZ = diag(1, 1, 1, -1),
// daggers applied.
inline Eigen::MatrixXcd rphi_cz_unitary(const std::vector<QGate>& gates, size_t n) {
    using C = std::complex<double>;
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(Eigen::Index{1} << n, Eigen::Index{1} << n);
    for (const QGate& gate : gates) {
        Eigen::MatrixXcd m;
        std::vector<size_t> qubits = gate.qubits();
        if (gate.gate_type() == GateType::RPHI) {
            const double t = gate.parameters()[0], p = gate.parameters()[1];
            m.resize(2, 2);
            m << std::cos(t / 2), C(0, -std::sin(t / 2)) * std::polar(1.0, -p), C(0, -std::sin(t / 2)) * std::polar(1.0, p),
                std::cos(t / 2);
        } else if (gate.gate_type() == GateType::CZ) {
            m = Eigen::MatrixXcd::Identity(4, 4);
            m(3, 3) = -1;
        } else {
            continue;
        }
        if (gate.is_dagger()) m.adjointInPlace();
        u = veltra_test::embed(m, qubits, n) * u;
    }
    return u;
}

// Largest off-diagonal modulus of a * b^dagger for unitaries a and b: 0
// exactly when a = D b with D diagonal, that is when b gives every input
// state a's computational-basis probabilities.
inline double off_diagonal(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    Eigen::MatrixXcd m = a * b.adjoint();
    m.diagonal().setZero();
    return m.cwiseAbs().maxCoeff();
}

// Restores the automatic chunk choice after a test that forced inline runs.
struct ForceInline {
    explicit ForceInline(bool force) { Veltra3::detail::set_force_inline_translation(force); }
    ~ForceInline() { Veltra3::detail::set_force_inline_translation(false); }
};

}  // namespace translation_test
