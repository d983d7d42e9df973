// Marginals of qubits spread along a long chain on the matrix-product-state
// engine: pmeasure of k qubits and density_matrix of m qubits, timed warm,
// with the rise of the peak resident set during the first (cold) call.
//
// The chain: n qubits (default 100) from |0...0>, a brickwork of Haar-random
// two-qubit gates on (q, q + 1), q even in odd layers and odd in even layers;
// the largest bond reaches 2^layers. Bond 16 is 4 layers, bond 64 is 6.
// Without --gates the gates come from a fixed seed per layer count; with
// --gates B=FILE (repeatable) the chain of bond B reads its gates from FILE,
// in the format of bench_mps_brickwork (benchmarks/peers/compare_mps_readout.py
// writes them, so that every engine runs the same chain).
//
// Cases (comma separated), on the chain of bond B:
//   p:B:K     the probabilities of K qubits 0, n/K, 2n/K, ... (integer steps)
//   dm:B:M    the density matrix of M such qubits
//   pn:B:K    the probabilities of K neighbouring qubits from n/2 - K/2
//   dmn:B:M   the density matrix of M such qubits
//   ex:B:D    get_expectation_value of a fixed 4 x 4 matrix on qubits n/2
//             and n/2 + D (D = 1: neighbours)
//   pall:N:L  the probabilities of all qubits of a chain of N qubits and L
//             layers (dmall:N:L its density matrix)
//
// Table "marginals", one thread: per case the median seconds of the warm
// repeats, the peak rise in MB, and the sum of the probabilities (or the
// trace, or the expectation value).
// Table "threads": the cases of --thread-cases on one thread and on all
// (omp_get_num_procs), interleaved, and one / all (goal above 1 for
// p:64:10). A refused case prints its message in place of the figures.
// With --dump FILE every answer is written there, one line per case:
// the case name then the values (probabilities in index order; a density
// matrix row by row as real and imaginary parts).
//
//   bench_mps_marginals [--cases p:16:2,...] [--thread-cases p:64:10|none]
//                       [--qubits N] [--repeats R] [--gates B=FILE] [--dump FILE]
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSBenchUtil.h"

namespace {

using namespace Veltra3;
using namespace mps_bench;
using cd = std::complex<double>;

enum class Kind { Spread, Neighbours, Expectation, All };

struct Case {
    std::string name;
    Kind kind = Kind::Spread;
    bool density = false;
    size_t n = 0, layers = 0, k = 0;  // k: the qubit count, or the distance of ex:
};

Case parse_case(const std::string& text, size_t qubits) {
    Case c{text};
    const size_t colon = text.find(':');
    const std::string head = text.substr(0, colon);
    unsigned long a = 0, b = 0;
    char tail = 0;
    if (colon == std::string::npos || std::sscanf(text.c_str() + colon + 1, "%lu:%lu%c", &a, &b, &tail) != 2 || b < 1)
        throw std::invalid_argument("a case is p:B:K, dm:B:M, pn:B:K, dmn:B:M, ex:B:D or pall:N:L, not '" + text +
                                    "'");
    c.density = head == "dm" || head == "dmn" || head == "dmall";
    if (head == "pall" || head == "dmall") {
        c.kind = Kind::All;
        c.n = a;
        c.layers = b;
        c.k = a;
        return c;
    }
    if (head == "p" || head == "dm") c.kind = Kind::Spread;
    else if (head == "pn" || head == "dmn") c.kind = Kind::Neighbours;
    else if (head == "ex") c.kind = Kind::Expectation;
    else throw std::invalid_argument("unknown case kind in '" + text + "'");
    if (a < 2 || (a & (a - 1)) != 0) throw std::invalid_argument("'" + text + "': B a power of two");
    c.n = qubits;
    c.layers = static_cast<size_t>(std::countr_zero(a));
    c.k = b;
    return c;
}

std::vector<Case> parse_cases(const std::string& list, size_t qubits) {
    std::vector<Case> cases;
    for (const std::string& item : split_list(list)) cases.push_back(parse_case(item, qubits));
    return cases;
}

std::vector<std::vector<MPSGate>> own_gates(size_t n, size_t layers) {
    std::mt19937 rng(static_cast<unsigned>(1000 * n + layers));
    std::vector<std::vector<MPSGate>> brick(layers);
    for (size_t l = 0; l < layers; ++l)
        for (size_t q = l % 2; q + 1 < n; q += 2) brick[l].push_back({{q, q + 1}, random_unitary4(rng)});
    return brick;
}

std::vector<std::vector<MPSGate>> read_gates(const std::string& path, size_t n, size_t layers) {
    std::ifstream in(path);
    size_t fn = 0, fl = 0;
    in >> fn >> fl;
    if (!in || fn != n || fl != layers)
        throw std::invalid_argument(path + ": expected a brickwork of " + std::to_string(n) + " qubits and " +
                                    std::to_string(layers) + " layers");
    auto brick = read_brickwork(in, n, layers);
    if (!in) throw std::invalid_argument("cannot read the gates of " + path);
    return brick;
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
    return -1;
}

// The peak resident set set back to the current one (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<size_t> listed_qubits(const Case& c) {
    std::vector<size_t> q;
    switch (c.kind) {
        case Kind::Spread:
            for (size_t j = 0; j < c.k; ++j) q.push_back(j * (c.n / c.k));
            break;
        case Kind::Neighbours:
            for (size_t j = 0; j < c.k; ++j) q.push_back(c.n / 2 - c.k / 2 + j);
            break;
        case Kind::Expectation: q = {c.n / 2, c.n / 2 + c.k}; break;
        case Kind::All:
            for (size_t j = 0; j < c.n; ++j) q.push_back(j);
            break;
    }
    return q;
}

