#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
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

// ---------------------------------------------------------------------------
// Cost model of regrouping (block width and whether to regroup at all).
//
// Time is counted in floor passes: one in-place streaming pass over the
// state (read and write every amplitude) on the same threads. Walking the
// circuit gate by gate costs one dense one- or two-qubit kernel per gate;
// the regrouped circuit costs one dense j-qubit kernel per block of j
// qubits; regrouping itself (simulation transpiler and block collection)
// costs about kRegroupNs per gate of the input.
//
// kPassCosts: a dense j-qubit gate (j = 1..5) on uniformly random targets,
// in floor passes, for each kernel family, precision and one thread or the
// whole team. Medians from bench_circuit_blocks cost on an 8-core Xeon
// (Skylake-SP, 2.0 GHz, AVX-512 with one FMA port per core, shared with other
// work at load 3-7), averaged over n = 20 and 24; team = 8 threads:
//   leaf     prec   thr   j=1   j=2   j=3   j=4   j=5   (n=20 | n=24)
//   avx512   double   1   0.75  0.90  1.44  2.30  5.10 | 0.67  1.08  1.48  2.39  4.76
//   avx512   float    1   0.74  1.01  1.56  2.61  5.78 | 0.78  0.99  1.30  1.93  4.34
//   avx512   double   8   1.00  1.38  1.94  3.43  8.34 | 0.83  0.92  1.18  1.78  3.31
//   avx512   float    8   1.03  1.57  2.21  3.52  8.07 | 0.83  0.92  1.28  1.78  3.41
//   avx2     double   1   0.96  1.25  2.36  3.43  5.59 | 0.93  1.27  2.24  3.43  5.69
//   avx2     float    1   0.85  1.10  2.13  3.27  5.40 | 0.91  1.22  2.05  3.28  5.86
//   avx2     double   8   1.35  1.76  3.26  4.84  9.11 | 0.92  1.03  2.10  2.79  4.90
//   avx2     float    8   1.95  2.48  4.14  6.58 11.64 | 0.91  1.03  1.83  2.71  4.94
//   portable double   1   1.27  2.09  7.25  7.13 18.07   (n = 20 only)
//   portable float    1   1.53  2.35 12.69  8.76 20.42
//   portable double   8   1.15  1.85  7.33  7.61 16.03
//   portable float    8   1.78  3.21 14.52 11.87 26.57 floor_ns: the floor pass per
// amplitude at n = 20 (the sizes where the regrouping decision is close):
// 3.0 / 1.4 ns on one thread, 0.35 / 0.15 ns on eight (double / float).
//
// kBlocksPerGate: blocks of j qubits per input gate that block collection
// makes at width w, for random two-qubit layers (no single-qubit gates) and
// for layers of RY, RZ on every qubit and a CNOT ladder (single-qubit share
// 0.677), n = 20 and 24 (bench_circuit_blocks collect). A circuit is placed
// between the two by its share of single-qubit gates. Wider blocks hold more
// gates but cost more per pass, and on dense two-qubit layers many blocks
// stay narrower than the width; the model picks the width with the least
// predicted passes per gate. On the measured machine that is 3 for every
// family, precision and thread count (4 predicts within 5 %: the measured
// whole circuits agree, w3 and w4 within 5 % of each other).
//
// Regrouping pays when the passes it saves per gate, times the floor pass,
// exceed kRegroupNs (measured 10-12 us per gate for the layers, 20-22 us for
// random two-qubit layers of dense gates, n = 20 and 24). Below
// kParallelWork amplitudes the state sits in the second-level cache, where
// the walk's passes cost far less than the floor measured above; regrouping
// did not pay there (measured 2^14, both precisions, 1 and 8 threads).

struct PassCosts {
    double floor_ns;  // one floor pass, per amplitude
    double pass[5];   // a dense j-qubit gate, in floor passes, j = 1..5
};

// [leaf: portable, avx2, avx512][double, float][one thread, team]
constexpr PassCosts kPassCosts[3][2][2] = {
    {{{3.0, 1.27, 2.09, 7.25, 7.13, 18.07}, {0.35, 1.15, 1.85, 7.33, 7.61, 16.03}}, {{1.4, 1.53, 2.35, 12.69, 8.76, 20.42}, {0.15, 1.78, 3.21, 14.52, 11.87, 26.57}}},
    {{{3.0, {0.95, 1.26, 2.30, 3.43, 5.64}}, {0.35, {1.14, 1.40, 2.68, 3.82, 7.01}}},
     {{1.4, {0.88, 1.16, 2.09, 3.28, 5.63}}, {0.15, {1.43, 1.76, 2.99, 4.65, 8.29}}}},
    {{{3.0, {0.71, 0.99, 1.46, 2.35, 4.93}}, {0.35, {0.92, 1.15, 1.56, 2.61, 5.83}}},
     {{1.4, {0.76, 1.00, 1.43, 2.27, 5.06}}, {0.15, {0.93, 1.25, 1.75, 2.65, 5.74}}}},
};

