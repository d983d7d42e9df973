// Gates of every family through QStateGPU.
//
// With a CUDA device: per-gate time at n = 20 to 30 against a
// device-to-device copy of the state (ratio = copy time / gate time, goal
// >= 0.7); with two or more devices also a forced split of the state over
// two GPUs with gates on the highest (global) qubit against a peer copy of
// one slice (goal >= 0.7). Interleaved, median of 5.
// Without one: says so; then, for information, the dispatch overhead per
// gate on the fake runtime at n <= 10 against the CPU engine.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"
#include "GpuBenchTiming.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;

// Eigen stores a MatrixXcd column by column, so copying its storage would hand the engines the
// transpose. Walking the rows first puts entry (r, c) at r * cols + c, the layout the ORACLE
// branch of apply also writes.
std::vector<cd> row_major(const Eigen::MatrixXcd& m) {
    std::vector<cd> out;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
    return out;
}

// One row of the benchmark. k has to fit the kind: apply derives the targets from it and, outside
// ORACLE, picks the one- or two-qubit call by it. ORACLE rows carry no params because apply builds
// their matrix.
struct Gate {
    const char* name;
    GateType kind;
    std::vector<double> params;
    size_t k;
};
const Gate kGates[] = {
    {"H", GateType::H, {}, 1},         {"RX", GateType::RX, {0.3}, 1},     {"T", GateType::T, {}, 1},
    {"RZ", GateType::RZ, {0.4}, 1},    {"CNOT", GateType::CNOT, {}, 2},    {"CZ", GateType::CZ, {}, 2},
    {"RZZ", GateType::RZZ, {0.5}, 2},  {"SWAP", GateType::SWAP, {}, 2},    {"CU", GateType::CU, {0.1, 0.2, 0.3, 0.4}, 2},
    {"dense k=3", GateType::ORACLE, {}, 3}, {"dense k=5", GateType::ORACLE, {}, 5},
};

// Applies `g` on the highest qubits of an n-qubit engine E.
template <class E>
void apply(E& s, const Gate& g, size_t n) {
    std::vector<size_t> q;
    // Targets ascend and end at n - 1: n = 20 with k = 3 gives 17, 18, 19. The subtraction is
    // unsigned, so k must not exceed n.
    for (size_t j = 0; j < g.k; ++j) q.push_back(n - g.k + j);
    std::vector<cd> m;
    if (g.kind == GateType::ORACLE) {
        const size_t d = size_t{1} << g.k;
        m.assign(d * d, cd(0.0));
        // Ones on the anti-diagonal: for k = 3, row 0 has its one in column 7. This is X on every
        // target, a unitary matrix, so repeated timing runs keep the norm of the state.
        for (size_t i = 0; i < d; ++i) m[i * d + (d - 1 - i)] = 1.0;
        s.apply_gate(q, m, false);
    } else {
        // Built on each call and so inside the timed work; its host cost is part of the gate time
        // of both engines.
        m = row_major(QGate(g.kind, q, g.params).matrix(false));
        // Every kind other than ORACLE with k != 1 lands in the two-qubit call, which reads q[1].
        // A new row with k = 3 would therefore have to be ORACLE.
        if (g.k == 1)
            s.apply_single_gate(q[0], m, false, g.kind);
        else
            s.apply_double_gate(q[0], q[1], m, false, g.kind);
    }
}

using gpu_bench::median_pair;

