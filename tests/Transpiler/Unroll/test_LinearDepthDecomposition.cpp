#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "MemoryRoom.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "UnrollTestSupport.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using namespace unroll_test;
using cplx = std::complex<double>;

namespace {

const double pi = std::numbers::pi;

Eigen::Matrix2cd m2(cplx a, cplx b, cplx c, cplx d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

Eigen::Matrix2cd ry(double t) { return m2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }

// Kinds the linear-depth construction does not cover: their controlled form
// goes through the Shannon decomposition of the full matrix.
const std::set<std::string> shannon_kinds{"P", "RZZ", "RXX", "RYY", "RZX", "MS", "ORACLE1", "ORACLE2", "ORACLE3",
                                          "TOFFOLI"};

std::vector<size_t> sorted(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// Every kind, 0 to 6 controls (the Shannon path up to six qubits in all),
// plain and daggered: the gates act as QGate::matrix(true) does, phase
// included, and act on at most two qubits.
TEST(LinearDepthDecomposition, EqualsTheGateForEveryKindAndControlCount) {
    const LinearDepthDecomposition ldd;
    for_each_controlled_kind(shannon_kinds, [&](const QGate& g, const Layout& l) {
        const std::vector<QGate> gates = ldd.decompose(g);
        EXPECT_LE(widest(gates), 2u);
        EXPECT_LT(action_distance(gates, {g}, l.n), 1e-8);
    });
}

// ISWAP and its square root against their textbook matrices (t0 the low
// bit): +i and +i/sqrt 2 off the diagonal, with and without controls.
TEST(LinearDepthDecomposition, SwapFamilyMatchesTextbookMatrices) {
    const double r = 1 / std::sqrt(2.0);
    Eigen::MatrixXcd iswap = Eigen::MatrixXcd::Identity(4, 4), sqiswap = Eigen::MatrixXcd::Identity(4, 4);
    iswap(1, 1) = iswap(2, 2) = 0;
    iswap(1, 2) = iswap(2, 1) = cplx(0, 1);
    sqiswap(1, 1) = sqiswap(2, 2) = r;
    sqiswap(1, 2) = sqiswap(2, 1) = cplx(0, r);
    const LinearDepthDecomposition ldd;
    for (size_t k = 0; k <= 3; ++k) {
        const Layout l = layout(k, 2);
        SCOPED_TRACE(std::to_string(k) + " controls");
        const QGate a = ISWAP(l.targets[0], l.targets[1]).control(l.controls);
        const QGate b = SQISWAP(l.targets[0], l.targets[1]).control(l.controls);
        const auto truth = [&](const Eigen::MatrixXcd& m) {
            return veltra_test::embed_controlled(m, l.targets, l.controls, l.n);
        };
        EXPECT_LT(max_distance(gates_unitary(ldd.decompose(a), l.n), truth(iswap)), 1e-9);
        EXPECT_LT(max_distance(gates_unitary(ldd.decompose(b), l.n), truth(sqiswap)), 1e-9);
        EXPECT_LT(max_distance(gates_unitary(ldd.decompose(b.dagger()), l.n), truth(sqiswap.adjoint())), 1e-9);
    }
}

// CnU on n = 2 .. 6 qubits (target in the middle, controls unsorted) is the
// controlled U with its phase, in 2 * 3^(n-2) - 1 gates; with the dagger
// flag it is the inverse.
TEST(LinearDepthDecomposition, CnUIsTheControlledUnitaryWithItsCount) {
    const Eigen::Matrix2cd u = veltra_test::random_unitary(2, 21);
    const LinearDepthDecomposition ldd;
    size_t expected_count = 1;
    for (size_t n = 2; n <= 6; ++n, expected_count = 3 * expected_count + 2) {
        const Layout l = layout(n - 1, 1);
        std::vector<size_t> q = l.controls;
        q.push_back(l.targets[0]);
        SCOPED_TRACE(n);
        const std::vector<QGate> gates = ldd.CnU(q, u, false).gate_operations(false);
        EXPECT_EQ(gates.size(), expected_count);
        for (const QGate& g : gates) {
            EXPECT_EQ(g.control_qubits().size(), 1u);
            EXPECT_TRUE(g.gate_type() == GateType::RX || g.gate_type() == GateType::U4);
        }
        const Eigen::MatrixXcd truth = veltra_test::embed_controlled(u, l.targets, l.controls, n);
        EXPECT_LT(max_distance(gates_unitary(gates, n), truth), 1e-9);
        EXPECT_LT(max_distance(gates_unitary(ldd.CnU(q, u, true).gate_operations(false), n), truth.adjoint()), 1e-9);
    }
}

TEST(LinearDepthDecomposition, ExactGateListsOfSmallCases) {
    const LinearDepthDecomposition ldd;
    // X with one control: the U4 of X on the target, controlled by the control.
    const std::vector<QGate> cx = ldd.decompose(X(0).control(std::vector<size_t>{1}));
    ASSERT_EQ(cx.size(), 1u);
    EXPECT_EQ(cx[0].gate_type(), GateType::U4);
    EXPECT_EQ(cx[0].target_qubits(), std::vector<size_t>{0});
    EXPECT_EQ(cx[0].control_qubits(), std::vector<size_t>{1});
    EXPECT_LT(max_distance(cx[0].matrix(false), m2(0, 1, 1, 0)), 1e-12);

    // RY(t) on 7 controlled by (4, 2): C4 RX(2, pi)+, C2 V(7)+, C4 RX(2, pi),
    // C4 V(7), C2 V(7) with V = RY(t)^(1/2) = RY(t/2).
    const double t = 0.83;
    const std::vector<QGate> g = ldd.decompose(RY(7, t).control(std::vector<size_t>{4, 2}));
    ASSERT_EQ(g.size(), 5u);
    const GateType kinds[5] = {GateType::RX, GateType::U4, GateType::RX, GateType::U4, GateType::U4};
    const size_t targets[5] = {2, 7, 2, 7, 7}, controls[5] = {4, 2, 4, 4, 2};
    const bool daggers[5] = {true, true, false, false, false};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g[i].gate_type(), kinds[i]);
        EXPECT_EQ(g[i].target_qubits(), std::vector<size_t>{targets[i]});
        EXPECT_EQ(g[i].control_qubits(), std::vector<size_t>{controls[i]});
        EXPECT_EQ(g[i].is_dagger(), daggers[i]);
        if (kinds[i] == GateType::RX)
            EXPECT_NEAR(g[i].parameters().at(0), pi, 1e-15);
        else
            EXPECT_LT(max_distance(g[i].matrix(false), ry(t / 2)), 1e-12);
    }

    // SWAP with one control: three CnU on three qubits.
    EXPECT_EQ(ldd.decompose(SWAP(0, 2).control(std::vector<size_t>{1})).size(), 15u);
    // I and BARRIER with controls give nothing.
    EXPECT_TRUE(ldd.decompose(I(0).control(std::vector<size_t>{1, 2})).empty());
    EXPECT_TRUE(ldd.decompose(BARRIER({0, 1, 2})).empty());
}

// The kinds that are inverted as a whole: the daggered gate gives the plain
// list reversed, every dagger flag toggled.
TEST(LinearDepthDecomposition, DaggeredTwoQubitKindsAreTheInvertedList) {
    const LinearDepthDecomposition ldd;
    const std::vector<size_t> c{3};
    for (const QGate& g : {CU(1, 0, 0.3, 1.2, -0.4, 0.8).control(c), CP(1, 0, 0.6).control(c),
                           SWAP(1, 0).control(c), ISWAP(1, 0).control(c), SQISWAP(1, 0).control(c)}) {
        SCOPED_TRACE(static_cast<int>(g.gate_type()));
        const std::vector<QGate> plain = ldd.decompose(g), inverse = ldd.decompose(g.dagger());
        ASSERT_EQ(plain.size(), inverse.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            const QGate& a = plain[plain.size() - 1 - i];
            const QGate& b = inverse[i];
            EXPECT_EQ(a.gate_type(), b.gate_type());
            EXPECT_EQ(a.qubits(), b.qubits());
            EXPECT_EQ(a.parameters(), b.parameters());
            EXPECT_NE(a.is_dagger(), b.is_dagger());
        }
    }
}

// TOFFOLI and P with controls: exactly the Shannon decomposition of the full
// matrix on the gate's qubits sorted ascending.
TEST(LinearDepthDecomposition, OtherKindsGoToShannonOnSortedQubits) {
    const LinearDepthDecomposition ldd;
    for (const QGate& g : {toffoli(4, 0, 2).control(std::vector<size_t>{3}), P(2, 0.4).control(std::vector<size_t>{3, 0})}) {
        SCOPED_TRACE(static_cast<int>(g.gate_type()));
        QSDecomposition qsd;
        const std::vector<QGate> expected =
            qsd.synthesize_qcircuit(g.matrix(true), sorted(g.qubits()), DecompositionMode::QSD, true)
                .gate_operations(false);
        const std::vector<QGate> got = ldd.decompose(g);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].gate_type(), expected[i].gate_type());
            EXPECT_EQ(got[i].qubits(), expected[i].qubits());
            EXPECT_EQ(got[i].parameters(), expected[i].parameters());
        }
    }
}

