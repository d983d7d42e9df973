// Gradient-and-value time against the library's fastest forward expectation
// value, for the hardware-efficient ansatz (RY and RZ on every qubit, then a
// CNOT ladder, per layer) and the transverse-field Ising Hamiltonian
// H = sum Z_q Z_(q+1) + 0.5 sum X_q, on one thread and on all threads, in the
// default environment.
//
// forward: the faster (by median) of
//   - expval_pauli_operator on the CPU back end (program simulation, then one
//     pass per term), and
//   - the adjoint machinery on the same gates bound as fixed gates (one
//     forward pass, H psi, one overlap);
// gradient: get_gradients_and_expectation with ADJOINT_DIFF.
// Runs are interleaved (one thread and all threads in turn) and repeated;
// medians are printed with
//   x_forward    = median(gradient) / median(fastest forward), per thread count,
//   all_over_one = median(gradient on all threads) / median(gradient on one),
// which must not exceed 1 at any size.
//
//   bench_gradient_ratio          n = 12, 16, 20, 24
//   bench_gradient_ratio quick    fewer sizes and repetitions
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "PauliOperator/Expectation.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("%4s %4s %7s %7s %12s %12s %12s %12s %10s %12s\n", "n", "L", "params", "threads", "expval_ms",
                "adj_fwd_ms", "gradient_ms", "per_param_us", "x_forward", "all_over_one");
    std::vector<std::pair<size_t, size_t>> grid;
    for (size_t n : quick ? std::vector<size_t>{12, 20} : std::vector<size_t>{12, 16, 20, 24})
        for (size_t layers : {4, 20}) {
            if (n == 24 && layers == 20) continue;
            grid.emplace_back(n, layers);
        }
    for (auto [n, layers] : grid) {
        const PauliOperator h = bench::ising(n);
        VariationalQuantumCircuit vqc;
        vqc.set_Param({layers, 2, n});
        for (size_t l = 0; l < layers; ++l) {
            for (size_t q = 0; q < n; ++q) vqc << RY(q, vqc.Param({l, 0, q}));
            for (size_t q = 0; q < n; ++q) vqc << RZ(q, vqc.Param({l, 1, q}));
            for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
        }
        std::vector<double> p(vqc.mutable_parameter_total());
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        for (double& v : p) v = angle(rng);
        VariationalQuantumCircuit fixed;
        fixed.set_Param({1});
        QProg program;
        for (size_t l = 0; l < layers; ++l) {
            for (size_t q = 0; q < n; ++q) {
                fixed << RY(q, p[2 * n * l + q]);
                program << RY(q, p[2 * n * l + q]);
            }
            for (size_t q = 0; q < n; ++q) {
                fixed << RZ(q, p[2 * n * l + n + q]);
                program << RZ(q, p[2 * n * l + n + q]);
            }
            for (size_t q = 0; q + 1 < n; ++q) {
                fixed << CNOT(q, q + 1);
                program << CNOT(q, q + 1);
            }
        }
        const std::vector<double> none = {0.0};
        auto expval = [&](int threads) {
            volatile double e =
                expval_pauli_operator<double>(program, h, 1, NoiseModel(), static_cast<size_t>(threads), "CPU");
            (void)e;
        };
        auto adjoint_forward = [&] {
            auto r = fixed.get_gradients_and_expectation(none, h, ADJOINT_DIFF);
            (void)r;
        };
        auto gradient = [&] {
            auto r = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
            (void)r;
        };
        // One thread and all threads take turns within each repetition, so
        // that a change of load touches both alike; which goes first
        // alternates.
        const std::vector<int> counts = {1, all};
        omp_set_num_threads(1);
        const double first = bench::seconds(gradient);
        // Many repetitions of the small sizes, whose times a busy machine
        // scatters most.
        const int reps =
            std::clamp(static_cast<int>((quick ? 1.0 : 3.0) / std::max(first, 1e-4)), 3, quick ? 31 : 101);
        std::vector<std::vector<double>> e(counts.size()), f(counts.size()), g(counts.size());
        for (int r = 0; r < reps; ++r)
            for (size_t turn = 0; turn < counts.size(); ++turn) {
                const size_t t = r % 2 == 0 ? turn : counts.size() - 1 - turn;
                omp_set_num_threads(counts[t]);
                e[t].push_back(bench::seconds([&] { expval(counts[t]); }));
                f[t].push_back(bench::seconds(adjoint_forward));
                g[t].push_back(bench::seconds(gradient));
            }
        for (size_t t = 0; t < counts.size(); ++t) {
            const double fastest = std::min(bench::median(e[t]), bench::median(f[t]));
            std::printf("%4zu %4zu %7zu %7d %12.2f %12.2f %12.2f %12.2f %10.2f", n, layers, p.size(), counts[t],
                        bench::median(e[t]) * 1e3, bench::median(f[t]) * 1e3, bench::median(g[t]) * 1e3,
                        bench::median(g[t]) * 1e6 / static_cast<double>(p.size()), bench::median(g[t]) / fastest);
            if (t > 0) std::printf(" %12.2f", bench::median(g[t]) / bench::median(g[0]));
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    bench::print_load("after");
    return 0;
}
