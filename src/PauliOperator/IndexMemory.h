#pragma once
// The memory check of the Pauli types' structures whose size follows a
// qubit index rather than the number of letters: a term's key (one word per
// 32 qubits up to its highest qubit), the trie path of a stored key (one
// node per word), and the forms with one entry per qubit (letter strings,
// identity lists, circuits, maps).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli::detail {

// Requests below this many bytes are counted rather than checked each.
inline constexpr size_t kCountedBelow = size_t{1} << 20;

// Bytes requested since the last check, by every thread (a plain load and
// store: threads that count at once may lose a few of each other's bytes,
// which only delays a check).
std::atomic<size_t>& unchecked_bytes();

// Utils::require_memory(bytes, what).
void check_index_memory(size_t bytes, const std::function<std::string()>& what);

// Asks the memory check for `bytes`, the text before the colon made by
// `what` only for a refusal. Requests of 1 MiB and more are checked each;
// smaller ones are counted and the one that brings the count since the last
// check to 1 MiB is checked: the many small keys of ordinary operators read
// no memory figures each, and no more than 1 MiB is taken between two
// checks however many terms a call makes.
template <typename What>
void require_index_memory(size_t bytes, What&& what) {
    if (bytes == 0) return;
    if (bytes < kCountedBelow) {
        std::atomic<size_t>& unchecked = unchecked_bytes();
        const size_t counted = unchecked.load(std::memory_order_relaxed) + bytes;
        if (counted < kCountedBelow) {
            unchecked.store(counted, std::memory_order_relaxed);
            return;
        }
        unchecked.store(0, std::memory_order_relaxed);
    }
    check_index_memory(bytes, what);
}

using Utils::heap_block;

// `text` cut to a readable length for a message: its first 60 characters
// and "..." when it is longer.
std::string readable(const std::string& text);
// readable(text) between two `quote` characters.
std::string quoted(const std::string& text, char quote);

}  // namespace Veltra3::HamiltonianPauli::detail
