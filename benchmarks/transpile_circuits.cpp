// Transpiler().transpile (the main form) of a circuit file onto a chip file
// into {CZ, U3}: the driver of benchmarks/peers/compare_transpilers.py, which
// runs the same circuits through another transpiler beside it.
//
// Circuit file, one operation a line, '#' starts a comment:
//   qubits N
//   H q | X q | S q | T q                        fixed one-qubit gates
//   RX q t | RY q t | RZ q t | P q t             rotations and phase
//   U3 q theta phi lambda
//   CNOT c t | CZ a b | SWAP a b | CP c t angle
//   ORACLE a b r00 i00 r01 i01 ... r33 i33       dense 4x4 unitary, row-major
//                                                (real, imaginary) pairs;
//                                                qubit a is bit 0, b bit 1
//   MEASURE q c                                  qubit q into classical bit c
// Chip file: one coupling edge "a b" a line.
// The output file lists the transpiled program in the same format (gates
// of other kinds as "NAME q... ; p..."), measurements as MEASURE lines.
//
// Usage:
//   bench_transpile_circuits --circuit FILE --chip FILE [--level L] [--repeats R] [--out FILE]
//     prints the median wall milliseconds of R calls (default 5) and the
//     output's two-qubit gate count;
//   bench_transpile_circuits --serve
//     answers one line per command read from standard input (what the
//     side-by-side script uses to interleave the transpilers in one run):
//       load CIRCUIT CHIP     -> "ready <qubits> <operations>"
//       run LEVEL OUT         -> one call, writes OUT ("-": nothing):
//                                "<ms> <two-qubit gates> <gates>"
//       quit
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "CircuitFile.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/Transpiler.h"

namespace {

using namespace Veltra3;

const std::vector<std::string> kBasis{"CZ", "U3"};

struct Input {
    size_t qubits = 0;
    QProg program;
    std::vector<std::vector<int>> chip;
};

QProg read_circuit(const std::string& path, size_t& qubits) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    QProg p;
    bench::CircuitLine line(path);
    while (line.next(in)) {
        std::istringstream& s = line.words();
        std::string op;
        if (!(s >> op)) continue;
        if (op == "qubits") {
            if (!(s >> qubits) || qubits == 0) line.fail("expected a positive count");
        } else if (op == "H" || op == "X" || op == "S" || op == "T") {
            const size_t q = line.qubit(qubits);
            p << (op == "H" ? H(q) : op == "X" ? X(q) : op == "S" ? S(q) : T(q));
        } else if (op == "RX" || op == "RY" || op == "RZ" || op == "P") {
            const size_t q = line.qubit(qubits);
            const double t = line.number();
            p << (op == "RX" ? RX(q, t) : op == "RY" ? RY(q, t) : op == "RZ" ? RZ(q, t) : P(q, t));
        } else if (op == "U3") {
            const size_t q = line.qubit(qubits);
            const double a = line.number(), b = line.number(), c = line.number();
            p << U3(q, a, b, c);
        } else if (op == "CNOT" || op == "CZ" || op == "SWAP" || op == "CP") {
            const size_t a = line.qubit(qubits), b = line.qubit(qubits);
            if (a == b) line.fail("one qubit twice");
            if (op == "CP") {
                p << CP(a, b, line.number());
            } else {
                p << (op == "CNOT" ? CNOT(a, b) : op == "CZ" ? CZ(a, b) : SWAP(a, b));
            }
        } else if (op == "ORACLE") {
            const size_t a = line.qubit(qubits), b = line.qubit(qubits);
            if (a == b) line.fail("one qubit twice");
            p << QOracle({a, b}, line.unitary4());
        } else if (op == "MEASURE") {
            const size_t q = line.qubit(qubits);
            size_t c = 0;
            if (!(s >> c)) line.fail("expected a classical bit");
            p << QMeasure(Qubit(q), CBit(c));
        } else {
            line.fail("unknown operation " + op);
        }
    }
    if (qubits == 0) throw std::runtime_error(path + ": no \"qubits N\" line");
    return p;
}

std::vector<std::vector<int>> read_chip(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    std::vector<std::vector<int>> edges;
    int a = 0, b = 0;
    while (in >> a >> b) edges.push_back({a, b});
    if (edges.empty()) throw std::runtime_error(path + ": no edge");
    return edges;
}

Input load(const std::string& circuit, const std::string& chip) {
    Input in;
    in.program = read_circuit(circuit, in.qubits);
    in.chip = read_chip(chip);
    return in;
}

void write_output(const QProg& out, const std::string& path) {
    std::ofstream f(path);
    if (!f) throw std::runtime_error(path + ": cannot be written");
    f.precision(17);
    for (const QProgOperation& op : out.flatten_operations()) {
        if (const auto* m = std::get_if<QMeasure>(&op)) {
            f << "MEASURE " << m->get_qubit() << ' ' << m->get_cbit().index << '\n';
        } else if (const auto* g = std::get_if<QGate>(&op)) {
            f << g->name();
            for (size_t q : g->qubits()) f << ' ' << q;
            for (double x : g->parameters()) f << ' ' << x;
            if (g->is_dagger()) f << " dagger";
            f << '\n';
        }
    }
}

struct Outcome {
    double ms = 0;
    size_t two_qubit = 0;
    size_t gates = 0;
};

Outcome run(const Input& in, int level, const std::string& out_path) {
    QProg out;
    Outcome o;
    o.ms = 1e3 * bench::seconds([&] { out = Transpiler().transpile(in.program, in.chip, {}, level, kBasis); });
    for (const QProgOperation& op : out.flatten_operations())
        if (const auto* g = std::get_if<QGate>(&op)) {
            ++o.gates;
            o.two_qubit += g->qubits_num() == 2;
        }
    if (out_path != "-") write_output(out, out_path);
    return o;
}

int serve() {
    Input in;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream s(line);
        std::string command;
        s >> command;
        try {
            if (command == "quit") break;
            if (command == "load") {
                std::string circuit, chip;
                if (!(s >> circuit >> chip)) throw std::invalid_argument("expected: load CIRCUIT CHIP");
                in = load(circuit, chip);
                std::printf("ready %zu %zu\n", in.qubits, in.program.operation_list.size());
            } else if (command == "run") {
                int level = 0;
                std::string out;
                if (!(s >> level >> out)) throw std::invalid_argument("expected: run LEVEL OUT");
                const Outcome o = run(in, level, out);
                std::printf("%.6f %zu %zu\n", o.ms, o.two_qubit, o.gates);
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

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string circuit, chip, out = "-";
        int level = 0, repeats = 5;
        bool serving = false;
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(flag + ": a value is missing");
                return argv[++i];
            };
            if (flag == "--serve") serving = true;
            else if (flag == "--circuit") circuit = value();
            else if (flag == "--chip") chip = value();
            else if (flag == "--level") level = std::stoi(value());
            else if (flag == "--repeats") repeats = std::stoi(value());
            else if (flag == "--out") out = value();
            else throw std::invalid_argument("unknown option " + flag);
        }
        if (serving) return serve();
        if (circuit.empty() || chip.empty()) throw std::invalid_argument("--circuit FILE and --chip FILE are needed");
        const Input in = load(circuit, chip);
        std::vector<double> times;
        Outcome o;
        for (int r = 0; r < repeats; ++r) {
            o = run(in, level, r + 1 == repeats ? out : "-");
            times.push_back(o.ms);
        }
        std::printf("level %d: median %.3f ms of %d calls; %zu two-qubit gates of %zu\n", level, bench::median(times),
                    repeats, o.two_qubit, o.gates);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
