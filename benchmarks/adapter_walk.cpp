// Cost of walking a circuit through the back-end adapter against calling
// the CPU engine's dispatch directly with ready-made matrices: a layer
// circuit of 1,000 gates (RY, RZ, H, CNOT, CZ, some controlled) on n qubits,
// one thread, so that the difference is the adapter's per-gate work.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <vector>

#include <omp.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace {

using namespace Veltra3;

// Builds exactly 1,000 gates, since each inner loop rechecks the count and the last layer may be
// cut short. With n = 4 a layer has 4 + 2 + 4 + 1 + 1 = 12 gates, so 83 layers give 996 and the
// next RY row supplies the last four. n must be at least 1: with 0 no gate is ever added and the
// outer loop never ends.
QCircuit layers(size_t n) {
    QCircuit c;
    size_t count = 0;
    for (size_t layer = 0; count < 1000; ++layer) {
        for (size_t q = 0; q < n && count < 1000; ++q, ++count) c << RY(q, 0.1 * static_cast<double>(q + layer));
        for (size_t q = 0; q + 1 < n && count < 1000; q += 2, ++count) c << CNOT(q, q + 1);
        for (size_t q = 0; q < n && count < 1000; ++q, ++count) c << (q % 3 == 0 ? H(q) : RZ(q, 0.3));
        for (size_t q = 1; q + 1 < n && count < 1000; q += 2, ++count) c << CZ(q, q + 1);
        // The controlled RX uses qubits 0, 1 and 2, so narrower circuits go without it.
        if (n >= 3 && count < 1000) {
            c << RX(0, 0.2).control({1, 2});
            ++count;
        }
    }
    return c;
}

void BM_AdapterWalk(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    omp_set_num_threads(1);
    const QCircuit c = layers(n);
    QuantumState<QStateCPU<double>> machine;
    // Set up before the loop, so building the circuit and allocating the state stay out of the
    // timing.
    machine.state().init_state(n, {});
    for (auto _ : state) machine.process_circuit(c);
    // The 1000 must match the gate count in layers(), or the per-gate rate is wrong.
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The same gates handed to the engine with matrices prepared beforehand.
void BM_EngineDirect(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    omp_set_num_threads(1);
    struct Prepared {
        GateType kind;
        std::vector<size_t> targets;
        std::vector<size_t> controls;
        std::vector<std::complex<double>> matrix;
    };
    std::vector<Prepared> gates;
    for (const auto& g : layers(n).gate_operations()) {
        const Eigen::MatrixXcd m = g.matrix(false);
        std::vector<std::complex<double>> flat;
        // Flattened by index because Eigen stores this matrix column-major; copying its data()
        // would transpose it.
        for (Eigen::Index r = 0; r < m.rows(); ++r)
            for (Eigen::Index col = 0; col < m.cols(); ++col) flat.push_back(m(r, col));
        gates.push_back({g.gate_type(), g.target_qubits(), g.control_qubits(), flat});
    }
    QStateCPU<double> engine;
    engine.init_state(n, {});
    for (auto _ : state) {
        for (const auto& g : gates) {
            // This copy is made inside the timed loop, so its allocation counts towards the direct
            // figure.
            auto matrix = g.matrix;
            if (g.targets.size() == 1) {
                if (g.controls.empty())
                    engine.apply_single_gate(g.targets[0], matrix, false, g.kind);
                else
                    engine.apply_single_gate_with_control(g.targets[0], g.controls, matrix, false, g.kind);
            } else {
                // No controls are passed here: layers() calls control() only on the single-target
                // RX.
                engine.apply_double_gate(g.targets[0], g.targets[1], matrix, false, g.kind);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// Both benchmarks need the same sizes to be compared row by row; per-gate overhead shows most at n
// = 4, with only 16 amplitudes.
BENCHMARK(BM_AdapterWalk)->Arg(4)->Arg(10)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineDirect)->Arg(4)->Arg(10)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
