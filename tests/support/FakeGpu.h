#pragma once
// Installs the fake GPU runtime (host memory) for the lifetime of the
// object, with a registry key of this process's own, and gives everything
// back afterwards. Free memory is given as amplitudes a device can hold
// beyond the engine's reserve.
#include <cstddef>
#include <memory>
#include <vector>

#include <unistd.h>

#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/GPURegistry.h"

namespace veltra_test {

constexpr size_t kGpuReserveBytes = 0x12C00000;  // the engine's 300 MiB reserve

// Free bytes of a device that holds `amplitudes` amplitudes beside the reserve.
inline size_t gpu_free_for(size_t amplitudes) { return kGpuReserveBytes + amplitudes * 16; }

class FakeGpu {
public:
    // One device per entry: the amplitudes it can hold.
    explicit FakeGpu(const std::vector<size_t>& capacities) : FakeGpu(Bytes{free_bytes(capacities)}) {}
    // One device per entry: its free bytes.
    struct Bytes {
        std::vector<size_t> free;
    };
    explicit FakeGpu(Bytes bytes)
        : runtime(std::make_shared<QCuda::FakeRuntime>(bytes.free)), m_scope(runtime) {
        QCuda::GpuRegistry::instance().set_key(0x57000000 + static_cast<int>(::getpid() % 0x8000) * 2);
    }
    ~FakeGpu() { QCuda::GpuRegistry::instance().uninit(); }
    FakeGpu(const FakeGpu&) = delete;
    FakeGpu& operator=(const FakeGpu&) = delete;

    std::shared_ptr<QCuda::FakeRuntime> runtime;

private:
    static std::vector<size_t> free_bytes(const std::vector<size_t>& capacities) {
        std::vector<size_t> out;
        for (const size_t c : capacities) out.push_back(gpu_free_for(c));
        return out;
    }
    QCuda::ScopedRuntime m_scope;
};

}  // namespace veltra_test