// Inputs the construction cannot take: a single-qubit kind without controls
// comes back unchanged; more than 32 qubits, fewer than two in CnU and a
// root order below 1 are refused; a construction larger than the memory
// left is refused before it is built.
TEST(LinearDepthDecomposition, EdgeInputs) {
    const LinearDepthDecomposition ldd;
    for (const QGate& g : {H(2), RX(1, 0.4).dagger(), U4(0, 0.1, 0.2, 0.3, 0.4)}) {
        const std::vector<QGate> out = ldd.decompose(g);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].gate_type(), g.gate_type());
        EXPECT_EQ(out[0].qubits(), g.qubits());
        EXPECT_EQ(out[0].parameters(), g.parameters());
        EXPECT_EQ(out[0].is_dagger(), g.is_dagger());
    }

    std::vector<size_t> many(33);
    for (size_t i = 0; i < many.size(); ++i) many[i] = i;
    const Eigen::Matrix2cd x = m2(0, 1, 1, 0);
    const auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_NE(message([&] { ldd.CnU(many, x, false); }).find("33 qubits"), std::string::npos);
    EXPECT_NE(message([&] { ldd.decompose(X(32).control(std::vector<size_t>(many.begin(), many.end() - 1))); })
                  .find("33 qubits"),
              std::string::npos);
    EXPECT_NE(message([&] { ldd.CnRx(many, x); }).find("33 qubits"), std::string::npos);
    EXPECT_NE(message([&] { ldd.CnU({0}, x, false); }).find("1 qubits"), std::string::npos);
    EXPECT_NE(message([&] { root_matrix(0, 1, x, 0); }).find("0"), std::string::npos);

    // With 128 MiB left, 2 * 3^18 gates on 20 qubits and the 4096 x 4096
    // matrix (256 MiB) of a phase gate with 11 controls are refused before
    // they are built.
    const veltra_test::MemoryRoom limit(size_t{1} << 27);
    EXPECT_THROW(ldd.CnU(std::vector<size_t>(many.begin(), many.begin() + 20), x, false), std::bad_alloc);
    EXPECT_THROW(ldd.decompose(P(11, 0.3).control(std::vector<size_t>(many.begin(), many.begin() + 11))),
                 std::bad_alloc);
}

