// Read-out costs of the matrix-product-state engine, as ratios measured in one run.
//
// - shots: measure_all_noncollapsing of 4 spread qubits on states of bond
//   dimension chi (16 to 256; brickwork of random two-qubit gates grown
//   until the largest bond reaches chi) on 50 to 200 qubits, shots per
//   second on one thread and on all threads. Goal: the all-thread throughput
//   at least 0.7 T times the one-thread throughput. Also printed: the time
//   ratio per shot between chi and 2 chi (about 4: a shot walks the
//   positions the qubits span with two vector-matrix products per position).
// - amplitude: pmeasure_bin_index on 100 to 400 qubits at chi = 16. Goal:
//   time at 2n at most 2.5 times that at n.
// - pmeasure of 10 spread qubits at chi = 16 (bench_mps_marginals times
//   marginals against the peers).
//
// Each timing is the median of repetitions (default environment).
//   bench_mps_readout            # everything
//   bench_mps_readout quick      # smaller sizes
//   bench_mps_readout shots 50:128 50:256 ...   # these shot rows alone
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
        std::vector<MPSGate> layer;
        for (size_t q = depth % 2; q + 1 < n; q += 2) layer.push_back({{q, q + 1}, random_unitary4(rng)});
        s.execute_gates(layer);
        if (widest_bond(s) >= chi) return s;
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

struct Size {
    size_t n;
    Eigen::Index chi;
};

void shots(const std::vector<Size>& sizes) {
    const int all = omp_get_num_procs();
    std::printf("shots: measure_all_noncollapsing of 4 spread qubits, 1 and %d threads\n", all);
    std::printf("%6s %6s %14s %14s %10s %12s %14s\n", "n", "chi", "shots_s_1t", "shots_s_all", "speedup", "speedup/T",
                "x_time_vs_chi/2");
    double previous = 0;
    Eigen::Index previous_chi = 0;
    size_t previous_n = 0;
    for (const Size& z : sizes) {
        QStateMPS s = chain(z.n, z.chi, 3);
        const std::vector<size_t> qubits = {0, z.n / 3, 2 * z.n / 3, z.n - 1};
        const double one = per_shot(s, qubits, 1, 1.0), many = per_shot(s, qubits, all, 1.0);
        std::printf("%6zu %6ld %14.2f %14.2f %10.2f %12.2f", z.n, static_cast<long>(z.chi), 1.0 / one, 1.0 / many,
                    one / many, one / many / all);
        if (z.n == previous_n && z.chi == 2 * previous_chi)
            std::printf(" %14.2f", one / previous);
        std::printf("\n");
        previous = one;
        previous_chi = z.chi;
        previous_n = z.n;
        std::fflush(stdout);
    }
    std::printf("(x_time_vs_chi/2: one-thread time per shot against the row above; a shot walks the positions its\n"
                " qubits span, O(L chi^2), so about 4 per doubling)\n");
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
    // Environments of the outcomes passed, carried from both ends of the
    // span to the cheapest meeting bond: O(chi^3) per position and
    // environment (bench_mps_marginals has the cases against the peers).
    const QStateMPS s = chain(100, 16, 7);
    std::vector<size_t> qubits;
    for (size_t q = 0; q < 100; q += 10) qubits.push_back(q);
    std::vector<double> reps, out;
    for (int r = 0; r < 3; ++r) reps.push_back(seconds([&] { s.pmeasure(qubits, out); }));
    std::printf("pmeasure of 10 spread qubits, n 100, chi 16: %.2f ms\n", median(reps) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "shots") == 0) {
        std::vector<Size> sizes;
        for (int a = 2; a < argc; ++a) {
            unsigned long n = 0;
            long chi = 0;
            if (std::sscanf(argv[a], "%lu:%ld", &n, &chi) != 2 || n < 4 || chi < 1) {
                std::fprintf(stderr, "a size is N:CHI, not %s\n", argv[a]);
                return 2;
            }
            sizes.push_back({n, chi});
        }
        shots(sizes);
        return 0;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    amplitudes();
    probabilities();
    if (quick)
        shots({{50, 16}, {50, 32}, {50, 64}, {100, 16}, {200, 16}});
    else
        shots({{50, 16}, {50, 32}, {50, 64}, {50, 128}, {50, 256}, {100, 16}, {100, 64}, {200, 16}, {200, 64}});
    return 0;
}
