// Shot sampling of the matrix-product-state engine: measure_all_noncollapsing
// of every qubit, timed beside the preparation of the state it samples.
//
// Cases (each prepared from |0...0> by one execute_gates call):
//   cluster:N     H on every qubit, then CZ on every neighbour pair (bond 2)
//   ry:N:L        L layers; layer l: RY(0.1 + 0.37 q + 0.11 l) on every qubit
//                 q, then CZ on (q, q + 1) for q even when l is even, odd
//                 when l is odd
//   ry:N:bB       ry:N:L with the fewest layers L whose largest bond reaches
//                 B (found by growing the layers before any timing)
// A case written NAME/S draws S shots a repeat instead of the count of its
// table, and its times are scaled linearly to that count (for samplers too
// slow to draw them all); the column `shots` gives what was drawn.
//
// Table "sampling": per case, on one thread, the median over the repeats of
// the preparation, of the sampling of `--shots` shots, and of their total
// (each repeat prepares anew); us_shot is the sampling time per shot. Also printed: the largest bond, and the mean
// outcome of the first and of the last qubit over every shot drawn (all
// repeats pooled) beside the exact P(1) = (1 - <Z>) / 2 of those qubits.
//
// Table "threads": the sampling alone of `--thread-shots` shots on one
// thread and on all (omp_get_num_procs), and the speed-up one / all. The
// goal is above 1.
//
// Repeats are interleaved case by case (and thread count by thread count),
// so a change of machine load touches every row alike; the load average is
// printed before and after. Run in the default environment.
//
//   bench_mps_sampling                 # every case, 10^4 shots; threads at 10^5
//   bench_mps_sampling quick           # a smoke run: small cases and counts
//   bench_mps_sampling [--cases C,C,...] [--shots S] [--repeats R]
//                      [--thread-cases C,C,...|none] [--thread-shots S]
//   e.g. (on a slow sampler) --cases cluster:12,ry:60:b64/10
//
// The rows of both tables start with the case name; columns as in the
// headers (benchmarks/peers/compare_mps_sampling.py reads the first table).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSBenchUtil.h"

namespace {

using namespace Veltra3;
using namespace mps_bench;

struct Case {
    std::string name;
    bool cluster = false;
    size_t n = 0;
    size_t layers = 0;     // ry cases, once resolved
    Eigen::Index bond = 0;  // ry:N:bB: the bond to reach
    int shots = 0;          // NAME/S: S, else 0 (the table's count)
};

MPSMatrix ry(double theta) {
    MPSMatrix m(2, 2);
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    m << c, -s, s, c;
    return m;
}

MPSMatrix cz() {
    MPSMatrix m = MPSMatrix::Identity(4, 4);
    m(3, 3) = -1;
    return m;
}

std::vector<MPSGate> ry_layer(size_t n, size_t l) {
    std::vector<MPSGate> gates;
    for (size_t q = 0; q < n; ++q) gates.push_back({{q}, ry(0.1 + 0.37 * double(q) + 0.11 * double(l))});
    for (size_t q = l % 2; q + 1 < n; q += 2) gates.push_back({{q, q + 1}, cz()});
    return gates;
}

std::vector<MPSGate> circuit(const Case& c) {
    std::vector<MPSGate> gates;
    if (c.cluster) {
        MPSMatrix h(2, 2);
        h << 1, 1, 1, -1;
        h /= std::sqrt(2.0);
        for (size_t q = 0; q < c.n; ++q) gates.push_back({{q}, h});
        for (size_t q = 0; q + 1 < c.n; ++q) gates.push_back({{q, q + 1}, cz()});
        return gates;
    }
    for (size_t l = 0; l < c.layers; ++l) {
        std::vector<MPSGate> layer = ry_layer(c.n, l);
        gates.insert(gates.end(), layer.begin(), layer.end());
    }
    return gates;
}

int positive(const char* text, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || end == text || v < 1 || v > 1000000000L)
        throw std::invalid_argument(std::string(what) + " must be a count from 1 to 10^9, not '" + text + "'");
    return static_cast<int>(v);
}

