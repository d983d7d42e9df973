// The CPU virtual machine end to end.
//
// - random20: a 20-qubit circuit of 2,000 random one- and two-qubit gates,
//   walked gate by gate ("plain"), after gate fusion ("fused", fusion done
//   once before timing; "fusion_time" times the fusion itself), after fusion
//   with block costs measured on this engine ("fused_calibrated"), and through
//   CPUQVM::evolve, which regroups large circuits into blocks of 4 qubits.
// - hea24: a 24-qubit hardware-efficient circuit (2 layers of RY on every
//   qubit and a CNOT ladder), plain and fused.
// - each of the above on one thread ("t1") and on all threads ("tall").
// - sample20: deferred sampling of 10^6 shots of 20 measured qubits.
// - noisy12: 1,000 shots of a 12-qubit circuit under depolarizing noise.
//
//   bench_cpu_qvm --benchmark_filter=random20
#include <benchmark/benchmark.h>
#include <omp.h>

#include <complex>
#include <random>
#include <vector>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace {

using namespace Veltra3;

QCircuit random_circuit(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QCircuit c;
    for (size_t g = 0; g < gates; ++g) {
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 6) {
            case 0: c << H(a); break;
            case 1: c << RX(a, angle(rng)); break;
            case 2: c << RZ(a, angle(rng)); break;
            case 3: c << CNOT(a, b); break;
            case 4: c << CZ(a, b); break;
            default: c << RZZ(a, b, angle(rng)); break;
        }
    }
    return c;
}

QCircuit hea(size_t n, size_t layers) {
    QCircuit c;
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) c << RY(q, 0.1 * static_cast<double>(q + l));
        for (size_t q = 0; q + 1 < n; ++q) c << CNOT(q, q + 1);
    }
    return c;
}

int threads_of(int flag) { return flag == 0 ? 1 : omp_get_num_procs(); }

// Walks the circuit gate by gate from |0...0>.
void walk(benchmark::State& state, const QCircuit& circuit, size_t n) {
    omp_set_num_threads(threads_of(static_cast<int>(state.range(0))));
    QuantumState<QStateCPU<double>> machine;
    for (auto _ : state) {
        machine.state().init_state(n, {});
        machine.process_circuit(circuit);
        benchmark::DoNotOptimize(machine.state().current_state().data());
    }
    state.counters["gates"] = static_cast<double>(circuit.gate_count());
    omp_set_num_threads(omp_get_num_procs());
}

const QCircuit& random20() {
    static const QCircuit c = random_circuit(20, 2000, 7);
    return c;
}
const QCircuit& random20_fused() {
    static const QCircuit c = [] {
        QCircuit f = random20();
        f.fusion();
        return f;
    }();
    return c;
}
// Block costs measured on this engine (one thread, 20 qubits): relative to
// a gate left alone (1.8), a dense 2-, 3-, 4- and 5-qubit gate costs about
// 2.3, 4.0, 4.3 and 6.9.
TCircuitFusion calibrated() {
    TCircuitFusion f(1.8);
    f.cost_override[0] = 1.8;
    f.cost_override[1] = 2.3;
    f.cost_override[2] = 4.0;
    f.cost_override[3] = 4.3;
    f.cost_override[4] = 6.9;
    return f;
}
const QCircuit& random20_calibrated() {
    static const QCircuit c = [] {
        QCircuit f = random20();
        calibrated().fusion(f);
        return f;
    }();
    return c;
}
const QCircuit& hea24() {
    static const QCircuit c = hea(24, 2);
    return c;
}
const QCircuit& hea24_fused() {
    static const QCircuit c = [] {
        QCircuit f = hea24();
        f.fusion();
        return f;
    }();
    return c;
}

void BM_random20_plain(benchmark::State& s) { walk(s, random20(), 20); }
void BM_random20_fused(benchmark::State& s) { walk(s, random20_fused(), 20); }
void BM_random20_fused_calibrated(benchmark::State& s) { walk(s, random20_calibrated(), 20); }
void BM_random20_evolve(benchmark::State& state) {
    omp_set_num_threads(threads_of(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        CPUQVM<double> machine;
        benchmark::DoNotOptimize(machine.evolve(random20()).data());
    }
    omp_set_num_threads(omp_get_num_procs());
}
void BM_random20_fusion_time(benchmark::State& state) {
    for (auto _ : state) {
        QCircuit c = random20();
        c.fusion();
        benchmark::DoNotOptimize(c.operations.size());
    }
}
void BM_hea24_plain(benchmark::State& s) { walk(s, hea24(), 24); }
void BM_hea24_fused(benchmark::State& s) { walk(s, hea24_fused(), 24); }

void BM_sample20(benchmark::State& state) {
    QProg p;
    for (size_t q = 0; q < 20; ++q) p << H(q);
    for (size_t q = 0; q + 1 < 20; q += 2) p << CNOT(q, q + 1);
    for (size_t q = 0; q < 20; ++q) p << QMeasure(Qubit(q), CBit(q));
    for (auto _ : state) {
        CPUQVM<double> machine;
        machine.run(p, 1000000);
        benchmark::DoNotOptimize(machine.result().counts.size());
    }
}

void BM_noisy12(benchmark::State& state) {
    omp_set_num_threads(threads_of(static_cast<int>(state.range(0))));
    QProg p;
    for (size_t l = 0; l < 3; ++l) {
        for (size_t q = 0; q < 12; ++q) p << H(q);
        for (size_t q = 0; q + 1 < 12; ++q) p << CNOT(q, q + 1);
    }
    for (size_t q = 0; q < 12; ++q) p << QMeasure(Qubit(q), CBit(q));
    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::H);
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.02), GateType::CNOT);
    for (auto _ : state) {
        CPUQVM<double> machine;
        machine.run(p, 1000, model);
        benchmark::DoNotOptimize(machine.result().counts.size());
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

BENCHMARK(BM_random20_plain)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_random20_fused)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_random20_fused_calibrated)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_random20_evolve)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_random20_fusion_time)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_hea24_plain)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_hea24_fused)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_sample20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_noisy12)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
