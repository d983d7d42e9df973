// Adjoint gradient of <H> for a hardware-efficient ansatz (RY and RZ on
// every qubit, then a CNOT ladder, per layer) with the transverse-field
// Ising H = sum Z_q Z_(q+1) + 0.5 sum X_q, on n qubits and L layers, on one
// thread and on all threads.
//
// Counters:
//   forward_ms     one forward expectation value of the same circuit (the
//                  same gates as fixed gates: simulation, H psi, overlap)
//   x_forward      gradient-and-value time / forward time (wall clock)
//   x_forward_cpu  the same ratio of processor times
//   x_shift        gradient-and-value time / (2P forward times), the cost of
//                  a parameter-shift gradient measured by its forward runs
//   peak_vectors   peak heap growth during one call, in state-vector sizes
//                  (16 * 2^n bytes), counted by this binary's operator new
// BM_AllOverOne times the gradient on one thread and on all threads in turn,
// repeated, and gives the medians and
//   all_over_one   median(all threads) / median(one thread), which must not
//                  exceed 1 at any size
// BM_GroupsVsSingles compares one call over N parameter sets with N calls.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "BenchmarkSupport.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    const long now = g_live.fetch_add(static_cast<long>(malloc_usable_size(p))) + static_cast<long>(malloc_usable_size(p));
    long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(static_cast<long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

// Trainable ansatz; element (l, 0, q) is RY(q) of layer l, (l, 1, q) its RZ.
void build(VariationalQuantumCircuit& vqc, size_t n, size_t layers) {
    vqc.set_Param({layers, 2, n});
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) vqc << RY(q, vqc.Param({l, 0, q}));
        for (size_t q = 0; q < n; ++q) vqc << RZ(q, vqc.Param({l, 1, q}));
        for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
    }
}

// The same gates, fixed at the given values.
void build_fixed(VariationalQuantumCircuit& vqc, size_t n, size_t layers, const std::vector<double>& p) {
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) vqc << RY(q, p[2 * n * l + q]);
        for (size_t q = 0; q < n; ++q) vqc << RZ(q, p[2 * n * l + n + q]);
        for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
    }
}

std::vector<double> values(size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<double> v(count);
    for (double& x : v) x = angle(engine);
    return v;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process: on a shared machine it counts the
// work done rather than the time other processes took the cores away.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best wall time and best processor time of `runs` calls of f.
template <typename F>
std::pair<double, double> best_of(int runs, F&& f) {
    double wall = 1e30, cpu = 1e30;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        const double cpu_start = cpu_seconds();
        f();
        cpu = std::min(cpu, cpu_seconds() - cpu_start);
        wall = std::min(wall, seconds_since(start));
    }
    return {wall, cpu};
}

void BM_Gradient(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto layers = static_cast<size_t>(state.range(1));
    const int threads = state.range(2) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(2));
    omp_set_num_threads(threads);
    const PauliOperator h = bench::ising(n);
    VariationalQuantumCircuit vqc;
    build(vqc, n, layers);
    const std::vector<double> p = values(vqc.mutable_parameter_total(), 1);
    VariationalQuantumCircuit fixed;
    fixed.set_Param({1});
    build_fixed(fixed, n, layers, p);
    const std::vector<double> none = {0.0};

    double peak = 0;
    for (auto _ : state) {
        const long before = g_live.load();
        g_peak.store(before);
        auto r = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
        peak = std::max(peak, static_cast<double>(g_peak.load() - before));
        benchmark::DoNotOptimize(r);
    }
    // Forward expectation value and the gradient again, outside the timed
    // loop, best of a few runs each, for the ratios.
    const int runs = n >= 20 ? 1 : 3;
    const auto [forward_s, forward_cpu] = best_of(runs, [&] {
        auto r = fixed.get_gradients_and_expectation(none, h, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
    });
    const auto [gradient_s, gradient_cpu] = best_of(runs, [&] {
        auto r = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
    });
    const double params = static_cast<double>(vqc.mutable_parameter_total());
    state.counters["params"] = params;
    state.counters["threads"] = threads;
    state.counters["forward_ms"] = forward_s * 1e3;
    state.counters["gradient_ms"] = gradient_s * 1e3;
    state.counters["x_forward"] = gradient_s / forward_s;
    state.counters["x_forward_cpu"] = gradient_cpu / forward_cpu;
    state.counters["x_shift"] = gradient_s / (2 * params * forward_s);
    state.counters["peak_vectors"] = peak / (16.0 * static_cast<double>(size_t{1} << n));
}

