// Drawing a 100-qubit circuit of 10^4 gates as box-drawing text: one third
// one-qubit gates with parameters, one third CNOTs between random qubits,
// one third two-qubit rotations, a measurement of every qubit at the end.
// Line width 120 wraps the picture into many lines; width 0 keeps one line.
// Counters: output bytes and layers per picture.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Visualization/DrawText.h"

namespace {

using namespace Veltra3;

constexpr size_t kQubits = 100;
constexpr int kGates = 10000;

const QCircuit& big_circuit() {
    static const QCircuit circuit = [] {
        std::mt19937_64 engine(20261216);
        std::uniform_int_distribution<size_t> qubit(0, kQubits - 1);
        std::uniform_real_distribution<double> angle(-3.14, 3.14);
        QCircuit c;
        for (int i = 0; i < kGates; ++i) {
            const size_t a = qubit(engine);
            size_t b = qubit(engine);
            while (b == a) b = qubit(engine);
            switch (i % 3) {
                case 0: c << RX(a, angle(engine)); break;
                case 1: c << CNOT(a, b); break;
                default: c << RZZ(a, b, angle(engine)); break;
            }
        }
        return c;
    }();
    return circuit;
}

void draw_circuit(benchmark::State& state) {
    const auto width = static_cast<unsigned int>(state.range(0));
    const QCircuit& circuit = big_circuit();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = draw_text_picture(circuit, true, width);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["gates_per_s"] = benchmark::Counter(static_cast<double>(kGates), benchmark::Counter::kIsIterationInvariantRate);
}

void draw_program_with_measurements(benchmark::State& state) {
    const auto width = static_cast<unsigned int>(state.range(0));
    QProg prog;
    prog << big_circuit();
    for (size_t q = 0; q < kQubits; ++q) prog << QMeasure(q, q);
    size_t layers = 0;
    for (auto _ : state) {
        DrawPicture picture(prog.flatten(), {{"all", 1}}, width);
        picture.set_param_show(true);
        std::vector<size_t> qubits = prog.qubits();
        std::vector<size_t> cbits = prog.cbits();
        picture.init(qubits, cbits);
        picture.draw_by_layer();
        const std::string text = picture.present("");
        layers = picture.layers().size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["layers"] = static_cast<double>(layers);
}

}  // namespace

BENCHMARK(draw_circuit)->Arg(120)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_program_with_measurements)->Arg(120)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
