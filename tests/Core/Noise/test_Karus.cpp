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
