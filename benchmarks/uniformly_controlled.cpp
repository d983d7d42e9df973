// Uniformly controlled gates for k = 2 .. 14 controls, on one thread ("t1")
// and on all threads ("tall"):
//   ucry   ucry_decomposition, k controls, 2^k angles
//   diag   diagonal_decomposition of 2^k entries (k qubits)
//   uc     uc_decomposition, k controls, full gate (diagonal included)
// Each k is timed by the median of 9 calls, the k interleaved within each
// repetition. The table gives per k: milliseconds, the CNOT count against
// the exact budget (2^k; 2^k - 2; 2^k - 1 + 2^(k+1) - 2) and the step
// ratio time(k) / time(k-1). Goal: step <= 2.5 for k >= 10 (linear in 2^k);
// the counter worst_step is the largest step for k >= 10, cnot_ok is 1 when
// every count meets its budget.
//
// BM_angle_transform compares the library's angle transform (fast
// Walsh-Hadamard, k * 2^k, up to k = 22) with the plain sum over 4^k signs
// that it replaces (up to k = 14, on an OpenMP team in the "tall" run),
// computed here as the reference; "max diff" is their largest difference.
// The library's loops run on the calling thread, so its t1 and tall figures
// differ only by noise.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Utils/UniformlyControlledGates.h"

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

constexpr size_t kMin = 2, kMax = 14;
// The fast transform alone is timed up to here (the plain sum up to kMax).
constexpr size_t kFastMax = 22;
constexpr int kRepeats = 9;

std::vector<double> angles(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> a(-3.0, 3.0);
    std::vector<double> v(count);
    for (double& x : v) x = a(rng);
    return v;
}

std::vector<Eigen::MatrixXcd> unitaries(size_t count, unsigned seed) {
    std::vector<Eigen::MatrixXcd> out;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> a(-3.0, 3.0);
    for (size_t i = 0; i < count; ++i)
        out.push_back(U4(0, a(rng), a(rng), a(rng), a(rng)).matrix(false));
    return out;
}

std::vector<size_t> range(size_t from, size_t count) {
    std::vector<size_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = from + i;
    return v;
}

size_t cnots(const QCircuit& c) {
    size_t n = 0;
    for (const QGate& g : c.gate_operations()) n += g.gate_type() == GateType::CNOT;
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

enum Kind { kUcry = 0, kDiag = 1, kUc = 2 };
const char* const kKindNames[] = {"ucry", "diag", "uc"};

struct Input {
    std::vector<double> alpha;
    std::vector<std::complex<double>> diagonal;
    std::vector<Eigen::MatrixXcd> gates;
};

QCircuit run(Kind kind, size_t k, const Input& in) {
    switch (kind) {
        case kUcry: return ucry_decomposition(range(1, k), 0, in.alpha);
        case kDiag: return diagonal_decomposition(range(0, k), in.diagonal);
        default: return uc_decomposition(range(1, k), 0, in.gates, false);
    }
}

size_t budget(Kind kind, size_t k) {
    const size_t p = size_t{1} << k;
    return kind == kUcry ? p : kind == kDiag ? p - 2 : (p - 1) + (2 * p - 2);
}

void BM_scaling(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const int threads = state.range(1) == 0 ? 1 : omp_get_num_procs();
    omp_set_num_threads(threads);
    std::vector<Input> inputs(kMax + 1);
    for (size_t k = kMin; k <= kMax; ++k) {
        inputs[k].alpha = angles(size_t{1} << k, static_cast<unsigned>(k));
        for (double a : inputs[k].alpha) inputs[k].diagonal.push_back(std::polar(1.0, a));
        if (kind == kUc) inputs[k].gates = unitaries(size_t{1} << k, static_cast<unsigned>(k));
    }
    double worst = 0;
    bool counts_ok = true;
    for (auto _ : state) {
        std::vector<std::vector<double>> times(kMax + 1);
        std::vector<size_t> counts(kMax + 1);
        for (int r = 0; r < kRepeats; ++r)
            for (size_t k = kMin; k <= kMax; ++k) {
                const auto start = Clock::now();
                const QCircuit c = run(kind, k, inputs[k]);
                times[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (r == 0) counts[k] = cnots(c);
            }
        std::printf("\n%s on %d thread(s)\n   k          ms      CNOTs     budget   step\n", kKindNames[kind], threads);
        worst = 0;
        counts_ok = true;
        for (size_t k = kMin; k <= kMax; ++k) {
            const double ms = median(times[k]);
            const double step = k > kMin ? ms / median(times[k - 1]) : 0.0;
            if (k >= 10) worst = std::max(worst, step);
            counts_ok = counts_ok && counts[k] == budget(kind, k);
            std::printf("  %2zu %11.3f %10zu %10zu %6.2f\n", k, ms, counts[k], budget(kind, k), step);
        }
    }
    state.counters["worst_step"] = worst;
    state.counters["cnot_ok"] = counts_ok ? 1 : 0;
    omp_set_num_threads(omp_get_num_procs());
}

// theta_i = (sum_j (-1)^popcount(j & g_i) alpha_j) / 2^k by the definition.
std::vector<double> plain_theta(const std::vector<double>& alpha) {
    const auto n = static_cast<std::ptrdiff_t>(alpha.size());
    std::vector<double> theta(alpha.size());
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const auto g = static_cast<unsigned long>(i ^ (i >> 1));
        double sum = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j)
            sum += (__builtin_popcountl(static_cast<unsigned long>(j) & g) & 1 ? -1.0 : 1.0) * alpha[j];
        theta[i] = sum / static_cast<double>(n);
    }
    return theta;
}

void BM_angle_transform(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? 1 : omp_get_num_procs();
    omp_set_num_threads(threads);
    for (auto _ : state) {
        std::printf("\nangle transform on %d thread(s)\n   k     fast ms    plain ms   fast step  plain step  max diff\n",
                    threads);
        double fast_prev = 0, plain_prev = 0;
        for (size_t k = 8; k <= kFastMax; ++k) {
            const std::vector<double> alpha = angles(size_t{1} << k, 3);
            const bool with_plain = k <= kMax;
            std::vector<double> fast_t, plain_t;
            std::vector<double> fast, plain;
            for (int r = 0; r < 3; ++r) {
                auto start = Clock::now();
                fast = detail::_compute_theta(alpha);
                fast_t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!with_plain) continue;
                start = Clock::now();
                plain = plain_theta(alpha);
                plain_t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            const double f = median(fast_t);
            if (!with_plain) {
                std::printf("  %2zu %11.3f %11s %11.2f\n", k, f, "-", f / fast_prev);
                fast_prev = f;
                continue;
            }
            double diff = 0;
            for (size_t i = 0; i < fast.size(); ++i) diff = std::max(diff, std::abs(fast[i] - plain[i]));
            const double p = median(plain_t);
            std::printf("  %2zu %11.3f %11.3f %11.2f %11.2f %9.1e\n", k, f, p, fast_prev > 0 ? f / fast_prev : 0.0,
                        plain_prev > 0 ? p / plain_prev : 0.0, diff);
            fast_prev = f;
            plain_prev = p;
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

BENCHMARK(BM_scaling)
    ->ArgNames({"kind", "tall"})
    ->ArgsProduct({{kUcry, kDiag, kUc}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_angle_transform)->ArgName("tall")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
