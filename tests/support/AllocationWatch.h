#pragma once
// Allocations through operator new, the library's included, counted while a
// watch runs: the largest single request and the peak of the bytes held
// since the watch began. One file of a test executable defines the counting
// operators with VELTRA_COUNT_ALLOCATIONS(), or, to count every block of
// the C heap as well (Eigen's matrices take theirs from malloc), the
// counting malloc family with VELTRA_COUNT_HEAP_ALLOCATIONS(); never both,
// as operator new takes its blocks from malloc. Sanitizer builds keep their
// own allocators: there kAllocationsCounted is false, the macros define
// nothing, and tests that read the counts skip.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

// glibc's own entry points, which the counting malloc family forwards to.
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t alignment, size_t n);
void __libc_free(void* p);
}

// Sanitizer runtimes replace the allocator themselves; counting entry
// points defined beside them would take their place (a clang address-
// sanitizer build then crashes as it starts). GCC names a sanitizer by a
// macro, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTRA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define VELTRA_TEST_SANITIZED 1
#endif
#endif

namespace veltra_test {

#ifdef VELTRA_TEST_SANITIZED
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

inline void* counted(void* p, size_t n) {
    if (p != nullptr) taken(p, n);
    return p;
}

// realloc: the old block is given back when the new one is had, and when
// a size of 0 frees it (glibc then returns null).
inline void* reallocated(void* p, size_t n) {
    const long long old = p != nullptr && watching.load(std::memory_order_relaxed) ? chunk_of(p) : 0;
    void* q = __libc_realloc(p, n);
    if (q == nullptr && n != 0) return nullptr;
    held -= old;
    return counted(q, n);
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

#ifdef VELTRA_TEST_SANITIZED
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

#ifdef VELTRA_TEST_SANITIZED
#define VELTRA_COUNT_HEAP_ALLOCATIONS()
#else
#define VELTRA_COUNT_HEAP_ALLOCATIONS()                                                                         \
    extern "C" {                                                                                                \
    void* malloc(std::size_t n) noexcept {                                                                      \
        return veltra_test::allocation_watch::counted(__libc_malloc(n), n);                                     \
    }                                                                                                           \
    void* calloc(std::size_t count, std::size_t n) noexcept {                                                   \
        return veltra_test::allocation_watch::counted(__libc_calloc(count, n), count * n);                      \
    }                                                                                                           \
    void* realloc(void* p, std::size_t n) noexcept { return veltra_test::allocation_watch::reallocated(p, n); } \
    void* memalign(std::size_t alignment, std::size_t n) noexcept {                                             \
        return veltra_test::allocation_watch::counted(__libc_memalign(alignment, n), n);                        \
    }                                                                                                           \
    void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept { return memalign(alignment, n); }       \
    int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {                             \
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;                \
        void* p = memalign(alignment, n);                                                                       \
        if (p == nullptr) return ENOMEM;                                                                        \
        *out = p;                                                                                               \
        return 0;                                                                                               \
    }                                                                                                           \
    void free(void* p) noexcept {                                                                               \
        veltra_test::allocation_watch::given_back(p);                                                           \
        __libc_free(p);                                                                                         \
    }                                                                                                           \
    }
#endif