// [random two-qubit layers, rotation layers][width 2..5][block size 1..5]
constexpr double kBlocksPerGate[2][4][5] = {
    {{0, 0.955, 0, 0, 0},
     {0, 0.31, 0.32, 0, 0},
     {0, 0.16, 0.17, 0.155, 0},
     {0, 0.135, 0.11, 0.134, 0.047}},
    {{0, 0.349, 0, 0, 0},
     {0, 0.009, 0.169, 0, 0},
     {0, 0.0055, 0.0055, 0.109, 0},
     {0, 0, 0.0025, 0.001, 0.0765}},
};
constexpr double kLayersSingleShare = 0.677;
constexpr double kRegroupNs = 16000.0;

struct BlockPlan {
    bool regroup = false;
    int width = 4;
};

// The plan for a circuit of these gates on a state of `qubits` qubits, from
// the kernel family, precision and thread count in use now.
template <typename T>
BlockPlan plan_blocks(const std::vector<QGate>& gates, size_t qubits) {
    size_t single = 0;
    size_t counted = 0;
    for (const QGate& gate : gates) {
        if (gate.gate_type() >= GateType::BARRIER) continue;
        ++counted;
        single += gate.qubits_num() == 1 ? 1 : 0;
    }
    const double share = counted == 0 ? 0.0 : static_cast<double>(single) / static_cast<double>(counted);
    const double mix = std::min(1.0, share / kLayersSingleShare);

    const PassCosts& costs = kPassCosts[static_cast<int>(kernel_leaf())][sizeof(T) == sizeof(float) ? 1 : 0]
                                       [omp_get_max_threads() > 1 ? 1 : 0];
    BlockPlan plan;
    double best = 1e300;
    for (int w = 2; w <= 5; ++w) {
        double passes = 0;
        for (int j = 1; j <= 5; ++j) {
            const double blocks = (1.0 - mix) * kBlocksPerGate[0][w - 2][j - 1] + mix * kBlocksPerGate[1][w - 2][j - 1];
            passes += blocks * costs.pass[j - 1];
        }
        if (passes < best) {
            best = passes;
            plan.width = w;
        }
    }
    const double walk = share * costs.pass[0] + (1.0 - share) * costs.pass[1];
    if (qubits >= 40) {
        plan.regroup = true;
    } else {
        const uint64_t amplitudes = uint64_t{1} << qubits;
        plan.regroup = amplitudes >= kParallelWork &&
                       static_cast<double>(amplitudes) * costs.floor_ns * (walk - best) > kRegroupNs;
    }
    return plan;
}

}  // namespace

QProg prepare_large_program(const QProg& program, int block_qubits) {
    if (block_qubits < 2 || block_qubits > 5)
        throw std::runtime_error("prepare_large_program: blocks of " + std::to_string(block_qubits) +
                                 " qubits; the width must be 2 to 5");
    for (const QGate& gate : program.gate_operations(false))
        if (gate.qubits_num() > 5 || is_projector(gate.gate_type())) return program;
    const SimulationTranspiler transpile = simulation_transpiler();
    QProg transpiled = transpile ? transpile(program) : program;
    if (!blocks_keep_effect(transpiled)) return transpiled;
    // Block collection takes one- and two-qubit gates only; what the
    // transpiler leaves wider is simulated gate by gate.
    for (const QGate& gate : transpiled.gate_operations(false))
        if (gate.gate_type() < GateType::BARRIER && gate.qubits_num() > 2) return transpiled;
    return transpiled.collect_nq_blocks(block_qubits);
}

template <typename T>
void CPUQVM<T>::run(QProg program, size_t shots, NoiseModel model) {
    this->reset_traversal();
    const size_t n = program.qubits_num();
    const bool noisy = model.is_enabled();
    // Noise is attached to gates by kind and qubits, which regrouped blocks
    // no longer carry: noisy programs are simulated as written.
    if (n > 10 && !noisy) program = prepare_large_program(program, plan_blocks<T>(program.gate_operations(false), n).width);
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

    const BlockPlan plan = circuit.gate_count() > 1 ? plan_blocks<T>(circuit.gate_operations(false), this->m_state.qubits_num())
                                                    : BlockPlan{};
    if (plan.regroup) {
        const QProg prepared = prepare_large_program(QProg(circuit), plan.width);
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
