/*
 * Holds a gate whose angles may be numbers or expressions over a shared Parameter, and turns it
 * into a concrete gate on request. An empty m_params marks a constant gate, which is passed on as
 * it is. Otherwise m_gate is a pattern supplying kind, qubits, controls and dagger, and to_qgate
 * replaces its angles by the values computed from m_params. The free functions at the end build
 * such gates from a pattern with zero angles and a list of the real angles in the gate's own
 * order. The expressions of one gate have to share one Parameter, and another_object makes a copy
 * tied to a different one.
 */
#include "Variational/VariationalQuantumGate.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

VariationalQuantumGate::VariationalQuantumGate() = default;

VariationalQuantumGate::VariationalQuantumGate(const QGate& gate) : m_gate_type(gate.gate_type()), m_gate(gate) {}

// The type is read from gate before gate is moved away, which holds as long as m_gate_type is
// declared ahead of m_gate.
VariationalQuantumGate::VariationalQuantumGate(QGate&& gate) : m_gate_type(gate.gate_type()), m_gate(std::move(gate)) {}

// The type is passed separately because it can differ from the pattern's: CRX is stored on an RX
// pattern with a control. With no params the gate is constant and the type argument is ignored in
// favour of the gate's own.
VariationalQuantumGate::VariationalQuantumGate(const QGate& gate, std::vector<VariationalAngle> params,
                                               GateType type) {
    if (params.empty()) {
        m_gate_type = gate.gate_type();
        m_gate = gate;
        return;
    }
    for (const VariationalAngle& angle : params) {
        if (const auto* expression = std::get_if<ParamExpression>(&angle)) {
            // Expressions from two circuits cannot meet in one gate, since m_parameter is a single
            // pointer and the positions in m_variables refer to it alone.
            if (m_parameter && expression->parameter() != m_parameter)
                throw std::runtime_error(" VariationalQuantumGate: the mutalbe params has different parameter.\n");
            // An expression of constants has no Parameter; a later one may bring it.
            if (!m_parameter) m_parameter = expression->parameter();
            collect_variables(*expression);
        }
    }
    // The list is moved only now because the loop above reads it. A non-empty list marks the gate
    // mutable even when it holds nothing but numbers.
    m_params = std::move(params);
    m_gate = gate;
    m_mutable = true;
    m_gate_type = type;
}

// Makes this a constant gate. The reset is needed because leftover m_params would make to_qgate
// overwrite the new gate's angles.
VariationalQuantumGate& VariationalQuantumGate::operator=(const QGate& gate) {
    reset();
    m_gate = gate;
    m_gate_type = gate.gate_type();
    return *this;
}

void VariationalQuantumGate::reset() {
    m_params.clear();
    m_parameter.reset();
    m_mutable = false;
    m_gate_type = GateType::GATE_UNDEFINED;
    m_gate = QGate();
}

// Positions gather in a set, so one used in two angles of the same gate is listed once.
void VariationalQuantumGate::collect_variables(const ParamExpression& expression) {
    // begin and end come from two calls, so variables() has to refer to one stored container; two
    // temporary copies would give iterators that don't belong together.
    m_variables.insert(expression.variables().begin(), expression.variables().end());
}

// Reports the fixed angles of a constant gate. For a gate with m_params the list comes back empty,
// whatever it held before; current values are obtained through to_qgate.
void VariationalQuantumGate::get_params(std::vector<double>& out) const {
    out.clear();
    if (m_params.empty()) out = m_gate.parameters();
}

// Estimates what a copy of this gate takes on the heap: the angle list, the expressions' own
// storage, the set of positions and the pattern gate. The circuit asks for this amount before it
// copies or rebinds a gate.
size_t VariationalQuantumGate::heap_bytes() const {
    // A std::set<size_t> node: three links, the colour and the value.
    constexpr size_t set_node = Utils::heap_block(4 * sizeof(void*) + sizeof(size_t));
    size_t bytes = Utils::heap_block(Utils::bytes_of(m_params.size(), sizeof(VariationalAngle)));
    for (const VariationalAngle& angle : m_params)
        if (const auto* expression = std::get_if<ParamExpression>(&angle))
            bytes = Utils::bytes_sum(bytes, expression->heap_bytes());
    // One node per distinct position. With 8-byte pointers and size_t a node counts 4 * 8 + 8 = 40
    // bytes, the colour taking a full word because of alignment, before what heap_block makes of
    // it.
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(m_variables.size(), set_node));
    return Utils::bytes_sum(bytes, OperationHandler::heap_bytes(m_gate));
}

