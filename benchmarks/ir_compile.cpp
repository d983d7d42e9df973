// Compiling TessarIR text into a program: 10^5 gate lines per iteration
// (one- and two-qubit gates, evaluated parameters, a measurement every 100
// lines), through QProg(text, false) and through the driver alone.
//
// Peak memory: "peak_rss_MB" is the process's peak resident set after the
// benchmark (it includes the text and everything before); "rss_growth_MB" is
// how much one compilation raised that peak the first time it ran, and
// "estimate_MB" what the compile's memory check counts for the program at
// its end (the node list at its capacity, the gates' lists and the
// program's operation list).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <string>

#include "Compiler/CompileMemory.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProg.h"

namespace {

constexpr int kLines = 100000;

const std::string& program_text() {
    static const std::string text = [] {
        std::string t = "QINIT 16\nCREG 16\n";
        for (int i = 0; i < kLines; ++i) {
            const int a = i % 16, b = (i * 7 + 3) % 16 == a ? (a + 1) % 16 : (i * 7 + 3) % 16;
            switch (i % 5) {
                case 0: t += "H q[" + std::to_string(a) + "]\n"; break;
                case 1: t += "CNOT q[" + std::to_string(a) + "],q[" + std::to_string(b) + "]\n"; break;
                case 2: t += "RX q[" + std::to_string(a) + "],(" + std::to_string(0.001 * i) + ")\n"; break;
                case 3: t += "U3 q[" + std::to_string(a) + "],(PI/2,0.25,-1.5)\n"; break;
                default: t += "CR q[" + std::to_string(a) + "],q[" + std::to_string(b) + "],(pi/" + std::to_string(1 + i % 7) + ")\n"; break;
            }
            if (i % 100 == 99) t += "MEASURE q[" + std::to_string(a) + "],c[" + std::to_string(a) + "]\n";
        }
        return t;
    }();
    return text;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

void BM_CompileToQProg(benchmark::State& state) {
    const std::string& text = program_text();
    const double before = peak_rss_mb();
    for (auto _ : state) {
        Veltra3::QProg prog(text, false);
        benchmark::DoNotOptimize(prog.operation_list.data());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["rss_growth_MB"] = peak_rss_mb() - before;
    using Memory = VeltraCompiler::CompileMemory;
    const double nodes = kLines + kLines / 100;
    size_t capacity = 1;
    while (capacity < nodes) capacity *= 2;
    state.counters["estimate_MB"] = (nodes * (Memory::kNodeHeapBytes + Memory::kProgramNodeBytes) +
                                     static_cast<double>(capacity * sizeof(Veltra3::ProgNode))) /
                                    (1 << 20);
}
BENCHMARK(BM_CompileToQProg)->Unit(benchmark::kMillisecond);

void BM_CompileDriverOnly(benchmark::State& state) {
    const std::string& text = program_text();
    for (auto _ : state) {
        CompilerTessarIR::IRQProgNodeCollector driver(std::make_shared<std::istringstream>(text),
                                                      std::make_shared<DebugCallTree>("bench"));
        benchmark::DoNotOptimize(driver.m_parser->m_builder.get_nodes().data());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_CompileDriverOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
