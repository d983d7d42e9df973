/*
 * Decides which kernel family, portable, AVX2 or AVX-512, the simulator runs on this processor.
 * CPUID and XCR0 values are gathered into one record, pure predicates turn them into two lazily
 * made flags, and the best supported leaf follows from those. A process-wide limit can lower that
 * choice but not raise it. Callers such as plan_blocks ask for the leaf on each use, so a changed
 * limit affects later decisions.
 */
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"

#include <algorithm>
#include <atomic>

#include "Utils/ForkRenewal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELTRA_X86 1
#endif

namespace Veltra3 {

namespace detail {

bool avx2_fma_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
    // Leaf 7 holds the AVX2 bit, so below that maximum leaf7_ebx carries no answer.
    if (max_leaf < 7) return false;
    const bool fma = (leaf1_ecx >> 12) & 1U;
    const bool osxsave = (leaf1_ecx >> 27) & 1U;
    const bool avx = (leaf1_ecx >> 28) & 1U;
    const bool avx2 = (leaf7_ebx >> 5) & 1U;
    // XCR0 bit 1: SSE (XMM) state, bit 2: AVX (upper YMM) state.
    const bool os_saves_ymm = osxsave && (xcr0 & 0x6U) == 0x6U;
    return fma && avx && avx2 && os_saves_ymm;
}

bool avx512_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
    // AVX-512 needs all the AVX2 conditions first, so a supported Avx512 leaf implies a supported
    // Avx2 one. An XCR0 of 0xE7 passes both tests; 0x07 passes only the AVX2 one.
    if (!avx2_fma_usable(max_leaf, leaf1_ecx, leaf7_ebx, xcr0)) return false;
    // Leaf 7 EBX: bit 16 AVX512F, 17 DQ, 30 BW, 31 VL.
    constexpr std::uint32_t needed = (1U << 16) | (1U << 17) | (1U << 30) | (1U << 31);
    // XCR0 bits 5-7: opmask registers, upper halves of ZMM0-15, ZMM16-31.
    return (leaf7_ebx & needed) == needed && (xcr0 & 0xE0U) == 0xE0U;
}

}  // namespace detail

namespace {

// The zero defaults mean "nothing supported": with max_leaf 0 both predicates return false, which
// is the result off x86 too.
struct Registers {
    unsigned max_leaf = 0, leaf1_ecx = 0, leaf7_ebx = 0;
    std::uint64_t xcr0 = 0;
};

Registers query_processor() {
    Registers r;
#ifdef VELTRA_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return r;
    r.max_leaf = eax;
    if (r.max_leaf < 7) return r;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    r.leaf1_ecx = ecx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7_ebx = ebx;
    // XGETBV faults unless the OS has enabled XSAVE (OSXSAVE, leaf 1 ECX bit 27).
    if ((r.leaf1_ecx >> 27) & 1U) {
        unsigned lo = 0, hi = 0;
        // ECX = 0 selects XCR0, returned in two halves, EDX high and EAX low.
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        r.xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
#endif
    return r;
}

// LazyStatics, not function-local statics: a forked child never waits for a
// making in a parent's thread.
constinit detail::LazyStatic<const Registers, query_processor> g_registers;
constinit detail::LazyStatic<const bool, [] {
    const Registers& r = g_registers.get();
    return detail::avx2_fma_usable(r.max_leaf, r.leaf1_ecx, r.leaf7_ebx, r.xcr0);
}> g_avx2;
constinit detail::LazyStatic<const bool, [] {
    const Registers& r = g_registers.get();
    return detail::avx512_usable(r.max_leaf, r.leaf1_ecx, r.leaf7_ebx, r.xcr0);
}> g_avx512;

// Starts at the highest leaf, which limits nothing. Relaxed order is enough because no other data
// is published through it.
std::atomic<int> leaf_limit{static_cast<int>(KernelLeaf::Avx512)};

}  // namespace

bool is_supported_avx2() { return g_avx2.get(); }

bool is_supported_avx512() { return g_avx512.get(); }

KernelLeaf best_kernel_leaf() {
    if (is_supported_avx512()) return KernelLeaf::Avx512;
    if (is_supported_avx2()) return KernelLeaf::Avx2;
    return KernelLeaf::Portable;
}

// Counts up from 0, so the enumerators must stay consecutive and ascending. The limit is ignored
// here.
std::vector<KernelLeaf> available_kernel_leaves() {
    std::vector<KernelLeaf> leaves;
    for (int l = 0; l <= static_cast<int>(best_kernel_leaf()); ++l) leaves.push_back(static_cast<KernelLeaf>(l));
    return leaves;
}

void set_kernel_leaf_limit(KernelLeaf limit) { leaf_limit.store(static_cast<int>(limit), std::memory_order_relaxed); }

// The lower of limit and hardware: a limit of Avx512 on an AVX2-only processor gives Avx2.
KernelLeaf kernel_leaf() {
    return static_cast<KernelLeaf>(
        std::min(leaf_limit.load(std::memory_order_relaxed), static_cast<int>(best_kernel_leaf())));
}

const char* kernel_leaf_name(KernelLeaf leaf) {
    switch (leaf) {
        case KernelLeaf::Portable: return "portable";
        case KernelLeaf::Avx2: return "avx2";
        case KernelLeaf::Avx512: return "avx512";
    }
    return "?";
}

// Passing false lifts the limit entirely, including an Avx2 limit set earlier.
void set_force_portable_kernels(bool force) {
    set_kernel_leaf_limit(force ? KernelLeaf::Portable : KernelLeaf::Avx512);
}

// Reports the limit, not the hardware: false on a processor that has only the portable kernels,
// unless the limit was lowered.
bool force_portable_kernels() {
    return leaf_limit.load(std::memory_order_relaxed) == static_cast<int>(KernelLeaf::Portable);
}

bool use_avx2_kernels() { return kernel_leaf() >= KernelLeaf::Avx2; }

}  // namespace Veltra3
