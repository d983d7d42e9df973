// Time per gate of the CPU engine's main kernels next to the memory floor:
// one plain read-and-write pass over a vector of the same size, timed in the
// same run. n = 20, 22, 24, 26; double and float; one thread and all threads.
//
//   bench_cpu_kernels                                 # everything
//   bench_cpu_kernels --benchmark_filter='n24/all'    # one size, all threads
//
// After the runs a table gives each gate's time as a multiple of the floor.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

using Veltra3::GateType;
using Veltra3::QStateCPU;
using cd = std::complex<double>;

// The numeric values become the last part of the timings key, so their order is the row order
// within each table group, with Floor first. A new entry also needs a case in op_name and in run,
// and a place in the ops list of register_all.
enum class Op { Floor, H, RX, CNOT, CZ, General2x2, General4x4, Controlled1 };

const char* op_name(Op op) {
    switch (op) {
        case Op::Floor: return "floor";
        case Op::H: return "H";
        case Op::RX: return "RX";
        case Op::CNOT: return "CNOT";
        case Op::CZ: return "CZ";
        case Op::General2x2: return "U3";
        case Op::General4x4: return "U4x4";
        case Op::Controlled1: return "CU3";
    }
    return "?";
}

// Main sets this before registering anything, because register_all copies it into the benchmarks
// and run restores it after each one.
int all_threads = 1;

// One engine alive at a time, so that n = 26 in double (1 GiB) and in float
// never sit in memory together.
std::unique_ptr<QStateCPU<double>> engine_d;
std::unique_ptr<QStateCPU<float>> engine_f;

// Hands out the engine for T, building it only when the precision or n has changed. A reference
// from an earlier call dangles once a later call changes either one.
template <typename T>
QStateCPU<T>& engine(size_t n) {
    auto& mine = [&]() -> auto& {
        if constexpr (std::is_same_v<T, double>) return engine_d;
        else return engine_f;
    }();
    if constexpr (std::is_same_v<T, double>)
        engine_f.reset();
    else
        engine_d.reset();
    // A matching engine is reused as it stands, so its amplitudes carry over from the benchmark
    // before.
    if (!mine || mine->qubits_num() != n) {
        // Free the old vector before allocating the new one, or both sizes would be in memory at
        // once.
        mine.reset();
        mine = std::make_unique<QStateCPU<T>>();
        // A spread-out state: H on every qubit, so no kernel meets only zeros.
        const double a = std::pow(2.0, -0.5 * static_cast<double>(n));
        mine->init_state(n, {});
        auto& s = mine->current_state();
        std::complex<T>* p = s.data();
        // Equal amplitudes of 2^(-n/2) keep the norm at 1: for n = 20 each is 2^-10, and 2^20
        // squares of 2^-20 add up to 1.
        Veltra3::parallel_for(static_cast<long>(s.size()), [=](long i) { p[i] = static_cast<T>(a); });
    }
    return *mine;
}

std::vector<cd> rx_matrix(double th) {
    return {std::cos(th / 2), cd(0, -std::sin(th / 2)), cd(0, -std::sin(th / 2)), std::cos(th / 2)};
}

// Row-major order: the lam phase goes with the upper right entry and the phi phase with the lower
// left.
std::vector<cd> u3_matrix(double th, double phi, double lam) {
    return {std::cos(th / 2), -std::polar(1.0, lam) * std::sin(th / 2), std::polar(1.0, phi) * std::sin(th / 2),
            std::polar(1.0, phi + lam) * std::cos(th / 2)};
}

// The 4-point Fourier matrix: dense and unitary.
std::vector<cd> dft4() {
    std::vector<cd> m(16);
    // Entry (r, c) is 0.5 * i^(r*c); for example r = 1, c = 3 gives a phase of 3*pi/2, which is
    // -0.5i.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[static_cast<size_t>(4 * r + c)] = std::polar(0.5, M_PI / 2 * r * c);
    return m;
}

// Mean and fastest seconds per gate, keyed by (precision, n, threads, op).
// On a shared machine the fastest iteration is the steadier figure.
struct Timing {
    double mean, best;
};
// The key order sorts the printed table. The library may call run several times for one benchmark
// while it settles the iteration count, and the last call overwrites the earlier figures.
std::map<std::tuple<std::string, int, int, int>, Timing> timings;

