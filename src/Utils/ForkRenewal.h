#pragma once
// What a forked child inherits from the threads of its parent, made usable.
//
// fork() copies the whole process but only the thread that called it. A
// lock held by any other thread stays held in the child for good, a count of
// started threads counts threads the child does not have, and data that a
// thread was changing arrives half changed. Every process-wide lock,
// condition, once-flag and thread-owning object of the library (and of its
// Python modules) is therefore registered here, once, with what the child
// needs:
// - renewed: made anew in the child (the parent keeps it), for objects
//   whose contents may be lost (a cache, a thread pool) or are whole at any
//   moment;
// - held across fork(): taken by the forking thread before fork(), so that
//   no other thread is inside it, then released in the parent and made anew,
//   unlocked, in the child (a recursive mutex cannot be unlocked there: its
//   owner is recorded by thread id, which fork() changes). The data it
//   guards arrives whole.
// Locks held across fork() are taken in ForkOrder: a thread that holds one
// lock may take only locks of a later order, so the forking thread never
// waits for a thread that waits for it. Their holders never wait for
// anything the forking thread may hold (the Python interpreter lock
// included): what does (the Python modules' object turns) is held by a
// hook of the interpreter's own fork, which waits without that lock.
//
// Function-local statics are the other trap: a thread that is making one at
// fork() leaves its guard taken, and the child waits for it forever. The
// library's statics are made at load, or made on first use by LazyStatic,
// whose making a child takes over.
#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Veltra3::detail {

// The order in which fork() takes the locks it holds: the library's lock
// order, outermost first.
enum class ForkOrder : int {
    renewed_only,    // no lock taken before fork()
    picture_files,   // the picture-file registry and every picture write
    gpu_engine,      // the GPU engine's turn, held around each engine operation
    object_caches,   // the lazy caches of circuits, programs and Pauli operators
    names,           // the name counters
    random_engines,  // the draws of the process-wide random engines
    gpu_runtime,     // the slot of the installed CUDA runtime
};

struct ForkHandlers {
    ForkOrder order = ForkOrder::renewed_only;
    void (*prepare)() = nullptr;  // in the forking thread, before fork()
    void (*parent)() = nullptr;   // in the parent, after fork()
    void (*child)() = nullptr;    // in the child, after fork(), before anything else runs there
};

// Registers `handlers` for every later fork() of the process: prepare
// handlers run by ForkOrder (in order of registration within one order),
// parent and child handlers in the reverse order. Call it before the object
// it handles can be in use: where the library or a module loads (a
// namespace-scope initialiser), or where the object is made. Child handlers
// run before fork() returns in the child, on the forking thread alone: they
// start no thread and register nothing. Returns true, for use as an
// initialiser.
bool renew_in_forked_child(const ForkHandlers& handlers);

// `object` made anew in the child: default-constructed in place, the
// inherited one abandoned without its destructor (its threads are gone).
// T's default constructor allocates nothing and starts no thread.
template <auto& object>
bool renew_in_forked_child() {
    using T = std::remove_reference_t<decltype(object)>;
    return renew_in_forked_child(ForkHandlers{ForkOrder::renewed_only, nullptr, nullptr,
                                              [] { ::new (static_cast<void*>(&object)) T; }});
}

// The mutex `lock` held across fork() at `order`.
template <auto& lock>
bool renew_in_forked_child(ForkOrder order) {
    using T = std::remove_reference_t<decltype(lock)>;
    return renew_in_forked_child(ForkHandlers{order, [] { lock.lock(); }, [] { lock.unlock(); },
                                              [] { ::new (static_cast<void*>(&lock)) T; }});
}

// Rises in each child at fork(): a mark left by a thread of an earlier
// generation belongs to a thread the process does not have.
std::uint32_t fork_generation() noexcept;

// A process-wide object made on first use by `make()` (T returned), like a
// function-local static, but one whose making a forked child never waits
// for: a child that finds it being made by a thread of its parent makes it
// itself. Threads of one process wait for the one that makes it; a making
// that throws leaves it unmade. Constant-initialised, never destroyed
// (nothing runs at exit); renewed in a child (renew_in_forked_child above),
// it is unmade there. Reading a made object costs one acquire load.
template <typename T, auto make>
class LazyStatic {
public:
    constexpr LazyStatic() = default;
    LazyStatic(const LazyStatic&) = delete;
    LazyStatic& operator=(const LazyStatic&) = delete;

    T& get() {
        if (m_state.load(std::memory_order_acquire) != kMade) make_once();
        return *std::launder(reinterpret_cast<T*>(m_storage));
    }

    // The object when it is made, else null; never makes it.
    T* if_made() {
        if (m_state.load(std::memory_order_acquire) != kMade) return nullptr;
        return std::launder(reinterpret_cast<T*>(m_storage));
    }

private:
    static constexpr std::uint32_t kUnmade = 0;
    static constexpr std::uint32_t kMade = 1;
    // Being made by a thread of fork generation g: 2 + 2g (wraps after 2^31
    // generations of forks, which no process chain reaches).
    static std::uint32_t making_mark() noexcept { return 2U + 2U * fork_generation(); }

    void make_once() {
        for (;;) {
            std::uint32_t seen = m_state.load(std::memory_order_acquire);
            if (seen == kMade) return;
            const std::uint32_t mine = making_mark();
            if (seen != mine) {
                // Unmade, or left by a thread of a parent process.
                if (!m_state.compare_exchange_strong(seen, mine, std::memory_order_acq_rel,
                                                     std::memory_order_acquire))
                    continue;
                try {
                    ::new (static_cast<void*>(m_storage)) T(make());
                } catch (...) {
                    m_state.store(kUnmade, std::memory_order_release);
                    m_state.notify_all();
                    throw;
                }
                m_state.store(kMade, std::memory_order_release);
                m_state.notify_all();
                return;
            }
            m_state.wait(seen, std::memory_order_acquire);
        }
    }

    std::atomic<std::uint32_t> m_state{kUnmade};
    alignas(T) unsigned char m_storage[sizeof(T)]{};
};

}  // namespace Veltra3::detail
