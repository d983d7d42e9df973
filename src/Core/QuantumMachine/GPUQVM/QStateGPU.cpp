/*
 * Runs quantum state operations by forwarding them to a DeviceQPU owned by this object, so the
 * amplitudes are read back from the device when needed. Initialisation sets the qubit count and
 * optionally keeps a host copy of the starting amplitudes, which a later reset to the start
 * reuses. Gate calls flatten their qubits into one list, controls first, before handing it over.
 * Expectation values are instead computed on the host from a copy of the state.
 */
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

using Veltra3::GateType;

QStateGPU::QStateGPU() : m_device_qpu(std::make_unique<DeviceQPU>()) {}

QStateGPU::~QStateGPU() = default;

void QStateGPU::init_state(size_t n, const std::vector<std::complex<double>>& state) {
    if (state.empty()) {
        // An empty vector also drops any amplitudes kept earlier, so a later init_state() does not
        // bring them back.
        m_device_qpu->init_state(n, {});
        m_qubits_num = n;
        m_hold_init_state = false;
        m_init_state_data.clear();
        return;
    }
    m_device_qpu->init_state(n, state);
    m_qubits_num = n;
    m_init_state_data = state;
    m_hold_init_state = true;
}

// Restarts with the qubit count of the last init_state(n, state), replaying its amplitudes if it
// was given some.
void QStateGPU::init_state() {
    if (m_hold_init_state) {
        m_device_qpu->init_state(m_qubits_num, m_init_state_data);
        return;
    }
    m_device_qpu->init_state(m_qubits_num, {});
}

std::vector<std::complex<double>> QStateGPU::get_state_vector() {
    std::vector<std::complex<double>> out;
    m_device_qpu->get_qstate(out);
    return out;
}

size_t QStateGPU::get_qstate_size() const { return m_hold_init_state ? size_t{1} << m_qubits_num : 0; }

void QStateGPU::apply_single_gate(size_t q, matrix_type& matrix, bool dagger, GateType type) {
    m_device_qpu->exec_gate(type, matrix, {q}, 1, dagger);
}

void QStateGPU::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, matrix_type& matrix,
                                               bool dagger, GateType type) {
    // Targets go last and the count passed is that of targets alone: controls {3, 4} with q = 1
    // give {3, 4, 1} and 1.
    std::vector<size_t> qubits = controls;
    qubits.push_back(q);
    m_device_qpu->exec_gate(type, matrix, qubits, 1, dagger);
}

void QStateGPU::apply_double_gate(size_t q0, size_t q1, matrix_type& matrix, bool dagger, GateType type) {
    m_device_qpu->exec_gate(type, matrix, {q0, q1}, 2, dagger);
}

void QStateGPU::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                               matrix_type& matrix, bool dagger, GateType type) {
    std::vector<size_t> qubits = controls;
    qubits.push_back(q0);
    qubits.push_back(q1);
    m_device_qpu->exec_gate(type, matrix, qubits, 2, dagger);
}

void QStateGPU::apply_gate(std::vector<size_t>& qubits, matrix_type& matrix, bool dagger) {
    // Every listed qubit is a target here, so the count is the whole list.
    m_device_qpu->exec_gate(GateType::ORACLE, matrix, qubits, qubits.size(), dagger);
}

void QStateGPU::apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                   matrix_type& matrix, bool dagger) {
    std::vector<size_t> qubits = controls;
    qubits.insert(qubits.end(), targets.begin(), targets.end());
    m_device_qpu->exec_gate(GateType::ORACLE, matrix, targets, qubits, dagger);
}

bool QStateGPU::apply_measure(size_t q) { return m_device_qpu->qubit_measure(q); }

void QStateGPU::apply_reset(size_t q) { m_device_qpu->reset(q); }

void QStateGPU::pmeasure(std::vector<size_t>& qubits, std::vector<double>& out) {
    m_device_qpu->probs_measure(qubits, out);
}

double QStateGPU::get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix) {
    Veltra3::QStateCPU<double> cpu;
    // Copies all 2^n amplitudes to the host on each call, 16 MiB for 20 qubits.
    cpu.init_state(m_qubits_num, get_state_vector());
    return cpu.get_expectation_value(std::move(qubits), matrix);
}

namespace Veltra3 {
template class QuantumState<QStateGPU>;
}
