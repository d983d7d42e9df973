// Exact expectation value of a Pauli sum of 100 random terms on a 20- and a
// 24-qubit state, against the floor of streaming reads of the state, on one
// thread and on all threads, in the default environment. Two operators:
//   strings  every qubit of every term I, X, Y or Z at random (the
//            side-by-side comparison's case, benchmarks/peers/compare_expectation.py)
//   four     X, Y or Z on four random qubits per term (as bench_pauli_expectation)
// Printed per case: the distinct flip masks (terms that share one share every
// pass), the time of one streaming read of the state (floor_ms), the time of
// the term-by-term sum (one pass per term, expval_pauli), the time of the
// operator's evaluation (the exact path of expval_pauli_operator), and
//   floor_ratio = evaluation_ms / (terms * floor_ms)
// its time against a floor of one streaming read per term, the least a
// term-by-term evaluation needs (goal <= 0.5). Medians of interleaved
// repetitions, with the load beside them.
//
//   bench_expectation_floor --serve --operator FILE --state FILE
// reads the operator (one term a line: real and imaginary coefficient, then
// the term in the "X0 Z1" form) and the state (2^n complex doubles, qubit q =
// bit q of the index), prints "ready <qubits> <terms>", then answers one line
// per command read from standard input, for the side-by-side script:
//   time THREADS    -> wall milliseconds of one evaluation (THREADS 0: all)
//   floor THREADS   -> wall milliseconds of one streaming read of the state
//   value THREADS   -> the value, 17 significant digits
//   quit
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "CircuitFile.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/GroupedExpectation.h"
#include "PauliOperator/PauliStateAction.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;

int resolve_threads(int threads) { return threads <= 0 ? omp_get_num_procs() : threads; }

double evaluate(const std::vector<cd>& state, const PauliOperator& op, int threads) {
    return detail::grouped_expectation(state, op, threads);
}

// The floor: the squared norm, one read of every amplitude, on the threads
// the thread rule gives.
void streaming_read(const std::vector<cd>& state) {
    const cd* a = state.data();
    volatile double s = parallel_sums<1>(static_cast<long>(state.size()), _omp_thread_num(state.size()),
                                         [=](long i, double* acc) {
                                             acc[0] += a[i].real() * a[i].real() + a[i].imag() * a[i].imag();
                                         })[0];
    (void)s;
}

std::vector<cd> wave_state(size_t n) {
    std::vector<cd> state(size_t{1} << n);
    const double scale = 1.0 / std::sqrt(static_cast<double>(state.size()));
    parallel_for(static_cast<long>(state.size()), [&](long i) {
        state[static_cast<size_t>(i)] = cd(scale * std::cos(0.37 * i), scale * std::sin(0.11 * i));
    });
    return state;
}

int table() {
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("%-8s %3s %7s %6s %6s %9s %12s %12s %12s\n", "operator", "n", "threads", "terms", "flips", "floor_ms",
                "per_term_ms", "operator_ms", "floor_ratio");
    for (size_t n : {20u, 24u}) {
        const std::vector<cd> state = wave_state(n);
        for (const char* family : {"strings", "four"}) {
            const PauliOperator op = std::string(family) == "strings" ? bench::random_strings(n, 100, 7)
                                                                      : bench::random_operator(n, 100, 7);
            std::set<size_t> flips;
            for (const auto& entry : op.term_map()) flips.insert(detail::pauli_masks(entry.second).flip);
            for (int threads : {1, all}) {
                omp_set_num_threads(threads);
                auto floor = [&] { streaming_read(state); };
                auto per_term = [&] {
                    double v = 0.0;
                    for (const auto& entry : op.term_map())
                        v += expval_pauli(state, entry.second, static_cast<size_t>(threads), 1.0);
                    volatile double s = v;
                    (void)s;
                };
                auto whole = [&] {
                    volatile double s = evaluate(state, op, threads);
                    (void)s;
                };
                std::vector<double> f, t, w;
                for (int r = 0; r < (n > 20 ? 3 : 7); ++r) {
                    f.push_back(bench::seconds(floor));
                    t.push_back(bench::seconds(per_term));
                    w.push_back(bench::seconds(whole));
                }
                const double floor_ms = bench::median(f) * 1e3, whole_ms = bench::median(w) * 1e3;
                std::printf("%-8s %3zu %7d %6zu %6zu %9.3f %12.2f %12.2f %12.3f\n", family, n, threads, op.size(),
                            flips.size(), floor_ms, bench::median(t) * 1e3, whole_ms,
                            whole_ms / (static_cast<double>(op.size()) * floor_ms));
                std::fflush(stdout);
            }
        }
    }
    omp_set_num_threads(all);
    bench::print_load("after");
    return 0;
}

PauliOperator read_operator(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    bench::CircuitLine line(path);
    std::vector<std::string> terms;
    std::vector<cd> coefs;
    while (line.next(in)) {
        double re = 0.0, im = 0.0;
        if (!(line.words() >> re >> im)) line.fail("expected: real imaginary term");
        std::string term;
        std::getline(line.words(), term);
        terms.push_back(term);
        coefs.emplace_back(re, im);
    }
    return PauliOperator(terms, coefs);
}

std::vector<cd> read_state(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    const auto bytes = static_cast<size_t>(in.tellg());
    std::vector<cd> state(bytes / sizeof(cd));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(state.data()), static_cast<std::streamsize>(state.size() * sizeof(cd)));
    detail::state_qubit_count(state.size(), "bench_expectation_floor");
    return state;
}

int serve(const std::string& operator_path, const std::string& state_path) {
    const PauliOperator op = read_operator(operator_path);
    const std::vector<cd> state = read_state(state_path);
    const size_t n = detail::state_qubit_count(state.size(), "bench_expectation_floor");
    detail::check_operator_fits(op, n, "bench_expectation_floor");
    std::printf("ready %zu %zu\n", n, op.size());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream s(line);
        std::string command;
        int threads = 0;
        s >> command;
        if (command == "quit") break;
        if ((command == "time" || command == "floor" || command == "value") && (s >> threads)) {
            threads = resolve_threads(threads);
            omp_set_num_threads(threads);
            if (command == "time")
                std::printf("%.6f\n", 1e3 * bench::seconds([&] {
                                volatile double v = evaluate(state, op, threads);
                                (void)v;
                            }));
            else if (command == "floor")
                std::printf("%.6f\n", 1e3 * bench::seconds([&] { streaming_read(state); }));
            else
                std::printf("%.17g\n", evaluate(state, op, threads));
        } else {
            std::printf("error unknown command \"%s\"\n", line.substr(0, 60).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string operator_path, state_path;
        bool serving = false;
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (flag == "--serve") {
                serving = true;
            } else if ((flag == "--operator" || flag == "--state") && i + 1 < argc) {
                (flag == "--operator" ? operator_path : state_path) = argv[++i];
            } else {
                throw std::invalid_argument("unknown option or missing value: " + flag);
            }
        }
        if (!serving) return table();
        if (operator_path.empty() || state_path.empty())
            throw std::invalid_argument("--serve needs --operator FILE and --state FILE");
        return serve(operator_path, state_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_expectation_floor: %s\n", e.what());
        return 2;
    }
}
