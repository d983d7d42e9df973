#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// ---------------------------------------------------------------------------
// Cost model of regrouping: the block width, and whether to regroup at all.
//
// A kernel call costs call_ns (its share of waking and joining the thread
// team) plus its passes over the state; a pass is counted in floor passes
// (one in-place streaming pass over the same state on the same threads,
// floor_ns per amplitude). Walking the circuit costs one dense one- or
// two-qubit kernel per gate; the regrouped circuit one dense j-qubit kernel
// per block of j qubits; regrouping itself (prepare_large_program)
// kRegroupNs per input gate. All measured on an 8-core Xeon
// (Skylake-SP, 2.0 GHz, AVX-512 F/DQ/BW/VL) shared with other work at load
// 3-7; "team" is 8 threads.
//
// pass: a dense j-qubit gate (j = 1..5) on uniformly random targets, in floor
// passes (bench_circuit_blocks cost; medians; the table holds both sizes and
// interpolates between them by qubit count):
//   leaf     prec   thr   n=20: j=1..5                 | n=24: j=1..5
//   avx512   double   1   0.75  0.90  1.44  2.30  5.10 | 0.67  1.08  1.48  2.39  4.76
//   avx512   float    1   0.74  1.01  1.56  2.61  5.78 | 0.78  0.99  1.30  1.93  4.34
//   avx512   double   8   1.00  1.38  1.94  3.43  8.34 | 0.83  0.92  1.18  1.78  3.31
//   avx512   float    8   1.03  1.57  2.21  3.52  8.07 | 0.83  0.92  1.28  1.78  3.41
//   avx2     double   1   0.96  1.25  2.36  3.43  5.59 | 0.93  1.27  2.24  3.43  5.69
//   avx2     float    1   0.85  1.10  2.13  3.27  5.40 | 0.91  1.22  2.05  3.28  5.86
//   avx2     double   8   1.35  1.76  3.26  4.84  9.11 | 0.92  1.03  2.10  2.79  4.90
//   avx2     float    8   1.95  2.48  4.14  6.58 11.64 | 0.91  1.03  1.83  2.71  4.94
//   portable double   1   1.27  2.09  7.25  7.13 18.07 | (n = 20 only)
//   portable float    1   1.53  2.35 12.69  8.76 20.42 |
//   portable double   8   1.15  1.85  7.33  7.61 16.03 |
//   portable float    8   1.78  3.21 14.52 11.87 26.57 |
// The blocks of regrouped circuits timed one by one (bench_circuit_blocks
// inblocks, avx512, n = 20) cost the same within the noise: 0.93-1.10
// (j = 2), 1.34-1.66 (j = 3), 1.93-2.40 (j = 4) passes on one thread.
// floor_ns at n = 20, where the decision is close: 3.0 / 1.4 ns on one
// thread, 0.35 / 0.15 ns on eight (double / float). call_ns: about 1 us on
// one thread; about 20 us on the team (walks at n = 16-18, 8 threads, cost
// 20-27 us per gate beyond their passes).
//
// kBlocksPerGate: blocks of j qubits per input gate that block collection
// makes at width w, for random two-qubit layers (no single-qubit gates) and
// for layers of RY, RZ on every qubit and a CNOT ladder (single-qubit share
// 0.677), mean of n = 20 and 24 (bench_circuit_blocks collect). A circuit is
// placed between the two by its share of single-qubit gates (kRegroupNs
// likewise). Wider blocks hold more gates but cost more per pass, and on
// dense two-qubit layers many blocks stay narrower than the width; the width
// with the least predicted time per gate wins. On the measured machine that
// is 3 or 4 (4 for random two-qubit layers from n = 22, and for states of
// 2^16-2^18 amplitudes on the team, whose calls cost more than their
// passes); in whole circuits (bench_circuit_blocks, n = 20 and 24) w3 and w4
// came within 5 % of each other, either ahead. The portable kernels get 2.
//
// kRegroupNs: measured 10-12 us per gate for the layers, 20-22 us for
// random two-qubit layers of dense gates (n = 20 and 24, load 2); the latter
// raised to 25 us, where evolve on 8 threads at n = 16-19 (load 4-8) put the
// break-even of random two-qubit layers. Below kParallelWork
// amplitudes the state sits in the second-level cache, where the walk's
// passes cost far less than the floor measured above; regrouping did not
// pay there (measured 2^14, both precisions, 1 and 8 threads). With these,
// evolve regroups the layers from n = 16 (8 threads, double: 1.7-2.2x
// faster than the walk at n = 16) and random two-qubit layers from n = 18
// on 8 threads (regrouping them at n = 16-17 made evolve 0.6-0.9x the walk),
// from n = 16-17 on one thread.

