// Whole circuits from |0...0> through the public path, CPUQVM<T>::evolve
// (which regroups into dense blocks when its cost model says so), beside the
// gate-by-gate walk of the same circuit (QuantumState::process_circuit), in
// double and single precision. Both times include making the state; evolve's
// includes its regrouping.
//
// Circuit families (the same ones benchmarks/peers/compare_whole_circuits.py
// runs in the other libraries):
//   layers    per layer: RY then RZ on every qubit (uniform random angles in
//             [-pi, pi]), then CNOT(q, q+1) for q = 0 .. n-2
//   random2q  per layer: a uniformly random pairing of the qubits, and on each
//             pair a Haar-random dense two-qubit unitary (QR of a complex
//             Gaussian matrix); with n odd one qubit rests
//   ring      rotation layers around rings of CNOTs: RX then RZ on every
//             qubit, a ring CNOT(q, q+1 mod n) for q = 0 .. n-1; then per
//             further layer RZ, RX, RZ on every qubit and the ring; last RZ
//             then RX on every qubit (uniform random angles in [-pi, pi]);
//             10 layers make 41 n gates
// Default layers: layers 14 (n <= 20) or 4 (n > 20); random2q 20 or 8; ring 10.
//
// Circuit file (--circuit FILE), one gate a line, '#' starts a comment:
//   qubits N
//   RX q t | RY q t | RZ q t      exp(-i t P / 2)
//   CNOT c t | CZ a b
//   U2 a b r00 i00 r01 i01 ... r33 i33
//                                 dense 4x4 unitary, row-major as (real,
//                                 imaginary) pairs; qubit a is bit 0 and b
//                                 bit 1 of its row and column index
//
// Usage (standalone prints a table; medians of interleaved repeats in ms):
//   bench_whole_circuits [--family layers|random2q|ring]... [--qubits N...]
//       [--layers L] [--seed S] [--circuit FILE] [--precision double|single|both]
//       [--threads T...] [--repeats R] [--state-out FILE]
// --threads 0 means every processor (the default is 1 and every processor).
// --state-out writes the final state of the last evolve as raw little-endian
// complex128 (amplitude index bit q = qubit q); it needs one circuit and one
// precision.
//
//   bench_whole_circuits --serve --circuit FILE
// reads the circuit once, prints "ready <qubits> <gates>", then answers one
// line per command read from standard input (what the side-by-side script
// uses to interleave this library with the others in one run):
//   time evolve|walk double|single THREADS   -> wall milliseconds of one run
//   state double|single THREADS PATH         -> evolves once, writes PATH, "ok"
//   quit
#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "CircuitFile.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