// Computes the concrete gate for the values bound to the Parameter at this moment, so binding has
// to come first. For U3 with angles 0.5, an expression p and 0.1, and p evaluating to 2.0, the
// result has the angles 0.5, 2.0 and 0.1. It isn't const because evaluating works on the stored
// expressions.
QGate VariationalQuantumGate::to_qgate() {
    if (m_params.empty()) return m_gate;
    std::vector<double> values;
    values.reserve(m_params.size());
    for (VariationalAngle& angle : m_params) {
        if (auto* expression = std::get_if<ParamExpression>(&angle)) {
            // The value has to be calculated first; the getter alone takes no notice of a new
            // binding.
            expression->calculate_expression_val();
            values.push_back(expression->get_expression_val());
        } else {
            values.push_back(std::get<double>(angle));
        }
    }
    // Works on a copy, so the pattern stays as it is for the next evaluation.
    QGate gate = m_gate;
    gate.set_parameters(std::move(values));
    return gate;
}

// Makes the same gate on another Parameter, moving positions through the map; numeric angles are
// carried over unchanged. With {0: 4}, an expression on position 0 reads position 4 of the new
// Parameter. A constant gate needs neither argument.
VariationalQuantumGate VariationalQuantumGate::another_object(
    std::shared_ptr<Parameter> parameter, const std::unordered_map<size_t, size_t>& position_map) const {
    if (m_params.empty()) return VariationalQuantumGate(m_gate);
    std::vector<VariationalAngle> params;
    params.reserve(m_params.size());
    for (const VariationalAngle& angle : m_params) {
        if (const auto* expression = std::get_if<ParamExpression>(&angle))
            params.emplace_back(expression->another_object(parameter, position_map));
        else
            params.push_back(angle);
    }
    // Going through the constructor repeats the check for a single Parameter and collects the new
    // positions. m_gate_type is passed on so that a CRX stays a CRX and doesn't fall back to the
    // pattern's type.
    return VariationalQuantumGate(m_gate, params, m_gate_type);
}

// Writes the gate as text. A CP gate with targets 0 and 1 and the fixed angle 0.5 gives, at
// precision 2, the line CR q[0],q[1],(0.50). The precision applies to numbers; expressions appear
// as their own text.
std::string VariationalQuantumGate::to_string(unsigned int precision) const {
    const auto qubit_list = [](const std::vector<size_t>& qubits) {
        std::string text;
        for (size_t k = 0; k < qubits.size(); ++k) text += fmt::format("{}q[{}]", k == 0 ? "" : ",", qubits[k]);
        return text;
    };
    const auto number = [precision](double value) { return fmt::format("{:.{}f}", value, precision); };

    const std::vector<size_t> controls = m_gate.control_qubits();
    std::string text;
    // CONTROL is opened before DAGGER and closed after it, so the two blocks nest properly.
    if (!controls.empty()) text += "CONTROL " + qubit_list(controls) + "\n";
    if (m_gate.is_dagger()) text += "DAGGER\n";
    // Uses the pattern's type, not m_gate_type, because the controls already have their own block.
    // CP and RPHI are the two kinds printed under a name other than the one m_gate.name() returns.
    switch (m_gate.gate_type()) {
    case GateType::CP: text += "CR "; break;
    case GateType::RPHI: text += "RPhi "; break;
    default: text += m_gate.name() + " ";
    }
    text += qubit_list(m_gate.target_qubits());

    std::vector<std::string> angles;
    if (!m_params.empty()) {
        for (const VariationalAngle& angle : m_params) {
            const auto* expression = std::get_if<ParamExpression>(&angle);
            angles.push_back(expression ? expression->to_string() : number(std::get<double>(angle)));
        }
    } else {
        for (const double value : m_gate.parameters()) angles.push_back(number(value));
    }
    // A gate without angles gets no parentheses at all.
    if (!angles.empty()) text += fmt::format(",({})", fmt::join(angles, ","));
    text += "\n";
    if (m_gate.is_dagger()) text += "ENDDAGGER\n";
    if (!controls.empty()) text += "ENDCONTROL\n";
    return text;
}

namespace {

// The gate of kind `type` on `targets` with every angle 0, made by the gate factory.
QGate zero_angle_gate(GateType type, std::vector<size_t> targets, size_t angles) {
    // The zeros just give the gate the right number of angles; to_qgate puts the real ones in
    // their place.
    return QGateImplementation::getInstance().implement(type, std::move(targets), {},
                                                        std::vector<double>(angles, 0.0));
}

// The angles as a list, each moved in (a braced list would copy them).
template <typename... Angles>
std::vector<VariationalAngle> angles(Angles&&... given) {
    std::vector<VariationalAngle> list;
    // The fold below runs from left to right, so the angles keep the order in which they are
    // given, and numbers and expressions can be mixed.
    list.reserve(sizeof...(given));
    (list.emplace_back(std::forward<Angles>(given)), ...);
    return list;
}

VariationalQuantumGate make(GateType type, std::vector<size_t> targets, std::vector<VariationalAngle> params) {
    // The count is taken beforehand because the order in which the arguments below are evaluated
    // is unspecified, and params might already be moved from.
    const size_t count = params.size();
    return VariationalQuantumGate(zero_angle_gate(type, std::move(targets), count), std::move(params), type);
}

// Builds the pattern as a plain rotation on target with control added, while the stored type names
// the controlled gate. CRX(1, 0, e) becomes an RX on qubit 0 controlled by qubit 1 and is kept as
// GateType::CRX.
VariationalQuantumGate controlled_rotation(GateType rotation, GateType type, size_t control, size_t target,
                                           ParamExpression angle) {
    const QGate gate = zero_angle_gate(rotation, {target}, 1).add_control(control);
    return VariationalQuantumGate(gate, angles(std::move(angle)), type);
}

}  // namespace

VariationalQuantumGate P(size_t qubit, ParamExpression angle) {
    return make(GateType::P, {qubit}, angles(std::move(angle)));
}
VariationalQuantumGate IDLE(size_t qubit, ParamExpression angle) {
    return make(GateType::IDLE, {qubit}, angles(std::move(angle)));
}
VariationalQuantumGate RX(size_t qubit, ParamExpression angle) {
    return make(GateType::RX, {qubit}, angles(std::move(angle)));
}
VariationalQuantumGate RY(size_t qubit, ParamExpression angle) {
    return make(GateType::RY, {qubit}, angles(std::move(angle)));
}
VariationalQuantumGate RZ(size_t qubit, ParamExpression angle) {
    return make(GateType::RZ, {qubit}, angles(std::move(angle)));
}
VariationalQuantumGate U1(size_t qubit, ParamExpression angle) {
    return make(GateType::U1, {qubit}, angles(std::move(angle)));
}
// Both qubits are passed as targets and no control is added, unlike CRX, CRY and CRZ below.
VariationalQuantumGate CP(size_t q0, size_t q1, ParamExpression angle) {
    return make(GateType::CP, {q0, q1}, angles(std::move(angle)));
}
VariationalQuantumGate CR(size_t q0, size_t q1, ParamExpression angle) { return CP(q0, q1, std::move(angle)); }
VariationalQuantumGate RXX(size_t q0, size_t q1, ParamExpression angle) {
    return make(GateType::RXX, {q0, q1}, angles(std::move(angle)));
}
VariationalQuantumGate RYY(size_t q0, size_t q1, ParamExpression angle) {
    return make(GateType::RYY, {q0, q1}, angles(std::move(angle)));
}
VariationalQuantumGate RZZ(size_t q0, size_t q1, ParamExpression angle) {
    return make(GateType::RZZ, {q0, q1}, angles(std::move(angle)));
}
VariationalQuantumGate RZX(size_t q0, size_t q1, ParamExpression angle) {
    return make(GateType::RZX, {q0, q1}, angles(std::move(angle)));
}
VariationalQuantumGate CRX(size_t control, size_t target, ParamExpression angle) {
    return controlled_rotation(GateType::RX, GateType::CRX, control, target, std::move(angle));
}
VariationalQuantumGate CRY(size_t control, size_t target, ParamExpression angle) {
    return controlled_rotation(GateType::RY, GateType::CRY, control, target, std::move(angle));
}
VariationalQuantumGate CRZ(size_t control, size_t target, ParamExpression angle) {
    return controlled_rotation(GateType::RZ, GateType::CRZ, control, target, std::move(angle));
}

