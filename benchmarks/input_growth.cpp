// Work that should grow with the size of its output, timed over growing
// inputs (doublings unless said otherwise). Each row prints the time ratio
// to the row before, that ratio per doubling of the input (goal: at most
// 1.5, i.e. linear within 1.5), and the time per unit of output with its
// ratio to the row before:
//
//   control  a circuit of G gates H(0) controlled by the qubits 1..C, put in
//            a program and flattened (gate_operations), then the same program
//            written as TessarIR text; C doubles. Output: G x C controls.
//   term     one Pauli term "X0 X1 ... X(L-1)" parsed from its text, and the
//            same letters from qubit 2^20 on; L doubles. Output: L letters.
//   push     the terms Z_i Z_(i+1), i < N, pushed one by one into an empty
//            operator, and built at once from their texts; N doubles.
//            Output: the key words of the terms (a key holds one word per
//            32 qubits up to its highest qubit, so they grow as N^2 / 64),
//            plus one per term.
//   measure  a run of one shot of a program that puts H on 10 qubits and
//            measures qubit i mod 10 into classical bit i, i < M, sampled
//            from the final state; and shot by shot (an X after the first
//            measurement ends deferral) on 2 qubits, where each measurement
//            collapses the state; M = 10^4, 10^5, 10^6 (goal: the time per
//            measurement flat within 2). Output: M measurements.
//
// Only the work itself is timed: the inputs are made before it and its
// results freed after it. Sizes are interleaved (every size once per round,
// after one round that is not timed) and each time is the median over the
// rounds.
//
//   bench_input_growth          default sizes
//   bench_input_growth quick    smaller sizes, fewer rounds
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "PauliOperator/PauliOperator.h"

namespace {

using namespace Veltra3;
using HamiltonianPauli::PauliTerm;

struct Series {
    const char* name;
    std::vector<size_t> sizes;
    // Runs the work for one size; returns the seconds of the work itself.
    std::function<double(size_t)> work;
    // The size of the output for one size of the input.
    std::function<double(size_t)> output;
};

double same(size_t n) { return static_cast<double>(n); }

// Key words of the terms Z_i Z_(i+1), i < n, and one per term.
double chain_output(size_t n) {
    double words = 0;
    for (size_t i = 0; i < n; ++i) words += static_cast<double>((i + 1) / 32 + 1) + 1;
    return words;
}

QProg controlled_program(size_t gates, size_t controls) {
    QCircuit c;
    for (size_t g = 0; g < gates; ++g) c << H(0);
    std::vector<size_t> qubits(controls);
    for (size_t k = 0; k < controls; ++k) qubits[k] = k + 1;
    QProg p;
    p << c.control(qubits);
    return p;
}

std::string letters(size_t count, size_t first) {
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        if (k != 0) text += ' ';
        text += 'X';
        text += std::to_string(first + k);
    }
    return text;
}

// H on `qubits` qubits, then qubit i mod `qubits` measured into classical
// bit i for i < m; with `collapsing`, an X after the first measurement.
QProg measured_program(size_t qubits, size_t m, bool collapsing) {
    QProg p;
    p.operation_list.reserve(qubits + m + 1);
    for (size_t q = 0; q < qubits; ++q) p << H(q);
    for (size_t i = 0; i < m; ++i) {
        p << QMeasure(i % qubits, CBit(i));
        if (collapsing && i == 0) p << X(0);
    }
    return p;
}

// One shot of `p`, which must record one outcome of `m` bits.
double timed_run(const QProg& p, size_t m) {
    CPUQVM<double> machine;
    const double t = bench::seconds([&] { machine.run(p, 1); });
    const auto& counts = machine.result().counts;
    if (counts.size() != 1 || counts.begin()->first.size() != m) std::abort();
    return t;
}

std::vector<PauliTerm> chain_terms(size_t n) {
    std::vector<PauliTerm> terms;
    terms.reserve(n);
    for (size_t i = 0; i < n; ++i)
        terms.emplace_back("Z" + std::to_string(i) + " Z" + std::to_string(i + 1), std::complex<double>(1.0, 0.0));
    return terms;
}

