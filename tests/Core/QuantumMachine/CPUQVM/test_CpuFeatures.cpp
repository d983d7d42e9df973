/*
 * Checks how the kernel family for the CPU machine is chosen, in two stages. The first two tests
 * feed made-up CPUID and XCR0 values to the decision functions, so refusals can be checked that
 * the host processor would not show. The other two ask the host itself and therefore compare
 * answers with each other instead of with fixed values. They also change settings that later
 * kernel choices read, so each puts its setting back at the end.
 */
#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"

#include <algorithm>

using Veltra3::KernelLeaf;
using Veltra3::detail::avx2_fma_usable;
using Veltra3::detail::avx512_usable;

TEST(CpuFeatures, DecisionFromRegisters) {
    constexpr std::uint32_t fma = 1U << 12, osxsave = 1U << 27, avx = 1U << 28;
    constexpr std::uint32_t avx2 = 1U << 5;
    // XCR0 bits 0 to 2 stand for x87, SSE and AVX state. The value 0x3 in the last row clears only
    // bit 2, the upper halves of the YMM registers.
    constexpr std::uint64_t ymm = 0x7;
    struct Case {
        std::uint32_t max_leaf, ecx, ebx;
        std::uint64_t xcr0;
        bool want;
    };
    // Without OSXSAVE a program cannot execute XGETBV, so the row that lacks it also has an XCR0
    // of 0.
    const Case cases[] = {
        {7, fma | osxsave | avx, avx2, ymm, true},
        {13, fma | osxsave | avx, avx2 | 1U, ymm, true},
        {6, fma | osxsave | avx, avx2, ymm, false},      // no leaf 7
        {7, osxsave | avx, avx2, ymm, false},            // no FMA
        {7, fma | osxsave | avx, 0, ymm, false},         // no AVX2
        {7, fma | avx, avx2, 0, false},                  // OS has not enabled XSAVE
        {7, fma | osxsave | avx, avx2, 0x3, false},      // OS does not save YMM
    };
    for (const auto& c : cases) EXPECT_EQ(avx2_fma_usable(c.max_leaf, c.ecx, c.ebx, c.xcr0), c.want);
}

TEST(CpuFeatures, Avx512DecisionFromRegisters) {
    constexpr std::uint32_t ecx = (1U << 12) | (1U << 27) | (1U << 28);  // FMA, OSXSAVE, AVX
    constexpr std::uint32_t avx2 = 1U << 5, f = 1U << 16, dq = 1U << 17, bw = 1U << 30, vl = 1U << 31;
    constexpr std::uint32_t all = avx2 | f | dq | bw | vl;
    // The YMM mask 0x7 plus bits 5 to 7 (0xE0). The refused masks below each clear one bit: 0xE7 -
    // 0x20 = 0xC7, - 0x40 = 0xA7, - 0x80 = 0x67 and - 0x04 = 0xE3.
    constexpr std::uint64_t zmm = 0xE7;
    struct Case {
        std::uint32_t ecx, ebx;
        std::uint64_t xcr0;
        bool want;
    };
    const Case cases[] = {
        {ecx, all, zmm, true},
        {ecx, all | (1U << 28), 0xFF, true},       // CD and more state bits do not matter
        {ecx, all & ~f, zmm, false},
        {ecx, all & ~dq, zmm, false},
        {ecx, all & ~bw, zmm, false},
        {ecx, all & ~vl, zmm, false},
        {ecx, all & ~avx2, zmm, false},            // AVX2 is part of the requirement
        {ecx & ~(1U << 12), all, zmm, false},      // no FMA
        {ecx, all, 0xC7, false},                   // OS does not save the opmask registers,
        {ecx, all, 0xA7, false},                   // nor the upper halves of ZMM0-15,
        {ecx, all, 0x67, false},                   // nor ZMM16-31,
        {ecx, all, 0xE3, false},                   // nor YMM
    };
    for (const auto& c : cases) EXPECT_EQ(avx512_usable(7, c.ecx, c.ebx, c.xcr0), c.want) << std::hex << c.ebx << " " << c.xcr0;
    // The EBX bits come from CPUID leaf 7, so they count for nothing when the highest leaf is 6,
    // even with all of them set.
    EXPECT_FALSE(avx512_usable(6, ecx, all, zmm));
}

TEST(CpuFeatures, LeafCapFollowsTheProcessor) {
    const KernelLeaf best = Veltra3::best_kernel_leaf();
    EXPECT_EQ(best == KernelLeaf::Avx512, Veltra3::is_supported_avx512());
    EXPECT_EQ(best >= KernelLeaf::Avx2, Veltra3::is_supported_avx2());
    const auto leaves = Veltra3::available_kernel_leaves();
    // Stops the test here on an empty list, since front() and back() would then be undefined.
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves.front(), KernelLeaf::Portable);
    EXPECT_EQ(leaves.back(), best);
    for (KernelLeaf cap : {KernelLeaf::Portable, KernelLeaf::Avx2, KernelLeaf::Avx512}) {
        Veltra3::set_kernel_leaf_limit(cap);
        // A cap can only lower the choice: where the best family is Avx2, a cap of Avx512 still
        // gives Avx2.
        EXPECT_EQ(Veltra3::kernel_leaf(), std::min(cap, best)) << Veltra3::kernel_leaf_name(cap);
        EXPECT_EQ(Veltra3::use_avx2_kernels(), std::min(cap, best) >= KernelLeaf::Avx2);
    }
    // The highest cap restores the full choice whatever order the loop used.
    Veltra3::set_kernel_leaf_limit(KernelLeaf::Avx512);
    EXPECT_EQ(Veltra3::kernel_leaf(), best);
    EXPECT_STREQ(Veltra3::kernel_leaf_name(KernelLeaf::Avx512), "avx512");
}

TEST(CpuFeatures, CachedAnswerAndPortableSwitch) {
    const bool first = Veltra3::is_supported_avx2();
    EXPECT_EQ(Veltra3::is_supported_avx2(), first);
    Veltra3::set_force_portable_kernels(true);
    EXPECT_FALSE(Veltra3::use_avx2_kernels());
    Veltra3::set_force_portable_kernels(false);
    // Compared with the first answer, not with true, so it also holds on a processor without AVX2.
    EXPECT_EQ(Veltra3::use_avx2_kernels(), first);
}
