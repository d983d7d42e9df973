/*
 * Checks the splitting of a two-qubit unitary into a global phase, local gates on both sides and a
 * canonical interaction with coordinates (a, b, c). Tests build a target from known coordinates or
 * a random seed, decompose it, multiply the parts back together and compare both the product and
 * the coordinates. Targets near a symmetric family must also snap exactly onto it and be labelled
 * with its class. The closing tests cover the numeric helpers and Pauli constants on their own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"
#include "TwoQubitTestMatrices.h"

using namespace Veltra3;
using namespace two_qubit_test;
using WeylClass = TwoQubitWeylDecomposition::Specialization;

namespace {

// Multiplies the parts in the order phase, K1, Ud(a, b, c), K2, so the K2 pair acts first. The l
// factors sit on the high bit of the index and the r factors on the low bit.
Eigen::Matrix4cd reconstruct(const TwoQubitWeylDecomposition& d) {
    return std::exp(I1 * d.global_phase) * kron(d.K1l, d.K1r) * canonical(d.a, d.b, d.c) * kron(d.K2l, d.K2r);
}

bool is_unitary(const Eigen::Matrix2cd& m) {
    return (m * m.adjoint() - Eigen::Matrix2cd::Identity()).cwiseAbs().maxCoeff() < 1e-13;
}

void expect_in_chamber(double a, double b, double c, const std::string& what) {
    constexpr double eps = 1e-13;
    EXPECT_LE(a, pi / 4 + eps) << what;
    EXPECT_GE(a + eps, b) << what;
    // c may be negative, so b bounds its absolute value. Points such as (0.6, 0.3, -0.3) are
    // valid.
    EXPECT_GE(b + eps, std::abs(c)) << what;
}

}  // namespace

TEST(TwoQubitWeylDecomposition, RefusesMatricesThatAreNot4x4) {
    for (const auto& m : {Eigen::MatrixXcd(2, 2), Eigen::MatrixXcd(4, 2), Eigen::MatrixXcd(8, 8)}) {
        try {
            // The message is compared as well, so the refusal must come from the shape check and
            // not from a later step failing on the zero entries.
            TwoQubitWeylDecomposition d(Eigen::MatrixXcd::Zero(m.rows(), m.cols()), 1e-15);
            ADD_FAILURE() << m.rows() << "x" << m.cols() << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Expected a 4x4 matrix for target.");
        }
    }
}

// A matrix that is not unitary has no real orthogonal diagonalisation of its
// magic-basis product: every try is rejected, and no factors come back.
TEST(TwoQubitWeylDecomposition, ThrowsWhenNoDiagonalisationIsAccepted) {
    Eigen::Matrix4cd m = veltra_test::random_unitary(4, 5);
    // Shifts of this size are far beyond rounding, so no tolerance for nearly unitary input can
    // let the matrix through.
    m(0, 1) += 0.5;
    m(2, 3) -= cd(0.0, 0.7);
    try {
        TwoQubitWeylDecomposition d(m, 1e-15);
        ADD_FAILURE() << "a non-unitary matrix was decomposed";
    } catch (const std::runtime_error& e) {
        // Only a fragment is searched for, so the rest of the message can change freely.
        EXPECT_NE(std::string(e.what()).find("not unitary"), std::string::npos) << e.what();
    }
}

TEST(TwoQubitWeylDecomposition, RandomUnitariesAreReproducedInTheChamber) {
    for (unsigned seed = 0; seed < 1000; ++seed) {
        const Eigen::Matrix4cd u = veltra_test::random_unitary(4, seed);
        const TwoQubitWeylDecomposition d(u, 1e-15);
        EXPECT_LT(max_entry_error(reconstruct(d), u), 1e-12) << "seed " << seed;
        expect_in_chamber(d.a, d.b, d.c, "seed " + std::to_string(seed));
        EXPECT_TRUE(is_unitary(d.K1l) && is_unitary(d.K1r) && is_unitary(d.K2l) && is_unitary(d.K2r)) << seed;
        // The eigenvalue-only coordinates agree with the full decomposition.
        const auto w = TwoQubitBasisDecomposer::getInstance().weyl_coordinates(u);
        // Snapping moves a specialised result onto its family's point, while a General one keeps
        // the computed coordinates. Only the latter can be held to 1e-10 against the other route.
        if (d.specialization == WeylClass::General) {
            EXPECT_NEAR(w[0], d.a, 1e-10) << seed;
            EXPECT_NEAR(w[1], d.b, 1e-10) << seed;
            EXPECT_NEAR(w[2], d.c, 1e-10) << seed;
        }
    }
}

// Each family dressed with random local gates ends in its specialisation,
// at the family's point, with the canonical factors and the product intact.
TEST(TwoQubitWeylDecomposition, SpecialisationsSnapAndKeepTheProduct) {
    // The two flags mark families where a K2 factor can be carried through the canonical gate and
    // merged into K1, leaving an exact identity. Ud(x, x, x) commutes with V on both qubits, so
    // one K2 factor can go; SWAP lets both pass by exchanging them.
    struct Case {
        const char* name;
        Eigen::Matrix4cd gate;
        WeylClass weyl_class;
        std::array<double, 3> point;
        bool k2l_identity, k2r_identity;
    };
    const double q = pi / 4;
    const Case cases[] = {
        {"identity", Eigen::Matrix4cd::Identity(), WeylClass::IdEquiv, {0, 0, 0}, true, true},
        {"SWAP", swap(), WeylClass::SWAPEquiv, {q, q, q}, true, true},
        {"Ud(pi/4, pi/4, -pi/4)", canonical(q, q, -q), WeylClass::SWAPEquiv, {q, q, q}, true, true},
        {"partial SWAP", canonical(0.3, 0.3, 0.3), WeylClass::PartialSWAPEquiv, {0.3, 0.3, 0.3}, true, false},
        {"flipped partial SWAP", canonical(0.3, 0.3, -0.3), WeylClass::PartialSWAPFlipEquiv, {0.3, 0.3, -0.3}, true, false},
        {"CZ", cz(), WeylClass::ControlledEquiv, {q, 0, 0}, false, false},
        {"CNOT", cnot_control_high(), WeylClass::ControlledEquiv, {q, 0, 0}, false, false},
        {"Ud(0.4, 0, 0)", canonical(0.4, 0, 0), WeylClass::ControlledEquiv, {0.4, 0, 0}, false, false},
        {"iSWAP", iswap(), WeylClass::MirrorControlledEquiv, {q, q, 0}, false, false},
        {"Ud(pi/4, pi/4, 0.2)", canonical(q, q, 0.2), WeylClass::MirrorControlledEquiv, {q, q, 0.2}, false, false},
        {"Ud(0.5, 0.5, 0.1)", canonical(0.5, 0.5, 0.1), WeylClass::fSimaabEquiv, {0.5, 0.5, 0.1}, false, false},
        {"Ud(0.6, 0.3, 0.3)", canonical(0.6, 0.3, 0.3), WeylClass::fSimabbEquiv, {0.6, 0.3, 0.3}, false, false},
        {"Ud(0.6, 0.3, -0.3)", canonical(0.6, 0.3, -0.3), WeylClass::fSimabmbEquiv, {0.6, 0.3, -0.3}, false, false},
        {"Ud(0.6, 0.4, 0.1)", canonical(0.6, 0.4, 0.1), WeylClass::General, {0.6, 0.4, 0.1}, false, false},
    };
    for (const auto& c : cases) {
        for (unsigned seed : {0u, 40u, 80u}) {
            const Eigen::Matrix4cd u = dressed(c.gate, seed);
            const TwoQubitWeylDecomposition d(u, 1e-15);
            const std::string what = std::string(c.name) + " seed " + std::to_string(seed);
            // The class is checked first because it decides which point and which identity factors
            // are expected.
            EXPECT_EQ(d.specialization, c.weyl_class) << what;
            EXPECT_NEAR(d.a, c.point[0], 1e-12) << what;
            EXPECT_NEAR(d.b, c.point[1], 1e-12) << what;
            // On the face a = pi/4 the points (pi/4, b, c) and (pi/4, b, -c) are one class.
            const double c_seen = c.point[0] == q ? std::abs(d.c) : d.c;
            // The sign is dropped on both sides, so for Ud(pi/4, pi/4, 0.2) a result of c = -0.2
            // passes. Comparing with q by == works because the table uses that same constant; away
            // from the face, as for (0.6, 0.3, -0.3), the sign still counts.
            EXPECT_NEAR(c_seen, c.point[0] == q ? std::abs(c.point[2]) : c.point[2], 1e-12) << what;
            EXPECT_LT(max_entry_error(reconstruct(d), u), 1e-12) << what;
            if (c.k2l_identity) {
                // Exact equality is meant: the factor is set to the identity, not computed close
                // to it.
                EXPECT_EQ(d.K2l, Eigen::Matrix2cd::Identity()) << what;
            }
            if (c.k2r_identity) {
                EXPECT_EQ(d.K2r, Eigen::Matrix2cd::Identity()) << what;
            }
        }
    }
}

// The families' exact relations survive snapping: a = b after fSimaab,
// b = c after fSimabb, b = -c after fSimabmb.
TEST(TwoQubitWeylDecomposition, SnappedCoordinatesAreExact) {
    // A shift of 1e-6 costs about 0.8e-12 in fidelity, well inside the closeness threshold, so the
    // result snaps although the input is slightly off the family.
    const TwoQubitWeylDecomposition aab(dressed(canonical(0.5, 0.5 - 1e-6, 0.1), 3), 1e-15);
    // A wrong class stops the test here, as the exact relation below holds only for this family.
    ASSERT_EQ(aab.specialization, WeylClass::fSimaabEquiv);
    EXPECT_EQ(aab.a, aab.b);
    const TwoQubitWeylDecomposition abb(dressed(canonical(0.6, 0.3, 0.3 - 1e-6), 3), 1e-15);
    ASSERT_EQ(abb.specialization, WeylClass::fSimabbEquiv);
    EXPECT_EQ(abb.b, abb.c);
    const TwoQubitWeylDecomposition abmb(dressed(canonical(0.6, 0.3, -0.3 + 1e-6), 3), 1e-15);
    ASSERT_EQ(abmb.specialization, WeylClass::fSimabmbEquiv);
    EXPECT_EQ(abmb.b, -abmb.c);
    // Within the closeness threshold the product is kept to the snapped distance.
    EXPECT_LT(max_entry_error(reconstruct(aab), dressed(canonical(0.5, 0.5 - 1e-6, 0.1), 3)), 1e-5);
}

TEST(TwoQubitWeylDecomposition, EqualInputGivesEqualFactors) {
    // CNOT-class gates have repeated eigenvalues, so the factors depend on
    // the combination draw; the draw is fixed.
    for (const auto& g : {cnot_control_high(), dressed(cz(), 9), Eigen::Matrix4cd(veltra_test::random_unitary(4, 9))}) {
        // The two calls differ in their second argument, 1e-15 and 0.25, yet the factors must
        // match bit for bit, so the argument has no influence on them here.
        const TwoQubitWeylDecomposition d1(g, 1e-15), d2(g, 0.25);
        EXPECT_EQ(d1.K1l, d2.K1l);
        EXPECT_EQ(d1.K1r, d2.K1r);
        EXPECT_EQ(d1.K2l, d2.K2l);
        EXPECT_EQ(d1.K2r, d2.K2r);
        EXPECT_EQ(d1.global_phase, d2.global_phase);
        EXPECT_EQ(d1.a, d2.a);
    }
}

TEST(TwoQubitWeylDecomposition, ClosenessAndPartialSwapHelpers) {
    // The plain mean would be pi/12 = 0.2618, so the helper adds a correction for uneven
    // coordinates. When all three are equal, as in the loop below, the point is its own answer.
    EXPECT_NEAR(TwoQubitWeylDecomposition::_closest_partial_swap(pi / 4, 0, 0), 0.274991510, 1e-9);
    for (double p : {0.0, 0.2, 0.7})
        EXPECT_NEAR(TwoQubitWeylDecomposition::_closest_partial_swap(p, p, p), p, 1e-15);

    TwoQubitWeylDecomposition d(canonical(pi / 4, 0, 0), 1e-15);
    // The result is a double used as a flag, 1.0 for close and 0.0 for not.
    EXPECT_EQ(d._is_close(pi / 4, 0, 0), 1.0);
    const double p = TwoQubitWeylDecomposition::_closest_partial_swap(pi / 4, 0, 0);
    EXPECT_EQ(d._is_close(p, p, p), 0.0);
    // A NaN coordinate must count as not close, or it could select a specialisation.
    EXPECT_EQ(d._is_close(std::numeric_limits<double>::quiet_NaN(), 0, 0), 0.0);
    // Fidelity 1 - 0.8 x^2 for a shift x of one coordinate: 3e-5 is close, 4e-5 is not.
    EXPECT_EQ(d._is_close(pi / 4 + 3e-5, 0, 0), 1.0);
    // The loss is 0.8 * (4e-5)^2 = 1.28e-9 here and 7.2e-10 for 3e-5, so the accepted loss lies
    // between these two values.
    EXPECT_EQ(d._is_close(pi / 4 + 4e-5, 0, 0), 0.0);
}

TEST(TwoQubitWeylDecomposition, ModuloAndCoordinateReflection) {
    // The result takes the range [0, N), unlike std::fmod, which would leave -1.0 negative. Whole
    // multiples of N give 0, not N.
    EXPECT_DOUBLE_EQ(mod(-1.0, 2 * pi), 2 * pi - 1.0);
    EXPECT_EQ(mod(4 * pi, 2 * pi), 0.0);
    EXPECT_EQ(mod(1.5, 2.0), 1.5);
    Eigen::ArrayXd x(4);
    x << -1.0, 0.0, 7.0, 2 * pi;
    const Eigen::ArrayXd r = modArray(x, 2 * pi);
    EXPECT_DOUBLE_EQ(r[0], 2 * pi - 1.0);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_DOUBLE_EQ(r[2], 7.0 - 2 * pi);
    EXPECT_EQ(r[3], 0.0);
    EXPECT_EQ(modArray(Eigen::ArrayXd(0), 1.0).size(), 0);

    Eigen::Vector3d v(1.0, 0.5, 0.2);
    // Works in place. 1.0 lies beyond pi/4 and is mirrored to pi/2 - 1.0 = 0.5708, which still
    // exceeds 0.5, so the order holds.
    TwoQubitWeylDecomposition::reorder_to_weyl_chamber(v);
    EXPECT_DOUBLE_EQ(v[0], pi / 2 - 1.0);
    EXPECT_EQ(v[1], 0.5);
    EXPECT_EQ(v[2], 0.2);
    Eigen::Vector3d w(2.0, 0.0, -0.3);
    TwoQubitWeylDecomposition::reorder_to_weyl_chamber(w);
    // Here mirroring would give pi/2 - 2.0, a negative value, and the vector is left as it was.
    EXPECT_EQ(w, Eigen::Vector3d(2.0, 0.0, -0.3));
}

TEST(TwoQubitWeylDecomposition, PauliConstants) {
    // Exact comparison is possible because each entry is 0, 1, -1, i or -i, and a negative zero
    // equals zero.
    EXPECT_EQ(ipx, I1 * pauli('X'));
    EXPECT_EQ(ipy, I1 * pauli('Y'));
    EXPECT_EQ(ipz, I1 * pauli('Z'));
}
