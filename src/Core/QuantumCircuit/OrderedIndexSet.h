#pragma once
// Appends indices to a list in order of first appearance, with a constant-
// time membership test, for the qubit and classical-bit caches.
#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace Veltra3::detail {

class OrderedIndexSet {
public:
    // Takes over the membership of the entries already in `list`.
    explicit OrderedIndexSet(std::vector<size_t>& list) : list_(list) {}

    // Appends q unless it is present; true when appended.
    bool insert(size_t q) {
        if (list_.size() <= linear_limit) {
            if (std::find(list_.begin(), list_.end(), q) != list_.end()) return false;
            list_.push_back(q);
            return true;
        }
        if (!indexed_) {
            for (const size_t x : list_) mark(x);
            indexed_ = true;
        }
        if (contains(q)) return false;
        mark(q);
        list_.push_back(q);
        return true;
    }

private:
    // Short lists are searched directly; the index is built once they grow.
    static constexpr size_t linear_limit = 32;

    // Indices below this go to a bitmap, larger ones to a hash set.
    static constexpr size_t dense_limit = size_t{1} << 20;

    bool contains(size_t q) const {
        if (q < dense_limit) return q < dense_.size() && dense_[q];
        return sparse_.count(q) != 0;
    }
    void mark(size_t q) {
        if (q < dense_limit) {
            if (q >= dense_.size()) dense_.resize(std::max(q + 1, dense_.size() * 2), false);
            dense_[q] = true;
        } else {
            sparse_.insert(q);
        }
    }

    std::vector<size_t>& list_;
    bool indexed_ = false;
    std::vector<bool> dense_;
    std::unordered_set<size_t> sparse_;
};

}  // namespace Veltra3::detail
