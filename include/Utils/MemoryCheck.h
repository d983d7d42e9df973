#pragma once
// Memory told before it runs out: work whose size the input decides (a state
// vector, a unitary, a second vector of a gradient) asks here before it
// allocates, and a request beyond what the process can still take fails with
// a message instead of passing the kernel's overcommit check and having the
// process killed later.
#include <cstddef>
#include <new>
#include <optional>
#include <string>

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
// available memory (MemAvailable), the room left under the control group's
// memory limit, and the room under the address-space limit (RLIMIT_AS).
// Set by set_available_memory, the given value replaces the measurement.
size_t available_memory();
// Replaces (or, with nullopt, restores) the measurement; for tests.
void set_available_memory(std::optional<size_t> bytes);

// Bytes of `count` elements of `element_size` bytes; SIZE_MAX when the
// product does not fit.
size_t bytes_of(size_t count, size_t element_size);
// Bytes of 2^qubits elements of `element_size` bytes; SIZE_MAX when that
// does not fit.
size_t bytes_of_power(size_t qubits, size_t element_size);

// Throws MemoryLimitError("<what>: <bytes> bytes needed, <available> bytes
// available") when `bytes` exceeds available_memory() plus `held`, the bytes
// of a buffer the request will reuse.
void require_memory(size_t bytes, const std::string& what, size_t held = 0);

// "a state of 30 qubits in double precision": the subject of the messages
// of state vectors; `element_size` is 8 (single) or 16 (double) bytes.
std::string state_subject(const std::string& kind, size_t qubits, size_t element_size);

}  // namespace Utils