struct Answer {
    std::vector<double> probabilities;
    MPSMatrix rho;
    double value = 0;
};

void compute(const QStateMPS& s, const Case& c, std::vector<size_t>& qubits, Answer& a) {
    if (c.kind == Kind::Expectation) {
        std::mt19937 rng(5);
        static const MPSMatrix m = random_unitary4(rng);
        a.value = s.get_expectation_value(qubits, m);
    } else if (c.density) {
        a.rho = s.density_matrix(qubits);
    } else {
        s.pmeasure(qubits, a.probabilities);
    }
}

struct Figures {
    std::vector<double> seconds;
    double peak_mb = 0, sum = 0;
    std::string refused;
    Answer answer;
};

// One untimed cold call (its peak rise kept), then `repeats` timed calls.
void run_case(const QStateMPS& s, const Case& c, int threads, int repeats, Figures& f) {
    omp_set_num_threads(threads);
    std::vector<size_t> qubits = listed_qubits(c);
    try {
        if (f.seconds.empty() && f.refused.empty()) {
            const long before = status_kb("VmRSS");
            reset_peak();
            compute(s, c, qubits, f.answer);
            f.peak_mb = double(status_kb("VmHWM") - before) / 1024.0;
            f.sum = c.density ? f.answer.rho.trace().real() : f.answer.value;
            for (double p : f.answer.probabilities) f.sum += p;
        }
        for (int r = 0; r < repeats; ++r) {
            Answer a;
            f.seconds.push_back(seconds([&] { compute(s, c, qubits, a); }));
        }
    } catch (const std::exception& e) {
        f.refused = e.what();
    }
    omp_set_num_threads(omp_get_num_procs());
}

std::string figures_text(const Figures& f) {
    if (!f.refused.empty()) return "refused: " + f.refused;
    char t[96];
    std::snprintf(t, sizeof t, "%12.6f %10.1f %14.12f", median(f.seconds), f.peak_mb, f.sum);
    return t;
}

}  // namespace