struct PassCosts {
    double floor_ns;   // one floor pass, per amplitude
    double call_ns;    // one kernel call beside its passes (the team's join)
    double pass20[5];  // a dense j-qubit gate, in floor passes, j = 1..5, n = 20
    double pass24[5];  // the same at n = 24
};

// [leaf: portable, avx2, avx512][double, float][one thread, team]
constexpr PassCosts kPassCosts[3][2][2] = {
    {{{3.0, 1e3, {1.27, 2.09, 7.25, 7.13, 18.07}, {1.27, 2.09, 7.25, 7.13, 18.07}},
      {0.35, 20e3, {1.15, 1.85, 7.33, 7.61, 16.03}, {1.15, 1.85, 7.33, 7.61, 16.03}}},
     {{1.4, 1e3, {1.53, 2.35, 12.69, 8.76, 20.42}, {1.53, 2.35, 12.69, 8.76, 20.42}},
      {0.15, 20e3, {1.78, 3.21, 14.52, 11.87, 26.57}, {1.78, 3.21, 14.52, 11.87, 26.57}}}},
    {{{3.0, 1e3, {0.96, 1.25, 2.36, 3.43, 5.59}, {0.93, 1.27, 2.24, 3.43, 5.69}},
      {0.35, 20e3, {1.35, 1.76, 3.26, 4.84, 9.11}, {0.92, 1.03, 2.10, 2.79, 4.90}}},
     {{1.4, 1e3, {0.85, 1.10, 2.13, 3.27, 5.40}, {0.91, 1.22, 2.05, 3.28, 5.86}},
      {0.15, 20e3, {1.95, 2.48, 4.14, 6.58, 11.64}, {0.91, 1.03, 1.83, 2.71, 4.94}}}},
    {{{3.0, 1e3, {0.75, 0.90, 1.44, 2.30, 5.10}, {0.67, 1.08, 1.48, 2.39, 4.76}},
      {0.35, 20e3, {1.00, 1.38, 1.94, 3.43, 8.34}, {0.83, 0.92, 1.18, 1.78, 3.31}}},
     {{1.4, 1e3, {0.74, 1.01, 1.56, 2.61, 5.78}, {0.78, 0.99, 1.30, 1.93, 4.34}},
      {0.15, 20e3, {1.03, 1.57, 2.21, 3.52, 8.07}, {0.83, 0.92, 1.28, 1.78, 3.41}}}},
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
// Regrouping per input gate: [random two-qubit layers, rotation layers].
constexpr double kRegroupNs[2] = {25000.0, 11000.0};

struct BlockPlan {
    bool regroup = false;
    int width = 3;
};

// The plan for a circuit whose gates are single-qubit gates in the
// proportion `share`, on a state of `qubits` qubits, from the kernel family,
// precision and thread count in use now. Times in nanoseconds per input gate.
template <typename T>
BlockPlan plan_blocks(double share, size_t qubits) {
    const double mix = std::min(1.0, share / kLayersSingleShare);
    // Kernels on fewer than kParallelWork amplitudes stay on the calling thread.
    const bool team = omp_get_max_threads() > 1 && (qubits >= 40 || (size_t{1} << qubits) >= kParallelWork);
    const PassCosts& costs =
        kPassCosts[static_cast<int>(kernel_leaf())][sizeof(T) == sizeof(float) ? 1 : 0][team ? 1 : 0];
    const double pass_ns = std::ldexp(costs.floor_ns, static_cast<int>(std::min<size_t>(qubits, 1000)));
    // Pass costs between the two measured sizes, the nearer one outside.
    const double at24 = std::clamp((static_cast<double>(qubits) - 20.0) / 4.0, 0.0, 1.0);
    double pass[5];
    for (int j = 0; j < 5; ++j) pass[j] = (1.0 - at24) * costs.pass20[j] + at24 * costs.pass24[j];
    BlockPlan plan;
    double best = 1e300;
    for (int w = 2; w <= 5; ++w) {
        double ns = 0;
        for (int j = 1; j <= 5; ++j) {
            const double blocks = (1.0 - mix) * kBlocksPerGate[0][w - 2][j - 1] + mix * kBlocksPerGate[1][w - 2][j - 1];
            ns += blocks * (costs.call_ns + pass_ns * pass[j - 1]);
        }
        if (ns < best) {
            best = ns;
            plan.width = w;
        }
    }
    const double walk = costs.call_ns + pass_ns * (share * pass[0] + (1.0 - share) * pass[1]);
    const double regroup = (1.0 - mix) * kRegroupNs[0] + mix * kRegroupNs[1];
    plan.regroup = qubits >= 40 || ((size_t{1} << qubits) >= kParallelWork && walk - best > regroup);
    return plan;
}

}  // namespace

