#pragma once
// The register of a circuit or program, and the cache of the qubits that
// its owner's operations touch.
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace Veltra3 {

// Owners read and write the fields directly. `qubits` lists qubits in order
// of first appearance and only grows; `size` is at least the largest listed
// qubit plus one, except for the largest size_t, whose count does not fit:
// listing it sets `holds_top` instead. The owner refreshes the cache inside
// its const queries when `cache_valid` is false; a program folds in only the
// operations from index `scanned_count` on (circuits always rescan from the
// first).
//
// A copy reads its source as the owner's queries do: at once when the cache
// is refreshed, otherwise under detail::cache_mutex(), so that it never
// reads a list that another thread's refresh is growing.
struct QuantumRegister {
    std::string name;
    size_t size = 0;
    std::vector<size_t> qubits;
    bool cache_valid = false;
    bool holds_top = false;
    size_t scanned_count = 0;

    // `qubits`, when given, must hold exactly `size` entries (order and
    // repeats are not checked); otherwise the register holds 0 .. size-1.
    // An empty name becomes "QuantumRegister" and a process-wide count.
    explicit QuantumRegister(int size, std::string name = "", std::vector<size_t> qubits = {});
    QuantumRegister();
    QuantumRegister(const QuantumRegister& other);
    QuantumRegister& operator=(const QuantumRegister& other);
    QuantumRegister(QuantumRegister&&) noexcept = default;
    QuantumRegister& operator=(QuantumRegister&&) noexcept = default;

    // Drops every listed qubit and the count.
    void clear_qubits() {
        qubits.clear();
        size = 0;
        holds_top = false;
    }
    // Appends q unless listed and counts it (below).
    void add_qubit(size_t q);
    // Raises `size` to q + 1 when larger, or sets `holds_top` for the
    // largest size_t.
    void count_qubit(size_t q) {
        if (q == std::numeric_limits<size_t>::max())
            holds_top = true;
        else if (q + 1 > size)
            size = q + 1;
    }
};

// The classical bits that a program's measurements write, in order of first
// appearance: a cache refreshed and copied like the qubit cache above.
struct BitCache {
    std::vector<size_t> bits;
    bool cache_valid = false;

    BitCache() = default;
    BitCache(const BitCache& other);
    BitCache& operator=(const BitCache& other);
    BitCache(BitCache&&) noexcept = default;
    BitCache& operator=(BitCache&&) noexcept = default;
};

namespace detail {
// Held by the const queries of circuits and programs while they check and
// refresh their caches, so that threads may query one object at once (the
// first refreshes, the others find the cache valid); recursive, as a
// refresh queries the circuits and programs inside. Once refreshed, a cache
// changes only with its object.
std::recursive_mutex& cache_mutex();

// A cache flag read and set with acquire and release order: a query that
// finds its cache valid returns without the lock, and sees what the refresh
// that set the flag wrote. (Mutating operations clear the flags plainly: an
// object is not changed while other threads read it.)
inline bool cache_ready(const bool& valid) {
    return std::atomic_ref<bool>(const_cast<bool&>(valid)).load(std::memory_order_acquire);
}
inline void set_cache_ready(bool& valid) { std::atomic_ref<bool>(valid).store(true, std::memory_order_release); }

// Runs `read` on a cache whose flag is `valid` where no refresh can change
// it: at once when the flag shows it refreshed (it then changes only with
// its object), otherwise under cache_mutex(), which every refresh holds.
template <typename Read>
decltype(auto) read_cache(const bool& valid, Read&& read) {
    if (cache_ready(valid)) return read();
    const std::lock_guard<std::recursive_mutex> lock(cache_mutex());
    return read();
}

// The count of indices whose largest is `largest`: largest + 1, or
// std::overflow_error "<who>: <kind> 18446744073709551615 has no count ..."
// when that does not fit a size_t.
size_t count_through(size_t largest, const char* who, const char* kind);
// The count of the indices listed: 0 for none, else count_through of the
// largest.
size_t count_of(const std::vector<size_t>& indices, const char* who, const char* kind);
}  // namespace detail

}  // namespace Veltra3
