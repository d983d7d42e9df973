// Work that should grow with the size of its output, timed over doublings of
// the input; each row prints the time ratio to the row before and that ratio
// per doubling of the output (goal: at most 1.5, i.e. linear within 1.5):
//
//   control  a circuit of G gates H(0) controlled by the qubits 1..C, put in
//            a program and flattened (gate_operations), then the same program
//            written as TessarIR text; C doubles (the output, G x C control
//            entries, doubles with it).
//   term     one Pauli term "X0 X1 ... X(L-1)" parsed from its text, and the
//            same letters from qubit 2^20 on; L doubles.
//   push     the terms Z_i Z_(i+1), i < N, pushed one by one into an empty
//            operator, and built at once from their texts; N doubles.
//
// Sizes are interleaved (every size once per round) and each time is the
// median over the rounds.
//
//   bench_input_growth          default sizes
//   bench_input_growth quick    smaller sizes, fewer rounds
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "PauliOperator/PauliOperator.h"

namespace {

using namespace Veltra3;
using HamiltonianPauli::PauliTerm;

struct Series {
    const char* name;
    std::vector<size_t> sizes;
    // Runs the work for one size, timed as a whole.
    std::function<void(size_t)> work;
};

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
    const std::vector<Series> series = {
        {"control: gate_operations", doublings(quick ? 250 : 500),
         [&](size_t c) {
             const QProg p = controlled_program(gates, c);
             const auto flat = p.gate_operations();
             if (flat.size() != gates) std::abort();
         }},
        {"control: tessarir", doublings(quick ? 250 : 500),
         [&](size_t c) {
             const QProg p = controlled_program(gates, c);
             if (p.tessarir(8).empty()) std::abort();
         }},
        {"term: qubits from 0", doublings(quick ? 12500 : 25000),
         [](size_t l) {
             const std::string text = letters(l, 0);
             if (PauliTerm(text, 1.0).letter_count() != l) std::abort();
         }},
        {"term: qubits from 2^20", doublings(quick ? 12500 : 25000),
         [](size_t l) {
             const std::string text = letters(l, size_t{1} << 20);
             if (PauliTerm(text, 1.0).letter_count() != l) std::abort();
         }},
        {"push: one by one", doublings(quick ? 2500 : 5000),
         [](size_t n) {
             const std::vector<PauliTerm> terms = chain_terms(n);
             PauliOperator op;
             for (const PauliTerm& t : terms) op.push_back(t);
             if (op.size() != n || op.term_map().begin()->second.get_max_qbit_idx() != n) std::abort();
         }},
        {"push: at once", doublings(quick ? 2500 : 5000),
         [](size_t n) {
             const std::vector<std::string> texts = chain_texts(n);
             const PauliOperator op(texts, std::vector<std::complex<double>>(n, 1.0));
             if (op.size() != n) std::abort();
         }},
    };

    bench::print_load("before");
    std::printf("%-26s %9s %12s %10s %14s\n", "work", "size", "median_ms", "ratio", "per_doubling");
    for (const Series& s : series) {
        std::vector<std::vector<double>> times(s.sizes.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < s.sizes.size(); ++k)
                times[k].push_back(bench::seconds([&] { s.work(s.sizes[k]); }));
        double previous = 0.0;
        for (size_t k = 0; k < s.sizes.size(); ++k) {
            const double t = bench::median(times[k]);
            if (k == 0)
                std::printf("%-26s %9zu %12.2f %10s %14s\n", s.name, s.sizes[k], t * 1e3, "", "");
            else
                std::printf("%-26s %9zu %12.2f %10.2f %14.2f\n", s.name, s.sizes[k], t * 1e3, t / previous,
                            t / previous / 2.0);
            previous = t;
            std::fflush(stdout);
        }
    }
    bench::print_load("after");
    return 0;
}
