// Block collection into blocks of at most 4 qubits, oracle generation
// included, on a 20-qubit program of 10^4 random one- and two-qubit gates.
#include <benchmark/benchmark.h>

#include <random>

#include "Core/QuantumCircuit/QProg.h"

namespace {

using namespace Veltra3;

// Needs n >= 2, because the partner draw takes a remainder by n - 1. A fixed seed repeats the same
// gate list.
QProg random_program(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QProg p;
    for (size_t g = 0; g < gates; ++g) {
        // The offset from a lies in 1..n-1, so b never equals a: with n = 20, a = 18 and a draw of
        // 4, b = 23 % 20 = 3.
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 5) {
            case 0: p << H(a); break;
            case 1: p << RY(a, angle(rng)); break;
            case 2: p << CNOT(a, b); break;
            case 3: p << RZX(a, b, angle(rng)); break;
            default: p << CZ(a, b); break;
        }
    }
    return p;
}

void BM_collect_nq_blocks(benchmark::State& state) {
    const QProg p = random_program(20, 10000, 3);
    size_t blocks = 0;
    for (auto _ : state) {
        // The program is built before the loop, so only collection, the count and the destruction
        // of r are timed.
        const QProg r = p.collect_nq_blocks(4);
        blocks = r.operation_list.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
}

}  // namespace

// Reports wall-clock time, with the iteration count fixed at 3 instead of chosen by the library.
BENCHMARK(BM_collect_nq_blocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
