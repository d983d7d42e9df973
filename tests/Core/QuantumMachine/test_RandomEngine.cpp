/*
 * Draws from the shared random generator, first on one thread to check the half-open range [a, b)
 * and the mean, then on four threads at once to check that no value comes out twice.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumMachine/RandomEngine.h"

using Veltra3::random_generator19937;

TEST(RandomEngine, RangeAndMean) {
    for (auto [a, b] : {std::pair{0.0, 1.0}, std::pair{-2.0, 3.0}, std::pair{5.0, 5.5}})
        for (int i = 0; i < 1000; ++i) {
            const double x = random_generator19937(a, b);
            ASSERT_GE(x, a);
            ASSERT_LT(x, b);
        }
    double sum = 0;
    const int n = 10000;
    for (int i = 0; i < n; ++i) sum += random_generator19937(0, 1);
    // Uniform mean 1/2, sigma of the mean sqrt(1/12 / n) ~ 0.0029.
    EXPECT_NEAR(sum / n, 0.5, 5 * 0.0029);
}

// Concurrent draws are serialised: no two threads see the same engine output.
TEST(RandomEngine, ConcurrentDrawsAreDistinct) {
    const int threads = 4, per = 2000;
    std::vector<std::vector<double>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread appends to its own vector, and the outer one is sized beforehand, so
            // only the generator itself is contended.
            for (int i = 0; i < per; ++i) got[static_cast<size_t>(t)].push_back(random_generator19937(0, 1));
        });
    for (auto& th : pool) th.join();
    std::vector<double> all;
    for (const auto& v : got) all.insert(all.end(), v.begin(), v.end());
    // Sorting brings equal values next to each other, where adjacent_find detects them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}
