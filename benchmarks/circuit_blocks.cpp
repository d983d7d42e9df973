// Whole circuits on the CPU engine, each way the library offers to run them:
//   plain     gate by gate (QuantumState::process_circuit)
//   evolve    CPUQVM::evolve, which decides itself whether to regroup
//   wK        the program regrouped into blocks of at most K qubits
//             (collect_nq_blocks(K)), the regrouping included in the time
//   fusion    QCircuit::fusion() with its default costs, then gate by gate,
//             the fusion included in the time
// Circuits: "layers" (RY and RZ on every qubit, then a CNOT ladder, per
// layer) and "random2q" (layers of dense random two-qubit gates on a random
// pairing of the qubits). Sizes n = 20 and 24, one thread and all threads,
// double and single precision. Runs are interleaved and repeated; medians in
// milliseconds, and evolve / fastest, the ratio the choice is judged by.
//
//   bench_circuit_blocks          n = 20 and 24
//   bench_circuit_blocks quick    n = 20 only, fewer repetitions
//   bench_circuit_blocks cost     one dense k-qubit gate (k = 1..5, random
//                                 targets) per kernel family, precision,
//                                 n = 20, 24 and 1 / all threads, as passes
//                                 of the memory floor (an in-place streaming
//                                 pass over the same state, same run): the
//                                 measurements behind the engine's block
//                                 cost table
//   bench_circuit_blocks cost N   the same at n = N only
//   bench_circuit_blocks inblocks [N]
//                                 every block of the regrouped circuits
//                                 (widths 3 and 4, n = N, default 20) timed
//                                 alone, as floor passes by block size
//   bench_circuit_blocks collect  the regrouping alone (the machine's
//                                 prepare_large_program, and block
//                                 collection at widths 2-4) per gate
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "FloorPass.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

using namespace Veltra3;

QCircuit layered(size_t n, size_t layers) {
    QCircuit c;
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) c << RY(q, 0.1 * static_cast<double>(q + 3 * l) + 0.2);
        for (size_t q = 0; q < n; ++q) c << RZ(q, 0.07 * static_cast<double>(2 * q + l) - 0.5);
        for (size_t q = 0; q + 1 < n; ++q) c << CNOT(q, q + 1);
    }
    return c;
}

Eigen::MatrixXcd random_unitary(std::mt19937& rng, Eigen::Index d) {
    std::normal_distribution<double> g;
    Eigen::MatrixXcd a(d, d);
    for (Eigen::Index r = 0; r < d; ++r)
        for (Eigen::Index c = 0; c < d; ++c) a(r, c) = {g(rng), g(rng)};
    return Eigen::HouseholderQR<Eigen::MatrixXcd>(a).householderQ();
}

QCircuit random_pairs(size_t n, size_t layers) {
    std::mt19937 rng(11);
    QCircuit c;
    std::vector<size_t> order(n);
    for (size_t l = 0; l < layers; ++l) {
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k + 1 < n; k += 2) {
            const size_t a = std::min(order[k], order[k + 1]), b = std::max(order[k], order[k + 1]);
            c << QOracle({a, b}, random_unitary(rng, 4));
        }
    }
    return c;
}

template <typename T>
struct Variants {
    std::vector<std::string> names;
    std::vector<std::function<void()>> runs;
};

template <typename T>
Variants<T> variants(const QCircuit& circuit, size_t n) {
    Variants<T> v;
    v.names = {"plain", "evolve", "w2", "w3", "w4", "fusion"};
    v.runs.push_back([&circuit, n] {
        QuantumState<QStateCPU<T>> m;
        m.state().init_state(n, {});
        m.process_circuit(circuit);
    });
    v.runs.push_back([&circuit] {
        CPUQVM<T> m;
        m.evolve(circuit);
    });
    for (int width : {2, 3, 4})
        v.runs.push_back([&circuit, n, width] {
            const QCircuit blocks = QProg(circuit).collect_nq_blocks(width).to_circuit();
            QuantumState<QStateCPU<T>> m;
            m.state().init_state(n, {});
            m.process_circuit(blocks);
        });
    v.runs.push_back([&circuit, n] {
        QCircuit fused = circuit;
        fused.fusion();
        QuantumState<QStateCPU<T>> m;
        m.state().init_state(n, {});
        m.process_circuit(fused);
    });
    return v;
}

