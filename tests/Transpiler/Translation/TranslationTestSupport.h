#pragma once
// Inputs of every source kind of the rewrite rules, each with an independent
// reference for its unitary, and the dense unitary of a gate list.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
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

}  // namespace translation_test
