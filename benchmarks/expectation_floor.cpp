// Exact expectation value of a random 100-term Pauli sum (letters on four
// random qubits per term, as in bench_pauli_expectation) on a 20- and a 24-qubit state, against the floor
// of one streaming read of the state, on one thread and on all threads, in
// the default environment.
//
// Printed per case: the groups of equal flip masks (one pass each), the time
// of the term-by-term sum (one pass per term, expval_pauli), the time of the
// grouped passes, and
//   floor_fraction = passes * floor_ms / grouped_ms
// the share of the memory floor each grouped pass reaches. Medians of
// interleaved repetitions.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/GroupedExpectation.h"
#include "PauliOperator/PauliStateAction.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("%4s %7s %7s %7s %10s %12s %12s %15s\n", "n", "threads", "terms", "groups", "floor_ms", "per_term_ms",
                "grouped_ms", "floor_fraction");
    for (size_t n : {20u, 24u}) {
        const PauliOperator op = bench::random_operator(n, 100, 7);
        std::set<size_t> flips;
        for (const auto& entry : op.term_map()) flips.insert(detail::pauli_masks(entry.second).flip);
        std::vector<cd> state(size_t{1} << n);
        const double scale = 1.0 / std::sqrt(static_cast<double>(state.size()));
        parallel_for(static_cast<long>(state.size()), [&](long i) {
            state[static_cast<size_t>(i)] = cd(scale * std::cos(0.37 * i), scale * std::sin(0.11 * i));
        });
        for (int threads : {1, all}) {
            omp_set_num_threads(threads);
            const cd* a = state.data();
            auto floor = [&] {
                volatile double s = parallel_sums<1>(static_cast<long>(state.size()),
                                                     _omp_thread_num(state.size()), [=](long i, double* acc) {
                                                         acc[0] += a[i].real() * a[i].real() + a[i].imag() * a[i].imag();
                                                     })[0];
                (void)s;
            };
            auto per_term = [&] {
                double v = 0.0;
                for (const auto& entry : op.term_map())
                    v += expval_pauli(state, entry.second, static_cast<size_t>(threads), 1.0);
                volatile double s = v;
                (void)s;
            };
            auto grouped = [&] {
                volatile double s = detail::grouped_expectation(state, op, threads);
                (void)s;
            };
            std::vector<double> f, t, g;
            for (int r = 0; r < (n > 20 ? 2 : 5); ++r) {
                f.push_back(bench::seconds(floor));
                t.push_back(bench::seconds(per_term));
                g.push_back(bench::seconds(grouped));
            }
            const double passes = static_cast<double>(flips.size());
            std::printf("%4zu %7d %7zu %7zu %10.3f %12.2f %12.2f %15.2f\n", n, threads, op.size(), flips.size(),
                        bench::median(f) * 1e3, bench::median(t) * 1e3, bench::median(g) * 1e3, passes * bench::median(f) / bench::median(g));
            std::fflush(stdout);
        }
    }
    bench::print_load("after");
    return 0;
}
