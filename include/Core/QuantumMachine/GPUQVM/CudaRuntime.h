#pragma once
// The CUDA runtime calls of the GPU engine, behind one small interface with
// two implementations: the CUDA runtime itself (in builds with CUDA) and a
// fake that keeps "device" memory in host memory and runs the functors'
// bodies on the host, so that the engine above the kernels runs anywhere.
//
// Every failing call throws std::runtime_error carrying the runtime's text.
// Calls that act on "the current device" use the device of the last
// set_device on this runtime.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumMachine/GPUQVM/FunGates.h"

namespace QCuda {

using Stream = void*;

enum class CopyKind { HostToDevice, DeviceToHost, DeviceToDevice };

struct MemoryInfo {
    std::size_t free;
    std::size_t total;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Devices visible to the process; 0 when there are none.
    virtual int device_count() = 0;
    virtual void set_device(int device) = 0;
    // Free and total bytes of the current device.
    virtual MemoryInfo memory_info() = 0;

    // A non-blocking stream on the current device.
    virtual Stream stream_create() = 0;
    virtual void stream_destroy(Stream stream) = 0;
    virtual void stream_synchronize(Stream stream) = 0;

    // Device memory on the current device; `bytes` > 0.
    virtual void* allocate(std::size_t bytes) = 0;
    virtual void release(void* pointer) noexcept = 0;
    virtual void copy_async(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                            Stream stream) = 0;
    virtual void zero_async(void* destination, std::size_t bytes, Stream stream) = 0;

    virtual bool can_access_peer(int device, int peer) = 0;
    // From the current device to `peer`; an already enabled link counts as done.
    virtual void enable_peer_access(int peer) = 0;
    // A link that is not enabled is skipped.
    virtual void disable_peer_access(int peer) = 0;

    // Runs the gate body `kind` over the groups [offset, offset + count)
    // (and below total) of a state held whole (`multi` false: f.state) or
    // through a chunk table (`multi` true: f.chunks), with the given
    // geometry, on the stream. Throws when the launch is refused.
    virtual void launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total,
                             std::uint64_t offset, std::uint64_t count, Geometry geometry, Stream stream) = 0;
    // Sum over pairs 0 .. pairs - 1 of the probability of qubit qubits[0]
    // reading 0; waits for the stream.
    virtual double measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) = 0;
    // Collapse and rescale of every pair (NormalizeOp).
    virtual void normalize(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) = 0;
};

// The runtime the GPU engine uses now: the installed one if any, else the
// CUDA runtime in builds with CUDA, else one that finds no device.
std::shared_ptr<Runtime> runtime();
// Installs `r` for engines made from now on (null: back to the default).
void install_runtime(std::shared_ptr<Runtime> r);

// Installs a runtime for the lifetime of the object, then restores the
// previous one.
class ScopedRuntime {
public:
    explicit ScopedRuntime(std::shared_ptr<Runtime> r);
    ~ScopedRuntime();
    ScopedRuntime(const ScopedRuntime&) = delete;
    ScopedRuntime& operator=(const ScopedRuntime&) = delete;

private:
    std::shared_ptr<Runtime> m_previous;
};

// The CUDA runtime; null in builds without CUDA.
std::shared_ptr<Runtime> make_cuda_runtime();

// Host harness: the body of `kind` over groups [offset, offset + count)
// below total, in ascending group order.
void host_launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                      std::uint64_t count);
double host_measure_probability(const GateFields& f, bool multi, std::uint64_t pairs);
void host_normalize(const GateFields& f, bool multi, std::uint64_t pairs);

// Host-memory stand-in for the CUDA runtime. "Devices" are numbered from 0;
// each has a total and a free byte count, and free memory shrinks with what
// is allocated on it. Work runs synchronously on the calling thread. Work
// through a chunk table on one device refuses to reach a slice of another
// device without peer access from the first to the second.
class FakeRuntime : public Runtime {
public:
    // One entry per device: its free bytes before any allocation; the total
    // is the larger of that and `total_bytes`.
    explicit FakeRuntime(std::vector<std::size_t> free_bytes, std::size_t total_bytes = 0);
    ~FakeRuntime() override;

    // Operations that can be made to fail once, for tests of the checks.
    enum class Fault { Copy, Launch, Synchronize, Allocate, StreamCreate };
    // The next `skip` + 1-th call of the kind throws, once.
    void fail(Fault fault, int skip = 0);
    void set_peer_access(bool allowed) { m_peer_allowed = allowed; }

    // Counters for tests.
    std::size_t allocations() const { return m_allocations; }
    std::size_t live_allocations() const { return m_blocks.size(); }
    std::size_t launches() const { return m_launches; }
    std::size_t copies() const { return m_copies; }
    const std::set<std::pair<int, int>>& peer_links() const { return m_links; }
    const std::vector<Geometry>& geometries() const { return m_geometries; }
    int current_device() const { return m_current; }
    // Which device an allocation lies on; -1 when unknown.
    int device_of(const void* pointer) const;

    int device_count() override;
    void set_device(int device) override;
    MemoryInfo memory_info() override;
    Stream stream_create() override;
    void stream_destroy(Stream stream) override;
    void stream_synchronize(Stream stream) override;
    void* allocate(std::size_t bytes) override;
    void release(void* pointer) noexcept override;
    void copy_async(void* destination, const void* source, std::size_t bytes, CopyKind kind, Stream stream) override;
    void zero_async(void* destination, std::size_t bytes, Stream stream) override;
    bool can_access_peer(int device, int peer) override;
    void enable_peer_access(int peer) override;
    void disable_peer_access(int peer) override;
    void launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total, std::uint64_t offset,
                     std::uint64_t count, Geometry geometry, Stream stream) override;
    double measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) override;
    void normalize(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) override;

private:
    struct Block {
        int device;
        std::size_t bytes;
    };
    void check_device() const;
    void maybe_fail(Fault fault, const char* what);
    void check_stream(Stream stream) const;
    void check_reach(const GateFields& f, bool multi, Stream stream) const;

    std::vector<std::size_t> m_free;
    std::size_t m_total;
    int m_current = 0;
    bool m_peer_allowed = true;
    std::map<void*, Block> m_blocks;
    std::map<Stream, int> m_streams;
    std::set<std::pair<int, int>> m_links;
    std::map<Fault, int> m_faults;
    std::vector<Geometry> m_geometries;
    std::size_t m_allocations = 0;
    std::size_t m_launches = 0;
    std::size_t m_copies = 0;
    std::uintptr_t m_next_stream = 1;
};

}  // namespace QCuda
