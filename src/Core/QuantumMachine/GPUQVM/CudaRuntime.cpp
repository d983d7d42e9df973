/*
 * Gives the GPU engine one Runtime object for device selection, memory, streams, peer access and
 * gate kernels, and keeps the process-wide slot that holds it. runtime() fills the slot on first
 * use and hands out shared ownership, while install_runtime and ScopedRuntime replace its content
 * under the same mutex. The CUDA implementation turns error codes into std::runtime_error, except
 * in release, in its destructor and for a peer link already in the wanted state. Memory and kernel
 * calls act on the current device, so set_device has to come before them.
 */
#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "Utils/ForkRenewal.h"

#if defined(VELTRA_HAVE_CUDA)
#include <cuda_runtime_api.h>

#include "GPUGatesWrapper.h"
#endif

namespace QCuda {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Runtime> runtime;
};

// Its lock is held across fork(), so that a child finds the slot whole.
constinit Installed g_installed;
// Exists for the side effect of its initialiser, hence maybe_unused. The mutex is a template
// argument, which requires the static storage duration that g_installed has.
[[maybe_unused]] const bool g_installed_renewed =
    Veltra3::detail::renew_in_forked_child<g_installed.mutex>(Veltra3::detail::ForkOrder::gpu_runtime);

Installed& installed() { return g_installed; }

// The runtime of a build without CUDA, or of a machine without a driver.
class NoDeviceRuntime : public Runtime {
public:
    int device_count() override { return 0; }
    // Being noreturn, it spares the overrides with a result a return statement after the call.
    [[noreturn]] static void none() { throw std::runtime_error("can't find gpu."); }
    void set_device(int) override { none(); }
    MemoryInfo memory_info() override { none(); }
    Stream stream_create() override { none(); }
    void stream_destroy(Stream) override { none(); }
    void stream_synchronize(Stream) override { none(); }
    void* allocate(std::size_t) override { none(); }
    // Must not throw, being noexcept, and has nothing to free, since allocate above never hands
    // out a pointer.
    void release(void*) noexcept override {}
    void copy_async(void*, const void*, std::size_t, CopyKind, Stream) override { none(); }
    void zero_async(void*, std::size_t, Stream) override { none(); }
    bool can_access_peer(int, int) override { none(); }
    void enable_peer_access(int) override { none(); }
    void disable_peer_access(int) override { none(); }
    void launch_gate(FunKind, const GateFields&, bool, std::uint64_t, std::uint64_t, std::uint64_t, Geometry,
                     Stream) override {
        none();
    }
    double measure_probability(const GateFields&, bool, std::uint64_t, Stream) override { none(); }
    void normalize(const GateFields&, bool, std::uint64_t, Stream) override { none(); }
};

#if defined(VELTRA_HAVE_CUDA)

void check(cudaError_t e) {
    if (e != cudaSuccess) throw std::runtime_error(cudaGetErrorString(e));
}
// Takes a status that arrives as a plain int and gives it the same treatment and message.
void check(int e) { check(static_cast<cudaError_t>(e)); }

cudaMemcpyKind copy_kind(CopyKind kind) {
    switch (kind) {
        case CopyKind::HostToDevice: return cudaMemcpyHostToDevice;
        case CopyKind::DeviceToHost: return cudaMemcpyDeviceToHost;
        // Leaves the switch for the return below, so that every path yields a value.
        case CopyKind::DeviceToDevice: break;
    }
    return cudaMemcpyDeviceToDevice;
}

