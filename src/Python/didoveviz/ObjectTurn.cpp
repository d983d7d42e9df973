#include "didoveviz/ObjectTurn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace zazuridu3::didoveviz {

namespace {

// Objects share a lock by address: two objects that meet in one lock take
// turns like calls on one object (correct, only less parallel). Recursive,
// so that a thread never waits for a turn it holds itself.
constexpr size_t kLocks = 61;

std::recursive_mutex& lock_at(size_t k) {
    static std::array<std::recursive_mutex, kLocks> locks;
    return locks[k];
}

}  // namespace

ObjectTurn::ObjectTurn(std::initializer_list<const void*> objects) {
    std::vector<size_t> slots;
    for (const void* object : objects)
        if (object != nullptr) slots.push_back(std::hash<const void*>{}(object) % kLocks);
    // Ascending slots: two threads that need the same two locks take them in
    // the same order.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    m_locks.reserve(slots.size());
    pybind11::gil_scoped_release release;
    try {
        for (const size_t k : slots) {
            lock_at(k).lock();
            m_locks.push_back(&lock_at(k));
        }
    } catch (...) {
        unlock_all();
        throw;
    }
}

ObjectTurn::~ObjectTurn() { unlock_all(); }

void ObjectTurn::unlock_all() noexcept {
    for (auto it = m_locks.rbegin(); it != m_locks.rend(); ++it) (*it)->unlock();
}

}  // namespace zazuridu3::didoveviz
