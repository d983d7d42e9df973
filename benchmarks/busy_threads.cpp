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
//   bench_busy_threads            all workloads
//   bench_busy_threads quick      fewer repetitions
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
#include "Core/QuantumMachine/QuantumState.h"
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

// Layers of RY on every qubit and a CNOT ladder, walked gate by gate.
Workload circuit(size_t n, size_t layers) {
    auto c = std::make_shared<QCircuit>();
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) *c << RY(q, 0.1 * static_cast<double>(q + l + 1));
        for (size_t q = 0; q + 1 < n; ++q) *c << CNOT(q, q + 1);
    }
    return {"circuit n=" + std::to_string(n) + " L=" + std::to_string(layers), [c, n] {
                QuantumState<QStateCPU<double>> machine;
                machine.state().init_state(n, {});
                machine.process_circuit(*c);
            }};
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    const int all = omp_get_max_threads();
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<Workload> loads = {gradient(12, 4), gradient(18, 4), circuit(20, 10), gradient(20, 4),
                                   circuit(22, 4), circuit(24, 2), stream(22), stream(24)};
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
