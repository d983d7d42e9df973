/*
 * Sets up quantum registers, and copies them and bit caches together with their cached state. Both
 * copies go through read_cache, which takes the cached values and the flag that vouches for them
 * in one callback. The count helpers turn a largest index into a count and refuse the one that
 * would wrap around.
 */
#include "Core/QuantumCircuit/QuantumRegister.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "Utils/ForkRenewal.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace {
std::atomic<size_t> unnamed_register_count{0};
}

QuantumRegister::QuantumRegister(int size_, std::string name_, std::vector<size_t> qubits_) {
    // Compared as signed numbers, so a negative size cannot match a list's length by wrapping
    // around.
    if (!qubits_.empty() && static_cast<long long>(qubits_.size()) != static_cast<long long>(size_))
        VELTRA_THROW("error number of qubits provided.");
    if (qubits_.empty() && size_ < 0)
        throw std::length_error("QuantumRegister: negative size " + std::to_string(size_));
    name = std::move(name_);
    size = static_cast<size_t>(size_);
    if (name.empty()) name = "QuantumRegister" + std::to_string(unnamed_register_count.fetch_add(1));
    if (!qubits_.empty()) {
        qubits = std::move(qubits_);
    } else {
        // Without a list the qubits are numbered from 0: size 3 gives 0, 1, 2.
        qubits.resize(size);
        std::iota(qubits.begin(), qubits.end(), size_t{0});
    }
}

QuantumRegister::QuantumRegister() : QuantumRegister(0) {}

QuantumRegister::QuantumRegister(const QuantumRegister& other) { *this = other; }

QuantumRegister& QuantumRegister::operator=(const QuantumRegister& other) {
    if (&other != this)
        detail::read_cache(other.cache_valid, [&] {
            name = other.name;
            size = other.size;
            qubits = other.qubits;
            cache_valid = other.cache_valid;
            scanned_count = other.scanned_count;
            holds_top = other.holds_top;
        });
    return *this;
}

BitCache::BitCache(const BitCache& other) { *this = other; }

BitCache& BitCache::operator=(const BitCache& other) {
    if (&other != this)
        detail::read_cache(other.cache_valid, [&] {
            bits = other.bits;
            cache_valid = other.cache_valid;
        });
    return *this;
}

namespace detail {
namespace {
// Held across fork(): a child finds every cache whole, refreshed or not.
constinit std::recursive_mutex g_cache_mutex;
// Initialised only for its side effect; the constinit mutex above is ready before this runs.
[[maybe_unused]] const bool g_cache_mutex_renewed = renew_in_forked_child<g_cache_mutex>(ForkOrder::object_caches);
}  // namespace

std::recursive_mutex& cache_mutex() { return g_cache_mutex; }

// A largest index of 7 gives 8; the top value of size_t would wrap to 0.
size_t count_through(size_t largest, const char* who, const char* kind) {
    if (largest == std::numeric_limits<size_t>::max())
        throw std::overflow_error(std::string(who) + ": " + kind + " " + std::to_string(largest) +
                                  " has no count: the largest index plus one does not fit in 64 bits");
    return largest + 1;
}

// Counts up to the largest index, not the entries: {4, 1, 9} gives 10, an empty list 0.
size_t count_of(const std::vector<size_t>& indices, const char* who, const char* kind) {
    return indices.empty() ? 0 : count_through(*std::max_element(indices.begin(), indices.end()), who, kind);
}
}  // namespace detail

// A qubit already listed is not appended again; count_qubit() runs either way.
void QuantumRegister::add_qubit(size_t q) {
    if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
    count_qubit(q);
}

}  // namespace Veltra3
