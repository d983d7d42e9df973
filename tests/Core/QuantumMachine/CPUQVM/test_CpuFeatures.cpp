#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"

using Veltra3::detail::avx2_fma_usable;

TEST(CpuFeatures, DecisionFromRegisters) {
    constexpr std::uint32_t fma = 1U << 12, osxsave = 1U << 27, avx = 1U << 28;
    constexpr std::uint32_t avx2 = 1U << 5;
    constexpr std::uint64_t ymm = 0x7;
    struct Case {
        std::uint32_t max_leaf, ecx, ebx;
        std::uint64_t xcr0;
        bool want;
    };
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

TEST(CpuFeatures, CachedAnswerAndPortableSwitch) {
    const bool first = Veltra3::is_supported_avx2();
    EXPECT_EQ(Veltra3::is_supported_avx2(), first);
    Veltra3::set_force_portable_kernels(true);
    EXPECT_FALSE(Veltra3::use_avx2_kernels());
    Veltra3::set_force_portable_kernels(false);
    EXPECT_EQ(Veltra3::use_avx2_kernels(), first);
}