void run_device(QCuda::Runtime& rt, int devices) {
    std::printf("gpu_engine: ratio = copy time / gate time (goal >= 0.7)\n");
    for (size_t n = 20; n <= 30; n += 2) {
        QStateGPU s;
        // A size that cannot be set up ends the sweep, since each further step of n takes four
        // times the memory.
        try {
            s.init_state(n, {});
        } catch (const std::exception& e) {
            std::printf("  n=%zu: %s\n", n, e.what());
            break;
        }
        const QCuda::device_state& slice = *s.device().device_states().front();
        // 16 bytes per amplitude, two doubles. A slice of 2^20 amplitudes is 16 MiB.
        const size_t bytes = slice.count * 16;
        rt.set_device(slice.device);
        void* copy = rt.allocate(bytes);
        for (const Gate& g : kGates) {
            const auto [gate, dd] = median_pair([&] { apply(s, g, n); }, [&] {
                // The device is selected again for each copy because gates run in between, and the
                // copy should not depend on which device they leave current.
                rt.set_device(slice.device);
                rt.copy_async(copy, slice.data, bytes, QCuda::CopyKind::DeviceToDevice, slice.stream);
                // copy_async may return before the data has moved; waiting here makes the time
                // cover the transfer.
                rt.stream_synchronize(slice.stream);
            });
            std::printf("  n=%2zu %-10s gate %9.3f ms  copy %9.3f ms  ratio %.2f\n", n, g.name, gate * 1e3, dd * 1e3,
                        dd / gate);
        }
        rt.release(copy);
    }
    if (devices < 2) return;
    // A split over two GPUs: the first keeps only half of the state.
    const size_t n = 28;
    QStateGPU s;
    rt.set_device(0);
    // At n = 28 the state takes 4 GiB, so half is 2 GiB.
    const size_t half = (size_t{1} << n) / 2 * 16;
    const size_t free0 = rt.memory_info().free;
    // The sizes are unsigned: with less than half free, the subtraction below would wrap to a huge
    // reserve.
    if (free0 <= half) return;
    // Reserving all but half leaves room for one half on device 0: with 24 GiB free, 22 are
    // reserved. It has to come before init_state, which sets the state up.
    s.device().set_reserve_memory(free0 - half);
    try {
        s.init_state(n, {});
    } catch (const std::exception& e) {
        std::printf("  split at n=%zu: %s\n", n, e.what());
        return;
    }
    const auto& states = s.device().device_states();
    // Without a second slice there is nothing to compare, and states[1] below would be out of
    // range.
    if (states.size() < 2) return;
    void* peer = nullptr;
    rt.set_device(states[1]->device);
    // Allocated on the second slice's device but sized by the first slice, which is the source, so
    // the copy crosses between the two GPUs.
    peer = rt.allocate(states[0]->count * 16);
    for (const Gate& g : kGates) {
        const auto [gate, pc] = median_pair([&] { apply(s, g, n); }, [&] {
            rt.set_device(states[0]->device);
            rt.copy_async(peer, states[0]->data, states[0]->count * 16, QCuda::CopyKind::DeviceToDevice,
                          states[0]->stream);
            rt.stream_synchronize(states[0]->stream);
        });
        std::printf("  split n=%zu %-10s global-qubit gate %9.3f ms  peer copy %9.3f ms  ratio %.2f\n", n, g.name,
                    gate * 1e3, pc * 1e3, pc / gate);
    }
    rt.release(peer);
}

void run_fake() {
    auto fake = std::make_shared<QCuda::FakeRuntime>(std::vector<size_t>{size_t{1} << 30});
    QCuda::ScopedRuntime scope(fake);
    // The offset follows the process id: id 1000 gives 2000. Processes running at once get
    // different keys unless their ids agree modulo 32768, and the offset stays at or below 65534.
    QCuda::GpuRegistry::instance().set_key(0x58000000 + static_cast<int>(::getpid() % 0x8000) * 2);
    std::printf("gpu_engine: fake runtime (host memory), dispatch overhead per gate against the CPU engine:\n");
    for (const size_t n : {size_t{6}, size_t{10}}) {
        QStateGPU g;
        g.init_state(n, {});
        QStateCPU<double> c;
        c.init_state(n, {});
        for (const Gate& gate : kGates) {
            if (gate.k > n) continue;
            // One small gate is too short to time well, so each sample covers 200 calls and the
            // printout divides by reps: 2 ms per sample is 10 us per gate.
            const int reps = 200;
            const auto [tg, tc] = median_pair(
                [&] {
                    for (int r = 0; r < reps; ++r) apply(g, gate, n);
                },
                [&] {
                    for (int r = 0; r < reps; ++r) apply(c, gate, n);
                });
            std::printf("  n=%2zu %-10s fake GPU %8.2f us/gate  CPU %8.2f us/gate\n", n, gate.name, tg / reps * 1e6,
                        tc / reps * 1e6);
        }
    }
    // Done while the ScopedRuntime is still alive, so the registry is torn down under the fake
    // runtime it was used with.
    QCuda::GpuRegistry::instance().uninit();
}

}  // namespace

int main() {
    std::shared_ptr<QCuda::Runtime> rt = QCuda::make_cuda_runtime();
    const int devices = gpu_bench::device_count_or_zero(rt, "gpu_engine");
    if (devices < 1) {
        std::printf("gpu_engine: no CUDA device found.\n");
        run_fake();
        return 0;
    }
    run_device(*rt, devices);
    // The engines of run_device are local to it and already destroyed here, so no state outlives
    // the registry's teardown.
    QCuda::GpuRegistry::instance().uninit();
    return 0;
}