template <typename T>
void run(benchmark::State& st, int n, int threads, Op op) {
    omp_set_num_threads(threads);
    auto& s = engine<T>(static_cast<size_t>(n));
    // Target, neighbour and control are distinct for every registered size: n = 20 gives 10, 11
    // and 19.
    const size_t q = static_cast<size_t>(n / 2);
    const size_t q1 = q + 1;
    const size_t c = static_cast<size_t>(n - 1);
    auto rx = rx_matrix(0.3);
    auto u3 = u3_matrix(0.7, 0.3, 1.1);
    auto u4 = dft4();
    // H, CNOT and CZ pass this empty matrix and are identified by their gate type alone.
    std::vector<cd> none;
    const std::vector<size_t> controls{c};
    auto& amps = s.current_state();
    std::complex<T>* p = amps.data();
    const long count = static_cast<long>(amps.size());
    double seconds = 0;
    double best = 1e300;
    // Each pass is also timed by hand, since the fastest single iteration is needed beside the
    // mean.
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        switch (op) {
            case Op::Floor:
                // Negation reads and writes each amplitude once and keeps its magnitude, so
                // repeated passes never make the values grow or decay.
                Veltra3::parallel_for(count, [=](long i) { p[i] = {-p[i].real(), -p[i].imag()}; });
                break;
            case Op::H: s.apply_single_gate(q, none, false, GateType::H); break;
            case Op::RX: s.apply_single_gate(q, rx, false, GateType::RX); break;
            case Op::CNOT: s.apply_double_gate(q, q1, none, false, GateType::CNOT); break;
            case Op::CZ: s.apply_double_gate(q, q1, none, false, GateType::CZ); break;
            case Op::General2x2: s.apply_single_gate(q, u3, false, GateType::U3); break;
            case Op::General4x4: s.apply_double_gate(q, q1, u4, false, GateType::ORACLE); break;
            case Op::Controlled1: s.apply_single_gate_with_control(q, controls, u3, false, GateType::U3); break;
        }
        // Makes the compiler treat the amplitudes as observed before the clock is read.
        benchmark::ClobberMemory();
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += dt;
        best = std::min(best, dt);
    }
    const double per = seconds / static_cast<double>(st.iterations());
    timings[{std::is_same_v<T, double> ? "double" : "float", n, threads, static_cast<int>(op)}] = {per, best};
    // The factor 2 counts one read and one write per amplitude: n = 20 in double gives 2 * 2^20 *
    // 16 bytes, or 32 MiB per pass. Every op uses the same count, so the rates compare directly
    // with the floor.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * count *
                         static_cast<int64_t>(sizeof(std::complex<T>)));
    // The thread count is a process-wide setting, so it is put back for whatever runs next.
    omp_set_num_threads(all_threads);
}

template <typename T>
void register_all(const char* precision) {
    const Op ops[] = {Op::Floor, Op::H, Op::RX, Op::CNOT, Op::CZ, Op::General2x2, Op::General4x4, Op::Controlled1};
    // With n outermost, neighbouring benchmarks share one engine and the state is rebuilt only
    // when n changes.
    for (int n : {20, 22, 24, 26})
        for (int threads : {1, all_threads})
            for (Op op : ops) {
                const std::string name = std::string("cpu_kernels/") + precision + "/n" + std::to_string(n) + "/" +
                                         (threads == 1 ? "1thread" : "all") + "/" + op_name(op);
                // The lambda captures by value because it runs long after these loop variables are
                // gone. Real time is used because CPU time would not show the gain from extra
                // threads.
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { run<T>(st, n, threads, op); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2);
            }
}

void print_ratios() {
    // Nothing was timed, for instance when the filter matched no benchmark.
    if (timings.empty()) return;
    std::printf("\n%-7s %3s %7s %-6s %10s %9s %10s %9s\n", "prec", "n", "threads", "gate", "mean ms", "x floor",
                "best ms", "x floor");
    for (const auto& [key, t] : timings) {
        const auto& [prec, n, threads, op] = key;
        // The floor must come from the same precision, n and thread count. If a filter left it
        // out, the ratios print as NAN; otherwise a 12 ms gate over an 8 ms floor prints 1.50.
        const auto f = timings.find({prec, n, threads, static_cast<int>(Op::Floor)});
        const double mean_ratio = f != timings.end() ? t.mean / f->second.mean : NAN;
        const double best_ratio = f != timings.end() ? t.best / f->second.best : NAN;
        std::printf("%-7s %3d %7d %-6s %10.3f %9.2f %10.3f %9.2f\n", prec.c_str(), n, threads,
                    op_name(static_cast<Op>(op)), t.mean * 1e3, mean_ratio, t.best * 1e3, best_ratio);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any run changes the OpenMP setting, and before register_all uses it.
    all_threads = omp_get_max_threads();
    register_all<double>("double");
    register_all<float>("float");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    // Release the state vectors here, not during static destruction after main returns.
    engine_d.reset();
    engine_f.reset();
    return 0;
}
