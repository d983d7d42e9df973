#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELTRA_X86 1
#endif

namespace Veltra3 {

namespace detail {

bool avx2_fma_usable(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
    if (max_leaf < 7) return false;
    const bool fma = (leaf1_ecx >> 12) & 1U;
    const bool osxsave = (leaf1_ecx >> 27) & 1U;
    const bool avx = (leaf1_ecx >> 28) & 1U;
    const bool avx2 = (leaf7_ebx >> 5) & 1U;
    // XCR0 bit 1: SSE (XMM) state, bit 2: AVX (upper YMM) state.
    const bool os_saves_ymm = osxsave && (xcr0 & 0x6U) == 0x6U;
    return fma && avx && avx2 && os_saves_ymm;
}

}  // namespace detail

namespace {

bool query_processor() {
#ifdef VELTRA_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned max_leaf = eax;
    if (max_leaf < 7) return false;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    const unsigned leaf1_ecx = ecx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const unsigned leaf7_ebx = ebx;
    std::uint64_t xcr0 = 0;
    // XGETBV faults unless the OS has enabled XSAVE (OSXSAVE, leaf 1 ECX bit 27).
    if ((leaf1_ecx >> 27) & 1U) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
    return detail::avx2_fma_usable(max_leaf, leaf1_ecx, leaf7_ebx, xcr0);
#else
    return false;
#endif
}

std::atomic<bool> force_portable{false};

}  // namespace

bool is_supported_avx2() {
    static const bool supported = query_processor();
    return supported;
}

void set_force_portable_kernels(bool force) { force_portable.store(force, std::memory_order_relaxed); }

bool force_portable_kernels() { return force_portable.load(std::memory_order_relaxed); }

bool use_avx2_kernels() { return !force_portable_kernels() && is_supported_avx2(); }

}  // namespace Veltra3