std::vector<std::string> chain_texts(size_t n) {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) texts.push_back("Z" + std::to_string(i) + " Z" + std::to_string(i + 1));
    return texts;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const size_t gates = quick ? 250 : 500;
    const int rounds = quick ? 3 : 5;
    auto doublings = [&](size_t first) {
        std::vector<size_t> sizes;
        for (size_t k = 0; k < (quick ? 4u : 5u); ++k) sizes.push_back(first << k);
        return sizes;
    };
    const std::vector<size_t> powers_of_ten =
        quick ? std::vector<size_t>{10000, 100000} : std::vector<size_t>{10000, 100000, 1000000};
    // Times f(), keeping its result alive until the clock has stopped.
    auto timed = [](auto&& f) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = f();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)result;
        return t;
    };
    const std::vector<Series> series = {
        {"control: gate_operations", doublings(quick ? 250 : 500),
         [&](size_t c) {
             const QProg p = controlled_program(gates, c);
             return timed([&] {
                 auto flat = p.gate_operations();
                 if (flat.size() != gates) std::abort();
                 return flat;
             });
         },
         [&](size_t c) { return static_cast<double>(gates * c); }},
        {"control: tessarir", doublings(quick ? 250 : 500),
         [&](size_t c) {
             const QProg p = controlled_program(gates, c);
             return timed([&] { return p.tessarir(8); });
         },
         [&](size_t c) { return static_cast<double>(gates * c); }},
        {"term: qubits from 0", doublings(quick ? 12500 : 25000),
         [&](size_t l) {
             const std::string text = letters(l, 0);
             return timed([&] { return PauliTerm(text, 1.0); });
         },
         same},
        {"term: qubits from 2^20", doublings(quick ? 12500 : 25000),
         [&](size_t l) {
             const std::string text = letters(l, size_t{1} << 20);
             return timed([&] { return PauliTerm(text, 1.0); });
         },
         same},
        {"push: one by one", doublings(quick ? 2500 : 5000),
         [&](size_t n) {
             const std::vector<PauliTerm> terms = chain_terms(n);
             return timed([&] {
                 PauliOperator op;
                 for (const PauliTerm& t : terms) op.push_back(t);
                 if (op.size() != n || op.term_map().begin()->second.get_max_qbit_idx() != n) std::abort();
                 return op;
             });
         },
         chain_output},
        {"push: at once", doublings(quick ? 2500 : 5000),
         [&](size_t n) {
             const std::vector<std::string> texts = chain_texts(n);
             const std::vector<std::complex<double>> coefs(n, 1.0);
             return timed([&] { return PauliOperator(texts, coefs); });
         },
         chain_output},
        {"measure: sampled", powers_of_ten,
         [&](size_t m) { return timed_run(measured_program(10, m, false), m); }, same},
        {"measure: shot by shot", powers_of_ten,
         [&](size_t m) { return timed_run(measured_program(2, m, true), m); }, same},
    };

    bench::print_load("before");
    std::printf("%-26s %9s %12s %8s %13s %15s %8s\n", "work", "size", "median_ms", "ratio", "per_doubling",
                "ns_per_output", "ratio");
    for (const Series& s : series) {
        std::vector<std::vector<double>> times(s.sizes.size());
        for (int r = -1; r < rounds; ++r)
            for (size_t k = 0; k < s.sizes.size(); ++k) {
                const double t = s.work(s.sizes[k]);
                if (r >= 0) times[k].push_back(t);
            }
        double previous = 0.0, previous_unit = 0.0;
        for (size_t k = 0; k < s.sizes.size(); ++k) {
            const double t = bench::median(times[k]);
            const double unit = t * 1e9 / s.output(s.sizes[k]);
            if (k == 0)
                std::printf("%-26s %9zu %12.2f %8s %13s %15.3f %8s\n", s.name, s.sizes[k], t * 1e3, "", "", unit, "");
            else
                std::printf("%-26s %9zu %12.2f %8.2f %13.2f %15.3f %8.2f\n", s.name, s.sizes[k], t * 1e3, t / previous,
                            std::pow(t / previous, 1.0 / std::log2(static_cast<double>(s.sizes[k]) /
                                                                   static_cast<double>(s.sizes[k - 1]))) /
                                2.0,
                            unit, unit / previous_unit);
            previous = t;
            previous_unit = unit;
            std::fflush(stdout);
        }
    }
    bench::print_load("after");
    return 0;
}
