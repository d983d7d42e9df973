// Built with the AVX-512 flags and entered only after the run-time check:
// eight lanes of the block sweep in 512-bit vectors.
#define VELTRA_SWEEP_ISA sweep_avx512
#define VELTRA_SWEEP_LANES 8
#include "AdjointSweepKernel.h"
static_assert(VELTRA_SWEEP_LANES == Veltra3::detail::kSweepLanesWide, "the dispatcher sizes the sums for these lanes");