namespace {

using namespace Veltra3;

constexpr double kPi = 3.14159265358979323846;

struct Circuit {
    std::string name;
    size_t qubits = 0;
    QCircuit gates;
};

size_t default_layers(const std::string& family, size_t n) {
    if (family == "layers") return n > 20 ? 4 : 14;
    if (family == "ring") return 10;
    return n > 20 ? 8 : 20;
}

Eigen::MatrixXcd haar_unitary4(std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    Eigen::MatrixXcd a(4, 4);
    for (Eigen::Index r = 0; r < 4; ++r)
        for (Eigen::Index c = 0; c < 4; ++c) a(r, c) = {g(rng), g(rng)};
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
    Eigen::MatrixXcd q = qr.householderQ();
    // Dividing column k by the phase of R's diagonal makes the distribution Haar.
    const Eigen::MatrixXcd r = qr.matrixQR().triangularView<Eigen::Upper>();
    for (Eigen::Index k = 0; k < 4; ++k) q.col(k) *= r(k, k) / std::abs(r(k, k));
    return q;
}

Circuit generate(const std::string& family, size_t n, size_t layers, unsigned seed) {
    if (n < 2) throw std::invalid_argument("--qubits " + std::to_string(n) + ": at least 2 qubits");
    std::mt19937_64 rng(seed);
    Circuit c{family, n, {}};
    if (family == "layers") {
        std::uniform_real_distribution<double> angle(-kPi, kPi);
        for (size_t l = 0; l < layers; ++l) {
            for (size_t q = 0; q < n; ++q) {
                c.gates << RY(q, angle(rng));
                c.gates << RZ(q, angle(rng));
            }
            for (size_t q = 0; q + 1 < n; ++q) c.gates << CNOT(q, q + 1);
        }
    } else if (family == "random2q") {
        std::vector<size_t> order(n);
        for (size_t l = 0; l < layers; ++l) {
            std::iota(order.begin(), order.end(), size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t k = 0; k + 1 < n; k += 2) c.gates << QOracle({order[k], order[k + 1]}, haar_unitary4(rng));
        }
    } else if (family == "ring") {
        std::uniform_real_distribution<double> angle(-kPi, kPi);
        auto rotations = [&](std::initializer_list<char> axes) {
            for (size_t q = 0; q < n; ++q)
                for (const char axis : axes) c.gates << (axis == 'X' ? RX(q, angle(rng)) : RZ(q, angle(rng)));
        };
        for (size_t l = 0; l < layers; ++l) {
            if (l == 0)
                rotations({'X', 'Z'});
            else
                rotations({'Z', 'X', 'Z'});
            for (size_t q = 0; q < n; ++q) c.gates << CNOT(q, (q + 1) % n);
        }
        if (layers > 0) rotations({'Z', 'X'});
    } else {
        throw std::invalid_argument("--family " + family + ": expected layers, random2q or ring");
    }
    return c;
}

Circuit read_circuit(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("--circuit " + path + ": cannot be opened");
    Circuit c{path.substr(path.find_last_of('/') + 1), 0, {}};
    bench::CircuitLine line(path);
    while (line.next(in)) {
        std::istringstream& s = line.words();
        std::string op;
        if (!(s >> op)) continue;
        if (op == "qubits") {
            if (!(s >> c.qubits) || c.qubits == 0 || c.qubits > 34) line.fail("expected 1 .. 34 qubits");
        } else if (op == "RX" || op == "RY" || op == "RZ") {
            const size_t q = line.qubit(c.qubits);
            const double t = line.number();
            c.gates << (op == "RX" ? RX(q, t) : op == "RY" ? RY(q, t) : RZ(q, t));
        } else if (op == "CNOT" || op == "CZ") {
            const size_t a = line.qubit(c.qubits), b = line.qubit(c.qubits);
            if (a == b) line.fail("one qubit twice");
            c.gates << (op == "CNOT" ? CNOT(a, b) : CZ(a, b));
        } else if (op == "U2") {
            const size_t a = line.qubit(c.qubits), b = line.qubit(c.qubits);
            if (a == b) line.fail("one qubit twice");
            c.gates << QOracle({a, b}, line.unitary4());
        } else {
            line.fail("unknown gate " + op);
        }
    }
    if (c.qubits == 0) throw std::runtime_error(path + ": no \"qubits N\" line");
    return c;
}

template <typename T>
double time_evolve(const QCircuit& circuit) {
    return bench::seconds([&] {
        CPUQVM<T> machine;
        machine.evolve(circuit);
    });
}

template <typename T>
double time_walk(const QCircuit& circuit, size_t n) {
    return bench::seconds([&] {
        QuantumState<QStateCPU<T>> machine;
        machine.state().init_state(n, {});
        machine.process_circuit(circuit);
    });
}

template <typename T>
void write_state(const QCircuit& circuit, const std::string& path) {
    CPUQVM<T> machine;
    const auto& state = machine.evolve(circuit);
    std::vector<std::complex<double>> wide(state.begin(), state.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wide.data()),
              static_cast<std::streamsize>(wide.size() * sizeof(std::complex<double>)));
    if (!out) throw std::runtime_error("--state-out " + path + ": cannot be written");
}

bool is_single(const std::string& precision) {
    if (precision == "single") return true;
    if (precision == "double") return false;
    throw std::invalid_argument("precision " + precision + ": expected double or single");
}

int resolve_threads(int threads) { return threads <= 0 ? omp_get_num_procs() : threads; }

double run_once(const Circuit& c, const std::string& path, bool single) {
    if (path == "evolve") return single ? time_evolve<float>(c.gates) : time_evolve<double>(c.gates);
    if (path == "walk") return single ? time_walk<float>(c.gates, c.qubits) : time_walk<double>(c.gates, c.qubits);
    throw std::invalid_argument("path " + path + ": expected evolve or walk");
}

int serve(const Circuit& c) {
    std::printf("ready %zu %zu\n", c.qubits, c.gates.gate_count());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream s(line);
        std::string command, what, precision, out;
        int threads = 0;
        s >> command;
        try {
            if (command == "quit") break;
            if (command == "time") {
                if (!(s >> what >> precision >> threads)) throw std::invalid_argument("expected: time PATH PRECISION THREADS");
                const bool single = is_single(precision);
                omp_set_num_threads(resolve_threads(threads));
                std::printf("%.6f\n", 1e3 * run_once(c, what, single));
            } else if (command == "state") {
                if (!(s >> precision >> threads >> out)) throw std::invalid_argument("expected: state PRECISION THREADS PATH");
                const bool single = is_single(precision);
                omp_set_num_threads(resolve_threads(threads));
                single ? write_state<float>(c.gates, out) : write_state<double>(c.gates, out);
                std::printf("ok\n");
            } else {
                throw std::invalid_argument("unknown command \"" + line + "\"");
            }
        } catch (const std::exception& e) {
            std::printf("error %s\n", e.what());
        }
        std::fflush(stdout);
    }
    return 0;
}

