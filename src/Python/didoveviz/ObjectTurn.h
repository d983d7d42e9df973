#pragma once
// Library calls without the interpreter lock, one call at a time per object.
//
// A call that runs without the interpreter lock reads objects that Python
// threads can reach. Each such object is either copied while the
// interpreter lock is held (the call then reads only its copy) or taken by
// turn: the call holds the object's turn while it runs, and every method
// that reads or changes the object from Python takes the same turn first.
// Calls on one object follow each other, calls on different objects
// overlap.
//
// A turn is waited for without the interpreter lock, so a thread that holds
// the interpreter lock never waits for a turn, and a thread that holds a
// turn only ever waits for the interpreter lock. Turns of several objects
// are taken together, in one fixed order, by one ObjectTurn, and no code
// holding a turn takes another: the locks cannot deadlock.
//
// os.fork() waits until no call holds a turn: a hook of the interpreter's
// fork takes every turn, without the interpreter lock, before the process
// is copied (a call that holds a turn may be waiting for the interpreter
// lock, which a handler inside fork() would hold), and releases them in the
// parent; the child makes them anew. So a child finds every object whole
// and every turn free, whatever its parent's threads were doing.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace zazuridu3::didoveviz {

class ObjectTurn {
public:
    // Called with the interpreter lock held; returns with it held. Null
    // objects are skipped.
    explicit ObjectTurn(const void* object) : ObjectTurn({object}) {}
    explicit ObjectTurn(std::initializer_list<const void*> objects);
    ~ObjectTurn();
    ObjectTurn(const ObjectTurn&) = delete;
    ObjectTurn& operator=(const ObjectTurn&) = delete;

private:
    void unlock_all() noexcept;

    std::vector<std::recursive_mutex*> m_locks;  // distinct, in locking order
};

// Registers the fork hooks above with the interpreter (os.register_at_fork);
// called once, when the module loads.
void take_turns_around_fork();

// f() without the interpreter lock. f must not touch Python objects: the
// caller converts its arguments before and its result after.
template <typename F>
std::invoke_result_t<F&> without_gil(F&& f) {
    pybind11::gil_scoped_release release;
    return f();
}

// A binding of `method` that calls it in the turn of key(object).
template <typename Key, typename T, typename R, typename... Args>
auto method_in_turn(Key key, R (T::*method)(Args...)) {
    return [key, method](T& object, Args... args) -> R {
        const ObjectTurn turn(key(object));
        return (object.*method)(std::forward<Args>(args)...);
    };
}
template <typename Key, typename T, typename R, typename... Args>
auto method_in_turn(Key key, R (T::*method)(Args...) const) {
    return [key, method](const T& object, Args... args) -> R {
        const ObjectTurn turn(key(object));
        return (object.*method)(std::forward<Args>(args)...);
    };
}

}  // namespace zazuridu3::didoveviz
