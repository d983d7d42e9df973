#pragma once
// Process-wide objects that own threads, renewed in a forked child: fork()
// copies such an object but none of its threads, so a child that kept the
// copy would count threads it does not have as started, wait for them, or
// find a lock held by one of them.
#include <pthread.h>

#include <new>

namespace Veltra3::detail {

// On its first call for T, registers a fork handler that constructs a fresh
// T in place of `*object` in the child (the parent keeps its object); later
// calls do nothing. The child's copy is abandoned without its destructor,
// as its threads are. T's default constructor must allocate nothing and
// start no thread: it runs in the child before fork() returns there.
template <typename T>
void renew_in_forked_child(T* object) {
    static T* const target = object;
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, [] { new (target) T; });
}

}  // namespace Veltra3::detail