// root_matrix: R^k = U for a random unitary, and the principal branch
// (the root of Z of order 2 is diag(1, i)).
TEST(LinearDepthDecomposition, RootMatrixIsThePrincipalRoot) {
    const Eigen::Matrix2cd u = veltra_test::random_unitary(2, 5);
    for (int k : {1, 2, 3, 8}) {
        const QGate r = root_matrix(0, 1, u, k);
        EXPECT_EQ(r.control_qubits(), std::vector<size_t>{1});
        EXPECT_EQ(r.target_qubits(), std::vector<size_t>{0});
        Eigen::Matrix2cd p = Eigen::Matrix2cd::Identity();
        const Eigen::Matrix2cd root = r.matrix(false);
        for (int i = 0; i < k; ++i) p *= root;
        EXPECT_LT(max_distance(p, u), 1e-10) << k;
    }
    EXPECT_LT(max_distance(root_matrix(0, 1, m2(1, 0, 0, -1), 2).matrix(false), m2(1, 0, 0, cplx(0, 1))), 1e-12);
}

// Gates whose eigenvalues coincide or nearly do: the roots in CnU must still
// be exact. Cases that an eigenvector basis got wrong by 0.29, 0.55, 2e-5
// and 1e-7, then a sweep of angles near 0 and 2 pi for each rotation
// kind with one to three controls, plain and daggered.
TEST(LinearDepthDecomposition, RepeatedAndClusteredEigenvaluesAreExact) {
    const LinearDepthDecomposition ldd;
    const auto check = [&](const QGate& g) {
        const std::vector<size_t> qubits = g.qubits();
        const size_t n = *std::max_element(qubits.begin(), qubits.end()) + 1;
        EXPECT_LT(max_distance(gates_unitary(ldd.decompose(g), n), gate_unitary(g, n)), 1e-12);
    };
    {
        SCOPED_TRACE("reported cases");
        check(RX(0, 2 * pi).control(std::vector<size_t>{1}));
        check(RY(0, 2 * pi).control(std::vector<size_t>{1, 2}));
        check(RPHI(0, 1e-11, 0.7).control(std::vector<size_t>{1}));
        check(U4(0, 0.3, 1e-9, 2e-9, 1e-9).control(std::vector<size_t>{1}));
    }
    const double offsets[] = {0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6};
    using Make = QGate (*)(size_t, double);
    const std::pair<const char*, Make> kinds[] = {
        {"RX", [](size_t t, double a) { return RX(t, a); }},
        {"RY", [](size_t t, double a) { return RY(t, a); }},
        {"RZ", [](size_t t, double a) { return RZ(t, a); }},
        {"RPHI", [](size_t t, double a) { return RPHI(t, a, 0.7); }},
        {"U4", [](size_t t, double a) { return U4(t, a / 3, a, a / 2, -a); }},
    };
    for (const auto& [name, make] : kinds)
        for (double base : {0.0, 2 * pi, -2 * pi})
            for (double offset : offsets)
                for (size_t k = 1; k <= 3; ++k) {
                    const Layout l = layout(k, 1);
                    const QGate g = make(l.targets[0], base + offset).control(l.controls);
                    SCOPED_TRACE(::testing::Message() << name << "(" << base << " + " << offset << ") with " << k
                                                      << " controls");
                    check(g);
                    check(g.dagger());
                }
}

