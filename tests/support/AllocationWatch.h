#pragma once
// Allocations through operator new, the library's included, counted while a
// watch runs: the largest single request and the peak of the bytes held
// since the watch began. One file of a test executable defines the counting
// operators with VELTRA_COUNT_ALLOCATIONS(). Sanitizer builds keep their own
// operator new: there kAllocationsCounted is false, the macro defines
// nothing, and tests that read the counts skip.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

namespace veltra_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAllocationsCounted = false;
#else
inline constexpr bool kAllocationsCounted = true;
#endif

struct AllocationCounts {
    size_t largest = 0;  // bytes of the largest single request
    long long peak = 0;  // most bytes held at once beyond those at the start
};

namespace allocation_watch {

inline std::atomic<bool> watching{false};
inline std::atomic<long long> held{0};
inline std::atomic<long long> peak{0};
inline std::atomic<size_t> largest{0};

// The heap block of an allocation: its usable bytes and the size word.
inline long long chunk_of(void* p) { return static_cast<long long>(malloc_usable_size(p)) + 8; }

inline void taken(void* p, size_t n) {
    if (!watching.load(std::memory_order_relaxed)) return;
    size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
    const long long now = held += chunk_of(p);
    long long top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now)) {
    }
}

inline void given_back(void* p) {
    if (p != nullptr && watching.load(std::memory_order_relaxed)) held -= chunk_of(p);
}

}  // namespace allocation_watch

// What `f` allocated while it ran.
inline AllocationCounts watch_allocations(const std::function<void()>& f) {
    using namespace allocation_watch;
    held = 0;
    peak = 0;
    largest = 0;
    watching = true;
    try {
        f();
    } catch (...) {
        watching = false;
        throw;
    }
    watching = false;
    return {largest.load(), peak.load()};
}

}  // namespace veltra_test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTRA_COUNT_ALLOCATIONS()
#else
#define VELTRA_COUNT_ALLOCATIONS()                                                          \
    void* operator new(std::size_t n) {                                                     \
        void* p = std::malloc(n == 0 ? 1 : n);                                              \
        if (p == nullptr) throw std::bad_alloc();                                           \
        veltra_test::allocation_watch::taken(p, n);                                         \
        return p;                                                                           \
    }                                                                                       \
    void operator delete(void* p) noexcept {                                                \
        veltra_test::allocation_watch::given_back(p);                                       \
        std::free(p);                                                                       \
    }                                                                                       \
    void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif
