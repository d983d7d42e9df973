#include "Variational/DIDovevizTemplate.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Veltra3 {

DIDovevizTemplate::DIDovevizTemplate(std::shared_ptr<const Parameter> parameter)
    : m_parameter(std::move(parameter)), m_locked(true) {}

DIDovevizTemplate::DIDovevizTemplate(DIDovevizTemplate&& other) noexcept
    : m_gates(std::move(other.m_gates)),
      m_parameter(std::move(other.m_parameter)),
      m_locked(other.m_locked),
      m_mutable(other.m_mutable),
      m_variables(std::move(other.m_variables)),
      m_qubits(std::move(other.m_qubits)) {
    other.m_gates.clear();
    other.m_variables.clear();
    other.m_qubits.clear();
}

void DIDovevizTemplate::set_parameter(std::shared_ptr<const Parameter> parameter) {
    if (m_locked)
        throw std::runtime_error(
            "DIDovevizTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
    m_parameter = std::move(parameter);
    m_locked = true;
}

void DIDovevizTemplate::reset() {
    m_parameter.reset();
    m_locked = false;
    m_mutable = false;
    m_gates.clear();
}

void DIDovevizTemplate::append(VariationalQuantumGate gate) {
    if (gate.has_mutable_param()) {
        if (m_parameter && m_parameter.get() != gate.parameter().get())
            throw std::runtime_error("DIDovevizTemplate::append : parameters should be same. ");
        if (!m_parameter) {
            m_parameter = gate.parameter();
            m_locked = true;
        }
        m_mutable = true;
    }
    update_qubits(gate.qubits());
    collect_variables(gate);
    m_gates.push_back(std::move(gate));
}

void DIDovevizTemplate::append(const QGate& gate) {
    update_qubits(gate.qubits());
    m_gates.emplace_back(gate);
}

void DIDovevizTemplate::append(const QCircuit& circuit) {
    for (const QGate& gate : circuit.gate_operations(false)) append(gate);
}

void DIDovevizTemplate::append(const DIDovevizTemplate& other) {
    if (&other == this) {
        // Appending grows the list being read: work on a snapshot.
        const std::vector<VariationalQuantumGate> snapshot = m_gates;
        for (const VariationalQuantumGate& gate : snapshot) append(gate);
        return;
    }
    for (const VariationalQuantumGate& gate : other.m_gates) append(gate);
}

void DIDovevizTemplate::to_qcircuit_by_reset(QCircuit& circuit, bool dagger) {
    circuit.clear();
    to_qcircuit_by_append(circuit, dagger);
}

void DIDovevizTemplate::to_qcircuit_by_append(QCircuit& circuit, bool dagger) {
    if (!dagger) {
        for (VariationalQuantumGate& gate : m_gates) circuit << gate.to_qgate();
        return;
    }
    for (auto it = m_gates.rbegin(); it != m_gates.rend(); ++it) circuit << it->to_qgate().dagger_in_place();
}

DIDovevizTemplate& DIDovevizTemplate::dagger_in_place() {
    std::reverse(m_gates.begin(), m_gates.end());
    for (VariationalQuantumGate& gate : m_gates) gate.dagger_in_place();
    return *this;
}

DIDovevizTemplate DIDovevizTemplate::another_object(std::shared_ptr<Parameter> parameter,
                                                    const std::unordered_map<size_t, size_t>& position_map) const {
    DIDovevizTemplate result;
    for (const VariationalQuantumGate& gate : m_gates) result.append(gate.another_object(parameter, position_map));
    return result;
}

std::string DIDovevizTemplate::to_string() const {
    std::string text;
    for (const VariationalQuantumGate& gate : m_gates) text += gate.to_string(8);
    return text;
}

size_t DIDovevizTemplate::parameter_count() const {
    if (!m_parameter) throw std::runtime_error("DIDovevizTemplate::parameter_count : the template has no Parameter");
    return m_parameter->size();
}

void DIDovevizTemplate::collect_variables(const VariationalQuantumGate& gate) {
    m_variables.insert(gate.variables().begin(), gate.variables().end());
}

void DIDovevizTemplate::update_qubits(const std::vector<size_t>& qubits) { m_qubits.insert(qubits.begin(), qubits.end()); }

std::vector<size_t> DIDovevizTemplate::qubits() const {
    std::vector<size_t> sorted(m_qubits.begin(), m_qubits.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace Veltra3
