// The one- and two-qubit kernels for AVX2 (256-bit registers), built with
// -mavx2 -mfma -ffp-contract=off and entered only after the run-time check.
#define VELTRA_KERNEL_ISA avx2
#define VELTRA_LEAF_BYTES 32
#include "StateKernelsLeaf.h"

namespace Veltra3::state_kernels {

template <>
const LeafKernels<double>& avx2_kernels<double>() {
    return leaf::table<double>();
}
template <>
const LeafKernels<float>& avx2_kernels<float>() {
    return leaf::table<float>();
}

}  // namespace Veltra3::state_kernels
