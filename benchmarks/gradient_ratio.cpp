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
// Runs are interleaved and repeated; medians are printed with
//   x_forward = bench::median(gradient) / bench::median(fastest forward).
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
    std::printf("%4s %4s %7s %7s %12s %12s %12s %12s %10s\n", "n", "L", "params", "threads", "expval_ms",
                "adj_fwd_ms", "gradient_ms", "per_param_us", "x_forward");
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
        for (int threads : {1, all}) {
            omp_set_num_threads(threads);
            auto expval = [&] {
                volatile double e = expval_pauli_operator<double>(program, h, 1, NoiseModel(),
                                                                  static_cast<size_t>(threads), "CPU");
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
            const double first = bench::seconds(gradient);
            const int reps = std::clamp(static_cast<int>((quick ? 1.0 : 3.0) / std::max(first, 1e-4)), 3, 11);
            std::vector<double> e, f, g;
            for (int r = 0; r < reps; ++r) {
                e.push_back(bench::seconds(expval));
                f.push_back(bench::seconds(adjoint_forward));
                g.push_back(bench::seconds(gradient));
            }
            const double fastest = std::min(bench::median(e), bench::median(f));
            std::printf("%4zu %4zu %7zu %7d %12.2f %12.2f %12.2f %12.2f %10.2f\n", n, layers, p.size(), threads,
                        bench::median(e) * 1e3, bench::median(f) * 1e3, bench::median(g) * 1e3,
                        bench::median(g) * 1e6 / static_cast<double>(p.size()), bench::median(g) / fastest);
            std::fflush(stdout);
        }
    }
    bench::print_load("after");
    return 0;
}
