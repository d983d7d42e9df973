// The leaf sums for AVX2 (256-bit registers of two amplitudes), built with
// -mavx2 -mfma and entered only after the run-time check.
#define VELTRA_KERNEL_ISA avx2
#define VELTRA_LEAF_BYTES 32
#include "ExpectationLeavesImpl.h"

namespace Veltra3::detail {

double avx2_leaf_sums(const LeafPlan& plan, const std::complex<double>* state, const LeafItem* first,
                      const LeafItem* last, const uint32_t* item_groups) {
    return expectation_leaf::items_sum(plan, state, first, last, item_groups);
}

}  // namespace Veltra3::detail