// CUDA keeps the current device per host thread, whereas m_device is one value per object. Callers
// on several threads must therefore take turns and select their device at the start of each turn.
class CudaRuntime : public Runtime {
public:
    ~CudaRuntime() override {
        // The driver may already be shutting down at process exit: errors
        // are of no use here.
        for (auto& [device, p] : m_scratch) {
            // The buffer's own device is made current before the buffer is freed.
            cudaSetDevice(device);
            cudaFree(p);
        }
    }
    int device_count() override {
        int n = 0;
        check(cudaGetDeviceCount(&n));
        return n;
    }
    void set_device(int device) override {
        check(cudaSetDevice(device));
        // Recorded only after the call succeeded, so a failed switch leaves m_device at the
        // previous device.
        m_device = device;
    }
    MemoryInfo memory_info() override {
        std::size_t free = 0, total = 0;
        check(cudaMemGetInfo(&free, &total));
        return {free, total};
    }
    Stream stream_create() override {
        cudaStream_t s = nullptr;
        // The flag frees the stream from implicit synchronisation with CUDA's default stream;
        // order against other streams is up to the caller.
        check(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
        return s;
    }
    void stream_destroy(Stream s) override { check(cudaStreamDestroy(static_cast<cudaStream_t>(s))); }
    void stream_synchronize(Stream s) override { check(cudaStreamSynchronize(static_cast<cudaStream_t>(s))); }
    void* allocate(std::size_t bytes) override {
        void* p = nullptr;
        check(cudaMalloc(&p, bytes));
        return p;
    }
    // The result is dropped because an exception leaving a noexcept function would end the
    // process. cudaFree accepts null.
    void release(void* p) noexcept override { cudaFree(p); }
    void copy_async(void* dst, const void* src, std::size_t bytes, CopyKind kind, Stream s) override {
        // The copy may still be running on return: both buffers must stay valid until the stream
        // is synchronised.
        check(cudaMemcpyAsync(dst, src, bytes, copy_kind(kind), static_cast<cudaStream_t>(s)));
    }
    void zero_async(void* dst, std::size_t bytes, Stream s) override {
        check(cudaMemsetAsync(dst, 0, bytes, static_cast<cudaStream_t>(s)));
    }
    bool can_access_peer(int device, int peer) override {
        int can = 0;
        check(cudaDeviceCanAccessPeer(&can, device, peer));
        return can != 0;
    }
    // The link runs one way, from the current device to the memory of peer, so set_device decides
    // whose access is opened.
    void enable_peer_access(int peer) override {
        const cudaError_t e = cudaDeviceEnablePeerAccess(peer, 0);
        if (e == cudaErrorPeerAccessAlreadyEnabled) {
            cudaGetLastError();  // clears the error the call left behind
            return;
        }
        check(e);
    }
    void disable_peer_access(int peer) override {
        const cudaError_t e = cudaDeviceDisablePeerAccess(peer);
        // A link that is not enabled is already in the wanted state; the pending error is cleared
        // as in enable_peer_access.
        if (e == cudaErrorPeerAccessNotEnabled) {
            cudaGetLastError();
            return;
        }
        check(e);
    }
    void launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                     std::uint64_t count, Geometry geometry, Stream s) override {
        check(kernels::launch_gate(kind, f, multi, total, offset, count, geometry, s));
    }
    double measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, Stream s) override {
        double result = 0.0;
        check(kernels::measure_probability(f, multi, pairs, scratch(), &result, s));
        return result;
    }
    void normalize(const GateFields& f, bool multi, std::uint64_t pairs, Stream s) override {
        check(kernels::normalize(f, multi, pairs, s));
    }

private:
    // Reduction scratch of the current device, made on first use.
    double* scratch() {
        auto it = m_scratch.find(m_device);
        if (it != m_scratch.end()) return it->second;
        void* p = nullptr;
        // The allocation lands on the current device, so the map key is right only while devices
        // are switched through set_device. If it throws, nothing enters the map and the next call
        // tries again.
        check(cudaMalloc(&p, (kernels::kReduceBlocks + 1) * sizeof(double)));
        return m_scratch[m_device] = static_cast<double*>(p);
    }

    int m_device = 0;
    std::map<int, double*> m_scratch;
};

#endif

}  // namespace

// Null stands for a build without CUDA; runtime() answers it with a NoDeviceRuntime.
std::shared_ptr<Runtime> make_cuda_runtime() {
#if defined(VELTRA_HAVE_CUDA)
    return std::make_shared<CudaRuntime>();
#else
    return nullptr;
#endif
}

std::shared_ptr<Runtime> runtime() {
    Installed& i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    // True on the first call and again after a null runtime was installed.
    if (!i.runtime) {
        i.runtime = make_cuda_runtime();
        if (!i.runtime) i.runtime = std::make_shared<NoDeviceRuntime>();
    }
    return i.runtime;
}

// Holders of the old runtime keep it alive through their shared_ptr; only later runtime() calls
// see the new one.
void install_runtime(std::shared_ptr<Runtime> r) {
    Installed& i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    i.runtime = std::move(r);
}

// Swaps under a single lock, so no other thread can find the slot empty between the two moves and
// build a runtime of its own.
ScopedRuntime::ScopedRuntime(std::shared_ptr<Runtime> r) {
    Installed& i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    m_previous = std::move(i.runtime);
    i.runtime = std::move(r);
}

// Puts back what the constructor found, even null. Scopes must end in reverse order: with r1 and
// then r2 installed, ending r2 first restores r1, and ending r1 restores the original.
ScopedRuntime::~ScopedRuntime() {
    Installed& i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    i.runtime = std::move(m_previous);
}

}  // namespace QCuda
