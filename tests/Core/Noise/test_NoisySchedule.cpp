// Errors that a noisy run draws for every shot before it simulates: a Kraus
// set is drawn there only when each of its operators is a multiple of a
// unitary, so that its branch probabilities are the same for every state;
// each drawn branch must then be a unitary, taken with the weight that every
// state gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoisySchedule.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using Eigen::MatrixXcd;

NoiseUtils::Matrix column_major(const MatrixXcd& k) { return {k.data(), k.data() + k.size()}; }

// sqrt(w_i) U_i, each U_i a random unitary of dimension d.
struct Mixture {
    std::vector<double> weights;
    std::vector<MatrixXcd> unitaries;
    QuantumError error() const {
        NoiseUtils::MatrixSet set;
        for (size_t i = 0; i < weights.size(); ++i) set.push_back(column_major(std::sqrt(weights[i]) * unitaries[i]));
        return QuantumError(set);
    }
};

Mixture mixture(const std::vector<double>& weights, size_t d, unsigned seed) {
    Mixture m{weights, {}};
    for (size_t i = 0; i < weights.size(); ++i)
        m.unitaries.push_back(veltra_test::random_unitary(d, seed + static_cast<unsigned>(i)));
    return m;
}

TEST(ErrorBranches, KrausSetsDrawnAheadAreMixturesOfUnitaries) {
    // Sets whose branch probabilities follow the state, however small the
    // weight that departs from a unitary: drawing them ahead would give an
    // operator of weight 1e-12 to every state (amplitude damping taking |0>
    // to nothing) at half its probability on |1>.
    const struct {
        const char* name;
        QuantumError error;
    } state_dependent[] = {
        {"amplitude damping 0.2", amplitude_damping_error(0.2)},
        {"amplitude damping 1e-12", amplitude_damping_error(1e-12)},
        {"amplitude damping 1.9e-12", amplitude_damping_error(1.9e-12)},
        {"decoherence over 1e-12 of T1", decoherence_error(1.0, 1.5, 1e-12)},
    };
    for (const auto& c : state_dependent) EXPECT_FALSE(ErrorBranches::of(c.error, 1).has_value()) << c.name;

    // Mixtures, one with a weight below 1e-12: each branch is U_i itself,
    // taken with weight w_i (the draw's boundaries at the running sums of
    // the weights).
    const struct {
        const char* name;
        Mixture m;
        size_t targets;
    } mixtures[] = {
        {"three unitaries", mixture({0.5, 0.3, 0.2}, 2, 11), 1},
        {"a weight of 1e-13", mixture({1.0 - 1e-13, 1e-13}, 2, 21), 1},
        {"two qubits", mixture({0.25, 0.7, 0.05}, 4, 31), 2},
    };
    for (const auto& c : mixtures) {
        const auto b = ErrorBranches::of(c.m.error(), c.targets);
        ASSERT_TRUE(b.has_value()) << c.name;
        ASSERT_FALSE(b->letters_kind()) << c.name;
        ASSERT_EQ(b->count(), c.m.weights.size()) << c.name;
        const size_t d = size_t{1} << c.targets;
        double sum = 0.0;
        for (size_t i = 0; i < b->count(); ++i) {
            const Eigen::Map<const Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
                u(b->unitary(i).data(), static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
            EXPECT_LT((u - c.m.unitaries[i]).cwiseAbs().maxCoeff(), 1e-12) << c.name << ", branch " << i;
            sum += c.m.weights[i];
            if (i + 1 == b->count()) break;
            const double margin = 0.25 * std::min(c.m.weights[i], c.m.weights[i + 1]);
            EXPECT_EQ(b->draw(sum - margin), i) << c.name << ", branch " << i;
            EXPECT_EQ(b->draw(sum + margin), i + 1) << c.name << ", branch " << i;
        }
        EXPECT_NEAR(b->hit(), 1.0, 1e-12) << c.name;
    }
}

}  // namespace