int main(int argc, char** argv) try {
    std::string case_list = "p:16:2,p:16:6,p:16:10,p:64:2,p:64:6,p:64:10,dm:16:6", thread_list = "p:64:10", dump;
    size_t n = 100;
    int repeats = 3;
    std::map<size_t, std::string> gate_files;
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string opt = argv[a], value = argv[a + 1];
        if (opt == "--cases") case_list = value;
        else if (opt == "--thread-cases") thread_list = value == "none" ? "" : value;
        else if (opt == "--qubits") n = std::stoul(value);
        else if (opt == "--repeats") repeats = std::max(1, std::stoi(value));
        else if (opt == "--dump") dump = value;
        else if (opt == "--gates" && value.find('=') != std::string::npos)
            gate_files[std::stoul(value.substr(0, value.find('=')))] = value.substr(value.find('=') + 1);
        else throw std::invalid_argument("unknown option " + opt);
    }
    const std::vector<Case> cases = parse_cases(case_list, n), thread_cases = parse_cases(thread_list, n);

    // Chains by qubit count and layer count.
    std::map<std::pair<size_t, size_t>, std::unique_ptr<QStateMPS>> chains;
    for (const auto* list : {&cases, &thread_cases})
        for (const Case& c : *list) {
            const auto key = std::make_pair(c.n, c.layers);
            if (chains.count(key)) continue;
            const size_t bond = size_t{1} << c.layers;
            const auto brick = c.n == n && gate_files.count(bond) ? read_gates(gate_files[bond], c.n, c.layers)
                                                                   : own_gates(c.n, c.layers);
            auto s = std::make_unique<QStateMPS>();
            s->init_state(c.n, {});
            for (const auto& layer : brick) s->execute_gates(layer);
            chains[key] = std::move(s);
        }
    auto chain = [&](const Case& c) -> const QStateMPS& { return *chains[std::make_pair(c.n, c.layers)]; };

    std::printf("marginals: %zu qubits, 1 thread, median of %d warm repeats (interleaved); load average %s\n", n,
                repeats, load_average().c_str());
    std::vector<Figures> figures(cases.size());
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < cases.size(); ++i)
            if (figures[i].refused.empty()) run_case(chain(cases[i]), cases[i], 1, 1, figures[i]);
    std::printf("%-12s %5s %3s %12s %10s %14s\n", "case", "bond", "k", "seconds", "peak_MB", "sum");
    for (size_t i = 0; i < cases.size(); ++i)
        std::printf("%-12s %5ld %3zu %s\n", cases[i].name.c_str(), static_cast<long>(widest_bond(chain(cases[i]))),
                    listed_qubits(cases[i]).size(), figures_text(figures[i]).c_str());
    std::fflush(stdout);

    if (!dump.empty()) {
        std::FILE* out = std::fopen(dump.c_str(), "w");
        if (out == nullptr) throw std::runtime_error("cannot write " + dump);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Figures& f = figures[i];
            if (!f.refused.empty()) continue;
            std::fprintf(out, "%s", cases[i].name.c_str());
            for (double p : f.answer.probabilities) std::fprintf(out, " %.17g", p);
            if (cases[i].kind == Kind::Expectation) std::fprintf(out, " %.17g", f.answer.value);
            for (Eigen::Index e = 0; e < f.answer.rho.size(); ++e)
                std::fprintf(out, " %.17g %.17g", f.answer.rho.data()[e].real(), f.answer.rho.data()[e].imag());
            std::fprintf(out, "\n");
        }
        std::fclose(out);
    }

    if (!thread_cases.empty()) {
        const int all = omp_get_num_procs();
        std::printf("threads: 1 and %d, median of %d interleaved repeats; load average %s\n", all, repeats,
                    load_average().c_str());
        std::printf("%-10s %12s %12s %10s\n", "case", "seconds_1t", "seconds_all", "one/all");
        for (const Case& c : thread_cases) {
            Figures one, many;
            for (int r = 0; r < repeats; ++r) {
                run_case(chain(c), c, 1, 1, one);
                run_case(chain(c), c, all, 1, many);
            }
            if (!one.refused.empty() || !many.refused.empty()) {
                std::printf("%-10s refused: %s\n", c.name.c_str(), (one.refused + many.refused).c_str());
                continue;
            }
            std::printf("%-10s %12.6f %12.6f %10.2f\n", c.name.c_str(), median(one.seconds), median(many.seconds),
                        median(one.seconds) / median(many.seconds));
        }
        std::printf("load average after: %s\n", load_average().c_str());
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
}
