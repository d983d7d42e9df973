/*
 * Simulates a GPU runtime on the host: device memory is aligned heap memory, a stream is a
 * numbered handle tied to the device current at its creation, and kernels run synchronously
 * through the host_ functions. Copies and launches validate their stream, then let an armed fault
 * throw, and only then touch data or counters, so a call rejected there leaves both unchanged. The
 * block table records the owning device of an allocation, which multi-device launches compare with
 * the peer links.
 */
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"

namespace QCuda {

FakeRuntime::FakeRuntime(std::vector<std::size_t> free_bytes, std::size_t total_bytes)
    : m_free(std::move(free_bytes)), m_total(total_bytes) {
    // Free memory must not exceed the total, so the total rises to the largest free figure: free
    // {8, 20} with total 16 gives 20 for each device.
    for (const std::size_t f : m_free)
        if (f > m_total) m_total = f;
}

FakeRuntime::~FakeRuntime() {
    // Blocks still held are freed with the 256-byte alignment they were allocated with, as aligned
    // delete requires.
    for (auto& [p, b] : m_blocks) ::operator delete(p, std::align_val_t{256});
}

void FakeRuntime::fail(Fault fault, int skip) { m_faults[fault] = skip; }

// Counts down the armed skip and throws once when it is used up. With a skip of 2, two calls pass,
// the third erases the entry and throws, and later calls pass again.
void FakeRuntime::maybe_fail(Fault fault, const char* what) {
    const auto it = m_faults.find(fault);
    if (it == m_faults.end()) return;
    if (it->second-- > 0) return;
    m_faults.erase(it);
    throw std::runtime_error(std::string("fake runtime: injected failure of ") + what);
}

void FakeRuntime::check_device() const {
    if (m_current < 0 || m_current >= static_cast<int>(m_free.size()))
        throw std::runtime_error("fake runtime: invalid device ordinal " + std::to_string(m_current));
}

void FakeRuntime::check_stream(Stream stream) const {
    if (stream != nullptr && m_streams.find(stream) == m_streams.end())
        throw std::runtime_error("fake runtime: invalid resource handle");
}

// A launch runs on its stream's device, or on the current device if the stream is not in the
// table, as with null. Chunks owned elsewhere need a link from that device to the owner; pointers
// unknown to the block table are not checked.
void FakeRuntime::check_reach(const GateFields& f, bool multi, Stream stream) const {
    if (!multi) return;
    const auto s = m_streams.find(stream);
    const int device = s == m_streams.end() ? m_current : s->second;
    for (const device_data_ptr* c = f.chunks; c != nullptr; c = c->next) {
        const int owner = device_of(c->data);
        if (owner >= 0 && owner != device && m_links.count({device, owner}) == 0)
            throw std::runtime_error("fake runtime: an illegal memory access was encountered");
    }
}

// Matches only the start address of a block; a pointer into its middle yields -1.
int FakeRuntime::device_of(const void* pointer) const {
    const auto it = m_blocks.find(const_cast<void*>(pointer));
    return it == m_blocks.end() ? -1 : it->second.device;
}

int FakeRuntime::device_count() { return static_cast<int>(m_free.size()); }

void FakeRuntime::set_device(int device) {
    if (device < 0 || device >= static_cast<int>(m_free.size()))
        throw std::runtime_error("fake runtime: invalid device ordinal " + std::to_string(device));
    m_current = device;
}

MemoryInfo FakeRuntime::memory_info() {
    check_device();
    return {m_free[static_cast<std::size_t>(m_current)], m_total};
}

Stream FakeRuntime::stream_create() {
    check_device();
    maybe_fail(Fault::StreamCreate, "stream creation");
    auto* s = reinterpret_cast<Stream>(m_next_stream++);
    m_streams[s] = m_current;
    return s;
}

void FakeRuntime::stream_destroy(Stream stream) {
    if (m_streams.erase(stream) == 0) throw std::runtime_error("fake runtime: invalid resource handle");
}

void FakeRuntime::stream_synchronize(Stream stream) {
    check_stream(stream);
    maybe_fail(Fault::Synchronize, "stream synchronisation");
}

void* FakeRuntime::allocate(std::size_t bytes) {
    check_device();
    maybe_fail(Fault::Allocate, "allocation");
    std::size_t& free = m_free[static_cast<std::size_t>(m_current)];
    if (bytes > free) throw std::runtime_error("fake runtime: out of memory");
    void* p = ::operator new(bytes, std::align_val_t{256});
    // The fill exposes callers that read memory before writing or zeroing it.
    std::memset(p, 0xA5, bytes);  // fresh device memory holds no zeros
    m_blocks[p] = {m_current, bytes};
    free -= bytes;
    ++m_allocations;
    return p;
}

// Null or unknown pointers are ignored. The bytes return to the device that owns the block,
// whichever device is current.
void FakeRuntime::release(void* pointer) noexcept {
    const auto it = m_blocks.find(pointer);
    if (it == m_blocks.end()) return;
    m_free[static_cast<std::size_t>(it->second.device)] += it->second.bytes;
    ::operator delete(pointer, std::align_val_t{256});
    m_blocks.erase(it);
}

void FakeRuntime::copy_async(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                             Stream stream) {
    check_stream(stream);
    maybe_fail(Fault::Copy, "copy");
    ++m_copies;
    if (bytes != 0) std::memmove(destination, source, bytes);
}

void FakeRuntime::zero_async(void* destination, std::size_t bytes, Stream stream) {
    check_stream(stream);
    // Shares the Copy fault with copy_async, so a skip count runs across both, but zeroing does
    // not raise the copy counter.
    maybe_fail(Fault::Copy, "memset");
    if (bytes != 0) std::memset(destination, 0, bytes);
}

bool FakeRuntime::can_access_peer(int device, int peer) {
    if (device < 0 || peer < 0 || device >= device_count() || peer >= device_count())
        throw std::runtime_error("fake runtime: invalid device ordinal");
    return m_peer_allowed && device != peer;
}

void FakeRuntime::enable_peer_access(int peer) {
    check_device();
    if (!can_access_peer(m_current, peer)) throw std::runtime_error("fake runtime: peer access is not supported");
    // The link goes one way: the current device may reach the peer, while the reverse needs its
    // own call with the peer current.
    m_links.insert({m_current, peer});
}

void FakeRuntime::disable_peer_access(int peer) {
    check_device();
    m_links.erase({m_current, peer});
}

void FakeRuntime::launch_gate(FunKind kind, const GateFields& f, bool multi, std::uint64_t total,
                              std::uint64_t offset, std::uint64_t count, Geometry geometry, Stream stream) {
    check_stream(stream);
    maybe_fail(Fault::Launch, "kernel launch");
    // Rejected geometries and unreachable chunks throw before the launch is recorded, so the
    // recorded geometries describe accepted launches only.
    if (geometry.block == 0 || geometry.block > 1024 || geometry.grid == 0)
        throw std::runtime_error("fake runtime: invalid configuration argument");
    check_reach(f, multi, stream);
    m_geometries.push_back(geometry);
    ++m_launches;
    host_launch_gate(kind, f, multi, total, offset, count);
}

double FakeRuntime::measure_probability(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) {
    check_stream(stream);
    // Reductions and normalisations draw on the same Launch fault as gates, so a skip count spans
    // all three.
    maybe_fail(Fault::Launch, "reduction");
    check_reach(f, multi, stream);
    ++m_launches;
    return host_measure_probability(f, multi, pairs);
}

void FakeRuntime::normalize(const GateFields& f, bool multi, std::uint64_t pairs, Stream stream) {
    check_stream(stream);
    maybe_fail(Fault::Launch, "normalisation");
    check_reach(f, multi, stream);
    ++m_launches;
    host_normalize(f, multi, pairs);
}

}  // namespace QCuda
