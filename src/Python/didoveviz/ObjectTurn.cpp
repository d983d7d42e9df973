#include "didoveviz/ObjectTurn.h"

#include <array>
#include <cstdint>
#include <functional>

namespace zazuridu3::didoveviz {

namespace {

// Objects share a lock by address: two objects that meet in one lock take
// turns like calls on one object (correct, only less parallel). Recursive,
// so that a thread holding one object's turn may take another's that shares
// its lock.
std::recursive_mutex& lock_of(const void* object) {
    static std::array<std::recursive_mutex, 61> locks;
    return locks[std::hash<const void*>{}(object) % locks.size()];
}

}  // namespace

ObjectTurn::ObjectTurn(const void* object) : m_lock(lock_of(object)) {
    pybind11::gil_scoped_release release;
    m_lock.lock();
}

ObjectTurn::~ObjectTurn() { m_lock.unlock(); }

}  // namespace zazuridu3::didoveviz
