#include "Core/QuantumMachine/RandomEngine.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

#include "FreshSeed.h"
#include "Utils/ForkRenewal.h"

namespace Veltra3 {

namespace {

// The engine and its seeding are guarded by the draw lock, which is held
// across fork(), so a child finds a whole state. The engine is made at load
// with the default seed and seeded from the clock at the first draw, so that
// no draw waits for a making that a fork could interrupt; a forked child
// seeds anew at its first draw (detail::fresh_seed), so that children of one
// parent do not all repeat the parent's next outcomes.
constinit std::mutex g_draw_mutex;
std::mt19937_64 rng;
bool g_seeded = false;
std::uint32_t g_seeded_generation = 0;
[[maybe_unused]] const bool g_draw_mutex_renewed =
    detail::renew_in_forked_child<g_draw_mutex>(detail::ForkOrder::random_engines);

// Under the draw lock.
std::mt19937_64& engine() {
    const std::uint32_t generation = detail::fork_generation();
    if (!g_seeded || g_seeded_generation != generation) {
        detail::fresh_seed(rng, generation);
        g_seeded = true;
        g_seeded_generation = generation;
    }
    return rng;
}

// `x` is an engine output converted to double (rounded to 53 bits).
double scaled(double x, double a, double b) {
    // 2^-64; the product rounds to 1.0 for x close to 2^64.
    double u = x * 0x1p-64;
    if (u >= 1.0) u = std::nextafter(1.0, 0.0);
    return std::fma(b - a, u, a);
}

}  // namespace

double random_generator19937(double a, double b) {
    std::uint64_t x;
    {
        const std::lock_guard<std::mutex> lock(g_draw_mutex);
        x = engine()();
    }
    return scaled(static_cast<double>(x), a, b);
}

void random_generator19937_fill(double* out, size_t count, double a, double b) {
    {
        const std::lock_guard<std::mutex> lock(g_draw_mutex);
        std::mt19937_64& source = engine();
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(source());
    }
    // Outside the lock: each output, already converted, is mapped as the
    // one-draw form maps it.
    for (size_t i = 0; i < count; ++i) out[i] = scaled(out[i], a, b);
}

}  // namespace Veltra3
