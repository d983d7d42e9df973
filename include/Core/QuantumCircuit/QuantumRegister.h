#pragma once
// The register of a circuit or program, and the cache of the qubits that
// its owner's operations touch.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Veltra3 {

// Owners read and write the fields directly. `qubits` lists qubits in order
// of first appearance and only grows; `size` is at least the largest listed
// qubit plus one. The owner refreshes the cache inside its const queries
// when `cache_valid` is false; a program folds in only the operations from
// index `scanned_count` on (circuits always rescan from the first).
struct QuantumRegister {
    std::string name;
    size_t size = 0;
    std::vector<size_t> qubits;
    bool cache_valid = false;
    size_t scanned_count = 0;

    // `qubits`, when given, must hold exactly `size` entries (order and
    // repeats are not checked); otherwise the register holds 0 .. size-1.
    // An empty name becomes "QuantumRegister" and a process-wide count.
    explicit QuantumRegister(int size, std::string name = "", std::vector<size_t> qubits = {});
    QuantumRegister();

    // Appends q unless listed and raises `size` to q + 1 when larger.
    void add_qubit(size_t q);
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
}  // namespace detail

}  // namespace Veltra3
