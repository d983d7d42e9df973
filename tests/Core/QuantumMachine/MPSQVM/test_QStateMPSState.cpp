/*
 * Tests a matrix-product-state simulator, mostly by contracting its chain back into a plain
 * amplitude vector and comparing that with a vector known or taken beforehand. The chain holds one
 * tensor per site (gammas) and the singular values on the bonds between neighbours (lambdas),
 * while ordering and location record which qubit sits at which position. The first group of tests
 * builds chains from a count, a vector, another chain or a matrix, and checks bond sizes, refusals
 * and truncation. The second group moves qubits along the chain and checks that the amplitudes,
 * indexed by qubit and not by position, do not change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MPSTestUtil.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using namespace mps_test;

namespace {

// Serves both as the entry of the Hadamard matrix and as the expected singular value on a bond of
// a Bell or GHZ state, whose two branches weigh 1/2 each.
const double kS = 1.0 / std::sqrt(2.0);

std::vector<size_t> identity(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// ordering maps a position to its qubit and location maps a qubit to its position, so each must be
// the inverse of the other. With ordering {0, 2, 1}, qubit 2 sits at position 1 and location[2]
// must be 1.
void expect_placement_consistent(const QStateMPS& s) {
    for (size_t p = 0; p < s.qubits_num; ++p) EXPECT_EQ(s.location[s.ordering[p]], p);
}

// A state built on n qubits by a GHZ preparation through the engine's own gates.
QStateMPS ghz(size_t n) {
    QStateMPS s;
    s.init_state(n, {});
    // Matrices are row-major with the first listed qubit as the high index bit: this CNOT
    // exchanges rows 2 (10) and 3 (11), so the first qubit is the control.
    std::vector<cd> h = {kS, kS, kS, -kS}, cnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    s.apply_single_gate(0, h, false, GateType::H);
    // The order matters: each CNOT copies the value of qubit q onto q + 1, so q must already carry
    // the superposition that started at qubit 0.
    for (size_t q = 0; q + 1 < n; ++q) s.apply_double_gate(q, q + 1, cnot, false, GateType::CNOT);
    return s;
}

}  // namespace

TEST(QStateMPSInit, ProductStateOfNQubits) {
    QStateMPS s;
    EXPECT_FALSE(s.is_built());
    s.init_state(0, 0, 3);
    ASSERT_TRUE(s.is_built());
    ASSERT_EQ(s.gammas.size(), 3U);
    // A chain of n sites has n - 1 inner bonds. In a product state each bond has size one, so each
    // slice is a 1 x 1 matrix holding one amplitude of its qubit.
    ASSERT_EQ(s.lambdas.size(), 2U);
    for (const auto& g : s.gammas) {
        EXPECT_EQ(g.slices[0](0, 0), cd(1));
        EXPECT_EQ(g.slices[1](0, 0), cd(0));
    }
    for (const auto& l : s.lambdas) EXPECT_TRUE(l.size() == 1 && l(0) == 1.0);
    EXPECT_EQ(s.ordering, identity(3));
    EXPECT_EQ(s.location, identity(3));
    Vec expect = Vec::Zero(8);
    expect(0) = 1;
    EXPECT_LT((product_formula(s) - expect).norm(), 1e-15);
}

TEST(QStateMPSInit, HeldVectorBuildsTheReversedChain) {
    QStateMPS s;
    // The Bell state (|00> + |11>)/sqrt(2) cannot be factored: its one bond needs two equal
    // singular values of 1/sqrt(2).
    s.init_state(2, std::vector<cd>{kS, 0, 0, kS});
    ASSERT_EQ(s.lambdas.size(), 1U);
    ASSERT_EQ(s.lambdas[0].size(), 2);
    EXPECT_NEAR(s.lambdas[0](0), kS, 1e-15);
    EXPECT_NEAR(s.lambdas[0](1), kS, 1e-15);
    // The highest index bit goes to the leftmost site, so a chain built from a vector starts with
    // its qubits in descending order.
    EXPECT_EQ(s.ordering, (std::vector<size_t>{1, 0}));
    EXPECT_TRUE(s.hold_init_state);

    s.init_state(2, std::vector<cd>{0, 1, 0, 0});  // qubit 0 set: a product
    ASSERT_EQ(s.lambdas[0].size(), 1);
    EXPECT_NEAR(s.lambdas[0](0), 1.0, 1e-15);

    const Vec psi = veltra_test::random_state(6, 3);
    s.init_state(6, adapter_test::to_std(psi));
    // The comparison is made directly although the chain is reversed, because product_formula
    // returns amplitudes indexed by qubit number.
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-13);
    EXPECT_EQ(s.ordering, (std::vector<size_t>{5, 4, 3, 2, 1, 0}));
}

TEST(QStateMPSInit, NormCheckAndNonFiniteAmplitudes) {
    QStateMPS s;
    s.init_state(1, {});
    // Every refusal below must leave s as this one-qubit |0>, even the one that asks for two
    // qubits, so a single reference vector serves them all.
    const Vec before = product_formula(s);
    struct Case {
        double squared_norm_excess;
        bool accepted;
    };
    // The tolerance applies to the squared norm and in both directions: an excess of 5e-7 passes,
    // while 2e-6 too much or too little is refused.
    for (const Case c : {Case{2e-6, false}, Case{5e-7, true}, Case{-2e-6, false}}) {
        // Two equal amplitudes with 2 a^2 = 1 + excess: for 2e-6 the squares add up to 1.000002.
        const double a = std::sqrt((1.0 + c.squared_norm_excess) / 2.0);
        QStateMPS t;
        t.init_state(1, {});
        veltra_test::CaptureStderr err;
        const std::string what = what_of([&] { t.init_state(1, std::vector<cd>{a, a}); });
        if (c.accepted) {
            EXPECT_EQ(what, "");
            EXPECT_EQ(t.held_state.size(), 2U);
        } else {
            EXPECT_EQ(what, "state error");
            EXPECT_TRUE(t.held_state.empty());
            EXPECT_NE(err.text().find(" init_state state error"), std::string::npos);
            EXPECT_LT((product_formula(t) - before).norm(), 1e-15);  // chain as it was
        }
    }
    // A non-finite amplitude is named by its index and value, and nothing
    // reaches the streams; the same when a held vector is checked again.
    struct Bad {
        std::vector<cd> state;
        const char* message;
    };
    const cd nan(std::nan(""), 0);
    // The last case has two bad amplitudes, at 2 and 3, and the message must name the first.
    for (const Bad& b : {Bad{{nan, 1}, "state error: amplitude 0 is (nan, 0)"},
                         Bad{{1, cd(0, INFINITY)}, "state error: amplitude 1 is (0, inf)"},
                         Bad{{0.5, 0.5, cd(-INFINITY, 0), nan}, "state error: amplitude 2 is (-inf, 0)"}}) {
        veltra_test::CaptureStderr err;
        const size_t n = b.state.size() == 2 ? 1 : 2;
        EXPECT_EQ(what_of([&] { s.init_state(n, b.state); }), b.message);
        EXPECT_TRUE(s.held_state.empty());
        EXPECT_LT((product_formula(s) - before).norm(), 1e-15);
        QStateMPS held;
        // Writing the fields directly gets the bad vector past the check in init_state(n, v), so
        // that the check made by init_state() without arguments is the one under test.
        held.held_state = b.state;
        held.hold_init_state = true;
        held.set_qubits_num(n);
        EXPECT_EQ(what_of([&] { held.init_state(); }), b.message);
        EXPECT_EQ(err.text(), "");
    }
}

TEST(QStateMPSInit, RefusedSizesAndCounts) {
    QStateMPS s;
    EXPECT_NE(what_of([&] { s.init_state(2, std::vector<cd>{1, 0, 0}); }).find("3 amplitudes"), std::string::npos);
    EXPECT_NE(what_of([&] { s.init_state(3, std::vector<cd>{1, 0, 0, 0}); }).find("of 3 qubits"), std::string::npos);
    EXPECT_NE(what_of([&] { s.init_state(0, {}); }).find("at least one qubit"), std::string::npos);
    // This accepted vector stays held, and the next two refusals depend on it: its 4 amplitudes do
    // not fit the 2^3 = 8 of three qubits, whether the count comes as an argument or through
    // set_qubits_num.
    s.init_state(2, std::vector<cd>{1, 0, 0, 0});
    EXPECT_NE(what_of([&] { s.init_state(0, 0, 3); }).find("not 2^3"), std::string::npos);
    s.set_qubits_num(3);
    veltra_test::CaptureStderr err;
    EXPECT_EQ(what_of([&] { s.init_state(); }), "init_state qubits num error.");
}

// A qubit count from input sizes the product chain: it is checked against
// the room the process has before any site is allocated.
TEST(QStateMPSInit, ProductChainBeyondTheMemoryIsRefused) {
    QStateMPS s;
    s.init_state(0, 0, 4);
    const Vec before = product_formula(s);
    Utils::set_available_memory(size_t{1} << 20);
    // At the 256 bytes a qubit implied by the 1000-qubit case below, this count would need about
    // 64 GiB, against the 1 MiB set here.
    const size_t n = (size_t{1} << 28) + 1;
    try {
        s.init_state(0, 0, n);
        ADD_FAILURE() << "accepted";
    } catch (const Utils::MemoryLimitError& e) {
        EXPECT_NE(std::string(e.what()).find("init_state: a chain of 268435457 qubits"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(s.init_state(n, {}), Utils::MemoryLimitError);
    EXPECT_TRUE(s.is_built());
    EXPECT_LT((product_formula(s) - before).norm(), 1e-15);
    s.init_state(0, 0, 1000);  // 256 KB fits
    // Lifts the fixed limit again, so that it does not carry over into whatever runs next.
    Utils::set_available_memory(std::nullopt);
    EXPECT_EQ(s.gammas.size(), 1000U);
}

// The adapter only calls init_state(n, v) and the machine init_state(): both
// leave a built chain, and every run starts afresh.
TEST(QStateMPSInit, AdapterPathLeavesABuiltChainEveryRun) {
    QStateMPS s;
    s.init_state(3, {});
    ASSERT_TRUE(s.is_built());
    std::vector<cd> x = {0, 1, 1, 0};
    s.apply_single_gate(2, x, false, GateType::X);
    // With no vector held, a new run goes back to |000>, and the X applied to qubit 2 must leave
    // no trace.
    s.init_state();
    EXPECT_LT(std::abs(product_formula(s)(0) - 1.0), 1e-15);

    // Changing the count invalidates the chain: gates are refused until init_state() builds one of
    // the new size.
    s.set_qubits_num(4);
    EXPECT_FALSE(s.is_built());
    EXPECT_NE(what_of([&] { s.apply_single_gate(0, x, false, GateType::X); }).find("not built"), std::string::npos);
    s.init_state();
    EXPECT_EQ(s.gammas.size(), 4U);

    const Vec psi = veltra_test::random_state(3, 9);
    QuantumState<QStateMPS> adapter;
    adapter.init_state(adapter_test::to_std(psi));
    ASSERT_TRUE(adapter.state().is_built());
    EXPECT_LT((product_formula(adapter.state()) - psi).norm(), 1e-13);
    adapter.state().apply_single_gate(1, x, false, GateType::X);
    adapter.state().init_state();  // from the held vector again
    EXPECT_LT((product_formula(adapter.state()) - psi).norm(), 1e-13);
}

TEST(QStateMPSInit, CopyAndSplit) {
    QStateMPS a = ghz(4), b;
    // Gives b a held vector of its own, of two amplitudes, so that the check after the copy can
    // tell whether the copy touched it.
    b.init_state(1, std::vector<cd>{0, 1});
    b.init_state(a);
    EXPECT_LT((product_formula(b) - product_formula(a)).norm(), 1e-15);
    EXPECT_EQ(b.held_state.size(), 2U);  // not copied
    // Copying a chain onto itself must not clear the source before it is read.
    b.init_state(b);
    EXPECT_LT((product_formula(b) - product_formula(a)).norm(), 1e-15);

    // For one site the column number is the value of the qubit, so the two entries go straight
    // into the two slices and no bond arises.
    MPSMatrix row(1, 2);
    row << cd(0.6), cd(0, 0.8);
    QStateMPS one;
    one.init_matrix_state(1, row);
    EXPECT_EQ(one.gammas[0].slices[0](0, 0), cd(0.6));
    EXPECT_EQ(one.gammas[0].slices[1](0, 0), cd(0, 0.8));
    EXPECT_TRUE(one.lambdas.empty());

    const MPSMatrix v = MPSMatrix::Random(3, 4);
    // A single singular value stands for a bond of size one, and v comes back as it is even though
    // it has four columns. With four values, column j is scaled by s(j).
    EXPECT_TRUE(QStateMPS::mul_v_by_s(v, Eigen::VectorXd::Constant(1, 1.0)) == v);
    const Eigen::VectorXd s4 = Eigen::Vector4d(1, 2, 3, 4);
    EXPECT_LT((QStateMPS::mul_v_by_s(v, s4) - v * s4.cast<cd>().asDiagonal()).norm(), 1e-14);

    QStateMPS bad;
    bad.init_state(2, {});
    const Vec before = product_formula(bad);
    testing::internal::CaptureStderr();
    // A zero matrix has no singular value to keep, which would leave a bond of size zero. It is
    // refused, and the chain built before must survive.
    EXPECT_EQ(what_of([&] { bad.init_matrix_state(2, MPSMatrix::Zero(1, 4)); }),
              "svd error: the 2 x 2 block has no singular value above 1e-09 (the largest is 0; factors by LAPACK "
              "zgesdd)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_LT((product_formula(bad) - before).norm(), 1e-15);
}

// Rank-deficient matrices of the shapes the gate path splits (K rows, 2^n D
// columns, column s D + r for the sites' pattern s, leftmost site high): the
// chain rebuilds the matrix and drops what the rank leaves out.
TEST(QStateMPSInit, MatrixSplitRebuildsRankDeficientMatrices) {
    // rows is the size of the bond to the left of the block and right the size of the bond to its
    // right; both are 1 when the block is a whole chain.
    struct Shape {
        Eigen::Index rows;
        size_t sites;
        Eigen::Index right;
    };
    std::mt19937 rng(99);
    std::normal_distribution<double> g;
    auto gaussian = [&](Eigen::Index r, Eigen::Index c) {
        return Eigen::MatrixXcd::NullaryExpr(r, c, [&] { return cd(g(rng), g(rng)); });
    };
    for (const Shape z : {Shape{1, 6, 1}, Shape{4, 3, 2}, Shape{16, 4, 8}, Shape{2, 5, 16}}) {
        const Eigen::Index cols = (Eigen::Index{1} << z.sites) * z.right;
        for (Eigen::Index rank : {Eigen::Index{1}, Eigen::Index{2}, std::min(z.rows, cols)}) {
            // The product of a rows x rank and a rank x cols matrix has at most that rank. For the
            // shape with one row, asking for rank 2 still gives rank 1, which the upper bound on
            // the bond allows for.
            Eigen::MatrixXcd m = gaussian(z.rows, rank) * gaussian(rank, cols);
            m /= m.norm();
            QStateMPS s;
            s.init_matrix_state(z.sites, m);
            const std::string what = std::to_string(z.rows) + " rows, " + std::to_string(z.sites) + " sites, rank " +
                                     std::to_string(rank);
            ASSERT_EQ(s.gammas.size(), z.sites) << what;
            Eigen::MatrixXcd rebuilt(z.rows, cols);
            for (Eigen::Index pattern = 0; pattern < (Eigen::Index{1} << z.sites); ++pattern) {
                // Starting from the identity on the left bond keeps all rows at once: the product
                // ends as the rows x right block that belongs to this pattern.
                Eigen::MatrixXcd x = Eigen::MatrixXcd::Identity(z.rows, z.rows);
                for (size_t p = 0; p < z.sites; ++p) {
                    // The leftmost site reads the highest bit: with 3 sites, pattern 6 (110) takes
                    // slices 1, 1 and 0.
                    x = x * Eigen::MatrixXcd(s.gammas[p].slices[(pattern >> (z.sites - 1 - p)) & 1]);
                    if (p + 1 < z.sites) x = x * s.lambdas[p].cast<cd>().asDiagonal();
                }
                // Each pattern owns right neighbouring columns: with right = 2, pattern 5 fills
                // columns 10 and 11.
                rebuilt.middleCols(pattern * z.right, z.right) = x;
            }
            EXPECT_LT((rebuilt - m).norm(), 1e-12) << what;
            // The first cut stacks the two column halves: [X Y_left; X Y_right].
            EXPECT_LE(s.lambdas[0].size(), 2 * rank) << what;
        }
    }
}

TEST(QStateMPSInit, GhzBondsAndProductBonds) {
    // Checking the bonds instead of the amplitudes is what makes 40 qubits possible, since the
    // full vector would have 2^40 entries.
    for (size_t n = 3; n <= 40; ++n) {
        const QStateMPS s = ghz(n);
        for (const auto& l : s.lambdas) {
            ASSERT_EQ(l.size(), 2) << n;
            EXPECT_NEAR(l(0), kS, 1e-12);
            EXPECT_NEAR(l(1), kS, 1e-12);
        }
    }
    QStateMPS p;
    p.init_state(5, {});
    std::vector<cd> ry = {std::cos(0.3), -std::sin(0.3), std::sin(0.3), std::cos(0.3)};
    for (size_t q = 0; q < 5; ++q) p.apply_single_gate(q, ry, false, GateType::RY);
    // The diagonal phases are -0.2, 0.2, 0.2, -0.2. For a product of one-qubit phases the outer
    // two and the inner two would have equal sums; here they are -0.4 and 0.4, so the gate
    // entangles the two rotated qubits and their bond grows to 2.
    std::vector<cd> rzz = {std::polar(1.0, -0.2), 0, 0, 0, 0, std::polar(1.0, 0.2), 0, 0,
                           0, 0, std::polar(1.0, 0.2), 0, 0, 0, 0, std::polar(1.0, -0.2)};
    std::vector<cd> id4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    p.apply_double_gate(1, 3, id4, false, GateType::ORACLE);  // moves qubit 3, entangles nothing
    for (const auto& l : p.lambdas) EXPECT_EQ(l.size(), 1);
    p.apply_double_gate(0, 1, rzz, false, GateType::RZZ);
    EXPECT_EQ(p.lambdas[0].size(), 2);
}

// Singular values at or below 1e-9 are cut, and nothing is renormalised.
TEST(QStateMPSInit, TruncationAtTheCut) {
    struct Case {
        double eps;
        Eigen::Index bond;
    };
    // The two gates give cos(eps)|00> + sin(eps)|11>, whose singular values are cos(eps) and
    // sin(eps). At 1e-10 the smaller one falls below the cut and the bond shrinks to 1; at 1e-8
    // both stay.
    for (const Case c : {Case{1e-10, 1}, Case{1e-8, 2}}) {
        QStateMPS s;
        s.init_state(2, {});
        std::vector<cd> ry = {std::cos(c.eps), -std::sin(c.eps), std::sin(c.eps), std::cos(c.eps)};  // RY(2 eps)
        std::vector<cd> cnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
        s.apply_single_gate(0, ry, false, GateType::RY);
        s.apply_double_gate(0, 1, cnot, false, GateType::CNOT);
        EXPECT_EQ(s.lambdas[0].size(), c.bond) << c.eps;
        const double norm2 = product_formula(s).squaredNorm();
        EXPECT_NEAR(norm2, c.bond == 1 ? std::cos(c.eps) * std::cos(c.eps) : 1.0, 1e-15);
    }
}

TEST(QStateMPSPlacement, ConsecutiveLists) {
    EXPECT_TRUE(qubits_are_consecutive({3}));
    EXPECT_TRUE(qubits_are_consecutive({}));
    EXPECT_TRUE(qubits_are_consecutive({2, 3, 4}));
    // Neighbouring values are not enough: the list must rise by one at each step, so a descending
    // pair does not count.
    EXPECT_FALSE(qubits_are_consecutive({4, 3}));
    EXPECT_FALSE(qubits_are_consecutive({1, 3}));
}

class Placement : public ::testing::Test {
protected:
    // A random entangled state of n qubits, so that every exchange does work.
    void build(size_t n) {
        psi = veltra_test::random_state(n, 17);
        s.init_state(n, adapter_test::to_std(psi));
        // A chain built from a vector starts reversed. Sorting it makes position and qubit number
        // agree, which the expected orderings in these tests rely on.
        s.move_all_qubits_to_sorted_ordering();
        // A failed ASSERT returns from build alone, and the calling test goes on.
        ASSERT_EQ(s.ordering, identity(n));
    }
    void expect_same_state() {
        expect_placement_consistent(s);
        EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
    }
    QStateMPS s;
    Vec psi;
};

TEST_F(Placement, SwapAndChange) {
    build(6);
    s.swap_qubits_location(3, 3);
    EXPECT_EQ(s.ordering, identity(6));
    s.swap_qubits_location(2, 5);
    // Only the two named positions trade qubits; those in between end where they were. This
    // permutation is its own inverse, so location reads the same as ordering.
    EXPECT_EQ(s.ordering, (std::vector<size_t>{0, 1, 5, 3, 4, 2}));
    EXPECT_EQ(s.location, (std::vector<size_t>{0, 1, 5, 3, 4, 2}));
    expect_same_state();
    build(6);
    s.change_qubits_location(5, 2);
    // Unlike a swap, this carries one qubit from position 5 to 2 and shifts qubits 2, 3 and 4 one
    // place to the right.
    EXPECT_EQ(s.ordering, (std::vector<size_t>{0, 1, 5, 2, 3, 4}));
    expect_same_state();
}

TEST_F(Placement, CentralizeAroundTheMedian) {
    struct Case {
        std::vector<size_t> positions, sorted, target, ordering;
    };
    // The middle position of the sorted list stays and the others close up around it. For {1, 3,
    // 6}, qubit 3 stays, qubit 1 moves to 2 and qubit 6 to 4, and the qubits passed over shift
    // outwards. Of two positions the lower one stays, so {0, 7} gathers at {0, 1}.
    const Case cases[] = {
        {{6, 1, 3}, {1, 3, 6}, {2, 3, 4}, {0, 2, 1, 3, 6, 4, 5, 7}},
        {{0, 7}, {0, 7}, {0, 1}, {0, 7, 1, 2, 3, 4, 5, 6}},
        {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        build(8);
        std::vector<size_t> sorted, target;
        s.centralize_and_sort_qubits(c.positions, sorted, target);
        EXPECT_EQ(sorted, c.sorted);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(s.ordering, c.ordering);
        expect_same_state();
    }
}

TEST_F(Placement, RightEndAndSorting) {
    build(6);
    std::vector<size_t> tracker = identity(6), fresh;
    // The listed order is kept at the right end, not sorted: the qubit from position 5 goes to 4
    // and the one from 2 goes to 5, while the others close up in their old order. The tracker
    // undergoes the same moves, and having started as the identity it must equal ordering.
    s.move_qubits_to_right_end({5, 2}, fresh, tracker);
    EXPECT_EQ(fresh, (std::vector<size_t>{4, 5}));
    EXPECT_EQ(s.ordering, (std::vector<size_t>{0, 1, 3, 4, 5, 2}));
    EXPECT_EQ(tracker, s.ordering);
    expect_same_state();
    s.move_all_qubits_to_sorted_ordering();
    EXPECT_EQ(s.ordering, identity(6));
    expect_same_state();

    QStateMPS r;
    r.init_state(3, adapter_test::to_std(veltra_test::random_state(3, 5)));
    EXPECT_EQ(r.ordering, (std::vector<size_t>{2, 1, 0}));
    const Vec before = product_formula(r);
    r.move_all_qubits_to_sorted_ordering();
    EXPECT_EQ(r.ordering, identity(3));
    EXPECT_LT((product_formula(r) - before).norm(), 1e-13);
}

TEST_F(Placement, BlockTensorOfTheProductState) {
    QStateMPS p;
    p.init_state(4, {});
    const MPS_Tensor t = p.convert_qstate_to_mps_form(0, 3);
    // Both end positions are included, so positions 0 to 3 give one slice for each of the 2^4
    // patterns.
    ASSERT_EQ(t.slices.size(), 16U);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(t.slices[i](0, 0), cd(i == 0 ? 1 : 0));
    p.swap_qubits_location(0, 1);
    // Exchanging two unentangled qubits must not enlarge a bond.
    for (const auto& l : p.lambdas) EXPECT_EQ(l.size(), 1);

    build(5);  // the block of all sites is the state vector, leftmost site high
    const MPS_Tensor all = s.convert_qstate_to_mps_form(0, 4);
    for (size_t x = 0; x < 32; ++x) {
        size_t index = 0;
        // Translates a slice number into a state index: position p is bit 4 - p of x, and its
        // qubit is bit ordering[p] of the index. In the sorted chain, slice 16 (10000) has
        // position 0 set and so matches amplitude 1.
        for (size_t p = 0; p < 5; ++p) index |= ((x >> (4 - p)) & 1U) << s.ordering[p];
        EXPECT_LT(std::abs(all.slices[x](0, 0) - psi(static_cast<Eigen::Index>(index))), 1e-13);
    }
}

TEST_F(Placement, RefusedArguments) {
    build(4);
    // One tracker matches the four qubits and the other is an entry short, which must be refused.
    std::vector<size_t> a, b, tracker = identity(4), short_tracker = identity(3);
    EXPECT_NE(what_of([&] { s.swap_qubits_location(1, 4); }).find("position 4"), std::string::npos);
    EXPECT_NE(what_of([&] { s.change_qubits_location(7, 0); }).find("position 7"), std::string::npos);
    EXPECT_NE(what_of([&] { s.centralize_and_sort_qubits({}, a, b); }).find("no positions"), std::string::npos);
    EXPECT_NE(what_of([&] { s.centralize_and_sort_qubits({1, 3, 1}, a, b); }).find("position 1 appears twice"),
              std::string::npos);
    EXPECT_NE(what_of([&] { s.move_qubits_to_right_end({0, 2}, a, short_tracker); }).find("tracker has 3"),
              std::string::npos);
    EXPECT_NE(what_of([&] { s.convert_qstate_to_mps_form(3, 1); }).find("first position 3"), std::string::npos);
    QStateMPS unbuilt;
    EXPECT_NE(what_of([&] { unbuilt.move_all_qubits_to_sorted_ordering(); }).find("not built"), std::string::npos);
    // After these refusals the placement must still be consistent and the amplitudes those of the
    // state first built.
    expect_same_state();
}
