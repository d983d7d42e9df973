// Two-qubit synthesis onto CZ through the shared decomposer.
//
// For each set of 10^4 targets (Haar-random unitaries, CNOT-class and
// SWAP-class gates dressed with random single-qubit gates) one round times
// the set on one thread and then the whole set on each of T threads at once
// (T = hardware threads), all sharing TwoQubitBasisDecomposer::getInstance();
// rounds alternate and the medians are reported:
//
//   us_1t, us_Tt   microseconds per unitary on 1 and on T threads (per thread)
//   scaling        throughput on T threads / (T x throughput on 1 thread);
//                  the goal is >= 0.8
//   max_dist       largest Utils::matrix_distance_squared(circuit, target)
//   max_entry      largest entry-wise error, global phase included
//   cz_min/cz_max  CZ counts seen (optimal: 3, 1, 3)
//
//   bench_two_qubit_synthesis
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Utils/NumberUtils.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;

constexpr size_t set_size = 10000;
constexpr int rounds = 5;

Eigen::MatrixXcd haar(size_t d, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    Eigen::MatrixXcd z(d, d);
    for (Eigen::Index i = 0; i < z.size(); ++i) z.data()[i] = cd(normal(rng), normal(rng));
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(z);
    Eigen::MatrixXcd q = qr.householderQ();
    const Eigen::MatrixXcd r = qr.matrixQR();
    for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(d); ++j) q.col(j) *= r(j, j) / std::abs(r(j, j));
    return q;
}

Eigen::Matrix4cd kron(const Eigen::Matrix2cd& L, const Eigen::Matrix2cd& R) {
    Eigen::Matrix4cd m;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m.block<2, 2>(2 * i, 2 * j) = L(i, j) * R;
    return m;
}

std::vector<Eigen::MatrixXcd> targets(int kind) {
    std::mt19937 rng(1234 + kind);
    Eigen::Matrix4cd core = Eigen::Matrix4cd::Identity();
    if (kind == 1) core << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0;  // CNOT
    if (kind == 2) core << 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1;  // SWAP
    std::vector<Eigen::MatrixXcd> out;
    out.reserve(set_size);
    for (size_t i = 0; i < set_size; ++i) {
        if (kind == 0) {
            out.push_back(haar(4, rng));
        } else {
            const Eigen::Matrix4cd before = kron(haar(2, rng), haar(2, rng));
            const Eigen::Matrix4cd after = kron(haar(2, rng), haar(2, rng));
            out.push_back(after * core * before);
        }
    }
    return out;
}

// The circuit's matrix on qubits (0, 1), qubit 0 being the low-order bit.
Eigen::Matrix4cd circuit_matrix(const QCircuit& circuit) {
    Eigen::Matrix4cd u = Eigen::Matrix4cd::Identity();
    for (const auto& g : circuit.gate_operations()) {
        if (g.gate_type() == GateType::CZ) {
            u.row(3) *= -1.0;
        } else {
            const Eigen::Matrix2cd m = g.matrix(false);
            const Eigen::Matrix2cd id = Eigen::Matrix2cd::Identity();
            u = (g.qubits()[0] == 0 ? kron(id, m) : kron(m, id)) * u;
        }
    }
    return u;
}

double seconds_for(const std::vector<Eigen::MatrixXcd>& set, size_t& sink) {
    const auto& decomposer = TwoQubitBasisDecomposer::getInstance();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& t : set) sink += decomposer.decompose(t, {0, 1}).operations.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_TwoQubitSynthesis(benchmark::State& state) {
    const auto set = targets(static_cast<int>(state.range(0)));
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    TwoQubitBasisDecomposer::getInstance();

    double max_dist = 0.0, max_entry = 0.0;
    int cz_min = 4, cz_max = -1;
    for (const auto& t : set) {
        const QCircuit c = TwoQubitBasisDecomposer::getInstance().decompose(t, {0, 1});
        const Eigen::Matrix4cd u = circuit_matrix(c);
        max_dist = std::max(max_dist, Utils::matrix_distance_squared(u, t));
        max_entry = std::max(max_entry, (u - t).cwiseAbs().maxCoeff());
        int cz = 0;
        for (const auto& g : c.gate_operations()) cz += g.gate_type() == GateType::CZ;
        cz_min = std::min(cz_min, cz);
        cz_max = std::max(cz_max, cz);
    }

    std::vector<double> one, many;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            size_t sink = 0;
            one.push_back(seconds_for(set, sink));
            std::vector<size_t> sinks(threads, 0);
            std::vector<std::thread> pool;
            const auto start = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&, i] { seconds_for(set, sinks[i]); });
            for (auto& th : pool) th.join();
            many.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(sink);
            benchmark::DoNotOptimize(sinks.data());
        }
    }
    const double t1 = median(one), tT = median(many);
    const double n = static_cast<double>(set.size());
    state.counters["threads"] = threads;
    state.counters["us_1t"] = t1 / n * 1e6;
    state.counters["us_Tt"] = tT / n * 1e6;
    // (T n / tT) / (T n / t1): each of the T threads decomposed the whole set.
    state.counters["scaling"] = t1 / tT;
    state.counters["max_dist"] = max_dist;
    state.counters["max_entry"] = max_entry;
    state.counters["cz_min"] = cz_min;
    state.counters["cz_max"] = cz_max;
    std::printf("set %d: %.3f us/unitary on 1 thread, %.3f on %u threads, scaling %.3f, max distance %.3g, "
                "max entry error %.3g, CZ %d..%d\n",
                static_cast<int>(state.range(0)), t1 / n * 1e6, tT / n * 1e6, threads, t1 / tT, max_dist, max_entry,
                cz_min, cz_max);
}

}  // namespace

// 0: Haar-random, 1: CNOT class, 2: SWAP class.
BENCHMARK(BM_TwoQubitSynthesis)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
