#include "didoveviz/ObjectTurn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>

#include "Utils/ForkRenewal.h"

namespace zazuridu3::didoveviz {

namespace {

// Objects share a lock by address: two objects that meet in one lock take
// turns like calls on one object (correct, only less parallel). Recursive,
// so that a thread never waits for a turn it holds itself.
constexpr size_t kLocks = 61;

// Constant-initialised, so that no thread is ever making them.
constinit std::array<std::recursive_mutex, kLocks> g_turns{};

std::recursive_mutex& lock_at(size_t k) { return g_turns[k]; }

// Whether the fork hook of this thread holds every turn (threads may fork at
// once: each waits for the turns in its own hook).
thread_local bool t_held_for_fork = false;

// Every child makes the turns anew: after os.fork() the forking thread held
// them all, and a recursive mutex cannot be unlocked in the child (its owner
// is recorded by thread id, which the child's thread does not share); after
// any other fork() their holders are gone.
[[maybe_unused]] const bool g_turns_renewed = Veltra3::detail::renew_in_forked_child({.child = [] {
    for (std::recursive_mutex& turn : g_turns) ::new (static_cast<void*>(&turn)) std::recursive_mutex;
    t_held_for_fork = false;
}});

// Before os.fork(): waits, without the interpreter lock, until every turn is
// free, and keeps them, in the order ObjectTurn takes them.
void hold_turns_for_fork() {
    if (t_held_for_fork) return;
    {
        pybind11::gil_scoped_release release;
        size_t taken = 0;
        try {
            for (; taken < kLocks; ++taken) g_turns[taken].lock();
        } catch (...) {
            while (taken-- > 0) g_turns[taken].unlock();
            throw;
        }
    }
    t_held_for_fork = true;
}

// After os.fork(), in the parent.
void release_turns_after_fork() {
    if (!t_held_for_fork) return;
    t_held_for_fork = false;
    for (size_t k = kLocks; k-- > 0;) g_turns[k].unlock();
}

}  // namespace

void take_turns_around_fork() {
    namespace py = pybind11;
    py::module_::import("os").attr("register_at_fork")(py::arg("before") = py::cpp_function(&hold_turns_for_fork),
                                                      py::arg("after_in_parent") =
                                                          py::cpp_function(&release_turns_after_fork));
}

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
