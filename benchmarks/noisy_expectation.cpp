// Noisy expectation values from shots, on one thread, in the default
// environment: the energy of the transverse-field Ising chain
// H = -sum Z_q Z_(q+1) - sum X_q on 10 qubits (19 terms) after a
// hardware-efficient ansatz of 7 layers, each RY, RX and RZ on every qubit
// and then a brickwork of CNOTs (pairs 0-1, 2-3, ..., 8-9, then 1-2, ...,
// 7-8; the last layer only its first half): 6 x 39 + 35 = 269 gates, 70 of
// them RX. Depolarizing error 1e-3 on RX. Printed, as medians of
// interleaved repetitions with the load beside them:
//   noisy         the energy from 1000 and from 10,000 shots
//   read-out      1000 shots under a model of read-out errors only, against
//                 the exact path (no model): goal <= 10
//   kraus         1000 shots of a program without gates (every qubit
//                 measured) under a model of 100,000 Kraus operators on RX,
//                 against one of 4: goal <= 2; the same with a mid-circuit
//                 measurement, whose shots run one by one (means of 20 runs)
// The side-by-side comparison with a peer simulator is
// benchmarks/peers/compare_noisy_expectation.py, which drives this program:
//
//   bench_noisy_expectation --serve [--angles FILE]
// reads the 210 angles of the ansatz (layer by layer, qubit by qubit, RY, RX,
// RZ; one number a line; seeded ones without a file), prints "ready", then
// answers one line per command read from standard input:
//   noisy SHOTS      -> "<ms> <value>" of one noisy energy (value 17 digits)
//   readout SHOTS    -> the same under the read-out-only model
//   exact            -> the same on the exact path
//   kraus OPS SHOTS  -> "<ms> 0" of the gate-free program under OPS operators
//                       (the mean of 20 runs)
//   quit
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/Noise/ErrorChannels.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "PauliOperator/Expectation.h"

namespace {

using namespace Veltra3;

constexpr size_t kQubits = 10;
constexpr size_t kLayers = 7;

std::vector<double> seeded_angles() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<double> out(kLayers * kQubits * 3);
    for (auto& a : out) a = angle(rng);
    return out;
}

std::vector<double> read_angles(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::vector<double> out;
    for (double a; in >> a;) out.push_back(a);
    if (out.size() != kLayers * kQubits * 3)
        throw std::runtime_error(path + ": " + std::to_string(out.size()) + " angles, " +
                                 std::to_string(kLayers * kQubits * 3) + " expected");
    return out;
}

// The ansatz, every qubit measured at its end (the measurements play no
// part in an expectation value; without them a warning is written).
QProg ansatz(const std::vector<double>& angles) {
    QProg p;
    size_t a = 0;
    for (size_t l = 0; l < kLayers; ++l) {
        for (size_t q = 0; q < kQubits; ++q) {
            p << RY(q, angles[a]) << RX(q, angles[a + 1]) << RZ(q, angles[a + 2]);
            a += 3;
        }
        for (size_t q = 0; q + 1 < kQubits; q += 2) p << CNOT(q, q + 1);
        if (l + 1 < kLayers)
            for (size_t q = 1; q + 1 < kQubits; q += 2) p << CNOT(q, q + 1);
    }
    for (size_t q = 0; q < kQubits; ++q) p << QMeasure(q, CBit(q));
    return p;
}

PauliOperator ising() {
    std::vector<std::string> terms;
    std::vector<std::complex<double>> coefs;
    for (size_t q = 0; q + 1 < kQubits; ++q) {
        terms.push_back("Z" + std::to_string(q) + " Z" + std::to_string(q + 1));
        coefs.emplace_back(-1.0);
    }
    for (size_t q = 0; q < kQubits; ++q) {
        terms.push_back("X" + std::to_string(q));
        coefs.emplace_back(-1.0);
    }
    return PauliOperator(terms, coefs);
}

NoiseModel depolarizing_on_rx() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(1e-3), GateType::RX);
    return m;
}

NoiseModel read_out_only() {
    NoiseModel m;
    m.add_all_qubit_read_out_error({{0.98, 0.02}, {0.03, 0.97}});
    return m;
}

// `ops` Kraus operators I / sqrt(ops) on RX.
NoiseModel kraus_model(size_t ops) {
    const double w = 1.0 / std::sqrt(static_cast<double>(ops));
    NoiseUtils::MatrixSet set(ops, NoiseUtils::Matrix{w, 0.0, 0.0, w});
    NoiseModel m;
    m.add_all_qubit_quantum_error(QuantumError(set), GateType::RX);
    return m;
}

// Every qubit measured, no gate; with `mid`, qubit 0 is measured, flipped
// (an X, noiseless under the model) and measured again first, which rules
// deferral out.
QProg gate_free(bool mid) {
    QProg p;
    if (mid) p << QMeasure(0, CBit(kQubits)) << X(0);
    for (size_t q = 0; q < kQubits; ++q) p << QMeasure(q, CBit(q));
    return p;
}

