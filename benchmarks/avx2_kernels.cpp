// Dense 3-, 4- and 5-qubit gates: AVX2 block kernels against the engine's
// portable kernels, for every block-kernel member, double and float, n = 20..26,
// one thread and all threads; plus the memory floor (one read and one write
// of every amplitude).
//
// Arguments: k, member (calcN of the precision), n, threads (0 = all).
// Every kernel benchmark reports bytes_per_second as 2 x state size / time,
// so it reads directly against memory_floor's figure.
//
// The full grid is large; pick rows with --benchmark_filter, e.g.
//   bench_avx2_kernels --benchmark_filter='(avx2|portable)_double/3/./24/1/'
//   bench_avx2_kernels --benchmark_filter='(avx2_double/3/./24|memory_floor_double/24)/0/'
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

template <typename T>
constexpr int lane_bits = sizeof(T) == 4 ? 3 : 2;

// Targets that select block-kernel member `member` of precision T for k
// targets: the lowest L - member + 1 positions below the lane width, the rest
// spread above it.
template <typename T>
std::vector<size_t> placement(int k, int member) {
    const int low = lane_bits<T> - member + 1;
    std::vector<size_t> targets;
    for (int i = 0; i < low; ++i) targets.push_back(static_cast<size_t>(lane_bits<T> - low + i));
    const size_t high[] = {4, 8, 12, 16, 19};
    for (int i = 0; targets.size() < static_cast<size_t>(k); ++i) targets.push_back(high[i]);
    return targets;
}

// Dense unitary (the normalised Fourier matrix), row-major.
std::vector<std::complex<double>> fourier(int k) {
    const size_t d = size_t{1} << k;
    std::vector<std::complex<double>> m(d * d);
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c)
            m[r * d + c] = std::polar(1.0 / std::sqrt(double(d)), 2 * std::numbers::pi * double(r * c) / double(d));
    return m;
}

template <typename T>
std::vector<std::complex<T>> start_state(size_t n) {
    std::vector<std::complex<T>> s(size_t{1} << n);
    const T a = T(1) / std::sqrt(T(s.size()));
    Veltra3::parallel_for(static_cast<long>(s.size()), [&](long i) {
        s[static_cast<size_t>(i)] = std::complex<T>(a * T((i * 7) % 5 - 2) / 2, a * T((i * 3) % 7 - 3) / 3);
    });
    return s;
}

struct ThreadScope {
    explicit ThreadScope(int threads) : saved(omp_get_max_threads()) {
        omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs());
    }
    ~ThreadScope() { omp_set_num_threads(saved); }
    int saved;
};

template <typename T>
void set_counters(benchmark::State& st, size_t n) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * int64_t(sizeof(std::complex<T>)) *
                         (int64_t{1} << n));
    st.counters["threads"] = omp_get_max_threads();
}

template <typename T>
void BM_avx2(benchmark::State& st) {
    const int k = static_cast<int>(st.range(0));
    const size_t n = static_cast<size_t>(st.range(2));
    ThreadScope scope(static_cast<int>(st.range(3)));
    auto state = start_state<T>(n);
    auto matrix = fourier(k);
    auto targets = placement<T>(k, static_cast<int>(st.range(1)));
    std::vector<size_t> qubits;
    Veltra3::CPUAvx2<std::vector<std::complex<T>>, T> avx;
    for (auto _ : st) {
        if (k == 3) avx._three_qubit_gate_simd(state, targets, matrix, false, n, qubits);
        if (k == 4) avx._four_qubit_gate_simd(state, targets, matrix, false, n, qubits);
        if (k == 5) avx._five_qubit_gate_simd(state, targets, matrix, false, n, qubits);
        benchmark::DoNotOptimize(state.data());
    }
    set_counters<T>(st, n);
}

// The engine's portable kernel on the same state, targets and matrix.
template <typename T>
void BM_portable(benchmark::State& st) {
    const int k = static_cast<int>(st.range(0));
    const size_t n = static_cast<size_t>(st.range(2));
    ThreadScope scope(static_cast<int>(st.range(3)));
    Veltra3::QStateCPU<T> engine(n);
    engine.init_state();
    engine.current_state() = start_state<T>(n);
    auto matrix = fourier(k);
    auto targets = placement<T>(k, static_cast<int>(st.range(1)));
    for (auto _ : st) {
        if (k == 3) engine._three_qubit_gate(targets, matrix, false, {});
        if (k == 4) engine._four_qubit_gate(targets, matrix, false, {});
        if (k == 5) engine._five_qubit_gate(targets, matrix, false, {});
        benchmark::DoNotOptimize(engine.current_state().data());
    }
    set_counters<T>(st, n);
}

// One read and one write of every amplitude (a sign flip, which the
// compiler vectorises): the least any gate can cost.
template <typename T>
void BM_memory_floor(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    ThreadScope scope(static_cast<int>(st.range(1)));
    auto state = start_state<T>(n);
    constexpr long chunk = 1024;  // values per work item
    const long values = 2 * static_cast<long>(state.size());
    for (auto _ : st) {
        T* v = reinterpret_cast<T*>(state.data());
        Veltra3::parallel_for(values / chunk, [&](long c) {
            T* p = v + c * chunk;
#pragma omp simd
            for (long i = 0; i < chunk; ++i) p[i] = -p[i];
        });
        benchmark::DoNotOptimize(state.data());
    }
    set_counters<T>(st, n);
}

template <typename T>
void kernel_grid(benchmark::internal::Benchmark* b) {
    for (int k = 3; k <= 5; ++k)
        for (int member = 1; member <= lane_bits<T> + 1; ++member)
            for (int n = 20; n <= 26; n += 2)
                for (int threads : {1, 0}) b->Args({k, member, n, threads});
}

void floor_grid(benchmark::internal::Benchmark* b) {
    for (int n = 20; n <= 26; n += 2)
        for (int threads : {1, 0}) b->Args({n, threads});
}

BENCHMARK(BM_avx2<double>)->Name("avx2_double")->Apply(kernel_grid<double>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_portable<double>)->Name("portable_double")->Apply(kernel_grid<double>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_avx2<float>)->Name("avx2_float")->Apply(kernel_grid<float>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_portable<float>)->Name("portable_float")->Apply(kernel_grid<float>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memory_floor<double>)->Name("memory_floor_double")->Apply(floor_grid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memory_floor<float>)->Name("memory_floor_float")->Apply(floor_grid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!Veltra3::is_supported_avx2()) {
        std::fprintf(stderr, "processor lacks AVX2/FMA: nothing to measure\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