// Seeded random one-qubit unitaries with two eigenvalues at a random
// distance from 0 to 1e-3 apart (equal in one case of five), in a random
// eigenbasis, with one to four controls: the decomposition is the gate's
// matrix to 1e-12.
TEST(LinearDepthDecomposition, RandomClusteredSpectraAreExact) {
    const LinearDepthDecomposition ldd;
    for (unsigned seed = 0; seed < 200; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> angle(-pi, pi), exponent(-16, -3);
        const Eigen::Matrix2cd basis = veltra_test::random_unitary(2, 5000 + seed);
        const double phase = angle(rng);
        const double gap = rng() % 5 == 0 ? 0.0 : std::pow(10.0, exponent(rng));
        const Eigen::Vector2cd eigenvalues(std::polar(1.0, phase), std::polar(1.0, phase + gap));
        const Eigen::Matrix2cd u = basis * eigenvalues.asDiagonal() * basis.adjoint();
        const Layout l = layout(1 + rng() % 4, 1);
        QGate g = unitary_to_u4_gate(l.targets[0], u).control(l.controls);
        if (rng() % 2) g.dagger_in_place();
        EXPECT_LT(max_distance(gates_unitary(ldd.decompose(g), l.n), gate_unitary(g, l.n)), 1e-12)
            << "seed " << seed << " gap " << gap << " controls " << l.controls.size();
    }
}
