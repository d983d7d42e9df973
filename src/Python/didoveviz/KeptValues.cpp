#include "didoveviz/KeptValues.h"

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "Utils/MemoryCheck.h"

namespace zazuridu3::didoveviz {

namespace {

struct Kept {
    std::weak_ptr<Veltra3::Parameter> owner;
    // The values the Parameter is bound to.
    std::vector<double> values;
    // A larger buffer made ready for the next keep while the Parameter may
    // still read `values`, which stay where they are until it is re-bound.
    std::vector<double> room;
};

// Keyed by address; an entry whose Parameter is gone is dropped on the next
// insertion (its address may be reused by a new Parameter). Only touched
// with the interpreter lock held.
std::unordered_map<const Veltra3::Parameter*, Kept>& kept_values() {
    static std::unordered_map<const Veltra3::Parameter*, Kept> table;
    return table;
}

}  // namespace

void reserve_kept_values(const std::shared_ptr<Veltra3::Parameter>& parameter) {
    const size_t n = parameter->size();
    if (n == 0) return;
    auto& table = kept_values();
    const auto found = table.find(parameter.get());
    if (found != table.end() && found->second.owner.lock() == parameter &&
        (found->second.values.capacity() >= n || found->second.room.capacity() >= n))
        return;
    // A room too small is given back before the new one is taken.
    const size_t held = found == table.end() ? 0 : found->second.room.capacity() * sizeof(double);
    Utils::require_memory(
        Utils::bytes_of(n, sizeof(double)),
        [&] { return "Not enough memory for a copy of " + std::to_string(n) + " parameter values"; }, held);
    Kept& kept = table[parameter.get()];
    // An entry left by a Parameter that is gone (its address reused) holds
    // no values to keep, and nothing reads them.
    if (kept.owner.lock() != parameter) {
        kept.owner = parameter;
        kept.values.clear();
        if (kept.values.capacity() >= n) return;
    }
    std::vector<double>().swap(kept.room);
    kept.room.reserve(n);
}

void keep_last_values(const std::shared_ptr<Veltra3::Parameter>& parameter, const double* last_set) {
    const size_t n = parameter->size();
    if (n == 0) return;
    reserve_kept_values(parameter);
    auto& table = kept_values();
    for (auto it = table.begin(); it != table.end();) it = it->second.owner.expired() ? table.erase(it) : std::next(it);
    Kept& kept = table.at(parameter.get());
    // The room was reserved above: the assignment does not reallocate, and
    // `last_set` never points into the kept buffers (it is the caller's
    // buffer). The values the Parameter was bound to are given back only
    // once it is bound to the new ones.
    if (kept.values.capacity() < n) kept.values.swap(kept.room);
    kept.values.assign(last_set, last_set + n);
    parameter->bind_data(kept.values.data());
    std::vector<double>().swap(kept.room);
}

}  // namespace zazuridu3::didoveviz
