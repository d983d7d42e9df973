// The transpiler front end.
//
// Table 1: Transpiler().transpile at levels 0, 1 and 2 into {CZ, U3} on
// random and QFT-like programs of 20 to 100 qubits, on square and linear
// chips: wall time (median of the repeats), two-qubit gate count and depth.
// Below it the geometric means of the two-qubit counts per level, whose
// order level 2 <= level 1 <= level 0 is the goal.
//
// Table 2: level 0 on a 20-qubit square chip at 10^3 and 10^5 gates: time
// per gate and their ratio (goal: at most 1.5), the 10^3 time (goal: at
// most 5 ms) and, for comparison, that of the passes without translation.
// With --level0-only, only this table is printed.
//
// Last line: whether two runs without a chip (no racing routing trials)
// gave identical gate lists.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

namespace {

using namespace Veltra3;

const std::vector<std::string> kBasis{"CZ", "U3"};

// H and controlled phases of the quantum Fourier transform, cut to about
// `gates` gates (all of them when fewer).
QProg qft_program(size_t n, size_t gates) {
    QProg p;
    size_t made = 0;
    for (size_t i = 0; i < n && made < gates; ++i) {
        p << H(i);
        ++made;
        for (size_t j = i + 1; j < n && made < gates; ++j, ++made) p << CP(j, i, M_PI / std::pow(2.0, double(j - i)));
    }
    return p;
}

struct Figures {
    double seconds = 0;
    size_t two_qubit = 0;
    int depth = 0;
};

Figures measure(const QProg& prog, const std::vector<std::vector<int>>& chip, int level, int repeats) {
    std::vector<double> times;
    QProg out;
    for (int r = 0; r < repeats; ++r)
        times.push_back(bench::seconds([&] { out = Transpiler().transpile(prog, chip, {}, level, kBasis); }));
    Figures f;
    f.seconds = bench::median(times);
    f.two_qubit = out.gate_operations(true).size();
    f.depth = out.depth(false);
    return f;
}

void transpile_table() {
    std::printf("%-8s %5s %7s %-7s %5s %10s %8s %8s\n", "program", "n", "gates", "chip", "level", "time ms", "2q",
                "depth");
    std::vector<double> log_sum(3, 0.0);
    size_t programs = 0;
    for (const size_t n : {20u, 50u, 100u})
        for (const std::string kind : {"random", "qft"}) {
            const QProg prog = kind == "random"
                                   ? bench::random_transpiler_program(n, 10 * n, static_cast<unsigned>(n))
                                   : qft_program(n, 20 * n);
            const size_t gates = prog.gate_operations(false).size();
            for (const std::string chip_kind : {"square", "linear"}) {
                const auto chip = generate_topology(static_cast<int>(n), chip_kind);
                ++programs;
                for (int level = 0; level <= 2; ++level) {
                    const Figures f = measure(prog, chip, level, 3);
                    log_sum[static_cast<size_t>(level)] += std::log(std::max<double>(1.0, double(f.two_qubit)));
                    std::printf("%-8s %5zu %7zu %-7s %5d %10.2f %8zu %8d\n", kind.c_str(), n, gates,
                                chip_kind.c_str(), level, 1e3 * f.seconds, f.two_qubit, f.depth);
                    std::fflush(stdout);
                }
            }
        }
    const double g0 = std::exp(log_sum[0] / double(programs)), g1 = std::exp(log_sum[1] / double(programs)),
                 g2 = std::exp(log_sum[2] / double(programs));
    std::printf("two-qubit geometric means: level 0 %.1f, level 1 %.1f, level 2 %.1f; level2/level1 %.3f, "
                "level1/level0 %.3f\n\n",
                g0, g1, g2, g2 / g1, g1 / g0);
}

void scaling_table() {
    const auto chip = generate_topology(20, "square");
    const QProg small = bench::random_transpiler_program(20, 1000, 1);
    const QProg large = bench::random_transpiler_program(20, 100000, 2);
    // The 10^3 call takes a few milliseconds, where a busy machine's noise
    // is large: many repeats, interleaved with the same call without a basis
    // (the passes alone, routing included, to tell their share from that of
    // the translation of the routed gates).
    // Untimed calls first: right after start-up the BLAS library's idle
    // threads poll for work for a few tenths of a second, and the allocator
    // takes its working size.
    const auto warm = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - warm < std::chrono::milliseconds(500))
        Transpiler().transpile(small, chip, {}, 0, kBasis);
    std::vector<double> ts, tl, passes;
    for (int r = 0; r < 41; ++r) {
        ts.push_back(bench::seconds([&] { Transpiler().transpile(small, chip, {}, 0, kBasis); }));
        passes.push_back(bench::seconds([&] { Transpiler().transpile(small, chip, {}, 0, {}); }));
        if (r < 3) tl.push_back(bench::seconds([&] { Transpiler().transpile(large, chip, {}, 0, kBasis); }));
    }
    std::printf("level 0, 10^3 gates, passes without translation: %.2f ms\n", 1e3 * bench::median(passes));
    const double per_small = bench::median(ts) / 1e3, per_large = bench::median(tl) / 1e5;
    std::printf("level 0, 20-qubit square chip: 10^3 gates %.2f ms (goal <= 5), per gate %.3f us; 10^5 gates %.1f ms, "
                "per gate %.3f us; ratio 10^5/10^3 per gate %.2f (goal <= 1.5)\n\n",
                1e3 * bench::median(ts), 1e6 * per_small, 1e3 * bench::median(tl), 1e6 * per_large,
                per_large / per_small);
    std::fflush(stdout);
}

void determinism_line() {
    const QProg prog = bench::random_transpiler_program(8, 400, 9);
    bool same = true;
    for (int level = 0; level <= 2; ++level) {
        const QProg a = Transpiler().transpile(prog, {}, {}, level, kBasis);
        const QProg b = Transpiler().transpile(prog, {}, {}, level, kBasis);
        const auto ga = a.gate_operations(false), gb = b.gate_operations(false);
        same = same && ga.size() == gb.size();
        for (size_t i = 0; same && i < ga.size(); ++i)
            same = ga[i].gate_type() == gb[i].gate_type() && ga[i].qubits() == gb[i].qubits() &&
                   ga[i].parameters() == gb[i].parameters();
    }
    std::printf("identical output of equal input without a chip, levels 0 to 2: %s\n", same ? "yes" : "NO");
}

void BM_level0_1000_gates(benchmark::State& state) {
    const auto chip = generate_topology(20, "square");
    const QProg prog = bench::random_transpiler_program(20, 1000, 3);
    for (auto _ : state) benchmark::DoNotOptimize(Transpiler().transpile(prog, chip, {}, 0, kBasis));
}
BENCHMARK(BM_level0_1000_gates)->Unit(benchmark::kMillisecond);

}  // namespace

// `--level0-only`: the level-0 table alone, between the load lines.
int main(int argc, char** argv) {
    const bool level0_only = argc > 1 && std::string(argv[1]) == "--level0-only";
    bench::print_load("before");
    if (level0_only) {
        scaling_table();
        bench::print_load("after");
        return 0;
    }
    transpile_table();
    scaling_table();
    determinism_line();
    bench::print_load("after");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