// The overloads of the gates with several angles are told apart by where the first expression
// stands: the angles before it are plain numbers, those after it may be either kind. This one has
// the expression last.
VariationalQuantumGate U2(size_t qubit, double phi, ParamExpression lambda) {
    return make(GateType::U2, {qubit}, angles(phi, std::move(lambda)));
}
VariationalQuantumGate U2(size_t qubit, ParamExpression phi, VariationalAngle lambda) {
    return make(GateType::U2, {qubit}, angles(std::move(phi), std::move(lambda)));
}
VariationalQuantumGate RPHI(size_t qubit, double theta, ParamExpression phi) {
    return make(GateType::RPHI, {qubit}, angles(theta, std::move(phi)));
}
VariationalQuantumGate RPHI(size_t qubit, ParamExpression theta, VariationalAngle phi) {
    return make(GateType::RPHI, {qubit}, angles(std::move(theta), std::move(phi)));
}

// The list is always theta, phi, lambda, whichever of them is an expression, since to_qgate sets
// the angles by position.
VariationalQuantumGate U3(size_t qubit, double theta, double phi, ParamExpression lambda) {
    return make(GateType::U3, {qubit}, angles(theta, phi, std::move(lambda)));
}
VariationalQuantumGate U3(size_t qubit, ParamExpression theta, VariationalAngle phi, VariationalAngle lambda) {
    return make(GateType::U3, {qubit}, angles(std::move(theta), std::move(phi), std::move(lambda)));
}
VariationalQuantumGate U3(size_t qubit, double theta, ParamExpression phi, VariationalAngle lambda) {
    return make(GateType::U3, {qubit}, angles(theta, std::move(phi), std::move(lambda)));
}

// The same scheme with four angles. U4(q, 0.1, e, 0.3, f), with e and f expressions, takes the
// overload with a fixed alpha and the expression beta; 0.3 and f then go in as VariationalAngle.
VariationalQuantumGate U4(size_t qubit, double alpha, double beta, double gamma, ParamExpression delta) {
    return make(GateType::U4, {qubit}, angles(alpha, beta, gamma, std::move(delta)));
}
VariationalQuantumGate U4(size_t qubit, ParamExpression alpha, VariationalAngle beta, VariationalAngle gamma,
                          VariationalAngle delta) {
    return make(GateType::U4, {qubit}, angles(std::move(alpha), std::move(beta), std::move(gamma), std::move(delta)));
}
VariationalQuantumGate U4(size_t qubit, double alpha, ParamExpression beta, VariationalAngle gamma,
                          VariationalAngle delta) {
    return make(GateType::U4, {qubit}, angles(alpha, std::move(beta), std::move(gamma), std::move(delta)));
}
VariationalQuantumGate U4(size_t qubit, double alpha, double beta, ParamExpression gamma, VariationalAngle delta) {
    return make(GateType::U4, {qubit}, angles(alpha, beta, std::move(gamma), std::move(delta)));
}

// Takes its angles in the order alpha, beta, gamma, delta, as U4 does, with both qubits as targets
// of one gate and no separate control.
VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, double beta, double gamma, ParamExpression delta) {
    return make(GateType::CU, {q0, q1}, angles(alpha, beta, gamma, std::move(delta)));
}
VariationalQuantumGate CU(size_t q0, size_t q1, ParamExpression alpha, VariationalAngle beta, VariationalAngle gamma,
                          VariationalAngle delta) {
    return make(GateType::CU, {q0, q1}, angles(std::move(alpha), std::move(beta), std::move(gamma), std::move(delta)));
}
VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, ParamExpression beta, VariationalAngle gamma,
                          VariationalAngle delta) {
    return make(GateType::CU, {q0, q1}, angles(alpha, std::move(beta), std::move(gamma), std::move(delta)));
}
VariationalQuantumGate CU(size_t q0, size_t q1, double alpha, double beta, ParamExpression gamma,
                          VariationalAngle delta) {
    return make(GateType::CU, {q0, q1}, angles(alpha, beta, std::move(gamma), std::move(delta)));
}

}  // namespace Veltra3