template <typename T>
void measure(const char* precision, const char* name, const QCircuit& circuit, size_t n, int threads, int reps) {
    omp_set_num_threads(threads);
    Variants<T> v = variants<T>(circuit, n);
    std::vector<std::vector<double>> times(v.runs.size());
    for (int r = 0; r < reps; ++r)
        for (size_t k = 0; k < v.runs.size(); ++k) times[k].push_back(bench::seconds(v.runs[k]));
    std::printf("%-6s %-9s %3zu %5zu %3d", precision, name, n, circuit.gate_count(), threads);
    double fastest = 1e300;
    for (auto& t : times) fastest = std::min(fastest, bench::median(t));
    for (auto& t : times) std::printf(" %9.1f", bench::median(t) * 1e3);
    std::printf(" %8.2f", bench::median(times[1]) / fastest);
    double avg[3] = {};
    if (getloadavg(avg, 3) == 3) std::printf(" %6.1f", avg[0]);
    std::printf("\n");
    std::fflush(stdout);
}

// One dense k-qubit gate per target set, timed against the streaming floor.
// The target sets are drawn uniformly, so low targets (inside one vector
// register) occur as often as in a regrouped circuit of uniformly used qubits.
template <typename T>
void block_costs(const char* precision, size_t n, int threads, int rounds) {
    omp_set_num_threads(threads);
    QStateCPU<T> s;
    s.init_state(n, {});
    auto& amps = s.current_state();
    bench::fill_flat(amps, n);
    const auto floor_pass = bench::floor_pass(amps);
    floor_pass();

    constexpr int kSets = 8;
    std::mt19937 rng(5);
    std::vector<std::vector<size_t>> targets[6];
    std::vector<std::complex<double>> matrices[6][kSets];
    for (int k = 1; k <= 5; ++k)
        for (int j = 0; j < kSets; ++j) {
            std::vector<size_t> all(n);
            std::iota(all.begin(), all.end(), size_t{0});
            std::shuffle(all.begin(), all.end(), rng);
            targets[k].emplace_back(all.begin(), all.begin() + k);
            const Eigen::MatrixXcd u = random_unitary(rng, Eigen::Index{1} << k);
            for (Eigen::Index r = 0; r < u.rows(); ++r)
                for (Eigen::Index c = 0; c < u.cols(); ++c) matrices[k][j].push_back(u(r, c));
        }
    std::vector<double> floors;
    std::vector<double> times[6];
    for (int round = 0; round < rounds; ++round)
        for (int k = 1; k <= 5; ++k) {
            floors.push_back(bench::seconds(floor_pass));
            // One sample: the mean over the target sets.
            times[k].push_back(bench::seconds([&] {
                for (int j = 0; j < kSets; ++j) {
                    std::vector<size_t> t = targets[k][static_cast<size_t>(j)];
                    std::vector<std::complex<double>> m = matrices[k][j];
                    s.apply_gate(t, m, false);
                }
            }) / kSets);
        }
    const double floor = bench::median(floors);
    std::printf("%-6s %-8s %3zu %3d %9.3f", precision, kernel_leaf_name(kernel_leaf()), n, threads, floor * 1e3);
    for (int k = 1; k <= 5; ++k) std::printf(" %6.2f", bench::median(times[k]) / floor);
    double avg[3] = {};
    if (getloadavg(avg, 3) == 3) std::printf(" %6.1f", avg[0]);
    std::printf("\n");
    std::fflush(stdout);
}

int cost_table(const std::vector<size_t>& sizes) {
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("time of one dense k-qubit gate in floor passes (floor: one in-place streaming pass, ms)\n");
    std::printf("%-6s %-8s %3s %3s %9s %6s %6s %6s %6s %6s %6s\n", "prec", "leaf", "n", "thr", "floor", "k=1", "k=2",
                "k=3", "k=4", "k=5", "load");
    for (const KernelLeaf leaf : available_kernel_leaves()) {
        set_kernel_leaf_limit(leaf);
        for (size_t n : sizes)
            for (int threads : {1, all}) {
                // The portable kernels are slow: the smaller state only.
                if (leaf == KernelLeaf::Portable && n > sizes.front()) continue;
                block_costs<double>("double", n, threads, n > 20 ? 5 : 9);
                block_costs<float>("float", n, threads, n > 20 ? 5 : 9);
            }
    }
    set_kernel_leaf_limit(KernelLeaf::Avx512);
    bench::print_load("after");
    return 0;
}

