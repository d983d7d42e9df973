// A 200-term operator applied to a 20- to 24-qubit state, and its exact
// expectation value on that state, beside the floor both are measured
// against: one plain read-and-write pass over the state per term
// (out[i] += state[i] on all threads). Terms carry X, Y or Z on four random
// qubits each.
//
//   build/benchmarks/bench_pauli_expectation --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "BenchmarkSupport.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/PauliStateAction.h"

using namespace Veltra3;
using cd = std::complex<double>;

namespace {

constexpr size_t kTerms = 200;

// The values depend only on the index, so threads can fill the vector in any order and each call
// with the same size gives the same state. Entry 0 is scale * (1 + 0i). The squared cosines and
// sines each average about one half, so the norm comes out close to 1 but is not set to exactly 1.
std::vector<cd> random_state(size_t qubits) {
    std::vector<cd> state(size_t{1} << qubits);
    const double scale = 1.0 / std::sqrt(static_cast<double>(state.size()));
    parallel_for(static_cast<long>(state.size()), [&](long i) {
        state[static_cast<size_t>(i)] = cd(scale * std::cos(0.37 * i), scale * std::sin(0.11 * i));
    });
    return state;
}

// Wall time of one iteration's body, summed into `seconds`.
template <typename Body>
void timed(double& seconds, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Divides the summed time by passes times iterations: 3 seconds for 200 passes in one iteration
// reads as 15 ms per term. passes must not be zero.
void report(benchmark::State& st, size_t passes, double seconds) {
    st.counters["terms"] = static_cast<double>(passes);
    st.counters["ms_per_term"] = seconds * 1e3 / static_cast<double>(passes * st.iterations());
}

void BM_FloorReadWrite(benchmark::State& st) {
    const auto n = static_cast<size_t>(st.range(0));
    const std::vector<cd> state = random_state(n);
    // The vector is zero-filled here, before the clock starts, so first-touch page faults stay out
    // of the measured passes.
    std::vector<cd> out(state.size());
    const int threads = omp_get_max_threads();
    const cd* src = state.data();
    cd* dst = out.data();
    double seconds = 0;
    for (auto _ : st) {
        timed(seconds, [&] {
            for (size_t t = 0; t < kTerms; ++t)
                parallel_for(static_cast<long>(state.size()), threads, [=](long i) { dst[i] += src[i]; });
        });
        benchmark::DoNotOptimize(out.data());
    }
    report(st, kTerms, seconds);
}

void BM_EvolveByOperator(benchmark::State& st) {
    const auto n = static_cast<size_t>(st.range(0));
    const std::vector<cd> state = random_state(n);
    // Same arguments as in BM_ExactExpectation, so both time the same operator on the same state.
    const PauliOperator op = bench::random_operator(n, kTerms, 7);
    std::vector<cd> out(state.size());
    double seconds = 0;
    for (auto _ : st) {
        timed(seconds, [&] { evolve_state_by_pauli_operator(state, op, out); });
        benchmark::DoNotOptimize(out.data());
    }
    // Divides by the number of terms the operator holds, not by the number requested.
    report(st, op.size(), seconds);
}

void BM_ExactExpectation(benchmark::State& st) {
    const auto n = static_cast<size_t>(st.range(0));
    const std::vector<cd> state = random_state(n);
    const PauliOperator op = bench::random_operator(n, kTerms, 7);
    const auto threads = static_cast<size_t>(omp_get_max_threads());
    double seconds = 0;
    for (auto _ : st) {
        // Starts from zero in each iteration; the term loop below adds one contribution per entry
        // of the map.
        double value = 0;
        timed(seconds, [&] {
            for (const auto& entry : op.term_map()) value += expval_pauli(state, entry.second, threads, 1.0);
        });
        benchmark::DoNotOptimize(value);
    }
    report(st, op.size(), seconds);
}

}  // namespace

// An amplitude takes 16 bytes, so 24 qubits need 256 MiB per vector, and twice that here with out.
// One iteration already covers kTerms passes. Real time is reported because CPU time of the main
// thread would not show the elapsed time of threaded work.
BENCHMARK(BM_FloorReadWrite)->Arg(20)->Arg(22)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveByOperator)->Arg(20)->Arg(22)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExactExpectation)->Arg(20)->Arg(22)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
