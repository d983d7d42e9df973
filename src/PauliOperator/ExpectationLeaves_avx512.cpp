// The leaf sums for AVX-512 (512-bit registers of four amplitudes), built
// with -mavx512f -mavx512dq -mavx512bw -mavx512vl and entered only after the
// run-time check.
#define VELTRA_KERNEL_ISA avx512
#define VELTRA_LEAF_BYTES 64
#include "ExpectationLeavesImpl.h"

namespace Veltra3::detail {

double avx512_leaf_sums(const LeafPlan& plan, const std::complex<double>* state, const LeafItem* first,
                        const LeafItem* last, const uint32_t* item_groups) {
    return expectation_leaf::items_sum(plan, state, first, last, item_groups);
}

}  // namespace Veltra3::detail
