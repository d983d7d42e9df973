#pragma once
// A uniform source of its own, seeded once from the system clock: each
// adapter instantiation keeps one for its read-out errors, apart from the
// process-wide engine behind `random_generator19937`. A forked child seeds
// every engine anew at its first draw there, from the clock and its process
// id, so that sibling processes draw apart.
#include <cstdint>
#include <random>

namespace Veltra3 {

class RandomEngine19937 {
public:
    using result_type = std::uint64_t;

    // Seeded with the system clock's count since the epoch.
    RandomEngine19937();

    // One uniform number in [0, 1) from one 64-bit engine output u:
    // u * 2^-64, the largest double below 1 where that rounds to 1. Draws are
    // serialised (by one lock of all engines, held across fork() so that a
    // forked child finds every engine whole), so threads may share one
    // engine.
    double uniform();

    // One raw engine output (serialised like `uniform`).
    result_type operator()();
    static constexpr result_type min() { return std::mt19937_64::min(); }
    static constexpr result_type max() { return std::mt19937_64::max(); }

private:
    std::mt19937_64 m_engine;
    std::uint32_t m_generation;  // the fork generation m_engine was seeded in
};

}  // namespace Veltra3
