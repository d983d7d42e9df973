/*
 * Checks the single-qubit noise channel builders against channels written out independently. Kraus
 * sets that look different can describe one channel, so the main comparison turns both sides into
 * superoperators, which are equal exactly when the channels are. Other tests pin the stored form
 * itself at edge parameters, apply the decoherence channel to density matrices, and require bad
 * arguments to throw. Matrices built here are dense, while those from the builders are flat and
 * column-stored, so they go through the noise_test helpers first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/Noise/ErrorChannels.h"
#include "KrausHelpers.h"

using namespace Veltra3;
using noise_test::Flat;
using noise_test::FlatSet;
using cd = std::complex<double>;
using Eigen::MatrixXcd;

namespace {

// Takes the entries row by row, the order of Eigen's comma initializer, unlike the column-stored
// flat matrices the builders return.
MatrixXcd mat(cd a, cd b, cd c, cd d) {
    MatrixXcd m(2, 2);
    m << a, b, c, d;
    return m;
}

const MatrixXcd I2 = mat(1, 0, 0, 1);
const MatrixXcd PX = mat(0, 1, 1, 0);
const MatrixXcd PY = mat(0, cd(0, -1), cd(0, 1), 0);
const MatrixXcd PZ = mat(1, 0, 0, -1);

// The arguments are probabilities, so each operator carries a square root: K enters conj(K) (x) K
// twice, which restores the weight. With (0.9, 0.1, 0, 0) the sum is 0.9 I(x)I + 0.1 conj(X)(x)X.
MatrixXcd pauli_channel(double pi, double px, double py, double pz) {
    return noise_test::superoperator(
        {std::sqrt(pi) * I2, std::sqrt(px) * PX, std::sqrt(py) * PY, std::sqrt(pz) * PZ});
}

// rho -> (1 - p) rho + p tr(rho) I/2, written directly as a superoperator.
MatrixXcd depolarizing_channel(double p) {
    // This is vec(I). Its transpose times vec(rho) picks rho(0,0) + rho(1,1), the trace, and the
    // outer product puts that trace back on the diagonal; at p = 1 any state of trace one becomes
    // I/2.
    MatrixXcd vec_i(4, 1);
    vec_i << 1, 0, 0, 1;
    return (1 - p) * MatrixXcd::Identity(4, 4) + (p / 2) * vec_i * vec_i.transpose();
}

}  // namespace

TEST(ErrorChannels, BuildersAreTheirTextbookChannels) {
    struct Builder {
        const char* name;
        std::function<QuantumError(double)> make;
        std::function<MatrixXcd(double)> textbook;
        NoiseOpType kind;
    };
    // The textbook forms need not use the builder's own operators: phase damping is given here by
    // two non-Pauli matrices, yet its builder must report the Pauli kind.
    const Builder builders[] = {
        {"pauli_x", pauli_x_error, [](double p) { return pauli_channel(1 - p, p, 0, 0); }, PAULI_OPERATOR_TYPE},
        {"pauli_y", pauli_y_error, [](double p) { return pauli_channel(1 - p, 0, p, 0); }, PAULI_OPERATOR_TYPE},
        {"pauli_z", pauli_z_error, [](double p) { return pauli_channel(1 - p, 0, 0, p); }, PAULI_OPERATOR_TYPE},
        {"depolarizing", depolarizing_error, depolarizing_channel, PAULI_OPERATOR_TYPE},
        {"phase_damping", phase_damping_error,
         [](double p) { return noise_test::superoperator({mat(1, 0, 0, std::sqrt(1 - p)), mat(0, 0, 0, std::sqrt(p))}); },
         PAULI_OPERATOR_TYPE},
        {"amplitude_damping", amplitude_damping_error,
         [](double p) { return noise_test::superoperator({mat(1, 0, 0, std::sqrt(1 - p)), mat(0, std::sqrt(p), 0, 0)}); },
         KARUS_OPERATOR_TYPE},
    };
    for (const auto& b : builders) {
        // Both ends of the range are included because Kraus operators vanish there, as the flip
        // operator does at p = 0.
        for (double p : {0.0, 0.1, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(b.name) + " p=" + std::to_string(p));
            const QuantumError e = b.make(p);
            EXPECT_EQ(e.qubit_num(), 1u);
            EXPECT_EQ(e.error_type(), b.kind);
            const FlatSet set = e.karus_matrices();
            EXPECT_TRUE(noise_test::completeness(set, 2).isIdentity(1e-12));
            EXPECT_TRUE(noise_test::superoperator(set).isApprox(b.textbook(p), 1e-12));
            // A Kraus-kind error has an empty Pauli table, so the weight checks below, which look
            // up "I", do not apply to it.
            if (b.kind == KARUS_OPERATOR_TYPE) {
                EXPECT_TRUE(e.pauli_table().empty());
                continue;
            }
            // The table holds the squared Kraus weights: tr(K^dagger K)/2, identity first.
            double total = 0;
            for (const auto& [ops, prob] : e.pauli_table()) total += prob;
            EXPECT_NEAR(total, 1.0, 1e-15);
            // Ties the order of the Kraus set to the table: set[0] must be the identity term. For
            // pauli_x at p = 0.1 it is sqrt(0.9) I, whose trace of K^dagger K is 1.8, and half of
            // that is the 0.9 stored under "I".
            EXPECT_NEAR((noise_test::column_stored(set[0]).adjoint() * noise_test::column_stored(set[0])).trace().real() / 2,
                        e.pauli_table().at("I"), 1e-15);
        }
    }
}

TEST(ErrorChannels, StoredFormsOfTheEdgeCases) {
    const auto x0 = pauli_x_error(0);
    // A zero probability keeps its table entry and its all-zero Kraus matrix, so the sizes do not
    // depend on p.
    EXPECT_EQ(x0.pauli_table(), (NoiseUtils::PauliTable{{"X", 0.0}, {"I", 1.0}}));
    EXPECT_EQ(x0.karus_matrices(), (FlatSet{{1, 0, 0, 1}, {0, 0, 0, 0}}));

    const auto d1 = depolarizing_error(1);
    EXPECT_EQ(d1.pauli_table(), (NoiseUtils::PauliTable{{"X", 0.25}, {"Y", 0.25}, {"Z", 0.25}, {"I", 0.25}}));
    const FlatSet d1_set = d1.karus_matrices();
    ASSERT_EQ(d1_set.size(), 4u);
    for (const auto& k : d1_set) EXPECT_TRUE(noise_test::completeness({k}, 2).isApprox(0.25 * I2, 1e-15));

    EXPECT_EQ(amplitude_damping_error(0).karus_matrices(), (FlatSet{{1, 0, 0, 1}, {0, 0, 0, 0}}));
    // The second operator has its single 1 at row 0, column 1, which column storage puts at index
    // 1*2 + 0 = 2.
    EXPECT_EQ(amplitude_damping_error(1).karus_matrices(), (FlatSet{{1, 0, 0, 0}, {0, 0, 1, 0}}));

    // Phase damping is a phase flip with q = (1 - sqrt(1 - p))/2: none at p = 0.
    EXPECT_DOUBLE_EQ(phase_damping_error(0).pauli_table().at("Z"), 0.0);
    // At p = 1 the root is 0, giving q = 1/2; at p = 0.75 it is 0.5, giving q = 1/4.
    EXPECT_DOUBLE_EQ(phase_damping_error(1).pauli_table().at("Z"), 0.5);
    EXPECT_DOUBLE_EQ(phase_damping_error(0.75).pauli_table().at("Z"), 0.25);
}

TEST(ErrorChannels, DecoherenceDecaysPopulationsAndCoherences) {
    // The excited state shows population decay alone; the equal superposition also has
    // off-diagonal entries of 0.5, which show the T2 decay.
    MatrixXcd one(2, 2), plus(2, 2);
    one << 0, 0, 0, 1;
    plus << 0.5, 0.5, 0.5, 0.5;
    struct Case { double T1, T2, t; };
    // Covers T2 below, equal to and above T1, the limit T2 = 2 T1 (3, 6), a time 25 times T1, and
    // t = 0.
    for (const auto& c : {Case{10, 5, 1}, Case{3, 6, 2}, Case{1, 0.1, 0.05}, Case{2, 3, 50}, Case{5, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.T1) + " " + std::to_string(c.T2) + " " + std::to_string(c.t));
        const auto e = decoherence_error(c.T1, c.T2, c.t);
        EXPECT_EQ(e.error_type(), KARUS_OPERATOR_TYPE);
        EXPECT_EQ(e.qubit_num(), 1u);
        const FlatSet set = e.karus_matrices();
        ASSERT_EQ(set.size(), 4u);  // never reduced
        EXPECT_TRUE(noise_test::completeness(set, 2).isIdentity(1e-12));
        const auto from_one = noise_test::apply_channel(set, one);
        EXPECT_NEAR(from_one(1, 1).real(), std::exp(-c.t / c.T1), 1e-12);
        EXPECT_NEAR(from_one(0, 0).real(), 1 - std::exp(-c.t / c.T1), 1e-12);
        const auto from_plus = noise_test::apply_channel(set, plus);
        // The modulus of the complex difference also catches a stray imaginary part. For (10, 5,
        // 1) the expected entry is 0.5 exp(-0.2), about 0.409.
        EXPECT_NEAR(std::abs(from_plus(0, 1) - 0.5 * std::exp(-c.t / c.T2)), 0.0, 1e-12);
        // Only the half of the population in state one decays, and what it loses is added to state
        // zero.
        EXPECT_NEAR(from_plus(0, 0).real(), 0.5 + 0.5 * (1 - std::exp(-c.t / c.T1)), 1e-12);
    }

    EXPECT_EQ(decoherence_karus_matrices(4, 3, 0), (FlatSet{{1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // T2 = 2 T1: no dephasing, so the second and fourth operators vanish.
    const auto no_dephasing = decoherence_karus_matrices(2, 4, 1);
    // Compared exactly, so rounding residue in the dephasing term would fail here.
    EXPECT_EQ(no_dephasing[1], Flat(4, 0.0));
    EXPECT_EQ(no_dephasing[3], Flat(4, 0.0));
    // Index 2 is row 0, column 1, the jump from one to zero; t/T1 = 1/2 gives the exponent.
    EXPECT_NEAR(no_dephasing[2][2].real(), std::sqrt(1 - std::exp(-0.5)), 1e-15);
}

TEST(ErrorChannels, RefuseArgumentsThatGiveNaN) {
    // Values just outside [0, 1] show that the bounds have no tolerance. The last case uses the
    // permitted T2 = 2 T1, so the infinite time alone must cause the refusal.
    const std::function<void()> refused[] = {
        [] { pauli_x_error(-0.1); },
        [] { pauli_y_error(1.5); },
        [] { pauli_z_error(NAN); },
        [] { depolarizing_error(2); },
        [] { phase_damping_error(-1e-9); },
        [] { amplitude_damping_error(1.0000001); },
        [] { decoherence_error(0, 1, 1); },
        [] { decoherence_error(1, 0, 1); },
        [] { decoherence_error(-1, 1, 1); },
        [] { decoherence_error(1, 2.5, 1); },
        [] { decoherence_error(1, 1, -1); },
        [] { decoherence_error(1, 2, INFINITY); },
    };
    for (size_t i = 0; i < std::size(refused); ++i) EXPECT_THROW(refused[i](), std::runtime_error) << "case " << i;

    // The loop above already requires this call and the next one to throw, so these blocks only
    // compare the message text.
    try {
        pauli_x_error(-0.1);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "pauli_x_error: probability -0.1 is outside [0, 1].");
    }
    // The message reports the computed limit 2 * T1 = 2, not just the T1 passed in.
    try {
        decoherence_error(1, 2.5, 1);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "decoherence_error: T2 = 2.5 exceeds 2 * T1 = 2.");
    }
}
