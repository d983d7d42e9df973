// Building, copying and flattening a nested program of 10^5 gates: 100
// sub-programs, each holding one circuit of 10 sub-circuits of 100 gates,
// with control and dagger marks on every level.
#include <benchmark/benchmark.h>

#include "Core/QuantumCircuit/QProg.h"

using namespace Veltra3;

namespace {
constexpr size_t programs = 100;
constexpr size_t circuits_per_program = 10;
constexpr size_t gates_per_circuit = 100;
constexpr size_t qubits = 20;

QCircuit leaf(size_t seed) {
    QCircuit c;
    for (size_t g = 0; g < gates_per_circuit; ++g) {
        const size_t q = (seed + g) % (qubits - 2);
        if (g % 3 == 0)
            c << CNOT(q, (q + 1) % (qubits - 2));
        else
            c << RX(q, 0.1 * double(g));
    }
    return c;
}

QProg build() {
    QProg prog;
    for (size_t p = 0; p < programs; ++p) {
        QCircuit middle;
        for (size_t c = 0; c < circuits_per_program; ++c) {
            QCircuit l = leaf(p * circuits_per_program + c);
            if (c % 2 == 0) l.dagger_in_place();
            middle << std::move(l);
        }
        middle.control_in_place({qubits - 1});
        QProg sub;
        sub << std::move(middle) << QMeasure(p % qubits, p);
        prog << std::move(sub);
    }
    return prog;
}

void BM_BuildNested(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build());
    state.SetItemsProcessed(int64_t(state.iterations()) * programs * circuits_per_program * gates_per_circuit);
}
BENCHMARK(BM_BuildNested)->Unit(benchmark::kMillisecond);

void BM_FlattenNested(benchmark::State& state) {
    const QProg prog = build();
    for (auto _ : state) benchmark::DoNotOptimize(prog.flatten());
    state.SetItemsProcessed(int64_t(state.iterations()) * programs * circuits_per_program * gates_per_circuit);
}
BENCHMARK(BM_FlattenNested)->Unit(benchmark::kMillisecond);

void BM_GateOperationsNested(benchmark::State& state) {
    const QProg prog = build();
    for (auto _ : state) benchmark::DoNotOptimize(prog.gate_operations(false));
    state.SetItemsProcessed(int64_t(state.iterations()) * programs * circuits_per_program * gates_per_circuit);
}
BENCHMARK(BM_GateOperationsNested)->Unit(benchmark::kMillisecond);

// Baseline: copying the same number of plain gates.
void BM_CopyGatesBaseline(benchmark::State& state) {
    const std::vector<QGate> gates = build().gate_operations(false);
    for (auto _ : state) benchmark::DoNotOptimize(std::vector<QGate>(gates));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gates.size()));
}
BENCHMARK(BM_CopyGatesBaseline)->Unit(benchmark::kMillisecond);

// Copying the whole nested program, its caches stale (as built) or
// refreshed (after a query); every nested circuit and program is copied too.
void BM_CopyNested(benchmark::State& state) {
    const QProg prog = build();
    if (state.range(0) != 0) {
        benchmark::DoNotOptimize(prog.qubits_num());
        benchmark::DoNotOptimize(prog.cbits_num());
    }
    for (auto _ : state) benchmark::DoNotOptimize(QProg(prog));
    state.SetItemsProcessed(int64_t(state.iterations()) * programs * circuits_per_program * gates_per_circuit);
}
BENCHMARK(BM_CopyNested)->ArgName("refreshed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Asking for the qubits after every append folds in only the new gate.
void BM_AppendAndQueryQubits(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        QProg prog;
        for (size_t i = 0; i < n; ++i) {
            prog << CNOT(i % qubits, (i + 1) % qubits);
            benchmark::DoNotOptimize(prog.qubits_num());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_AppendAndQueryQubits)->Arg(100000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
