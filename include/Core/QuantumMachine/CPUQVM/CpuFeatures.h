#pragma once
// Run-time choice between the portable dense kernels and the AVX2/FMA ones.
#include <cstdint>

namespace Veltra3 {

// True when the processor reports AVX2 and FMA and the operating system
// saves the YMM registers (OSXSAVE set and XCR0 enabling SSE and AVX state).
// The processor is queried on the first call only; the answer is kept for
// the life of the process.
bool is_supported_avx2();

// Forces the portable kernels even where AVX2 is usable (for comparisons in
// tests and benchmarks). Process-wide; off at start-up.
void set_force_portable_kernels(bool force);
bool force_portable_kernels();

// is_supported_avx2() and not forced portable.
bool use_avx2_kernels();

namespace detail {
// The decision of is_supported_avx2 from the raw registers: the highest
// standard CPUID leaf, ECX of leaf 1, EBX of leaf 7 (sub-leaf 0) and XCR0
// (read only when leaf 1 reports OSXSAVE; pass 0 otherwise).
bool avx2_fma_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0);
}  // namespace detail

}  // namespace Veltra3
