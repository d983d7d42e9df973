// Basis translation of dependency graphs: the graph pass on random programs
// of 10^3 to 10^6 gates into three bases (ms per 1,000 gates; goal at 10^6:
// at most 5 in every basis), the basis search per call, and the fixed-basis
// pre-translation on 10^5 gates.
//
// Ratios, each measured within one run with the two sides interleaved and
// the median taken:
//   per_gate_ratio  time per gate at 10^6 gates over that at 10^3 (goal <= 1.5)
//   chunk_speedup   forced inline over ten chunks on one 10^5-gate graph
//                   (goal >= 2 with four or more free cores; the counters
//                   cores and load1 give the machine's state)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/PreTranslation.h"
#include "Transpiler/TranspilationParameter.h"

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

const std::vector<std::vector<GateType>> BASES{{GateType::CZ, GateType::U3},
                                               {GateType::CNOT, GateType::RZ, GateType::RX},
                                               {GateType::CZ, GateType::RPHI, GateType::RZ}};

// A random program on 20 qubits: two thirds single-qubit gates of the
// common kinds with random angles, one third two-qubit gates.
std::vector<QGate> random_program(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> qubit(0, 19);
    std::uniform_int_distribution<int> pick(0, 11);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<QGate> gates;
    gates.reserve(count);
    while (gates.size() < count) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (pick(rng)) {
            case 0: gates.push_back(H(a)); break;
            case 1: gates.push_back(X(a)); break;
            case 2: gates.push_back(RX(a, angle(rng))); break;
            case 3: gates.push_back(RY(a, angle(rng))); break;
            case 4: gates.push_back(RZ(a, angle(rng))); break;
            case 5: gates.push_back(U3(a, angle(rng), angle(rng), angle(rng))); break;
            case 6: gates.push_back(S(a)); break;
            case 7: gates.push_back(T(a)); break;
            case 8: gates.push_back(CNOT(a, b)); break;
            case 9: gates.push_back(CZ(a, b)); break;
            case 10: gates.push_back(SWAP(a, b)); break;
            default: gates.push_back(RY(a, angle(rng)).control(b)); break;
        }
    }
    return gates;
}

DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const QGate& gate : gates) dag.append(gate);
    return dag;
}

TranspilationParameter parameter_for(const std::vector<GateType>& basis) {
    return TranspilationParameter({}, "default", "default", "default", "default", "default", "default", 0, basis);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds of one operate on a fresh graph of `gates`.
double time_translation(const BasicTranslationPass& pass, const std::vector<QGate>& gates,
                        const TranspilationParameter& parameter) {
    DAGQCircuit dag = graph_of(gates);
    const auto start = Clock::now();
    pass.operate(dag, parameter);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GraphTranslation(benchmark::State& state) {
    const auto& basis = BASES[static_cast<size_t>(state.range(0))];
    const auto count = static_cast<size_t>(state.range(1));
    const BasicTranslationPass pass("default", 1);
    const TranspilationParameter parameter = parameter_for(basis);
    const std::vector<QGate> gates = random_program(count, 1);
    double seconds = 0;
    for (auto _ : state) {
        const double t = time_translation(pass, gates, parameter);
        state.SetIterationTime(t);
        seconds += t;
    }
    state.counters["ms_per_1000_gates"] =
        seconds * 1e3 / static_cast<double>(state.iterations()) / (static_cast<double>(count) / 1000.0);
}

// Per-gate time at 10^6 over that at 10^3, the small size repeated so that
// both sides take comparable time, interleaved three times.
void BM_PerGateRatio(benchmark::State& state) {
    const auto& basis = BASES[static_cast<size_t>(state.range(0))];
    const BasicTranslationPass pass("default", 1);
    const TranspilationParameter parameter = parameter_for(basis);
    const std::vector<QGate> small = random_program(1000, 2);
    const std::vector<QGate> large = random_program(1000000, 3);
    std::vector<double> small_per_gate, large_per_gate;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            std::vector<double> runs;
            for (int k = 0; k < 101; ++k) runs.push_back(time_translation(pass, small, parameter));
            small_per_gate.push_back(median(runs) / 1000.0);
            large_per_gate.push_back(time_translation(pass, large, parameter) / 1e6);
        }
    }
    state.counters["small_ms_per_1000"] = median(small_per_gate) * 1e6;
    state.counters["large_ms_per_1000"] = median(large_per_gate) * 1e6;
    state.counters["per_gate_ratio"] = median(large_per_gate) / median(small_per_gate);
}

double load1() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Ten chunks against the forced inline path on the same 10^5-gate graph.
void BM_ChunksVsInline(benchmark::State& state) {
    const BasicTranslationPass pass("default", 1);
    const TranspilationParameter parameter = parameter_for(BASES[0]);
    const std::vector<QGate> gates = random_program(100000, 4);
    std::vector<double> chunked, inline_only;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            detail::set_force_inline_translation(false);
            chunked.push_back(time_translation(pass, gates, parameter));
            detail::set_force_inline_translation(true);
            inline_only.push_back(time_translation(pass, gates, parameter));
            detail::set_force_inline_translation(false);
        }
    }
    state.counters["chunked_ms"] = median(chunked) * 1e3;
    state.counters["inline_ms"] = median(inline_only) * 1e3;
    state.counters["chunk_speedup"] = median(inline_only) / median(chunked);
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["load1"] = load1();
}

void BM_BasicSearch(benchmark::State& state) {
    const auto& basis = BASES[static_cast<size_t>(state.range(0))];
    const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
    const GateKindSet present{GateType::H,  GateType::X,  GateType::RX,   GateType::RY, GateType::RZ,
                              GateType::U3, GateType::S,  GateType::T,    GateType::CNOT, GateType::CZ,
                              GateType::SWAP, GateType::CRY};
    for (auto _ : state) benchmark::DoNotOptimize(library.basic_search(present, basis));
}

void BM_PreHandle(benchmark::State& state) {
    const std::vector<QGate> gates = random_program(100000, 5);
    double seconds = 0;
    for (auto _ : state) {
        DAGQCircuit dag = graph_of(gates);
        const auto start = Clock::now();
        pre_handle(dag);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(t);
        seconds += t;
    }
    state.counters["ms_per_1000_gates"] = seconds * 1e3 / static_cast<double>(state.iterations()) / 100.0;
}

void translation_grid(benchmark::internal::Benchmark* b) {
    for (int basis = 0; basis < 3; ++basis)
        for (int count : {1000, 10000, 100000, 1000000}) b->Args({basis, count});
}

}  // namespace

BENCHMARK(BM_GraphTranslation)->ArgNames({"basis", "gates"})->Apply(translation_grid)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PerGateRatio)->ArgName("basis")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunksVsInline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BasicSearch)->ArgName("basis")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreHandle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
