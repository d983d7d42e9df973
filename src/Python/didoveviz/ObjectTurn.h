#pragma once
// Library calls without the interpreter lock, one call at a time per object.
//
// A call that binds the caller's values to an object (an ansatz) or stores
// results in it (a circuit batch) takes the object's turn first: calls on
// one object follow each other, calls on different objects overlap. The
// turn is waited for without the interpreter lock, so a thread that holds
// the interpreter lock never waits for a turn, and a thread that holds a turn
// only ever waits for the interpreter lock: the two locks cannot deadlock.
#include <pybind11/pybind11.h>

#include <mutex>
#include <type_traits>

namespace zazuridu3::didoveviz {

class ObjectTurn {
public:
    // Called with the interpreter lock held; returns with it held.
    explicit ObjectTurn(const void* object);
    ~ObjectTurn();
    ObjectTurn(const ObjectTurn&) = delete;
    ObjectTurn& operator=(const ObjectTurn&) = delete;

private:
    std::recursive_mutex& m_lock;
};

// f() without the interpreter lock. f must not touch Python objects: the
// caller converts its arguments before and its result after.
template <typename F>
std::invoke_result_t<F&> without_gil(F&& f) {
    pybind11::gil_scoped_release release;
    return f();
}

// f() on `object`: its turn taken, without the interpreter lock; the result
// is copied out before the object's turn ends.
template <typename F>
std::decay_t<std::invoke_result_t<F&>> call_on(const void* object, F&& f) {
    ObjectTurn turn(object);
    return without_gil([&]() -> std::decay_t<std::invoke_result_t<F&>> { return f(); });
}

}  // namespace zazuridu3::didoveviz
