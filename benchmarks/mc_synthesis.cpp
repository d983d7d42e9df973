// Multi-controlled gate synthesis for k = 3 .. 40 controls.
//
// The table gives per k the two-qubit gate count and two-qubit depth of
//   x_syn        X with k controls, no ancillas (quadratic construction)
//   mcsu2        mcsu2_real_diagonal of RZ with k controls
//   dirty        synth_mcx_n_dirty_i15 with k controls and k - 2 dirty
//                ancillas, against its published budget 8k - 6 CNOTs
// and the ratio count(2k) / count(k) of x_syn against the linear goal 2.
// A second table gives the same for the linear-depth decomposition of X
// with k = 1 .. 9 controls (CnU on n = k + 1 qubits, 2 * 3^(n-2) - 1 gates).
// A third gives the unrolling pass's time per input gate on graphs of 10^3,
// 10^4 and 10^5 gates (Toffolis, multi-controlled rotations, narrow gates),
// the median of interleaved rounds, and the ratio of 10^5 to 10^3 against
// the goal of at most 1.5.
// The timed benchmarks measure the synthesis of each construction per k.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/InitPass.h"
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

std::vector<QGate> cnu_gates(size_t k) { return LinearDepthDecomposition().decompose(X(k).control(range(0, k))); }

void print_cnu_table() {
    constexpr size_t kLast = 9;
    std::vector<size_t> count(kLast + 1, 0);
    std::printf("\n%4s %4s %10s %8s %12s %8s\n", "k", "n", "CnU 2q", "depth", "2*3^(n-2)-1", "ratio");
    size_t expected = 1;
    for (size_t k = 1; k <= kLast; ++k, expected = 3 * expected + 2) {
        const QCircuit c = as_circuit(cnu_gates(k));
        count[k] = static_cast<size_t>(c.num_2q_gate());
        std::printf("%4zu %4zu %10d %8zu %12zu", k, k + 1, c.num_2q_gate(), c.depth(true), expected);
        if (k % 2 == 0 && k / 2 >= 1)
            std::printf(" %8.2f\n", static_cast<double>(count[k]) / static_cast<double>(count[k / 2]));
        else
            std::printf(" %8s\n", "-");
    }
    std::fflush(stdout);
}

// `size` gates on 16 qubits: 10% Toffolis, 10% RY or RZ with 2 or 3
// controls, the rest H, RZ and CNOT.
std::vector<QGate> unroll_workload(size_t size, unsigned seed) {
    constexpr size_t qubits = 16;
    std::mt19937 rng(seed);
    std::vector<size_t> order(qubits);
    for (size_t q = 0; q < qubits; ++q) order[q] = q;
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<QGate> gates;
    gates.reserve(size);
    while (gates.size() < size) {
        std::shuffle(order.begin(), order.end(), rng);
        const int p = pick(rng);
        if (p == 0) {
            gates.push_back(QGateImplementation::getInstance().implement(GateType::TOFFOLI,
                                                                          {order[0], order[1], order[2]}, {}, {}));
        } else if (p == 1) {
            const std::vector<size_t> controls(order.begin() + 1, order.begin() + 3 + (seed + gates.size()) % 2);
            gates.push_back((gates.size() % 2 ? RY(order[0], 0.37) : RZ(order[0], -0.81)).control(controls));
        } else if (p < 5) {
            gates.push_back(CNOT(order[0], order[1]));
        } else if (p < 8) {
            gates.push_back(H(order[0]));
        } else {
            gates.push_back(RZ(order[0], 0.1 * p));
        }
    }
    return gates;
}

void print_unroll_timing() {
    const size_t sizes[] = {1000, 10000, 100000};
    constexpr int rounds = 5;
    std::vector<std::vector<double>> per_gate(3);
    std::vector<std::vector<QGate>> workloads;
    for (size_t s : sizes) workloads.push_back(unroll_workload(s, 7));
    bench::print_load("before the unrolling rounds");
    // Each timed run follows an untimed run of the same size, so that every
    // size is measured with the syntheses and the allocator warmed to it (a
    // small graph right after a large one pays for pages the large one gave
    // back, which would flatter the ratio).
    const auto run = [&](size_t i) {
        DAGQCircuit dag;
        for (const QGate& g : workloads[i]) dag.append(g);
        dag.build();
        return bench::seconds([&] { unroll_quantum_circuit(dag); });
    };
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < 3; ++i) {
            run(i);
            per_gate[i].push_back(run(i) / static_cast<double>(sizes[i]));
        }
    }
    std::printf("\n%8s %16s\n", "gates", "us per gate");
    for (size_t i = 0; i < 3; ++i) std::printf("%8zu %16.3f\n", sizes[i], 1e6 * bench::median(per_gate[i]));
    std::printf("ratio 10^5 / 10^3: %.2f (goal <= 1.5)\n", bench::median(per_gate[2]) / bench::median(per_gate[0]));
    bench::print_load("after the unrolling rounds");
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
void BM_cnu(benchmark::State& state) {
    const size_t k = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cnu_gates(k));
}
BENCHMARK(BM_dirty)->DenseRange(5, 40, 5);
BENCHMARK(BM_cnu)->DenseRange(2, 8, 2);

}  // namespace

int main(int argc, char** argv) {
    print_table();
    print_cnu_table();
    print_unroll_timing();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