Case parse_case(const std::string& full) {
    Case c;
    const size_t slash = full.find('/');
    const std::string text = full.substr(0, slash);
    if (slash != std::string::npos) c.shots = positive(full.c_str() + slash + 1, ("the shots of " + text).c_str());
    c.name = text;
    if (text.find('-') != std::string::npos)
        throw std::invalid_argument("a case is cluster:N, ry:N:L or ry:N:bB (N >= 2), not '" + text + "'");
    unsigned long n = 0, v = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "cluster:%lu%c", &n, &tail) == 1 && n >= 2) {
        c.cluster = true;
    } else if (std::sscanf(text.c_str(), "ry:%lu:b%lu%c", &n, &v, &tail) == 2 && n >= 2 && v >= 2) {
        c.bond = static_cast<Eigen::Index>(v);
    } else if (std::sscanf(text.c_str(), "ry:%lu:%lu%c", &n, &v, &tail) == 2 && n >= 2 && v >= 1) {
        c.layers = v;
    } else {
        throw std::invalid_argument("a case is cluster:N, ry:N:L or ry:N:bB (N >= 2), not '" + text + "'");
    }
    c.n = n;
    if (c.bond == 0) return c;
    // The bond across a cut at most doubles with each CZ on it, and the cut
    // between the halves reaches 2^(N/2) at most.
    QStateMPS s;
    s.init_state(c.n, {});
    for (size_t l = 0; l < 4 * c.n; ++l) {
        s.execute_gates(ry_layer(c.n, l));
        if (widest_bond(s) >= c.bond) {
            c.layers = l + 1;
            return c;
        }
    }
    throw std::invalid_argument("'" + text + "': no layer count reaches that bond");
}

std::vector<Case> parse_cases(const std::string& list) {
    std::vector<Case> cases;
    for (const std::string& item : split_list(list)) cases.push_back(parse_case(item));
    return cases;
}

std::vector<size_t> all_qubits(size_t n) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    return q;
}

double p_one(const QStateMPS& s, size_t q) { return (1.0 - s.expectation_value_pauli({q}).real()) / 2; }

// Shots a repeat of the case, and the factor that scales its time to `shots`.
int drawn_shots(const Case& c, int shots) { return c.shots > 0 ? c.shots : shots; }
double scale(const Case& c, int shots) { return double(shots) / drawn_shots(c, shots); }

void sampling(const std::vector<Case>& cases, int shots, int repeats) {
    omp_set_num_threads(1);
    std::printf("sampling: %d shots of all qubits, 1 thread, median of %d interleaved repeats; load average %s\n",
                shots, repeats, load_average().c_str());
    struct Figures {
        std::vector<double> prep, sample, total;  // sample and total at `shots`
        double first = 0, last = 0;                // outcomes 1 over all repeats
        double exact_first = 0, exact_last = 0;
        Eigen::Index bond = 0;
    };
    std::vector<Figures> figures(cases.size());
    std::vector<std::vector<MPSGate>> gates;
    for (const Case& c : cases) gates.push_back(circuit(c));
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            Figures& f = figures[i];
            QStateMPS s;
            const double prep = seconds([&] {
                s.init_state(c.n, {});
                s.execute_gates(gates[i]);
            });
            std::vector<std::vector<size_t>> rows;
            const double sample = seconds([&] {
                rows = s.measure_all_noncollapsing(all_qubits(c.n), drawn_shots(c, shots));
            }) * scale(c, shots);
            f.prep.push_back(prep);
            f.sample.push_back(sample);
            f.total.push_back(prep + sample);
            for (const auto& row : rows) {
                f.first += double(row.front());
                f.last += double(row.back());
            }
            f.bond = widest_bond(s);
            f.exact_first = p_one(s, 0);
            f.exact_last = p_one(s, c.n - 1);
        }
    std::printf("%-12s %4s %6s %5s %7s %10s %13s %13s %10s %10s %10s %11s %10s\n", "case", "n", "layers", "bond",
                "shots", "prep_ms", "sample_ms", "total_ms", "us_shot", "mean_first", "mean_last", "exact_first",
                "exact_last");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Figures& f = figures[i];
        const std::string layers = c.cluster ? "-" : std::to_string(c.layers);
        const double sample = median(f.sample), drawn = double(drawn_shots(c, shots)) * repeats;
        std::printf("%-12s %4zu %6s %5ld %7d %10.3f %13.3f %13.3f %10.2f %10.4f %10.4f %11.4f %10.4f\n",
                    c.name.c_str(), c.n, layers.c_str(), static_cast<long>(f.bond), drawn_shots(c, shots),
                    median(f.prep) * 1e3, sample * 1e3, median(f.total) * 1e3, sample / shots * 1e6,
                    f.first / drawn, f.last / drawn, f.exact_first, f.exact_last);
    }
    std::printf("(shots: drawn a repeat, the times scaled linearly to %d shots; mean_*: outcome 1 of the first /\n"
                " last qubit over every shot drawn, all repeats; exact_*: (1 - <Z>) / 2)\n",
                shots);
    std::fflush(stdout);
}

