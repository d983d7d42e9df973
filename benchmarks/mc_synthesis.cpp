// Multi-controlled gate synthesis for k = 3 .. 40 controls.
//
// The table gives per k the two-qubit gate count and two-qubit depth of
//   x_syn        X with k controls, no ancillas (quadratic construction)
//   mcsu2        mcsu2_real_diagonal of RZ with k controls
//   dirty        synth_mcx_n_dirty_i15 with k controls and k - 2 dirty
//                ancillas, against its published budget 8k - 6 CNOTs
// and the ratio count(2k) / count(k) of x_syn against the linear goal 2.
// The timed benchmarks measure the synthesis of each construction per k.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/MultiControlledSU2.h"
#include "Transpiler/MultiControlledX.h"

namespace {

using namespace Veltra3;

constexpr size_t kMin = 3, kMax = 40;

std::vector<size_t> range(size_t from, size_t count) {
    std::vector<size_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = from + i;
    return v;
}

QCircuit as_circuit(const std::vector<QGate>& gates) {
    QCircuit c;
    for (const QGate& g : gates) c << g;
    return c;
}

std::vector<QGate> x_gates(size_t k) { return x_syn(X(k), range(0, k), k); }
std::vector<QGate> mcsu2_gates(size_t k) { return mcsu2_real_diagonal(RZ(k, 0.3), static_cast<int>(k), range(0, k), k); }
QCircuit dirty_circuit(size_t k) {
    return synth_mcx_n_dirty_i15(static_cast<int>(k), range(0, k), range(k + 1, k - 2), k);
}

void print_table() {
    std::vector<size_t> x_count(kMax + 1, 0);
    std::printf("%4s %10s %8s %10s %8s %10s %8s %8s %8s\n", "k", "x_syn 2q", "depth", "mcsu2 2q", "depth",
                "dirty 2q", "depth", "8k-6", "x ratio");
    for (size_t k = kMin; k <= kMax; ++k) {
        const QCircuit x = as_circuit(x_gates(k));
        const QCircuit m = as_circuit(mcsu2_gates(k));
        const QCircuit d = dirty_circuit(k);
        x_count[k] = static_cast<size_t>(x.num_2q_gate());
        std::printf("%4zu %10d %8zu %10d %8zu %10d %8zu %8zu", k, x.num_2q_gate(), x.depth(true), m.num_2q_gate(),
                    m.depth(true), d.num_2q_gate(), d.depth(true), 8 * k - 6);
        if (k % 2 == 0 && k / 2 >= kMin)
            std::printf(" %8.2f\n", static_cast<double>(x_count[k]) / static_cast<double>(x_count[k / 2]));
        else
            std::printf(" %8s\n", "-");
    }
    std::fflush(stdout);
}

void BM_x_syn(benchmark::State& state) {
    const size_t k = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(x_gates(k));
}
void BM_mcsu2(benchmark::State& state) {
    const size_t k = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(mcsu2_gates(k));
}
void BM_dirty(benchmark::State& state) {
    const size_t k = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(dirty_circuit(k).gate_operations(false));
}
BENCHMARK(BM_x_syn)->DenseRange(5, 40, 5);
BENCHMARK(BM_mcsu2)->DenseRange(5, 40, 5);
BENCHMARK(BM_dirty)->DenseRange(5, 40, 5);

}  // namespace

int main(int argc, char** argv) {
    print_table();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
