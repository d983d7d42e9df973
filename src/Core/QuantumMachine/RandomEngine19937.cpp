/*
 * Draws random numbers from an engine seeded at construction, with one lock shared by the draws of
 * all objects.
 */
#include "Core/QuantumMachine/RandomEngine19937.h"

#include <cmath>
#include <mutex>

#include "FreshSeed.h"
#include "Utils/ForkRenewal.h"

namespace Veltra3 {

namespace {
constinit std::mutex g_draws;
[[maybe_unused]] const bool g_draws_renewed = detail::renew_in_forked_child<g_draws>(detail::ForkOrder::random_engines);
}  // namespace

RandomEngine19937::RandomEngine19937() : m_generation(detail::fork_generation()) {
    detail::fresh_seed(m_engine, m_generation);
}

RandomEngine19937::result_type RandomEngine19937::operator()() {
    const std::lock_guard<std::mutex> lock(g_draws);
    const std::uint32_t generation = detail::fork_generation();
    // A forked child inherits the engine's state and would repeat the parent's draws without this
    // new seed.
    if (m_generation != generation) {
        detail::fresh_seed(m_engine, generation);
        m_generation = generation;
    }
    return m_engine();
}

double RandomEngine19937::uniform() {
    // Outputs near 2^64 round up to it as doubles, so the product can reach 1.0.
    const double u = static_cast<double>((*this)()) * 0x1p-64;
    return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

}  // namespace Veltra3
