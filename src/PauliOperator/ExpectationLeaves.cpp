// The portable leaf sums: 16-byte registers of one amplitude, which every
// x86-64 processor has.
#define VELTRA_KERNEL_ISA portable
#define VELTRA_LEAF_BYTES 16
#include "ExpectationLeavesImpl.h"

namespace Veltra3::detail {

// Looks the pattern up in a table with one row per mask, so phase must be below kLeafChunk.
const double* leaf_sign_pattern(uint64_t phase) {
    struct Patterns {
        double values[kLeafChunk][4 * kLeafChunk];
        constexpr Patterns() : values{} {
            for (size_t z = 0; z < kLeafChunk; ++z)
                for (size_t o = 0; o < kLeafChunk; ++o) {
                    // For z = 3, offset 1 shares one bit and gets -1, while offset 3 shares two
                    // and gets +1.
                    const double s = __builtin_parityll(o & z) ? -1.0 : 1.0;
                    values[z][2 * o] = values[z][2 * o + 1] = s;
                    values[z][2 * kLeafChunk + 2 * o] = s;
                    values[z][2 * kLeafChunk + 2 * o + 1] = -s;
                }
        }
    };
    // Built at compile time with static storage, so the returned pointer stays valid and threads
    // can share it without locking.
    static constexpr Patterns patterns;
    return patterns.values[phase];
}

double portable_leaf_sums(const LeafPlan& plan, const std::complex<double>* state, const LeafItem* first,
                          const LeafItem* last, const uint32_t* item_groups) {
    return expectation_leaf::items_sum(plan, state, first, last, item_groups);
}

}  // namespace Veltra3::detail
