// The one- and two-qubit kernels for AVX-512 (512-bit registers), built with
// -mavx512f -mavx512dq -mavx512bw -mavx512vl -ffp-contract=off and entered
// only after the run-time check.
#define VELTRA_KERNEL_ISA avx512
#define VELTRA_LEAF_BYTES 64
#include "StateKernelsLeaf.h"

VELTRA_LEAF_ENTRY_POINTS(avx512_kernels)
