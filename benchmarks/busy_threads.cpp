// All threads against one thread, on a calm machine and while other processes
// keep some cores busy, in the default environment (no OMP_* variables).
//
// For each load (no busy process, then busy processes pinned to 2 and to 4
// cores) and each workload, one-thread and all-thread runs are interleaved
// and repeated; the program prints the median times and the ratio
//   x_all_over_one = median(all threads) / median(one thread)
// which must stay <= 1 under load, and the speed-up median(one thread) /
// median(all threads); on a calm machine the speed-up at n >= 22 is the
// figure to watch (goal: >= 4).
//
// The "stream" rows are the ceiling of that speed-up on this machine: an
// in-place pass over the amplitudes of the same state sizes (read and write
// every byte once, prefetched like the engine's kernels), on the same thread
// pool. Circuits that are walked gate by gate are one such pass per gate, so
// their speed-up can only exceed the stream's by what the one-thread run
// loses elsewhere.
//
// Busy processes are children of this program: each spins on arithmetic,
// pinned to one core, and exits by itself after kBusySeconds at most; the
// program also stops them (by their process id) when a load phase ends.
//
// The matrix-product-state rows (brickworks of random two-qubit gates up to
// bonds of 256, sampling and marginal probabilities, a circuit through the
// adapter) are held to the first rule: all threads never slower than one.
//
//   bench_busy_threads            all workloads
//   bench_busy_threads quick      fewer repetitions
//   bench_busy_threads mps        the matrix-product-state rows alone (cpu: the others)
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "MPSBenchUtil.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace {

using namespace Veltra3;
using Clock = std::chrono::steady_clock;

constexpr int kBusySeconds = 300;

// A child spinning on core `core` until it is stopped or kBusySeconds pass.
pid_t start_busy(int core) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
    const auto until = Clock::now() + std::chrono::seconds(kBusySeconds);
    volatile double x = 1.0;
    while (Clock::now() < until)
        for (int k = 0; k < 100000; ++k) x = x * 1.0000001 + 1e-9;
    _exit(0);
}

void stop_busy(std::vector<pid_t>& children) {
    for (pid_t pid : children) kill(pid, SIGTERM);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    children.clear();
}

struct Workload {
    std::string name;
    std::function<void()> run;
};

Workload gradient(size_t n, size_t layers) {
    auto vqc = std::make_shared<VariationalQuantumCircuit>();
    vqc->set_Param({layers, 2, n});
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) *vqc << RY(q, vqc->Param({l, 0, q}));
        for (size_t q = 0; q < n; ++q) *vqc << RZ(q, vqc->Param({l, 1, q}));
        for (size_t q = 0; q + 1 < n; ++q) *vqc << CNOT(q, q + 1);
    }
    std::vector<double> p(vqc->mutable_parameter_total());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (double& v : p) v = angle(rng);
    auto h = std::make_shared<PauliOperator>(bench::ising(n));
    return {"gradient n=" + std::to_string(n) + " L=" + std::to_string(layers), [vqc, p, h] {
                auto r = vqc->get_gradients_and_expectation(p, *h, ADJOINT_DIFF);
                (void)r;
            }};
}

// One in-place pass over 2^n double amplitudes (negation), cut by the thread
// rule of the engine's kernels. The buffer is made once and kept.
Workload stream(size_t n) {
    auto buffer = std::make_shared<std::vector<double>>(size_t{2} << n, 1.0);
    return {"stream n=" + std::to_string(n), [buffer, n] {
                double* const p = buffer->data();
                constexpr long kLine = 8;  // doubles per 64-byte line
                const long lines = static_cast<long>(buffer->size()) / kLine;
                parallel_ranges(lines, _omp_thread_num(size_t{1} << n), [p](int, long begin, long end) {
                    for (long l = begin; l < end; ++l) {
                        double* const q = p + l * kLine;
                        __builtin_prefetch(q + 256, 1);  // 2 KiB ahead, as the kernels do
                        for (long k = 0; k < kLine; ++k) q[k] = -q[k];
                    }
                });
            }};
}

// Layers of RY on every qubit and a CNOT ladder.
std::shared_ptr<QCircuit> ladder(size_t n, size_t layers) {
    auto c = std::make_shared<QCircuit>();
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) *c << RY(q, 0.1 * static_cast<double>(q + l + 1));
        for (size_t q = 0; q + 1 < n; ++q) *c << CNOT(q, q + 1);
    }
    return c;
}

// The ladder walked gate by gate.
Workload circuit(size_t n, size_t layers) {
    auto c = ladder(n, layers);
    return {"circuit n=" + std::to_string(n) + " L=" + std::to_string(layers), [c, n] {
                QuantumState<QStateCPU<double>> machine;
                machine.state().init_state(n, {});
                machine.process_circuit(*c);
            }};
}

// Matrix-product-state workloads. A brickwork applies `layers` layers of
// Haar-random two-qubit gates on neighbouring sites of |0...0>, so the
// largest bond reaches min(2^layers, 2^(n/2)).
std::shared_ptr<std::vector<MPSMatrix>> brick_gates(size_t n, size_t layers) {
    auto gates = std::make_shared<std::vector<MPSMatrix>>();
    std::mt19937 rng(5);
    for (size_t l = 0; l < layers; ++l)
        for (size_t q = l % 2; q + 1 < n; q += 2) gates->push_back(mps_bench::random_unitary4(rng));
    return gates;
}

