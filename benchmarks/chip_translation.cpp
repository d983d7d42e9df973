// Flat translation with merging, the chip form and the JSON member on random
// programs of 10^3 to 10^6 gates (20 qubits).
//
// Paths: flat level 0 and level 1 into {CZ, U3}; the chip form at level 1
// into {CZ, RPHI} with compensation on every pair; the JSON member at level
// 1 for a superconducting chip (translation and writing).
//
// Figures, each measured within one run, sizes interleaved, medians taken:
//   ms_per_1000_at_<n>  ms per 1,000 gates at n gates (goal for flat level 0
//                       at 10^3: at most 10 ms on an 8-core machine)
//   per_gate_ratio      time per gate at 10^6 over that at 10^3 (goal <= 1.5)
//   chunk_speedup       forced inline over the chunked path on one
//                       10^5-gate input (20 flat, 4 chip, 10 JSON chunks;
//                       goal >= 1); cores and load1 give the machine's state
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/BasicTranslationPass.h"

namespace {

using namespace Veltra3;

constexpr size_t QUBITS = 20;

// A gate list as the front end hands it over: normalised, with its kinds,
// largest qubit and wide-gate count.
struct Input {
    std::vector<QGate> gates;
    GateKindSet kinds;
    size_t max_qubit = 0;
    size_t wide_count = 0;
};

// Two thirds single-qubit gates of the common kinds with random angles, one
// third two-qubit gates (some daggered, some controlled), a measurement of
// every qubit at the end.
Input random_program(size_t count, unsigned seed) {
    static const BasicTranslationPass pass("default", 1);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> qubit(0, QUBITS - 1);
    std::uniform_int_distribution<int> pick(0, 11);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    Input input;
    input.gates.reserve(count);
    while (input.gates.size() + QUBITS < count) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (pick(rng)) {
            case 0: input.gates.push_back(H(a)); break;
            case 1: input.gates.push_back(X(a)); break;
            case 2: input.gates.push_back(RX(a, angle(rng))); break;
            case 3: input.gates.push_back(RY(a, angle(rng))); break;
            case 4: input.gates.push_back(RZ(a, angle(rng))); break;
            case 5: input.gates.push_back(U3(a, angle(rng), angle(rng), angle(rng))); break;
            case 6: input.gates.push_back(S(a).dagger()); break;
            case 7: input.gates.push_back(T(a)); break;
            case 8: input.gates.push_back(CNOT(a, b)); break;
            case 9: input.gates.push_back(CZ(a, b)); break;
            case 10: input.gates.push_back(RZZ(a, b, angle(rng)).dagger()); break;
            default: input.gates.push_back(RY(a, angle(rng)).control(b)); break;
        }
    }
    for (size_t q = 0; q < QUBITS; ++q)
        input.gates.push_back(QGateImplementation::getInstance().implement(GateType::Measure, {q}, {}, {double(q)}));
    for (QGate& gate : input.gates) {
        pass.handle_control(gate);
        input.kinds.insert(gate.gate_type());
        for (size_t q : gate.qubits()) input.max_qubit = std::max(input.max_qubit, q);
        if (static_cast<int>(gate.gate_type()) > 27) ++input.wide_count;
    }
    return input;
}

enum Path { FLAT_LEVEL_0, FLAT_LEVEL_1, CHIP, JSON };
const char* const PATH_NAMES[] = {"flat_level_0", "flat_level_1", "chip_level_1", "json_level_1"};

CompensationAngles every_pair() {
    CompensationAngles angles;
    for (size_t a = 0; a < QUBITS; ++a)
        for (size_t b = a + 1; b < QUBITS; ++b) angles[{a, b}] = {0.01 * double(a), 0.02 * double(b)};
    return angles;
}

// Seconds of one call of the path on a copy of the input's list and kinds.
double time_path(Path path, const Input& input) {
    static const BasicTranslationPass pass("default", 1);
    static const CompensationAngles angles = every_pair();
    static const std::map<std::pair<size_t, size_t>, int> no_pairs;
    std::vector<QGate> gates = input.gates;
    GateKindSet kinds = input.kinds;
    QProg out, rphi_out;
    const bool on = true;
    return bench::seconds([&] {
        switch (path) {
            case FLAT_LEVEL_0:
            case FLAT_LEVEL_1:
                pass.merage_and_translation(gates, out, kinds, input.max_qubit, input.wide_count,
                                            path == FLAT_LEVEL_0 ? 0 : 1, {GateType::CZ, GateType::U3});
                break;
            case CHIP:
                pass.merage_and_translation(gates, out, kinds, input.max_qubit, input.wide_count, 1,
                                            {GateType::CZ, GateType::RPHI}, angles, on);
                break;
            case JSON:
                benchmark::DoNotOptimize(pass.merage_and_translation_to_json(
                    gates, out, rphi_out, kinds, input.max_qubit, input.wide_count, 1, {GateType::CZ, GateType::RPHI},
                    angles, on, 30, 60, 10, 0, no_pairs, "superconducting"));
                break;
        }
    });
}

// ms per 1,000 gates at each size and the per-gate ratio of 10^6 to 10^3;
// three interleaved rounds, the small sizes repeated so that each takes
// comparable time.
void BM_Sizes(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const std::vector<size_t> sizes{1000, 10000, 100000, 1000000};
    std::vector<Input> inputs;
    for (size_t k = 0; k < sizes.size(); ++k) inputs.push_back(random_program(sizes[k], 10 + unsigned(k)));
    std::vector<std::vector<double>> per_gate(sizes.size());
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (size_t k = 0; k < sizes.size(); ++k) {
                const int repeats = sizes[k] == 1000 ? 51 : sizes[k] == 10000 ? 7 : 1;
                std::vector<double> runs;
                for (int r = 0; r < repeats; ++r) runs.push_back(time_path(path, inputs[k]));
                per_gate[k].push_back(bench::median(runs) / double(sizes[k]));
            }
        }
    }
    for (size_t k = 0; k < sizes.size(); ++k)
        state.counters["ms_per_1000_at_" + std::to_string(sizes[k])] = bench::median(per_gate[k]) * 1e6;
    state.counters["per_gate_ratio"] = bench::median(per_gate.back()) / bench::median(per_gate.front());
    state.SetLabel(PATH_NAMES[path]);
}

double load1() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The chunked path against the forced inline path on one 10^5-gate input.
void BM_ChunksVsInline(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const Input input = random_program(100000, 4);
    std::vector<double> chunked, inline_only;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            detail::set_force_inline_translation(false);
            chunked.push_back(time_path(path, input));
            detail::set_force_inline_translation(true);
            inline_only.push_back(time_path(path, input));
            detail::set_force_inline_translation(false);
        }
    }
    state.counters["chunked_ms"] = bench::median(chunked) * 1e3;
    state.counters["inline_ms"] = bench::median(inline_only) * 1e3;
    state.counters["chunk_speedup"] = bench::median(inline_only) / bench::median(chunked);
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["load1"] = load1();
    state.SetLabel(PATH_NAMES[path]);
}

}  // namespace

BENCHMARK(BM_Sizes)->ArgName("path")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunksVsInline)->ArgName("path")->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
