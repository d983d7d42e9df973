// Random noisy programs against their exact outcome distribution: the
// rewriting exactly (Kraus channels only, which it does not sample), and
// whole noisy runs of the CPU machine in both precisions by their counts.
#include <gtest/gtest.h>

#include "BranchingSimulator.h"
#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "MixedState.h"
#include "NoisyPrograms.h"

namespace {

using namespace Veltra3;

TEST(NoiseDifferential, KrausModelsRewriteToTheirExactChannels) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed, veltra_test::Channels::KrausOnly);
        const QProg noisy = NoiseCircuit::rewrite(c.program, c.model);
        const auto got = veltra_test::mixed_distribution(noisy, c.qubits, c.cbits);
        EXPECT_LT(veltra_test::distribution_distance(got, c.exact), 1e-10) << "seed " << seed << ":" << c.description;
    }
}

template <typename T>
void expect_noisy_runs_sample_exactly(unsigned first_seed, unsigned cases, size_t shots) {
    for (unsigned seed = first_seed; seed < first_seed + cases; ++seed) {
        const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed);
        CPUQVM<T> machine;
        machine.run(c.program, shots, c.model);
        const std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
        EXPECT_TRUE(bad.empty()) << "seed " << seed << ":" << bad << "\n" << c.description;
    }
}

TEST(NoiseDifferential, NoisyRunsSampleTheExactDistribution) {
    expect_noisy_runs_sample_exactly<double>(1000, 12, 4000);
    expect_noisy_runs_sample_exactly<float>(2000, 6, 4000);
}

}  // namespace
