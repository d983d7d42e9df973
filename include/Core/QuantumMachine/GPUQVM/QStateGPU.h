#pragma once
// The GPU state back end that the simulation front end drives as
// QuantumState<QStateGPU>: the member operations of the CPU engine, carried
// out on the GPUs through the DeviceQPU it owns.
//
// The front end passes the qubits of a controlled gate as the target(s) and
// the sorted list of controls; the device receives the controls first and
// the targets last. Failures of the layers below propagate unchanged.
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/GPUQVM/DeviceQPU.h"
#include "Core/QuantumMachine/QuantumState.h"

class QStateGPU {
public:
    using matrix_type = std::vector<std::complex<double>>;

    // Makes the DeviceQPU; throws when the runtime finds no usable device.
    QStateGPU();
    virtual ~QStateGPU();
    QStateGPU(const QStateGPU&) = delete;
    QStateGPU& operator=(const QStateGPU&) = delete;

    size_t qubits_num() const { return m_qubits_num; }
    void set_qubits_num(size_t n) { m_qubits_num = n; }

    // Empty `state`: |0...0> of n qubits, no held state. Otherwise `state`
    // (2^n amplitudes) is held and uploaded.
    void init_state(size_t n, const std::vector<std::complex<double>>& state);
    // The held state again, or |0...0> of the current qubit count.
    void init_state();
    // A download of the state; the device keeps it.
    std::vector<std::complex<double>> get_state_vector();
    // 2^n while an initial state is held, else 0.
    size_t get_qstate_size() const;
    bool is_holding_init_state() const { return m_hold_init_state; }

    void apply_single_gate(size_t q, matrix_type& matrix, bool dagger, Veltra3::GateType type);
    void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, matrix_type& matrix,
                                        bool dagger, Veltra3::GateType type);
    void apply_double_gate(size_t q0, size_t q1, matrix_type& matrix, bool dagger, Veltra3::GateType type);
    void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                        matrix_type& matrix, bool dagger, Veltra3::GateType type);
    // Dense matrix on the listed qubits (bit j of its index on the j-th).
    void apply_gate(std::vector<size_t>& qubits, matrix_type& matrix, bool dagger);
    void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls, matrix_type& matrix,
                            bool dagger);

    bool apply_measure(size_t q);
    void apply_reset(size_t q);
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& out);
    // ||K psi||^2 on a CPU copy of the state (one or two qubits).
    double get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix);

    // The GPU engine has no thread-count setting.
    virtual void set_parallel_threads_size(size_t) {}

    DeviceQPU& device() { return *m_device_qpu; }

private:
    std::vector<std::complex<double>> m_init_state_data;
    size_t m_qubits_num = 0;
    bool m_hold_init_state = false;
    std::unique_ptr<DeviceQPU> m_device_qpu;
};

namespace Veltra3 {

// A noisy run's copies of the GPU state are host copies: downloaded to
// save, uploaded to load.
template <>
struct BackendSnapshots<QStateGPU> {
    static constexpr bool available = true;
    using Snapshot = std::vector<std::complex<double>>;
    using Amplitude = std::complex<double>;
    static size_t bytes(size_t qubits) { return Utils::bytes_of_power(qubits, sizeof(Amplitude)); }
    static void save(QStateGPU& state, Snapshot& out) { state.device().get_qstate(out); }
    static void load(QStateGPU& state, Snapshot& in) { state.device().init_state(state.qubits_num(), in); }
    static void load_copy(QStateGPU& state, const Snapshot& in) { state.device().init_state(state.qubits_num(), in); }
    static const Amplitude* amplitudes(QStateGPU& state, Snapshot& scratch) {
        state.device().get_qstate(scratch);
        return scratch.data();
    }
};

extern template class QuantumState<QStateGPU>;

}  // namespace Veltra3
