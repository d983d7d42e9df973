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
#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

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

Eigen::MatrixXcd random_unitary4(std::mt19937& rng) {
    std::normal_distribution<double> g;
    Eigen::MatrixXcd a(4, 4);
    for (Eigen::Index r = 0; r < 4; ++r)
        for (Eigen::Index c = 0; c < 4; ++c) a(r, c) = {g(rng), g(rng)};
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
            c << QOracle({a, b}, random_unitary4(rng));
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

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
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
