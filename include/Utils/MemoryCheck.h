#pragma once
// Memory told before it runs out: work whose size the input decides (a state
// vector, a unitary, a second vector of a gradient) asks here before it
// allocates, and a request beyond what the process can still take fails with
// a message instead of passing the kernel's overcommit check and having the
// process killed later.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace Utils {

// A request that needs more memory than is available. It is a
// std::bad_alloc, so code that handles allocation failures handles it too,
// and the Python modules raise it as MemoryError with what() as the text.
class MemoryLimitError : public std::bad_alloc {
public:
    explicit MemoryLimitError(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The bytes the process can still take: the smallest of the machine's
// available memory (MemAvailable), the room left under every memory limit
// of the process's control groups, and the room under the address-space
// limit (RLIMIT_AS). Set by set_available_memory, the given value replaces
// the measurement.
size_t available_memory();

// The smaller of the machine's available memory and the room under the
// control groups' limits, read from the files under `root` ("" for the
// system itself): <root>/proc/meminfo, <root>/proc/self/cgroup, and the
// group directories of the cgroup mounts that <root>/proc/self/mountinfo
// lists (each mount point read under <root>; without that file, v1 at
// /sys/fs/cgroup/memory and v2 at /sys/fs/cgroup). The memory group of v1
// (memory.limit_in_bytes, memory.usage_in_bytes) and the group of v2
// (memory.max, memory.current) are read from the process's own group up to
// the mount's top, as limits nest; a group's room is its limit less its
// usage, the inactive file cache (memory.stat) counting as free. SIZE_MAX
// when nothing is known.
size_t system_memory_room(const std::string& root);
// Replaces (or, with nullopt, restores) the measurement; for tests.
void set_available_memory(std::optional<size_t> bytes);

// Bytes of `count` elements of `element_size` bytes; SIZE_MAX when the
// product does not fit.
size_t bytes_of(size_t count, size_t element_size);
// Bytes of 2^qubits elements of `element_size` bytes; SIZE_MAX when that
// does not fit.
size_t bytes_of_power(size_t qubits, size_t element_size);
// a + b; SIZE_MAX when the sum does not fit.
constexpr size_t bytes_sum(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// What a heap allocation of `bytes` bytes takes from the system (glibc's
// allocator on x86-64): a block cut from the arena takes the bytes and an
// 8-byte header rounded up to 16, at least 32; from 128 KiB on (the heap's
// initial mapping threshold; it raises it as mapped blocks are freed, which
// only makes this figure generous) a block is mapped on its own, in whole
// pages. None for 0; SIZE_MAX near SIZE_MAX.
constexpr size_t heap_block(size_t bytes) {
    constexpr size_t page = 4096;
    constexpr size_t mapped = size_t{128} * 1024;
    if (bytes == 0) return 0;
    if (bytes > SIZE_MAX - 2 * page) return SIZE_MAX;
    const size_t block = (bytes + 8 + 15) / 16 * 16;
    if (block < 32) return 32;
    return block < mapped ? block : (block + 8 + page - 1) / page * page;
}

// What a std::string of `length` characters takes from the heap beside the
// object itself: nothing up to 15 characters (kept in place), else the
// block of its characters and terminator.
constexpr size_t string_block(size_t length) { return length > 15 ? heap_block(length + 1) : 0; }

// Throws MemoryLimitError("<what>: <bytes> bytes needed, <available> bytes
// available") when `bytes` exceeds available_memory() plus `held`, the bytes
// of a buffer the request will reuse. Against a measured room, the new bytes
// count with an allowance of 1/32 for what the system charges beside them
// (allocator and page tables), which the message names when the bytes alone
// would fit; against a room set by set_available_memory they count exactly.
void require_memory(size_t bytes, const std::string& what, size_t held = 0);
// The same with the text before the colon made only for a refusal.
void require_memory(size_t bytes, const std::function<std::string()>& what, size_t held = 0);

struct MemoryRequest {
    size_t bytes;
    std::string what;
};
// Requests for buffers that will be held at once, checked before the first
// is taken: each must fit in what the ones before it leave, and the first
// that does not is refused as require_memory refuses it, with that rest as
// the bytes available.
void require_memory(const std::vector<MemoryRequest>& requests);

// Gives the pages that freed heap blocks left wholly free back to the
// system when the room left is less than twice `ahead`, the bytes that the
// caller's work will still take. The heap keeps such pages for later
// requests of the arena that freed them, where work on other threads does
// not find them and where they still count against the process's limits.
// Giving them back costs a walk over the heap's free blocks (about a
// millisecond per 10 MiB) and, when the heap grows again, the faults of
// fresh pages: with room to spare, and for work of less than 4 MiB, they
// stay.
void release_free_memory(size_t ahead);

// "a state of 30 qubits in double precision": the subject of the messages
// of state vectors; `element_size` is 8 (single) or 16 (double) bytes.
std::string state_subject(const std::string& kind, size_t qubits, size_t element_size);

}  // namespace Utils