struct Bench {
    QProg program;
    PauliOperator h = ising();
    NoiseModel noisy = depolarizing_on_rx();
    NoiseModel read_out = read_out_only();

    explicit Bench(const std::vector<double>& angles) : program(ansatz(angles)) {}

    // Milliseconds and value of one evaluation.
    std::pair<double, double> energy(const NoiseModel& model, size_t shots) const {
        double value = 0.0;
        const double ms = 1e3 * bench::seconds([&] {
            value = expval_pauli_operator<double>(program, h, shots, model, 1, "CPU");
        });
        return {ms, value};
    }

    // Milliseconds per run, of kRuns runs in a row (a run takes well under a
    // millisecond on the shared path).
    static double kraus(const NoiseModel& model, bool mid, size_t shots) {
        constexpr int kRuns = 20;
        const QProg p = gate_free(mid);
        CPUQVM<double> machine;
        return 1e3 / kRuns * bench::seconds([&] {
            for (int r = 0; r < kRuns; ++r) machine.run(p, shots, model);
        });
    }
};

int table(bool quick) {
    omp_set_num_threads(1);
    const Bench b(seeded_angles());
    const NoiseModel small = kraus_model(4), large = kraus_model(100000);
    const int reps = quick ? 3 : 7;
    std::vector<double> noisy1k, noisy10k, read_out, exact, k4, k5, k4mid, k5mid;
    bench::print_load("before");
    for (int r = 0; r < reps; ++r) {
        noisy1k.push_back(b.energy(b.noisy, 1000).first);
        noisy10k.push_back(b.energy(b.noisy, 10000).first);
        read_out.push_back(b.energy(b.read_out, 1000).first);
        exact.push_back(b.energy(NoiseModel(), 1000).first);
        k4.push_back(Bench::kraus(small, false, 1000));
        k5.push_back(Bench::kraus(large, false, 1000));
        k4mid.push_back(Bench::kraus(small, true, 1000));
        k5mid.push_back(Bench::kraus(large, true, 1000));
    }
    bench::print_load("after");
    std::printf("noisy energy: %zu qubits, %zu terms, %zu gates, depolarizing 1e-3 on RX, 1 thread (median ms)\n",
                kQubits, b.h.size(), b.program.gate_operations(false).size());
    std::printf("  1000 shots      %10.2f\n", bench::median(noisy1k));
    std::printf("  10000 shots     %10.2f\n", bench::median(noisy10k));
    const double ro = bench::median(read_out), ex = bench::median(exact);
    std::printf("read-out only, 1000 shots %9.3f ms; exact path %9.3f ms; ratio %6.2f (goal <= 10)\n", ro, ex,
                ro / ex);
    std::printf("1000 shots without gates, model of 100000 Kraus operators / of 4:\n");
    std::printf("  shared     %9.3f / %9.3f ms, ratio %6.2f (goal <= 2)\n", bench::median(k5), bench::median(k4),
                bench::median(k5) / bench::median(k4));
    std::printf("  per shot   %9.3f / %9.3f ms, ratio %6.2f (goal <= 2)\n", bench::median(k5mid),
                bench::median(k4mid), bench::median(k5mid) / bench::median(k4mid));
    return 0;
}

int serve(const std::vector<double>& angles) {
    omp_set_num_threads(1);
    const Bench b(angles);
    std::vector<std::pair<size_t, NoiseModel>> kraus_models;
    auto kraus_of = [&](size_t ops) -> const NoiseModel& {
        for (const auto& [n, m] : kraus_models)
            if (n == ops) return m;
        kraus_models.emplace_back(ops, kraus_model(ops));
        return kraus_models.back().second;
    };
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream s(line);
        std::string command;
        size_t shots = 0, ops = 0;
        s >> command;
        if (command == "quit") break;
        std::pair<double, double> answer{-1.0, 0.0};
        if (command == "noisy" && (s >> shots))
            answer = b.energy(b.noisy, shots);
        else if (command == "readout" && (s >> shots))
            answer = b.energy(b.read_out, shots);
        else if (command == "exact")
            answer = b.energy(NoiseModel(), 1);
        else if (command == "kraus" && (s >> ops >> shots))
            answer = {Bench::kraus(kraus_of(ops), false, shots), 0.0};
        if (answer.first < 0.0)
            std::printf("error unknown command \"%s\"\n", line.substr(0, 60).c_str());
        else
            std::printf("%.6f %.17g\n", answer.first, answer.second);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        bool serving = false, quick = false;
        std::string angles;
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (flag == "--serve")
                serving = true;
            else if (flag == "quick")
                quick = true;
            else if (flag == "--angles" && i + 1 < argc)
                angles = argv[++i];
            else
                throw std::invalid_argument("unknown option or missing value: " + flag);
        }
        if (!serving) return table(quick);
        return serve(angles.empty() ? seeded_angles() : read_angles(angles));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_noisy_expectation: %s\n", e.what());
        return 2;
    }
}
