#pragma once
// The memory check of the Pauli types' structures whose size follows a
// qubit index rather than the number of letters: a term's key (one word per
// 32 qubits up to its highest qubit), the trie path of a stored key (one
// node per word), and the forms with one entry per qubit (letter strings,
// identity lists, circuits, maps).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

namespace Veltra3::HamiltonianPauli::detail {

// Asks Utils::require_memory for `bytes`, the text before the colon made by
// `what` only for a refusal. Requests of 1 MiB and more are checked each;
// smaller ones are counted per thread and the one that brings the count since
// the thread's last check to 1 MiB is checked: the many small keys of
// ordinary operators read no memory figures each, and no more than 1 MiB is
// taken between two checks however many terms a call makes.
void require_index_memory(size_t bytes, const std::function<std::string()>& what);

// a + b, SIZE_MAX when that does not fit.
inline size_t add_bytes(size_t a, size_t b) {
    size_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<size_t>::max() : sum;
}

// The heap block of a request of `bytes` bytes (a request of n bytes takes
// n + 8 rounded up to 16, at least 32; none for 0).
constexpr size_t heap_block(size_t bytes) {
    if (bytes == 0) return 0;
    if (bytes > std::numeric_limits<size_t>::max() - 23) return std::numeric_limits<size_t>::max();
    return std::max<size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// `text` cut to a readable length for a message: its first 60 characters
// and "..." when it is longer.
std::string readable(const std::string& text);
// readable(text) between two `quote` characters.
std::string quoted(const std::string& text, char quote);

}  // namespace Veltra3::HamiltonianPauli::detail
