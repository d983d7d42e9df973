#pragma once
// Run-time choice of the state kernels: portable, AVX2/FMA or AVX-512.
#include <cstdint>
#include <vector>

namespace Veltra3 {

// Kernel families, ordered: each later one needs what the earlier ones need.
enum class KernelLeaf { Portable = 0, Avx2 = 1, Avx512 = 2 };

// True when the processor reports AVX2 and FMA and the operating system
// saves the YMM registers (OSXSAVE set and XCR0 enabling SSE and AVX state).
// The processor is queried on the first call only; the answer is kept for
// the life of the process.
bool is_supported_avx2();

// True when is_supported_avx2() holds, the processor reports AVX-512 F, DQ,
// BW and VL, and the operating system saves the opmask and ZMM state (XCR0
// bits 5, 6 and 7).
bool is_supported_avx512();

// The widest family the processor and operating system allow.
KernelLeaf best_kernel_leaf();

// Every family this processor can run, portable first (for tests and
// benchmarks that compare them).
std::vector<KernelLeaf> available_kernel_leaves();

// Caps the family the kernels use (for comparisons in tests and benchmarks);
// the cap is process-wide and starts at the widest family. A cap above what
// the processor allows has no effect.
void set_kernel_leaf_limit(KernelLeaf limit);

// The family in use: the smaller of best_kernel_leaf() and the cap.
KernelLeaf kernel_leaf();

// Name of a family ("portable", "avx2", "avx512").
const char* kernel_leaf_name(KernelLeaf leaf);

// set_kernel_leaf_limit(Portable) when `force`, else lifts the cap.
void set_force_portable_kernels(bool force);
bool force_portable_kernels();

// kernel_leaf() is AVX2 or wider (the dense 3- to 5-qubit drivers).
bool use_avx2_kernels();

namespace detail {
// The decision of is_supported_avx2 from the raw registers: the highest
// standard CPUID leaf, ECX of leaf 1, EBX of leaf 7 (sub-leaf 0) and XCR0
// (read only when leaf 1 reports OSXSAVE; pass 0 otherwise).
bool avx2_fma_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0);
// The decision of is_supported_avx512 from the same registers.
bool avx512_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0);
}  // namespace detail

}  // namespace Veltra3