void BM_AllOverOne(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto layers = static_cast<size_t>(state.range(1));
    const int all = omp_get_num_procs();
    const PauliOperator h = bench::ising(n);
    VariationalQuantumCircuit vqc;
    build(vqc, n, layers);
    const std::vector<double> p = values(vqc.mutable_parameter_total(), 1);
    auto gradient = [&] {
        auto r = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
    };
    std::vector<double> one, many;
    for (auto _ : state) {
        omp_set_num_threads(1);
        const double first = bench::seconds(gradient);
        // About a second of one-thread calls per size, at least three turns;
        // short calls get many, so that a busy machine's stray slow runs stay
        // out of the medians.
        const int turns = std::clamp(static_cast<int>(1.0 / std::max(first, 1e-5)), 3, 201);
        // Which goes first alternates, so that neither always runs right
        // after the other.
        for (int t = 0; t < 2 * turns; ++t) {
            const bool alone = (t % 4 == 0) || (t % 4 == 3);
            omp_set_num_threads(alone ? 1 : all);
            (alone ? one : many).push_back(bench::seconds(gradient));
        }
    }
    state.counters["threads"] = all;
    state.counters["one_ms"] = bench::median(one) * 1e3;
    state.counters["all_ms"] = bench::median(many) * 1e3;
    state.counters["all_over_one"] = bench::median(many) / bench::median(one);
}

void BM_GroupsVsSingles(benchmark::State& state) {
    const size_t n = 12, layers = 10, groups = 8;
    omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0)));
    const PauliOperator h = bench::ising(n);
    VariationalQuantumCircuit vqc;
    build(vqc, n, layers);
    const size_t t = vqc.mutable_parameter_total();
    const std::vector<double> p = values(groups * t, 2);
    double grouped = 0, singles = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto all = vqc.get_gradients_and_expectation(p, h, groups, ADJOINT_DIFF);
        benchmark::DoNotOptimize(all);
        grouped += seconds_since(start);
        start = Clock::now();
        for (size_t g = 0; g < groups; ++g) {
            auto one = vqc.get_gradients_and_expectation(std::span(p).subspan(g * t, t), h, ADJOINT_DIFF);
            benchmark::DoNotOptimize(one);
        }
        singles += seconds_since(start);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["grouped_ms"] = grouped * 1e3 / static_cast<double>(state.iterations());
    state.counters["singles_ms"] = singles * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_singles"] = grouped / singles;
}

// (n, L, threads: 1 or 0 = all). One thread at n = 20 runs L = 2 and 10 only.
void grid(benchmark::internal::Benchmark* b) {
    for (long threads : {1L, 0L})
        for (long n : {8L, 12L, 16L, 20L})
            for (long layers : {2L, 10L, 50L}) {
                if (n == 20 && threads == 1 && layers == 50) continue;
                b->Args({n, layers, threads});
            }
}

// (n, L) of the one-against-all comparison.
void sizes(benchmark::internal::Benchmark* b) {
    for (long n : {8L, 12L, 16L, 20L})
        for (long layers : {2L, 10L, 50L})
            if (n < 20 || layers < 50) b->Args({n, layers});
}

void iterations(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(1); }

}  // namespace

BENCHMARK(BM_Gradient)->Apply(grid)->Apply(iterations)->UseRealTime();
BENCHMARK(BM_AllOverOne)->Apply(sizes)->Apply(iterations)->UseRealTime();
BENCHMARK(BM_GroupsVsSingles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
