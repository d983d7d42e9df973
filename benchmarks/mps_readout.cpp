// Read-out costs of the matrix-product-state engine, as ratios measured in one run.
//
// - shots: measure_all_noncollapsing of 4 spread qubits on states of bond
//   dimension chi (brickwork of random two-qubit gates grown until the
//   largest bond reaches chi), on one thread and on all threads. Goal: the
//   all-thread throughput at least 0.7 T times the one-thread throughput.
//   Also printed: the time ratio per shot between chi and 2 chi (about 4 for
//   an O(n chi^2) sampler, about 8 for copy-and-sweep sampling).
// - amplitude: pmeasure_bin_index on 100 to 400 qubits at chi = 16. Goal:
//   time at 2n at most 2.5 times that at n.
// - pmeasure of 10 spread qubits at chi = 16.
//
// Each timing is the median of repetitions (default environment).
//   bench_mps_readout            # everything
//   bench_mps_readout quick      # smaller sizes
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSBenchUtil.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using namespace mps_bench;

// n qubits, layers of random gates on alternating neighbours until the
// largest bond reaches chi.
QStateMPS chain(size_t n, Eigen::Index chi, unsigned seed) {
    std::mt19937 rng(seed);
    QStateMPS s;
    s.init_state(n, {});
    for (size_t depth = 0;; ++depth) {
        for (size_t q = depth % 2; q + 1 < n; q += 2) s.execute_two_qubit_gate(q, q + 1, random_unitary4(rng));
        Eigen::Index widest = 1;
        for (const auto& l : s.lambdas) widest = std::max(widest, l.size());
        if (widest >= chi) return s;
    }
}

// Seconds per shot: shots run until about `budget` seconds have passed.
double per_shot(QStateMPS& s, const std::vector<size_t>& qubits, int threads, double budget) {
    omp_set_num_threads(threads);
    int shots = threads;
    for (;;) {
        const double t = seconds([&] { (void)s.measure_all_noncollapsing(qubits, shots); });
        if (t >= budget || shots >= 1 << 16) return t / shots;
        shots *= 2;
    }
}

void shots(bool quick) {
    const int all = omp_get_num_procs();
    std::printf("shots: measure_all_noncollapsing of 4 qubits, %d threads\n", all);
    std::printf("%6s %6s %14s %14s %10s %12s\n", "n", "chi", "ms_shot_1t", "ms_shot_all", "speedup", "speedup/T");
    struct Size {
        size_t n;
        Eigen::Index chi;
    };
    std::vector<Size> sizes = {{50, 16}, {50, 32}, {100, 16}, {200, 16}};
    if (!quick) sizes.insert(sizes.begin() + 2, Size{50, 64});
    double previous = 0;
    Eigen::Index previous_chi = 0;
    for (const Size& z : sizes) {
        QStateMPS s = chain(z.n, z.chi, 3);
        const std::vector<size_t> qubits = {0, z.n / 3, 2 * z.n / 3, z.n - 1};
        const double one = per_shot(s, qubits, 1, 1.0), many = per_shot(s, qubits, all, 1.0);
        std::printf("%6zu %6ld %14.2f %14.2f %10.2f %12.2f\n", z.n, static_cast<long>(z.chi), one * 1e3, many * 1e3,
                    one / many, one / many / all);
        if (z.n == 50 && previous_chi != 0 && z.chi == 2 * previous_chi)
            std::printf("       time per shot chi %ld -> %ld: x%.2f (O(n chi^2) gives ~4, copy and sweeps ~8)\n",
                        static_cast<long>(previous_chi), static_cast<long>(z.chi), one / previous);
        if (z.n == 50) {
            previous = one;
            previous_chi = z.chi;
        }
        std::fflush(stdout);
    }
    omp_set_num_threads(all);
}

void amplitudes() {
    std::printf("amplitude: pmeasure_bin_index at chi 16\n%6s %14s\n", "n", "us_query");
    std::vector<double> t;
    for (size_t n : {100, 200, 400}) {
        const QStateMPS s = chain(n, 16, 5);
        std::string bits(n, '0');
        for (size_t i = 0; i < n; i += 3) bits[i] = '1';
        std::vector<double> reps;
        for (int r = 0; r < 9; ++r)
            reps.push_back(seconds([&] {
                for (int k = 0; k < 20; ++k) (void)s.pmeasure_bin_index(bits);
            }) / 20);
        t.push_back(median(reps));
        std::printf("%6zu %14.2f\n", n, t.back() * 1e6);
        std::fflush(stdout);
    }
    std::printf("amplitude time ratio 200/100: %.2f, 400/200: %.2f (goal <= 2.5)\n", t[1] / t[0], t[2] / t[1]);
}

void probabilities() {
    const QStateMPS s = chain(100, 16, 7);
    std::vector<size_t> qubits;
    for (size_t q = 0; q < 100; q += 10) qubits.push_back(q);
    std::vector<double> reps, out;
    for (int r = 0; r < 5; ++r) reps.push_back(seconds([&] { s.pmeasure(qubits, out); }));
    std::printf("pmeasure of 10 spread qubits, n 100, chi 16: %.2f ms\n", median(reps) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    amplitudes();
    probabilities();
    shots(quick);
    return 0;
}
