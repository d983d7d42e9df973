#include "Core/Noise/NoiseCircuit.h"

#include <stdexcept>

#include <fmt/format.h>

namespace Veltra3 {

NoiseCircuit& NoiseCircuit::get_instance() {
    static NoiseCircuit m_instance;
    return m_instance;
}

QProg NoiseCircuit::rewrite(const QProg& source, const NoiseModel& model) {
    NoiseCircuit walker(model);  // starts with a fresh program
    walker.reset_traversal();
    walker.process_operations(source.operation_list, false);
    return std::move(walker.m_program);
}

void NoiseCircuit::reset() {
    m_program = QProg();
    reset_traversal();
}

void NoiseCircuit::process(const QProg& source) {
    reset();
    process_operations(source.operation_list, false);
}

void NoiseCircuit::process_gate(const QGate& gate) {
    const GateType kind = gate.gate_type();
    if (kind >= GateType::BARRIER) return;

    std::vector<size_t> controls = gate.control_qubits();
    controls.insert(controls.end(), m_traversal_info.controls.begin(), m_traversal_info.controls.end());
    NoiseUtils::unique_vector(controls);
    m_program << (m_traversal_info.is_dagger ? gate.dagger() : gate).control(controls);

    // The model's errors are one- or two-qubit channels of the gate's own
    // action, so they act on its targets; controls are left alone.
    const std::vector<size_t> targets = gate.target_qubits();
    if (!m_model.check(kind, targets)) return;
    for (const auto& error : m_model.get_quantum_error(kind, targets)) {
        if (error.error_type() == PAULI_OPERATOR_TYPE) {
            m_program << error.error_circuit(targets);
            continue;
        }
        Karus node = error.error_karus(targets);
        const size_t dim = size_t{1} << targets.size();
        if (node.karus_matrices().empty())
            throw std::runtime_error(fmt::format("noisy gate {}: the error has no Kraus operators.",
                                                 static_cast<int>(kind)));
        for (const auto& m : node.karus_matrices())
            if (m.size() != dim * dim)
                throw std::runtime_error(fmt::format(
                    "noisy gate {}: a Kraus operator of {} entries cannot act on {} target qubit(s).",
                    static_cast<int>(kind), m.size(), targets.size()));
        m_program << std::move(node);
    }
}

void NoiseCircuit::process_measure(const QMeasure& measure) {
    QMeasure noisy(measure);
    if (const auto* read_out = m_model.read_out_error(measure.get_qubit())) noisy.set_read_out_error(*read_out);
    m_program << noisy;
}

}  // namespace Veltra3