template <typename T>
void CPUQVM<T>::run(const QProg& program, size_t shots, const NoiseModel& model) {
    this->reset_traversal();
    const size_t n = program.qubits_num();
    const bool noisy = model.is_enabled();
    // A register the state cannot take is refused before any preparation,
    // whose tables are sized by the largest qubit too.
    this->m_state.check_init_state(n);
    // Noise is attached to gates by kind and qubits, which regrouped blocks
    // no longer carry: noisy programs are simulated as written. Regrouping
    // that the memory cannot hold leaves the program to be walked as
    // written, with the same effect.
    std::optional<QProg> regrouped;
    if (n > 10 && !noisy) {
        try {
            regrouped =
                detail::regrouped_program(program, [n](double share) { return plan_blocks<T>(share, n).width; });
        } catch (const Utils::MemoryLimitError&) {
        }
    }
    const QProg& walked = regrouped ? *regrouped : program;
    if (walked.control_flow) this->set_optimize_status(false);

    // The walk reads the program where it is stored: circuits through their
    // marks, plain sub-programs as they come.
    const std::vector<QProgOperation>& ops = walked.operation_list;
    this->pre_process_operations(ops);
    this->m_result.reset(n);

    if (noisy)
        this->run_noisy(walked, n, shots, model);
    else if (this->is_optimize_measure())
        this->run_deferred(ops, n, shots);
    else
        this->run_per_shot(ops, walked, n, shots, model);
}

namespace {

// The qubits a state needs for `circuit`; a circuit on the largest size_t is
// refused naming it.
size_t qubits_needed(const QCircuit& circuit) { return detail::count_of(circuit.qubits(), "CPUQVM::evolve", "qubit"); }

}  // namespace

template <typename T>
typename CPUQVM<T>::amplitudes& CPUQVM<T>::evolve(const QCircuit& circuit) {
    const size_t needed = qubits_needed(circuit);
    if (current_state().empty()) {
        this->m_state.set_qubits_num(needed);
        this->m_state.init_state(needed, {});
    } else if (needed > this->m_state.qubits_num()) {
        throw std::runtime_error("CPUQVM::evolve: the circuit uses qubit " + std::to_string(needed - 1) +
                                 " but the state has " + std::to_string(this->m_state.qubits_num()) + " qubits");
    }

    // The decision from the gates the run applies, counted without copying
    // them: the controls that marks add count, so one-qubit gates under a
    // mark are costed as the two-qubit gates they become (num_2q_gate counts
    // the stored gates only). The width from the gates that enter blocks. A
    // regrouping that the memory cannot hold walks the circuit as written.
    size_t gates = 0, two_qubit = 0;
    circuit.for_each_gate([&](const QCircuit::MarkedGate& g) {
        ++gates;
        two_qubit += g.qubits_num() == 2 ? 1 : 0;
    });
    const double share = gates == 0 ? 0.0 : 1.0 - static_cast<double>(two_qubit) / static_cast<double>(gates);
    std::optional<QProg> regrouped;
    if (gates > 1 && plan_blocks<T>(share, this->m_state.qubits_num()).regroup) {
        const size_t n = this->m_state.qubits_num();
        try {
            regrouped = detail::regrouped_circuit(
                circuit, [n](double block_share) { return plan_blocks<T>(block_share, n).width; });
        } catch (const Utils::MemoryLimitError&) {
        }
    }
    if (regrouped)
        this->process_operations(regrouped->operation_list, false);
    else
        this->process_circuit(circuit);
    return current_state();
}

template <typename T>
typename CPUQVM<T>::amplitudes& CPUQVM<T>::evolve(const QCircuit& circuit, const amplitudes& state) {
    const size_t size = state.size();
    if (size == 0 || !std::has_single_bit(size))
        throw std::runtime_error("CPUQVM::evolve: a state of " + std::to_string(size) +
                                 " amplitudes is not 2^n amplitudes for any n");
    // A circuit without a count is refused before the state is copied.
    qubits_needed(circuit);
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
