#pragma once
// A gate of a variational ansatz whose angles are constants or expressions
// over one shared Parameter, and the factories that build such gates.
//
// The stored QGate carries name, qubits, controls and dagger flag; its own
// angles are placeholders (0) and are filled in only in the copies that
// `to_qgate` returns. Inverses toggle the dagger flag; angles are never negated.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"

namespace Veltra3 {

using VQCParamSystem::ParamExpression;
// One gate angle: a number or an expression.
using VariationalAngle = std::variant<double, ParamExpression>;

class VariationalQuantumGate {
public:
    // No angles, no Parameter, kind GATE_UNDEFINED, the default QGate.
    VariationalQuantumGate();
    // A fixed gate: no angle list, kind of `gate`.
    explicit VariationalQuantumGate(const QGate& gate);
    explicit VariationalQuantumGate(QGate&& gate);
    // `params` in the order of the gate's angles. Every expression must be
    // over the same Parameter object as the first expression that has one.
    // With an empty list the gate is fixed and `type` is ignored.
    VariationalQuantumGate(const QGate& gate, std::vector<VariationalAngle> params, GateType type);

    // Becomes the fixed gate `gate`; the collected positions stay.
    VariationalQuantumGate& operator=(const QGate& gate);
    // Back to the default gate; the collected positions stay.
    void reset();

    std::shared_ptr<Parameter> parameter() const { return m_parameter; }
    // True when the angle list is non-empty, even if it holds only numbers.
    bool has_mutable_param() const { return m_mutable; }
    // The kind the gate stands for: CRX/CRY/CRZ for the controlled rotations
    // (whose QGate is RX/RY/RZ with one control), CP for CR.
    GateType gate_type() const { return m_gate_type; }
    // Controls, then targets.
    std::vector<size_t> qubits() const { return m_gate.qubits(); }
    const QGate& qgate() const { return m_gate; }

    // The gate's text line (with CONTROL and DAGGER blocks around it); numbers
    // in fixed-point notation with `precision` decimals, expressions as text.
    std::string to_string(unsigned int precision) const;
    void dagger_in_place() { m_gate.dagger_in_place(); }

    void collect_variables(const ParamExpression& expression);
    std::set<size_t>& variables() { return m_variables; }
    const std::set<size_t>& variables() const { return m_variables; }
    // A copy of the angle list.
    void get_params(std::vector<VariationalAngle>& out) const { out = m_params; }
    // The fixed gate's parameters; empty for a gate with an angle list.
    void get_params(std::vector<double>& out) const;
    const std::vector<VariationalAngle>& params() const { return m_params; }

    // What a copy holds on the heap: its angle list with the expressions'
    // nodes, its set of positions and its gate's lists.
    size_t heap_bytes() const;

    // The concrete gate at the values bound to the Parameter now; refreshes the
    // cached node values of the expressions.
    QGate to_qgate();
    // The same gate over `parameter`, each placeholder position p moved to position_map.at(p).
    VariationalQuantumGate another_object(std::shared_ptr<Parameter> parameter,
                                          const std::unordered_map<size_t, size_t>& position_map) const;

private:
    std::vector<VariationalAngle> m_params;
    std::shared_ptr<Parameter> m_parameter;
    std::set<size_t> m_variables;
    bool m_mutable = false;
    GateType m_gate_type = GateType::GATE_UNDEFINED;
    QGate m_gate;
};

// Factories: overloads of the gate makers taking expressions for angles. The
// kinds with k > 1 angles have one overload per position of the first
// expression (numbers before it, numbers or expressions after it). Qubits
// are not checked beyond what the gate factory checks.
VariationalQuantumGate P(size_t qubit, ParamExpression angle);
VariationalQuantumGate IDLE(size_t qubit, ParamExpression angle);
VariationalQuantumGate RX(size_t qubit, ParamExpression angle);
VariationalQuantumGate RY(size_t qubit, ParamExpression angle);
VariationalQuantumGate RZ(size_t qubit, ParamExpression angle);
VariationalQuantumGate U1(size_t qubit, ParamExpression angle);
VariationalQuantumGate CP(size_t q0, size_t q1, ParamExpression angle);
// The same gate as CP.
VariationalQuantumGate CR(size_t q0, size_t q1, ParamExpression angle);
VariationalQuantumGate RXX(size_t q0, size_t q1, ParamExpression angle);
VariationalQuantumGate RYY(size_t q0, size_t q1, ParamExpression angle);
VariationalQuantumGate RZZ(size_t q0, size_t q1, ParamExpression angle);
VariationalQuantumGate RZX(size_t q0, size_t q1, ParamExpression angle);
// RX/RY/RZ on `target` controlled by `control`.
VariationalQuantumGate CRX(size_t control, size_t target, ParamExpression angle);
VariationalQuantumGate CRY(size_t control, size_t target, ParamExpression angle);
VariationalQuantumGate CRZ(size_t control, size_t target, ParamExpression angle);

VariationalQuantumGate U2(size_t qubit, double phi, ParamExpression lambda);
VariationalQuantumGate U2(size_t qubit, ParamExpression phi, VariationalAngle lambda);
VariationalQuantumGate RPHI(size_t qubit, double theta, ParamExpression phi);
VariationalQuantumGate RPHI(size_t qubit, ParamExpression theta, VariationalAngle phi);

VariationalQuantumGate U3(size_t qubit, double theta, double phi, ParamExpression lambda);
VariationalQuantumGate U3(size_t qubit, ParamExpression theta, VariationalAngle phi, VariationalAngle lambda);
VariationalQuantumGate U3(size_t qubit, double theta, ParamExpression phi, VariationalAngle lambda);

VariationalQuantumGate U4(size_t qubit, double alpha, double beta, double gamma, ParamExpression delta);
VariationalQuantumGate U4(size_t qubit, ParamExpression alpha, VariationalAngle beta, VariationalAngle gamma,
                          VariationalAngle delta);
VariationalQuantumGate U4(size_t qubit, double alpha, ParamExpression beta, VariationalAngle gamma,
                          VariationalAngle delta);
VariationalQuantumGate U4(size_t qubit, double alpha, double beta, ParamExpression gamma, VariationalAngle delta);

VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, double beta, double gamma, ParamExpression delta);
VariationalQuantumGate CU(size_t q0, size_t q1, ParamExpression alpha, VariationalAngle beta, VariationalAngle gamma,
                          VariationalAngle delta);
VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, ParamExpression beta, VariationalAngle gamma,
                          VariationalAngle delta);
VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, double beta, ParamExpression gamma,
                          VariationalAngle delta);

}  // namespace Veltra3
