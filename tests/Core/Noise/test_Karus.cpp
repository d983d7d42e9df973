#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "Core/Noise/Karus.h"

using namespace Veltra3;

TEST(Karus, StoresQubitsAndMatricesAsGiven) {
    std::vector<std::complex<double>> m(16);
    for (size_t i = 0; i < m.size(); ++i) m[i] = {double(i), -double(i)};
    const Karus k({3, 1}, {m});
    EXPECT_EQ(k.qubits(), (std::vector<size_t>{3, 1}));
    ASSERT_EQ(k.karus_matrices().size(), 1u);
    EXPECT_EQ(k.karus_matrices()[0], m);
    EXPECT_TRUE(Karus({0}, {}).karus_matrices().empty());
}

// Operator bit j stands for the j-th smallest qubit: renumbering that turns
// the order of the qubits round moves the bits with them.
TEST(Karus, RenumberingKeepsEachOperatorOnItsQubits) {
    // X on bit 0 and Z on bit 1 of a three-qubit node, then a one-qubit node.
    std::vector<std::complex<double>> xz(64, 0.0);
    for (size_t c = 0; c < 8; ++c) {
        const size_t r = c ^ 1U;
        xz[c * 8 + r] = ((c >> 1) & 1U) != 0 ? -1.0 : 1.0;
    }
    Karus k({4, 0, 7}, {xz});  // bit 0: qubit 0, bit 1: qubit 4, bit 2: qubit 7
    k.renumber_qubits({1, 5, 2});  // 4 -> 1, 0 -> 5, 7 -> 2
    // X now on qubit 5 (bit 2), Z on qubit 1 (bit 0), nothing on qubit 2 (bit 1).
    std::vector<std::complex<double>> want(64, 0.0);
    for (size_t c = 0; c < 8; ++c) want[c * 8 + (c ^ 4U)] = (c & 1U) != 0 ? -1.0 : 1.0;
    EXPECT_EQ(k.qubits(), (std::vector<size_t>{1, 5, 2}));
    EXPECT_EQ(k.karus_matrices()[0], want);
    // The same order: entries unchanged; a repeated qubit or a bad size too.
    Karus same({4, 0, 7}, {xz});
    same.renumber_qubits({8, 3, 9});
    EXPECT_EQ(same.karus_matrices()[0], xz);
    Karus odd({1, 2}, {std::vector<std::complex<double>>(5, 1.0)});
    odd.renumber_qubits({2, 1});
    EXPECT_EQ(odd.karus_matrices()[0], std::vector<std::complex<double>>(5, 1.0));
}
