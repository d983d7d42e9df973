// Built with -mavx2 -mfma and entered only after the run-time check: the
// lanes of the block sweep in 256-bit vectors.
#define VELTRA_SWEEP_ISA sweep_avx2
#include "AdjointSweepKernel.h"
