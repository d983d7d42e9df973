/*
 * Checks the single-qubit Euler angle splits, the RZ matrix, the magic basis change and the split
 * of a 4x4 product into two 2x2 factors. The rotations and the Hadamard are written out by hand,
 * so returned angles are multiplied back into a matrix and compared with the input without using
 * the code under test. That comparison includes the global phase, since both rebuild helpers
 * multiply by e^(i p[3]). Where several angle sets give the same matrix, some tests pin the angles
 * as well.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "TwoQubitTestMatrices.h"

using namespace Veltra3;
using namespace two_qubit_test;

namespace {

// asDiagonal() refers to the temporary vector, so the Matrix2cd return type matters: it copies the
// entries while the vector still exists. An auto return type would leave a dangling expression.
Eigen::Matrix2cd rz(double t) { return Eigen::Vector2cd(std::exp(-I1 * t / 2.0), std::exp(I1 * t / 2.0)).asDiagonal(); }
Eigen::Matrix2cd ry(double t) {
    Eigen::Matrix2cd m;
    m << std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2);
    return m;
}
Eigen::Matrix2cd rx(double t) {
    Eigen::Matrix2cd m;
    m << std::cos(t / 2), -I1 * std::sin(t / 2), -I1 * std::sin(t / 2), std::cos(t / 2);
    return m;
}
Eigen::Matrix2cd hadamard() {
    Eigen::Matrix2cd m;
    m << 1, 1, 1, -1;
    return m * std::sqrt(0.5);
}

// The array starts with the middle angle, then the left one, the right one and the phase. As
// matrices act from the right, p[2] is the rotation applied first.
Eigen::Matrix2cd rebuild_zyz(const std::array<double, 4>& p) {
    return std::exp(I1 * p[3]) * rz(p[1]) * ry(p[0]) * rz(p[2]);
}
Eigen::Matrix2cd rebuild_xyx(const std::array<double, 4>& p) {
    return std::exp(I1 * p[3]) * rx(p[1]) * ry(p[0]) * rx(p[2]);
}

Eigen::Matrix2cd m2(cd a, cd b, cd c, cd d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

}  // namespace

TEST(EulerAngles, ZyzOfTextbookMatrices) {
    struct Case { const char* name; Eigen::Matrix2cd v; std::array<double, 4> expected; };
    // For diag(1, i), RZ(pi/2) is diag(e^(-i pi/4), e^(i pi/4)), and the phase pi/4 turns that
    // into diag(1, i).
    const Case cases[] = {
        {"identity", Eigen::Matrix2cd::Identity(), {0, 0, 0, 0}},
        {"diag(1, i)", m2(1, 0, 0, I1), {0, 0, pi / 2, pi / 4}},
        {"X", m2(0, 1, 1, 0), {pi, -pi, 0, pi / 2}},
    };
    for (const auto& c : cases) {
        const auto p = params_zyz_inner(c.v);
        // The rebuilt matrix alone would not fix the angles: X also results from {pi, 0, pi,
        // pi/2}. This comparison pins which of the equivalent sets is returned.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], c.expected[k], 1e-15) << c.name << " angle " << k;
        EXPECT_LT(max_entry_error(rebuild_zyz(p), c.v), 1e-15) << c.name;
    }
}

TEST(EulerAngles, BothFormsRebuildTheMatrix) {
    std::vector<Eigen::Matrix2cd> cases = {
        m2(std::exp(I1 * 0.3), 0, 0, std::exp(-I1 * 1.1)),   // diagonal
        m2(0, std::exp(I1 * 0.4), std::exp(I1 * 2.0), 0),    // anti-diagonal
        m2(0, 1, 1, 0), -Eigen::Matrix2cd::Identity(), hadamard(),
    };
    for (unsigned seed = 0; seed < 50; ++seed) cases.push_back(random_local(seed));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_LT(max_entry_error(rebuild_zyz(params_zyz_inner(cases[i])), cases[i]), 1e-14) << "zyz case " << i;
        EXPECT_LT(max_entry_error(rebuild_xyx(params_xyx_inner(cases[i])), cases[i]), 1e-14) << "xyx case " << i;
    }
}

TEST(EulerAngles, XyxKeepsTheTruncatedShiftAndCompensatesThePhase) {
    // W = e^(1.5 i) RZ(-9) RY(1) has ZYZ angle phi = -9 < -2pi; V = H W H.
    const Eigen::Matrix2cd W = std::exp(I1 * 1.5) * rz(-9.0) * ry(1.0);
    // Makes sure that the input really has the out-of-range angle; otherwise the checks below
    // would pass without reaching the case.
    ASSERT_NEAR(params_zyz_inner(W)[1], -9.0, 1e-12);
    const Eigen::Matrix2cd V = hadamard() * W * hadamard();
    const auto p = params_xyx_inner(V);
    // std::fmod keeps the sign of its first argument: -9 + 2pi is about -2.717 and stays so, which
    // gives about -5.858 after subtracting pi. A modulo with a non-negative result would give
    // about 0.425.
    EXPECT_NEAR(p[1], std::fmod(-9.0 + 2 * pi, 2 * pi) - pi, 1e-12);
    EXPECT_LT(p[1], -pi);
    EXPECT_NEAR(p[0], 1.0, 1e-12);
    // Angles 2pi apart are not interchangeable here, because RX(2pi) = -I. The returned phase has
    // to match the unwrapped angle, or V comes back with the wrong sign.
    EXPECT_LT(max_entry_error(rebuild_xyx(p), V), 1e-14);
}

TEST(EulerAngles, RzArray) {
    const Eigen::MatrixXcd r0 = rz_array(0.0), rpi = rz_array(pi);
    ASSERT_EQ(r0.rows(), 2);
    ASSERT_EQ(r0.cols(), 2);
    EXPECT_LT(max_entry_error(r0, Eigen::MatrixXcd::Identity(2, 2)), 1e-16);
    EXPECT_LT(max_entry_error(rpi, m2(-I1, 0, 0, I1)), 1e-15);
    EXPECT_LT(max_entry_error(rz_array(0.7), rz(0.7)), 1e-16);
}

TEST(MagicBasis, TransformDirectionsAreInverse) {
    const Eigen::Matrix4cd id = Eigen::Matrix4cd::Identity();
    EXPECT_LT(max_entry_error(transform_to_magic_basis(id, false), id), 1e-15);
    EXPECT_LT(max_entry_error(transform_to_magic_basis(id, true), id), 1e-15);
    EXPECT_LT(max_entry_error(magic_basis() * magic_basis_dagger(), id), 1e-15);
    const Eigen::Matrix4cd u = veltra_test::random_unitary(4, 3);
    EXPECT_LT(max_entry_error(transform_to_magic_basis(transform_to_magic_basis(u, true), false), u), 1e-14);
    // Products of special unitaries become real orthogonal matrices in the magic basis.
    const Eigen::Matrix2cd l = random_local(1), r = random_local(2);
    // Dividing a 2x2 matrix by the square root of its determinant gives determinant 1. Either root
    // will do, as the other one only changes the sign of the product, which stays real.
    const Eigen::Matrix4cd local = kron(l / std::sqrt(l.determinant()), r / std::sqrt(r.determinant()));
    EXPECT_LT(transform_to_magic_basis(local, true).imag().cwiseAbs().maxCoeff(), 1e-14);
}

TEST(ProductGate, SplitsProductsWithTheirPhase) {
    struct Case { const char* name; Eigen::Matrix4cd u; };
    const Case cases[] = {
        {"identity", Eigen::Matrix4cd::Identity()},
        {"X (x) I", kron(pauli('X'), pauli('I'))},
        {"I (x) Y", kron(pauli('I'), pauli('Y'))},
        {"random", std::exp(I1 * 0.9) * kron(random_local(11), random_local(12))},
        {"random 2", kron(random_local(13), random_local(14))},
    };
    for (const auto& c : cases) {
        const auto f = decompose_two_qubit_product_gate(c.u);
        EXPECT_NEAR(std::abs(f.L.determinant() - 1.0), 0.0, 1e-14) << c.name;
        EXPECT_NEAR(std::abs(f.R.determinant() - 1.0), 0.0, 1e-14) << c.name;
        EXPECT_LT(max_entry_error(std::exp(I1 * f.phase) * kron(f.L, f.R), c.u), 1e-14) << c.name;
    }
    const auto id = decompose_two_qubit_product_gate(Eigen::Matrix4cd::Identity());
    EXPECT_EQ(id.phase, 0.0);
    EXPECT_LT(max_entry_error(id.L, Eigen::Matrix2cd::Identity()), 1e-16);
    EXPECT_LT(max_entry_error(id.R, Eigen::Matrix2cd::Identity()), 1e-16);
    // The top-left block of X (x) I is zero: the bottom-left one gives R.
    const auto x = decompose_two_qubit_product_gate(kron(pauli('X'), pauli('I')));
    // X has determinant -1, so the factor with determinant 1 is -iX: (-i)^2 * -1 = 1. The removed
    // factor i returns as the phase pi/2.
    EXPECT_LT(max_entry_error(x.L, -I1 * pauli('X')), 1e-16);
    EXPECT_LT(max_entry_error(x.R, Eigen::Matrix2cd::Identity()), 1e-16);
    EXPECT_NEAR(x.phase, pi / 2, 1e-16);
}

TEST(ProductGate, RefusesEntanglingGates) {
    struct Case { const char* name; Eigen::Matrix4cd u; const char* message; };
    // The messages tell at which check a gate is refused. Both left blocks of SWAP have
    // determinant 0, while the top-left block of the two controlled gates is I, so those get past
    // the first check and fail later.
    const Case cases[] = {
        {"SWAP", swap(), "decompose_two_qubit_product_gate: unable to decompose: detR < 0.1"},
        {"CNOT control high", cnot_control_high(), "decompose_two_qubit_product_gate: unable to decompose: detL < 0.9"},
        {"CZ", cz(), "decompose_two_qubit_product_gate: decomposition failed: deviation too large"},
    };
    for (const auto& c : cases) {
        try {
            decompose_two_qubit_product_gate(c.u);
            ADD_FAILURE() << c.name << " was split";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}
