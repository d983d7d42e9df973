// Per-gate bandwidth of every functor family against a copy of the same
// buffer, the ratio the goal is judged by (target: at least 0.7).
//
// With a CUDA device: each family as a kernel over 2^26 to 2^30 amplitudes
// (as many as fit), against a device-to-device copy; a gate reads and
// writes every amplitude once, as the copy does. Interleaved, median of 5.
// Without one: says so, runs the host harness (the same bodies on the CPU)
// against memcpy at 2^20 amplitudes for information, and exits 0.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/FunGates.h"
#include "GpuBenchTiming.h"

namespace {

using QCuda::FunKind;

// k has to agree with the kind, since the target qubits, the masks and the number of groups are
// all computed from it.
struct Family {
    const char* name;
    FunKind kind;
    unsigned k;
};

const Family kFamilies[] = {
    {"single (2x2)", FunKind::Single, 1}, {"X", FunKind::X, 1},          {"H", FunKind::H, 1},
    {"phase (T/U1/P)", FunKind::Phase, 1}, {"RZ", FunKind::RZ, 1},        {"general 4x4", FunKind::Double, 2},
    {"CNOT", FunKind::CNOT, 2},            {"SWAP", FunKind::SWAP, 2},    {"CU", FunKind::CU, 2},
    {"dense k=3", FunKind::Oracle, 3},     {"dense k=5", FunKind::Oracle, 5},
};

using gpu_bench::median_pair;

// Targets: the highest qubits (the widest strides), ascending.
QCuda::GateFields fields_for(const Family& f, unsigned n, QCuda::amplitude* state, const QCuda::amplitude* matrix) {
    QCuda::GateFields x;
    x.state = state;
    x.matrix = matrix;
    x.target_count = f.k;
    for (unsigned j = 0; j < f.k; ++j) x.qubits[j] = n - f.k + j;
    // The two masks repeat the first two targets as bits: n = 26 with k = 2 gives qubits 24 and
    // 25, masks 2^24 and 2^25. One-qubit families get a zero second mask, and the dense ones have
    // their further targets in qubits alone.
    x.target_mask = std::uint64_t{1} << x.qubits[0];
    x.target_mask2 = f.k > 1 ? std::uint64_t{1} << x.qubits[1] : 0;
    return x;
}

void report(const Family& f, unsigned n, double gate, double copy) {
    // Counts a read and a write of 16 bytes per amplitude. n = 26 gives 2^31 bytes, so a gate of
    // 10 ms prints as 214.7 GB/s.
    const double bytes = 2.0 * 16.0 * static_cast<double>(std::uint64_t{1} << n);
    std::printf("  n=%2u %-15s gate %9.3f ms (%7.1f GB/s)  copy %9.3f ms  ratio %.2f\n", n, f.name, gate * 1e3,
                bytes / gate * 1e-9, copy * 1e3, copy / gate);
}

int run_device(QCuda::Runtime& rt) {
    rt.set_device(0);
    // Read once, before anything is allocated, and used for every size below. That holds because
    // each pass releases both its state buffers.
    const QCuda::MemoryInfo info = rt.memory_info();
    // All families share this one filled matrix. It is not unitary, which does no harm here: just
    // the time is used and no amplitude is checked. The vector lives until the function returns,
    // as the source of an asynchronous copy must outlast the copy.
    std::vector<std::complex<double>> host_matrix(QCuda::kMatrixBufferEntries, std::complex<double>(0.03, 0.01));
    QCuda::Stream stream = rt.stream_create();
    auto* matrix = static_cast<QCuda::amplitude*>(rt.allocate(host_matrix.size() * 16));
    rt.copy_async(matrix, host_matrix.data(), host_matrix.size() * 16, QCuda::CopyKind::HostToDevice, stream);
    std::printf("gpu_functors: device 0, %.1f GiB free; ratio = copy time / gate time (goal >= 0.7)\n",
                static_cast<double>(info.free) / (1u << 30));
    for (unsigned n = 26; n <= 30; n += 2) {
        const std::size_t bytes = (std::size_t{1} << n) * 16;
        // Room for the state, the copy target and 256 MiB to spare: 2.25 GiB at n = 26, 8.25 at n
        // = 28, 32.25 at n = 30. Sizes grow, so the first that does not fit ends the loop.
        if (2 * bytes + (std::size_t{256} << 20) > info.free) break;
        auto* a = static_cast<QCuda::amplitude*>(rt.allocate(bytes));
        auto* b = static_cast<QCuda::amplitude*>(rt.allocate(bytes));
        // Queued on the same stream as the gates, so the state is defined before the first one
        // reads it. Gates are linear and leave a zero state zero, whatever the matrix, so
        // repetitions cannot overflow.
        rt.zero_async(a, bytes, stream);
        for (const Family& f : kFamilies) {
            const QCuda::GateFields x = fields_for(f, n, a, matrix);
            // A gate works on groups of 2^k amplitudes, one group per setting of the other n - k
            // qubits. For n = 26 and k = 5 that is 2^21 groups of 32.
            const std::uint64_t groups = std::uint64_t{1} << (n - f.k);
            const auto [gate, copy] = median_pair(
                [&] {
                    rt.launch_gate(f.kind, x, false, groups, 0, groups, QCuda::launch_geometry(groups), stream);
                    // Both lambdas wait for the stream, so each time covers the finished work and
                    // neither runs into the other's sample.
                    rt.stream_synchronize(stream);
                },
                [&] {
                    rt.copy_async(b, a, bytes, QCuda::CopyKind::DeviceToDevice, stream);
                    rt.stream_synchronize(stream);
                });
            report(f, n, gate, copy);
        }
        rt.release(a);
        rt.release(b);
    }
    rt.release(matrix);
    rt.stream_destroy(stream);
    return 0;
}

int run_host() {
    const unsigned n = 20;
    const std::size_t size = std::size_t{1} << n;
    // Constructing b writes it once, so the memcpy is not charged for the first touch of its
    // pages.
    std::vector<std::complex<double>> a(size, std::complex<double>(1e-3, 0.0)), b(size);
    std::vector<std::complex<double>> matrix(QCuda::kMatrixBufferEntries, std::complex<double>(0.03, 0.01));
    std::printf("gpu_functors: host harness (one thread) against memcpy, for information:\n");
    for (const Family& f : kFamilies) {
        // The casts rely on QCuda::amplitude having the layout of std::complex<double>, two
        // adjacent doubles.
        const QCuda::GateFields x = fields_for(f, n, reinterpret_cast<QCuda::amplitude*>(a.data()),
                                               reinterpret_cast<const QCuda::amplitude*>(matrix.data()));
        const std::uint64_t groups = std::uint64_t{1} << (n - f.k);
        // The host call takes no stream and needs no wait, unlike the launch in run_device. The
        // groups are counted the same way, so report applies unchanged.
        const auto [gate, copy] = median_pair([&] { QCuda::host_launch_gate(f.kind, x, false, groups, 0, groups); },
                                              [&] { std::memcpy(b.data(), a.data(), size * 16); });
        report(f, n, gate, copy);
    }
    return 0;
}

}  // namespace

int main() {
    std::shared_ptr<QCuda::Runtime> rt = QCuda::make_cuda_runtime();
    const int devices = gpu_bench::device_count_or_zero(rt, "gpu_functors");
    if (devices < 1) {
        std::printf("gpu_functors: no CUDA device found.\n");
        return run_host();
    }
    // rt stays owned by main for the whole call, so run_device can work with a plain reference.
    return run_device(*rt);
}