struct Options {
    std::vector<std::string> families;
    std::vector<size_t> qubits;
    size_t layers = 0;  // 0: the family's default
    unsigned seed = 7;
    std::string circuit_file;
    std::vector<std::string> precisions{"double", "single"};
    std::vector<int> threads;
    int repeats = 0;  // 0: 5 up to 20 qubits, 3 above
    std::string state_out;
    bool serve = false;
};

Options parse(int argc, char** argv) {
    Options o;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + ": a value is missing");
        return argv[++i];
    };
    auto count = [](const std::string& flag, const std::string& text) {
        size_t used = 0;
        long v = -1;
        try {
            v = std::stol(text, &used);
        } catch (const std::exception&) {
        }
        if (used != text.size() || v < 0) throw std::invalid_argument(flag + " " + text + ": expected a count");
        return v;
    };
    // Flags taking several values consume them until the next "--".
    auto values = [&](int& i) {
        std::vector<std::string> out;
        while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) out.push_back(argv[++i]);
        if (out.empty()) throw std::invalid_argument(std::string(argv[i]) + ": a value is missing");
        return out;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--family") {
            for (auto& f : values(i)) o.families.push_back(f);
        } else if (flag == "--qubits") {
            for (auto& q : values(i)) o.qubits.push_back(static_cast<size_t>(count(flag, q)));
        } else if (flag == "--layers") {
            o.layers = static_cast<size_t>(count(flag, value(i)));
        } else if (flag == "--seed") {
            o.seed = static_cast<unsigned>(count(flag, value(i)));
        } else if (flag == "--circuit") {
            o.circuit_file = value(i);
        } else if (flag == "--precision") {
            const std::string p = value(i);
            if (p != "both") {
                is_single(p);  // refuses anything but double and single
                o.precisions = {p};
            }
        } else if (flag == "--threads") {
            for (auto& t : values(i)) o.threads.push_back(static_cast<int>(count(flag, t)));
        } else if (flag == "--repeats") {
            o.repeats = static_cast<int>(count(flag, value(i)));
        } else if (flag == "--state-out") {
            o.state_out = value(i);
        } else if (flag == "--serve") {
            o.serve = true;
        } else {
            throw std::invalid_argument("unknown option " + flag);
        }
    }
    if (o.families.empty()) o.families = {"layers", "random2q", "ring"};
    if (o.qubits.empty()) o.qubits = {20, 24};
    if (o.threads.empty()) o.threads = {1, 0};
    return o;
}

void measure(const Circuit& c, const std::string& precision, int threads, int repeats) {
    const bool single = is_single(precision);
    omp_set_num_threads(resolve_threads(threads));
    std::vector<double> evolve, walk;
    for (int r = 0; r < repeats; ++r) {  // interleaved, so that a change of load touches both alike
        evolve.push_back(run_once(c, "evolve", single));
        walk.push_back(run_once(c, "walk", single));
    }
    const double e = bench::median(evolve), w = bench::median(walk);
    double avg[3] = {};
    getloadavg(avg, 3);
    std::printf("%-9s %3zu %5zu %-6s %3d %10.1f %10.1f %8.2f %6.1f\n", c.name.c_str(), c.qubits,
                c.gates.gate_count(), precision.c_str(), resolve_threads(threads), e * 1e3, w * 1e3, w / e, avg[0]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        std::vector<Circuit> circuits;
        if (!o.circuit_file.empty()) {
            circuits.push_back(read_circuit(o.circuit_file));
        } else {
            for (size_t n : o.qubits)
                for (const auto& family : o.families)
                    circuits.push_back(
                        generate(family, n, o.layers ? o.layers : default_layers(family, n), o.seed));
        }
        if (o.serve) {
            if (o.circuit_file.empty()) throw std::invalid_argument("--serve needs --circuit FILE");
            return serve(circuits.front());
        }
        if (!o.state_out.empty() && (circuits.size() != 1 || o.precisions.size() != 1))
            throw std::invalid_argument("--state-out needs one circuit and one precision");

        bench::print_load("before");
        std::printf("%-9s %3s %5s %-6s %3s %10s %10s %8s %6s\n", "circuit", "n", "gates", "prec", "thr",
                    "evolve_ms", "walk_ms", "walk/ev", "load");
        for (const Circuit& c : circuits) {
            const int repeats = o.repeats > 0 ? o.repeats : (c.qubits > 20 ? 3 : 5);
            for (int threads : o.threads)
                for (const auto& precision : o.precisions) measure(c, precision, threads, repeats);
        }
        bench::print_load("after");
        if (!o.state_out.empty()) {
            omp_set_num_threads(resolve_threads(o.threads.front()));
            is_single(o.precisions.front()) ? write_state<float>(circuits.front().gates, o.state_out)
                                            : write_state<double>(circuits.front().gates, o.state_out);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_whole_circuits: %s\n", e.what());
        return 2;
    }
}
