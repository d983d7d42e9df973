// The one- and two-qubit kernels for AVX2 (256-bit registers), built with
// -mavx2 -mfma -ffp-contract=off and entered only after the run-time check.
#define VELTRA_KERNEL_ISA avx2
#define VELTRA_LEAF_BYTES 32
#include "StateKernelsLeaf.h"

VELTRA_LEAF_ENTRY_POINTS(avx2_kernels)
