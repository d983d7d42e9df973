#include "Utils/ForkRenewal.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

#include <Eigen/Core>

namespace Veltra3::detail {

namespace {

// Eigen keeps the cache sizes that its products block for in a
// function-local static of its own: made here at load, never by a thread's
// first product while another thread forks.
[[maybe_unused]] const std::ptrdiff_t g_eigen_cache_sizes_made = Eigen::l1CacheSize();

// Room for every registration of the library and its modules (13 today).
constexpr std::size_t kCapacity = 64;

// Sorted by order, stable. Written only under g_lock, which fork() holds
// while it runs the handlers.
constinit ForkHandlers g_handlers[kCapacity]{};
constinit std::size_t g_count = 0;
constinit std::mutex g_lock;
constinit bool g_installed = false;
constinit std::atomic<std::uint32_t> g_generation{0};

void prepare() {
    g_lock.lock();
    for (std::size_t i = 0; i < g_count; ++i)
        if (g_handlers[i].prepare) g_handlers[i].prepare();
}

void in_parent() {
    for (std::size_t i = g_count; i-- > 0;)
        if (g_handlers[i].parent) g_handlers[i].parent();
    g_lock.unlock();
}

void in_child() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = g_count; i-- > 0;)
        if (g_handlers[i].child) g_handlers[i].child();
    ::new (static_cast<void*>(&g_lock)) std::mutex;
}

}  // namespace

bool renew_in_forked_child(const ForkHandlers& handlers) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (!g_installed) g_installed = ::pthread_atfork(prepare, in_parent, in_child) == 0;
    // A full table is a mistake of this library's own, found by its first
    // test run.
    if (g_count == kCapacity) std::abort();
    std::size_t at = g_count;
    for (; at > 0 && g_handlers[at - 1].order > handlers.order; --at) g_handlers[at] = g_handlers[at - 1];
    g_handlers[at] = handlers;
    ++g_count;
    return true;
}

std::uint32_t fork_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace Veltra3::detail
