// Gate costs of the matrix-product-state engine, as ratios measured in one run.
//
// - pair: a random two-qubit gate on neighbouring sites whose outer bonds
//   have dimension chi (2 to 256), next to one thin SVD of a random
//   2chi x 2chi complex matrix with the engine's SVD class. Goal: gate/SVD
//   at most 1.2 (the split is the cost, nothing around it).
// - ghz: H and a CNOT ladder on 50 to 500 qubits. Goal: time per qubit at
//   500 at most 1.5 times that at 50.
// - fidelity: a random circuit on n <= 20 qubits against the CPU engine's
//   state vector (no truncation happens at this size). Goal: 1 - F <= 1e-12.
// - brickwork: 100 qubits, layers of random two-qubit gates on alternating
//   pairs, time per layer as the largest bond grows to 256.
//
// Each timing is the median of interleaved repetitions (default environment).
//   bench_mps_gates            # everything
//   bench_mps_gates quick      # chi up to 64, brickwork up to chi 64
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSBenchUtil.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using namespace mps_bench;

std::vector<cd> random_state(size_t n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::vector<cd> v(size_t{1} << n);
    double norm = 0;
    for (cd& a : v) {
        a = cd(g(rng), g(rng));
        norm += std::norm(a);
    }
    for (cd& a : v) a /= std::sqrt(norm);
    return v;
}

void pair_gate(int max_chi) {
    std::printf("pair: two-qubit gate with outer bonds chi against one SVD of 2chi x 2chi\n");
    std::printf("%6s %14s %14s %8s\n", "chi", "gate_ms", "svd_ms", "ratio");
    std::mt19937 rng(7);
    for (int chi = 2; chi <= max_chi; chi *= 2) {
        const auto m = static_cast<size_t>(std::countr_zero(static_cast<unsigned>(chi)));
        const size_t n = 2 * m + 2;  // a random state: bonds 2^min(cut, n - cut)
        QStateMPS s;
        s.init_state(n, random_state(n, rng));
        const size_t q1 = s.ordering[m], q2 = s.ordering[m + 1];
        Eigen::MatrixXcd big(2 * chi, 2 * chi);
        std::normal_distribution<double> g;
        for (Eigen::Index i = 0; i < big.size(); ++i) big.data()[i] = cd(g(rng), g(rng));
        const int reps = chi >= 128 ? 3 : 9;
        std::vector<double> gate, svd;
        for (int r = 0; r < reps; ++r) {
            const MPSMatrix u = random_unitary4(rng);
            gate.push_back(seconds([&] { s.execute_two_qubit_gate(q1, q2, u); }));
            svd.push_back(seconds([&] {
                Utils::ThinSvd d;
                if (Utils::thin_svd(big, d) == Utils::SvdMethod::Failed) std::printf("?");
            }));
        }
        const double tg = median(gate), ts = median(svd);
        std::printf("%6d %14.4f %14.4f %8.3f\n", chi, tg * 1e3, ts * 1e3, tg / ts);
        std::fflush(stdout);
    }
}

// Seconds per qubit, over enough chains to cover 1,000 qubits.
double ghz_time(size_t n) {
    const MPSMatrix h = (MPSMatrix(2, 2) << 1, 1, 1, -1).finished() / std::sqrt(2.0);
    MPSMatrix cnot = MPSMatrix::Identity(4, 4);
    cnot(2, 2) = cnot(3, 3) = 0;
    cnot(2, 3) = cnot(3, 2) = 1;
    const size_t chains = (1000 + n - 1) / n;
    QStateMPS s;
    return seconds([&] {
               for (size_t c = 0; c < chains; ++c) {
                   s.init_state(n, {});
                   s.execute_one_qubit_gate(0, h);
                   for (size_t q = 0; q + 1 < n; ++q) s.execute_two_qubit_gate(q, q + 1, cnot);
               }
           }) /
           static_cast<double>(chains * n);
}

void ghz() {
    std::printf("ghz: time per qubit\n%6s %14s\n", "n", "us_per_qubit");
    const size_t sizes[] = {50, 100, 200, 500};
    std::vector<std::vector<double>> t(4);
    for (int r = 0; r < 7; ++r)
        for (size_t i = 0; i < 4; ++i) t[i].push_back(ghz_time(sizes[i]));
    for (size_t i = 0; i < 4; ++i) std::printf("%6zu %14.3f\n", sizes[i], median(t[i]) * 1e6);
    std::printf("ghz ratio per qubit 500/50: %.3f (goal <= 1.5)\n", median(t[3]) / median(t[0]));
    std::fflush(stdout);
}

void fidelity() {
    std::printf("fidelity against the CPU engine (random circuits, no truncation)\n%6s %14s\n", "n", "1-F");
    for (size_t n : {8, 14, 20}) {
        std::mt19937 rng(static_cast<unsigned>(n));
        QCircuit c;
        std::uniform_real_distribution<double> angle(-3, 3);
        for (size_t layer = 0; layer < 6; ++layer) {
            for (size_t q = 0; q < n; ++q) c << RY(q, angle(rng)) << RZ(q, angle(rng));
            for (size_t q = layer % 2; q + 1 < n; q += 2) c << CNOT(q, q + 1);
            c << CZ(0, n - 1) << RZX(n / 2, 1, angle(rng));
        }
        QuantumState<QStateCPU<double>> cpu;
        cpu.state().init_state(n, {});
        cpu.process_circuit(c);
        QuantumState<QStateMPS> mps;
        mps.state().init_state(n, {});
        mps.process_circuit(c);
        const auto& psi = cpu.state().current_state();
        const MPS_Tensor all = [&] {
            QStateMPS copy;
            copy.init_state(mps.state());
            copy.move_all_qubits_to_sorted_ordering();
            return copy.convert_qstate_to_mps_form(0, n - 1);
        }();
        // Slice x has position 0 (qubit 0 once sorted) as its high bit.
        cd overlap = 0;
        for (size_t x = 0; x < all.slices.size(); ++x) {
            size_t index = 0;
            for (size_t p = 0; p < n; ++p) index |= ((x >> (n - 1 - p)) & 1U) << p;
            overlap += std::conj(psi[index]) * all.slices[x](0, 0);
        }
        std::printf("%6zu %14.3e\n", n, 1.0 - std::norm(overlap));
        std::fflush(stdout);
    }
}

void brickwork(int max_chi) {
    const size_t n = 100;
    std::printf("brickwork: %zu qubits, time per layer\n%6s %10s %14s\n", n, "depth", "max_chi", "ms_per_layer");
    std::mt19937 rng(11);
    QStateMPS s;
    s.init_state(n, {});
    for (size_t depth = 1;; ++depth) {
        std::vector<MPSMatrix> gates;
        for (size_t q = depth % 2; q + 1 < n; q += 2) gates.push_back(random_unitary4(rng));
        const double t = seconds([&] {
            size_t g = 0;
            for (size_t q = depth % 2; q + 1 < n; q += 2) s.execute_two_qubit_gate(q, q + 1, gates[g++]);
        });
        Eigen::Index chi = 1;
        for (const auto& l : s.lambdas) chi = std::max(chi, l.size());
        std::printf("%6zu %10ld %14.2f\n", depth, static_cast<long>(chi), t * 1e3);
        std::fflush(stdout);
        if (chi >= max_chi) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const int max_chi = quick ? 64 : 256;
    ghz();
    fidelity();
    pair_gate(max_chi);
    brickwork(max_chi);
    return 0;
}
