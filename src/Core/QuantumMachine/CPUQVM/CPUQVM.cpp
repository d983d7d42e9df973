#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/SimulationTranspiler.h"

namespace Veltra3 {

namespace {

bool is_projector(GateType kind) {
    return kind == GateType::P0 || kind == GateType::P1 || kind == GateType::P00 || kind == GateType::P11;
}

// Block collection keeps the gates only and puts every measurement last.
// That keeps the effect of a plain program whose measured qubits see no
// later gate; a branch, a loop, a Kraus node or a gate after a measurement
// of one of its qubits would be lost or reordered.
bool blocks_keep_effect(const QProg& program) {
    if (program.type != NORMAL || program.control_flow) return false;
    std::vector<bool> measured(program.qubits_num());
    for (const QProgOperation& op : program.flatten_operations()) {
        if (const auto* gate = std::get_if<QGate>(&op)) {
            // Barriers, ECHO and IDLE leave the state alone and vanish.
            if (gate->gate_type() >= GateType::BARRIER) continue;
            for (const size_t q : gate->qubits())
                if (q < measured.size() && measured[q]) return false;
        } else if (const auto* measure = std::get_if<QMeasure>(&op)) {
            if (measure->get_qubit() < measured.size()) measured[measure->get_qubit()] = true;
        } else {
            return false;
        }
    }
    return true;
}

// Whether regrouping a circuit into dense blocks before evolving saves time.
// Walking a gate alone costs a pass over the state, about kWalkNs per
// amplitude once the state has left the second-level cache; the blocks take
// about kBlockShare of the walk's time; regrouping (the simulator's
// transpiler and block collection) costs about kRegroupNs per gate. While
// the state fits in that cache (below kParallelWork amplitudes, where loops
// also stay on one thread) the walk's passes are cheap and the blocks save
// little. Fitted from evolve timings of layered circuits (n = 10 .. 20,
// 1 and 8 threads, both precisions, AVX2 kernels): from 2^16 amplitudes on,
// regrouping paid 1.1-2x in double and 1.3-2x in single precision; at 2^14
// it cost more than it saved in both.
template <typename T>
bool regrouping_pays(size_t qubits) {
    constexpr double kWalkNs = sizeof(T) == sizeof(float) ? 0.8 : 1.8;
    constexpr double kBlockShare = 0.5;
    constexpr double kRegroupNs = 16000.0;
    if (qubits >= 40) return true;
    const uint64_t amplitudes = uint64_t{1} << qubits;
    return amplitudes >= kParallelWork &&
           static_cast<double>(amplitudes) * kWalkNs * (1.0 - kBlockShare) > kRegroupNs;
}

}  // namespace

QProg prepare_large_program(const QProg& program) {
    for (const QGate& gate : program.gate_operations(false))
        if (gate.qubits_num() > 5 || is_projector(gate.gate_type())) return program;
    const SimulationTranspiler transpile = simulation_transpiler();
    QProg transpiled = transpile ? transpile(program) : program;
    if (!blocks_keep_effect(transpiled)) return transpiled;
    // Block collection takes one- and two-qubit gates only; what the
    // transpiler leaves wider is simulated gate by gate.
    for (const QGate& gate : transpiled.gate_operations(false))
        if (gate.gate_type() < GateType::BARRIER && gate.qubits_num() > 2) return transpiled;
    return transpiled.collect_nq_blocks(4);
}

template <typename T>
void CPUQVM<T>::run(QProg program, size_t shots, NoiseModel model) {
    this->reset_traversal();
    const size_t n = program.qubits_num();
    const bool noisy = model.is_enabled();
    // Noise is attached to gates by kind and qubits, which regrouped blocks
    // no longer carry: noisy programs are simulated as written.
    if (n > 10 && !noisy) program = prepare_large_program(program);
    if (program.control_flow) this->set_optimize_status(false);

    const std::vector<QProgOperation> ops = program.operations();
    this->pre_process_operations(ops);
    this->m_result.reset(n);

    if (this->is_optimize_measure() && !noisy)
        this->run_deferred(ops, n, shots);
    else
        this->run_per_shot(ops, program, n, shots, model);
}

template <typename T>
typename CPUQVM<T>::amplitudes& CPUQVM<T>::evolve(const QCircuit& circuit) {
    const std::vector<size_t> used = circuit.qubits();
    const size_t needed = used.empty() ? 0 : *std::max_element(used.begin(), used.end()) + 1;
    if (current_state().empty()) {
        this->m_state.set_qubits_num(needed);
        this->m_state.init_state(needed, {});
    } else if (needed > this->m_state.qubits_num()) {
        throw std::runtime_error("CPUQVM::evolve: the circuit uses qubit " + std::to_string(needed - 1) +
                                 " but the state has " + std::to_string(this->m_state.qubits_num()) + " qubits");
    }

    if (circuit.gate_count() > 1 && regrouping_pays<T>(this->m_state.qubits_num())) {
        const QProg prepared = prepare_large_program(QProg(circuit));
        this->process_circuit(prepared.to_circuit());
    } else {
        this->process_circuit(circuit);
    }
    return current_state();
}

template <typename T>
typename CPUQVM<T>::amplitudes& CPUQVM<T>::evolve(const QCircuit& circuit, const amplitudes& state) {
    const size_t size = state.size();
    if (size == 0 || !std::has_single_bit(size))
        throw std::runtime_error("CPUQVM::evolve: a state of " + std::to_string(size) +
                                 " amplitudes is not 2^n amplitudes for any n");
    amplitudes& target = current_state();
    detail::resize_resident(target, size);
    this->m_state.set_qubits_num(static_cast<size_t>(std::countr_zero(size)));
    const int threads = _omp_thread_num(size);
    const std::complex<T>* src = state.data();
    std::complex<T>* dst = target.data();
    parallel_for(static_cast<long>(size), threads, [=](long i) { dst[i] = src[i]; });
    return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Veltra3
