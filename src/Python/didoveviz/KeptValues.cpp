#include "didoveviz/KeptValues.h"

#include <iterator>
#include <unordered_map>
#include <vector>

namespace zazuridu3::didoveviz {

namespace {

struct Kept {
    std::weak_ptr<Veltra3::Parameter> owner;
    std::vector<double> values;
};

// Keyed by address; an entry whose Parameter is gone is dropped on the next
// insertion (its address may be reused by a new Parameter). Only touched
// with the interpreter lock held.
std::unordered_map<const Veltra3::Parameter*, Kept>& kept_values() {
    static std::unordered_map<const Veltra3::Parameter*, Kept> table;
    return table;
}

}  // namespace

void keep_last_values(const std::shared_ptr<Veltra3::Parameter>& parameter, const double* last_set) {
    const size_t n = parameter->size();
    if (n == 0) return;
    auto& table = kept_values();
    for (auto it = table.begin(); it != table.end();) it = it->second.owner.expired() ? table.erase(it) : std::next(it);
    Kept& kept = table[parameter.get()];
    kept.owner = parameter;
    // Assigning into the kept vector may reallocate it; `last_set` never
    // points into it (it is the caller's buffer).
    kept.values.assign(last_set, last_set + n);
    parameter->bind_data(kept.values.data());
}

}  // namespace zazuridu3::didoveviz