// Each block of a regrouped circuit timed alone, in the circuit's order, as
// floor passes by block size: the pass costs inside real circuits, to set
// beside the random-target ones of cost_table.
template <typename T>
void blocks_in_circuit(const char* precision, const char* name, const QCircuit& circuit, size_t n, int width,
                       int threads) {
    omp_set_num_threads(threads);
    QuantumState<QStateCPU<T>> m;
    m.state().init_state(n, {});
    auto& amps = m.state().current_state();
    const auto floor_pass = bench::floor_pass(amps);
    floor_pass();
    std::vector<double> floors;
    double sum[6] = {};
    int blocks[6] = {};
    for (const QGate& g : QProg(circuit).collect_nq_blocks(width).gate_operations(false)) {
        QCircuit one;
        one << g;
        floors.push_back(bench::seconds(floor_pass));
        sum[g.qubits_num()] += bench::seconds([&] { m.process_circuit(one); });
        ++blocks[g.qubits_num()];
    }
    const double floor = bench::median(floors);
    std::printf("%-6s %-9s %3zu w%d %3d", precision, name, n, width, threads);
    for (int k = 1; k <= 5; ++k)
        if (blocks[k] > 0) std::printf("  k=%d %3d x %5.2f", k, blocks[k], sum[k] / blocks[k] / floor);
    std::printf("\n");
    std::fflush(stdout);
}

int blocks_in_circuits(size_t n) {
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("blocks of regrouped circuits, each timed alone: count x floor passes, by block size\n");
    const QCircuit lay = layered(n, n > 20 ? 4 : 14);
    const QCircuit pairs = random_pairs(n, n > 20 ? 8 : 20);
    for (int threads : {1, all})
        for (int width : {3, 4}) {
            blocks_in_circuit<double>("double", "layers", lay, n, width, threads);
            blocks_in_circuit<double>("double", "random2q", pairs, n, width, threads);
            blocks_in_circuit<float>("float", "layers", lay, n, width, threads);
            blocks_in_circuit<float>("float", "random2q", pairs, n, width, threads);
        }
    bench::print_load("after");
    return 0;
}

// The regrouping that evolve and run do before simulating, per gate.
int collect_costs() {
    bench::print_load("before");
    std::printf("%-9s %3s %5s %12s %12s %12s %12s\n", "circuit", "n", "gates", "prepare us/g", "w2 us/g", "w3 us/g",
                "w4 us/g");
    for (size_t n : {20, 24}) {
        const QCircuit circuits[] = {layered(n, 6), random_pairs(n, 20)};
        const char* names[] = {"layers", "random2q"};
        for (int c = 0; c < 2; ++c) {
            const QProg prog(circuits[c]);
            std::vector<double> t[4];
            for (int r = 0; r < 5; ++r) {
                t[0].push_back(bench::seconds([&] { (void)prepare_large_program(prog); }));
                for (int w = 2; w <= 4; ++w)
                    t[w - 1].push_back(bench::seconds([&] { (void)prog.collect_nq_blocks(w); }));
            }
            const double g = static_cast<double>(circuits[c].gate_count());
            std::printf("%-9s %3zu %5zu", names[c], n, circuits[c].gate_count());
            for (auto& v : t) std::printf(" %12.2f", bench::median(v) / g * 1e6);
            std::printf("\n");
            // Blocks per gate of the circuit by block size (1..5 qubits), at
            // each width: the block counts the cost model weighs.
            for (int w = 2; w <= 5; ++w) {
                double count[6] = {};
                for (const QGate& b : prog.collect_nq_blocks(w).gate_operations(false)) count[b.qubits_num()] += 1;
                std::printf("    w%d blocks/gate by size:", w);
                for (int k = 1; k <= 5; ++k) std::printf(" %.3f", count[k] / g);
                std::printf("\n");
            }
        }
    }
    bench::print_load("after");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    if (argc > 1 && std::strcmp(argv[1], "cost") == 0)
        return cost_table(argc > 2 ? std::vector<size_t>{std::stoul(argv[2])} : std::vector<size_t>{20, 24});
    if (argc > 1 && std::strcmp(argv[1], "collect") == 0) return collect_costs();
    if (argc > 1 && std::strcmp(argv[1], "inblocks") == 0)
        return blocks_in_circuits(argc > 2 ? std::stoul(argv[2]) : 20);
    const int all = omp_get_max_threads();
    bench::print_load("before");
    std::printf("%-6s %-9s %3s %5s %3s %9s %9s %9s %9s %9s %9s %8s %6s\n", "prec", "circuit", "n", "gates", "thr",
                "plain", "evolve", "w2", "w3", "w4", "fusion", "x_best", "load");
    for (size_t n : quick ? std::vector<size_t>{20} : std::vector<size_t>{20, 24}) {
        const int reps = quick || n > 20 ? 3 : 5;
        const QCircuit lay = layered(n, n > 20 ? 4 : 14);
        const QCircuit pairs = random_pairs(n, n > 20 ? 8 : 20);
        for (int threads : {1, all}) {
            measure<double>("double", "layers", lay, n, threads, reps);
            measure<float>("float", "layers", lay, n, threads, reps);
            measure<double>("double", "random2q", pairs, n, threads, reps);
            measure<float>("float", "random2q", pairs, n, threads, reps);
        }
    }
    bench::print_load("after");
    return 0;
}