// Each layer goes to the engine as one sequence, whose gates on disjoint
// pairs run together.
void apply_brickwork(QStateMPS& s, size_t n, size_t layers, const std::vector<MPSMatrix>& gates) {
    size_t g = 0;
    std::vector<MPSGate> layer;
    for (size_t l = 0; l < layers; ++l) {
        layer.clear();
        for (size_t q = l % 2; q + 1 < n; q += 2) layer.push_back({{q, q + 1}, gates[g++]});
        s.execute_gates(layer);
    }
}

Workload mps_brickwork(size_t n, size_t layers) {
    auto gates = brick_gates(n, layers);
    return {"mps brick n=" + std::to_string(n) + " L=" + std::to_string(layers), [gates, n, layers] {
                QStateMPS s;
                s.init_state(n, {});
                apply_brickwork(s, n, layers, *gates);
            }};
}

std::shared_ptr<QStateMPS> mps_chain(size_t n, size_t layers) {
    auto s = std::make_shared<QStateMPS>();
    s->init_state(n, {});
    apply_brickwork(*s, n, layers, *brick_gates(n, layers));
    return s;
}

// Shots of 4 spread qubits, each from its own copy of the chain.
Workload mps_shots(size_t n, size_t layers, int shots) {
    auto s = mps_chain(n, layers);
    return {"mps shots n=" + std::to_string(n) + " L=" + std::to_string(layers), [s, n, shots] {
                (void)s->measure_all_noncollapsing({0, n / 3, 2 * n / 3, n - 1}, shots);
            }};
}

// Marginal probabilities of 10 spread qubits.
Workload mps_pmeasure(size_t n, size_t layers) {
    auto s = mps_chain(n, layers);
    return {"mps pmeasure n=" + std::to_string(n) + " L=" + std::to_string(layers), [s, n] {
                std::vector<size_t> qubits;
                for (size_t q = 0; q < n; q += n / 10) qubits.push_back(q);
                qubits.resize(10);
                std::vector<double> out;
                s->pmeasure(qubits, out);
            }};
}

// The ladder on the MPS engine through the adapter: many small gates,
// bonds of a few values.
Workload mps_circuit(size_t n, size_t layers) {
    auto c = ladder(n, layers);
    return {"mps circuit n=" + std::to_string(n) + " L=" + std::to_string(layers), [c, n] {
                QuantumState<QStateMPS> machine;
                machine.state().init_state(n, {});
                machine.process_circuit(*c);
            }};
}

std::vector<Workload> mps_workloads() {
    return {mps_circuit(40, 4),   mps_brickwork(100, 4), mps_brickwork(100, 6), mps_brickwork(50, 8),
            mps_shots(50, 4, 16), mps_shots(50, 6, 4),   mps_pmeasure(100, 4)};
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: "quick" for fewer repetitions, "mps" for the
    // matrix-product-state rows alone, "cpu" for the others alone.
    bool quick = false, with_cpu = true, with_mps = true;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "quick") == 0) quick = true;
        if (std::strcmp(argv[a], "mps") == 0) with_cpu = false;
        if (std::strcmp(argv[a], "cpu") == 0) with_mps = false;
    }
    const int all = omp_get_max_threads();
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<Workload> loads;
    if (with_cpu)
        loads = {gradient(12, 4), gradient(18, 4), circuit(20, 10), gradient(20, 4),
                 circuit(22, 4), circuit(24, 2), stream(22), stream(24)};
    if (with_mps)
        for (Workload& w : mps_workloads()) loads.push_back(std::move(w));
    bench::print_load("before");
    std::printf("threads: 1 against %d (omp_get_max_threads, default environment), %d cores online\n", all,
                cores);
    std::printf("%-14s %-22s %12s %12s %16s %10s\n", "busy cores", "workload", "one_ms", "all_ms", "x_all_over_one",
                "speedup");
    for (int busy : {0, 2, 4}) {
        if (busy > cores) continue;
        std::vector<pid_t> children;
        for (int c = 0; c < busy; ++c) children.push_back(start_busy(cores - 1 - c));
        for (const Workload& w : loads) {
            // Warm-up on both counts, then interleaved repetitions within a
            // time budget; short workloads get many, so that a few runs that
            // lost their core to another process do not decide the median.
            omp_set_num_threads(1);
            const double first = bench::seconds(w.run);
            omp_set_num_threads(all);
            bench::seconds(w.run);
            const int reps = std::clamp(static_cast<int>((quick ? 1.0 : 4.0) / std::max(first, 1e-4)), 3,
                                        quick ? 101 : 201);
            std::vector<double> one, many;
            for (int r = 0; r < reps; ++r) {
                omp_set_num_threads(1);
                one.push_back(bench::seconds(w.run));
                omp_set_num_threads(all);
                many.push_back(bench::seconds(w.run));
            }
            const double t1 = bench::median(one), tn = bench::median(many);
            std::printf("%-14d %-22s %12.2f %12.2f %16.3f %10.2f\n", busy, w.name.c_str(), t1 * 1e3, tn * 1e3, tn / t1,
                        t1 / tn);
            std::fflush(stdout);
        }
        stop_busy(children);
    }
    bench::print_load("after");
    return 0;
}