void threads(const std::vector<Case>& cases, int shots, int repeats) {
    const int all = omp_get_num_procs();
    std::printf("threads: sampling alone, %d shots of all qubits, 1 against %d threads, median of %d interleaved "
                "repeats; load average %s\n",
                shots, all, repeats, load_average().c_str());
    std::vector<QStateMPS> states(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        states[i].init_state(cases[i].n, {});
        states[i].execute_gates(circuit(cases[i]));
    }
    std::vector<std::vector<double>> one(cases.size()), many(cases.size());
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < cases.size(); ++i)
            for (int t : {1, all}) {
                omp_set_num_threads(t);
                const Case& c = cases[i];
                const double s = seconds([&] {
                    (void)states[i].measure_all_noncollapsing(all_qubits(c.n), drawn_shots(c, shots));
                }) * scale(c, shots);
                (t == 1 ? one : many)[i].push_back(s);
            }
    omp_set_num_threads(all);
    std::printf("%-12s %4s %5s %7s %10s %10s %9s\n", "case", "n", "bond", "shots", "one_s", "all_s", "speedup");
    for (size_t i = 0; i < cases.size(); ++i) {
        const double a = median(one[i]), b = median(many[i]);
        std::printf("%-12s %4zu %5ld %7d %10.3f %10.3f %9.2f\n", cases[i].name.c_str(), cases[i].n,
                    static_cast<long>(widest_bond(states[i])), drawn_shots(cases[i], shots), a, b, a / b);
    }
    std::printf("(shots: drawn a repeat, the times scaled linearly to %d shots)\n", shots);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string cases = "cluster:12,cluster:30,cluster:60,ry:30:b16,ry:30:b64,ry:30:4,ry:60:b16,ry:60:b64,ry:60:6";
        std::string thread_cases = "cluster:60,ry:60:6";
        int shots = 10000, thread_shots = 100000, repeats = 3;
        int a = 1;
        if (a < argc && std::strcmp(argv[a], "quick") == 0) {
            cases = "cluster:12,ry:30:4";
            thread_cases = "cluster:12";
            shots = 1000;
            thread_shots = 10000;
            repeats = 1;
            ++a;
        }
        for (; a < argc; ++a) {
            const std::string flag = argv[a];
            if (a + 1 == argc) throw std::invalid_argument("'" + flag + "' needs a value");
            const char* value = argv[++a];
            if (flag == "--cases") cases = value;
            else if (flag == "--thread-cases") thread_cases = value;
            else if (flag == "--shots") shots = positive(value, "--shots");
            else if (flag == "--thread-shots") thread_shots = positive(value, "--thread-shots");
            else if (flag == "--repeats") repeats = positive(value, "--repeats");
            else throw std::invalid_argument("unknown option '" + flag + "'");
        }
        const std::vector<Case> table = parse_cases(cases);
        const std::vector<Case> spread = thread_cases == "none" ? std::vector<Case>{} : parse_cases(thread_cases);
        if (!table.empty()) sampling(table, shots, repeats);
        if (!spread.empty()) threads(spread, thread_shots, repeats);
        std::printf("load average after: %s\n", load_average().c_str());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
