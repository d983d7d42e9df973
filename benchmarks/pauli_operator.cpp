// Building and multiplying Pauli operators of 10^3 to 10^4 terms on 20 to
// 40 qubits. Terms have a random letter on every qubit, so nearly all keys
// are distinct and every product is a new term until merging sets in. Dense
// matrices of 6 to 9 qubits are expanded into up to 4^9 terms.
//
//   build/benchmarks/bench_pauli_operator --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "PauliOperator/PauliOperator.h"

using namespace Veltra3;
using HamiltonianPauli::PauliTerm;

namespace {

std::vector<std::string> random_keys(size_t count, size_t qubits, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> letter(0, 3);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        std::string key;
        for (size_t q = 0; q < qubits; ++q) {
            const int l = letter(rng);
            if (l == 0) continue;
            if (!key.empty()) key += ' ';
            key += "IXYZ"[l];
            key += std::to_string(q);
        }
        keys.push_back(key);
    }
    return keys;
}

PauliOperator random_operator(size_t count, size_t qubits, unsigned seed) {
    const auto keys = random_keys(count, qubits, seed);
    std::vector<std::complex<double>> coefs(count);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<double> g;
    for (auto& c : coefs) c = {g(rng), g(rng)};
    return PauliOperator(keys, coefs);
}

// Parsing "X0 Z1 ..." keys and inserting them: args (terms, qubits).
void BM_BuildFromStrings(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0)), q = static_cast<size_t>(state.range(1));
    const auto keys = random_keys(n, q, 1);
    const std::vector<std::complex<double>> coefs(n, {1.0, 0.0});
    for (auto _ : state) benchmark::DoNotOptimize(PauliOperator(keys, coefs));
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}

// Inserting ready-made terms (trie lookup, index allocation, span rule).
void BM_PushBackTerms(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0)), q = static_cast<size_t>(state.range(1));
    const auto source = random_operator(n, q, 2);
    const auto terms = source.terms();
    for (auto _ : state) {
        PauliOperator op;
        for (const auto& t : terms) op.push_back(t);
        benchmark::DoNotOptimize(op);
    }
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}

// a * b with |a| x |b| term products: args (|a|, |b|, qubits).
void BM_Multiply(benchmark::State& state) {
    const auto na = static_cast<size_t>(state.range(0)), nb = static_cast<size_t>(state.range(1));
    const auto q = static_cast<size_t>(state.range(2));
    const auto a = random_operator(na, q, 3), b = random_operator(nb, q, 4);
    size_t result_terms = 0;
    for (auto _ : state) {
        const PauliOperator p = a * b;
        result_terms = p.size();
        benchmark::DoNotOptimize(result_terms);
    }
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(na * nb * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["result_terms"] = static_cast<double>(result_terms);
}

// a + b and a - a (full cancellation): args (terms, qubits).
void BM_AddSubtract(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0)), q = static_cast<size_t>(state.range(1));
    PauliOperator a = random_operator(n, q, 5);
    const PauliOperator b = random_operator(n, q, 6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a + b);
        benchmark::DoNotOptimize(a - a);
    }
    state.counters["terms/s"] =
        benchmark::Counter(static_cast<double>(4 * n * state.iterations()), benchmark::Counter::kIsRate);
}

// a ^ b on span(a) + span(b) + 2 qubits: args (|a|, |b|, qubits of each).
void BM_Tensor(benchmark::State& state) {
    const auto na = static_cast<size_t>(state.range(0)), nb = static_cast<size_t>(state.range(1));
    const auto q = static_cast<size_t>(state.range(2));
    PauliOperator a = random_operator(na, q, 7);
    const PauliOperator b = random_operator(nb, q, 8);
    for (auto _ : state) benchmark::DoNotOptimize(a ^ b);
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(na * nb * state.iterations()), benchmark::Counter::kIsRate);
}

// Dictionary text out and back in.
void BM_DictTextRoundTrip(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0)), q = static_cast<size_t>(state.range(1));
    PauliOperator a = random_operator(n, q, 9);
    for (auto _ : state) benchmark::DoNotOptimize(PauliOperator::from_dict_str(a.data_dict_str(false, false)));
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}

// The expansion of a dense random 2^n x 2^n matrix: args (n).
void BM_FromMatrix(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const Eigen::Index N = Eigen::Index{1} << n;
    std::mt19937 rng(10);
    std::uniform_real_distribution<double> u(-1, 1);
    Eigen::MatrixXd m(N, N);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = u(rng);
    for (auto _ : state) benchmark::DoNotOptimize(PauliOperator(m));
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(m.size() * state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FromMatrix)->Arg(6)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFromStrings)->ArgsProduct({{1000, 10000}, {20, 40}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBackTerms)->ArgsProduct({{1000, 10000}, {20, 40}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multiply)
    ->Args({1000, 1000, 20})
    ->Args({1000, 1000, 40})
    ->Args({10000, 100, 20})
    ->Args({10000, 100, 40})
    ->Args({10000, 1000, 40})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddSubtract)->ArgsProduct({{1000, 10000}, {20, 40}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tensor)->Args({1000, 100, 20})->Args({1000, 100, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictTextRoundTrip)->ArgsProduct({{10000}, {20, 40}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
