/*
 * Checks the matrices that circuits and gates produce, through QCircuit::matrix() and through
 * Unitary with or without an explicit qubit list. Small cases are compared exactly with matrices
 * written by hand, and random circuits with a product of embedded gate matrices, within a
 * tolerance. Two index conventions meet here: without a list, bit q of an index is qubit q; with a
 * list, its first qubit is the most significant bit. to_ordered translates the first into the
 * second, so one reference serves both routes.
 */
#include <algorithm>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "QuantumInformation/Unitary.h"
#include "ErrorText.h"
#include "TestSupport.h"

using namespace Veltra3;
using QuantumInformation::Matrix;
using QuantumInformation::State;
using QuantumInformation::Unitary;
using cd = std::complex<double>;

namespace {

const auto closed = State::SystemType(1);

using veltra_test::error_of;

// Independent operator of a gate list on n qubits (bit q = qubit q).
Eigen::MatrixXcd reference(const std::vector<QGate>& gates, size_t n) {
    const auto dim = Eigen::Index{1} << n;
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
    for (const QGate& g : gates) {
        std::vector<size_t> qs = g.qubits();
        // embed receives the qubits in ascending order, so the result relies on matrix(true) using
        // that same order, whatever order the gate lists them in.
        std::sort(qs.begin(), qs.end());
        // A later gate multiplies from the left, because it acts after the ones already in u.
        // lazyProduct makes no temporary, so writing straight into u would overwrite entries still
        // being read.
        const Eigen::MatrixXcd next = veltra_test::embed(g.matrix(true), qs, n).lazyProduct(u);
        u = next;
    }
    return u;
}

QCircuit random_circuit(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QCircuit c;
    for (int g = 0; g < 25; ++g) {
        // b is a plus an offset from 1 to n - 1, wrapped around, so it never equals a: with n = 4,
        // a = 3 and offset 3, b = 6 % 4 = 2. n must be at least 2, or the remainder divides by
        // zero.
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        QGate gate;
        switch (rng() % 6) {
            // C++ leaves the evaluation order of these arguments open, so a seed may give another
            // circuit under another compiler. Tests must derive the expected matrix from the
            // circuit itself.
            case 0: gate = U3(a, angle(rng), angle(rng), angle(rng)); break;
            case 1: gate = CNOT(a, b); break;
            case 2: gate = RZX(a, b, angle(rng)); break;
            case 3: gate = CU(a, b, angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 4: gate = QOracle({a, b}, veltra_test::random_unitary(4, rng())); break;
            default: gate = RX(a, angle(rng)).control(std::vector<size_t>{b}); break;
        }
        if (rng() % 3 == 0) gate.dagger_in_place();
        c << gate;
    }
    return c;
}

// Index bit b of `order` (most significant first) moved to bit q of the
// state-vector convention, for the ordered route's list `order`.
Eigen::MatrixXcd to_ordered(const Eigen::MatrixXcd& u, const std::vector<size_t>& order) {
    const size_t t = order.size();
    const auto dim = Eigen::Index{1} << t;
    auto index = [&](Eigen::Index i) {
        size_t s = 0;
        // order must be a permutation of 0 to t - 1, or the index leaves the matrix. With order
        // {2, 0, 1}, index 1 has its lowest bit set, which belongs to the last entry, qubit 1, so
        // it reads u at index 2.
        for (size_t p = 0; p < t; ++p) s |= ((static_cast<size_t>(i) >> (t - 1 - p)) & 1U) << order[p];
        return static_cast<Eigen::Index>(s);
    };
    Eigen::MatrixXcd out(dim, dim);
    for (Eigen::Index r = 0; r < dim; ++r)
        for (Eigen::Index c = 0; c < dim; ++c) out(r, c) = u(index(r), index(c));
    return out;
}

}  // namespace

TEST(Unitary, SmallCircuitsBySimulation) {
    EXPECT_EQ(QCircuit().matrix(), Eigen::MatrixXcd::Ones(1, 1));
    QCircuit x0, x1, cnot;
    x0 << X(0);
    x1 << X(1);
    cnot << CNOT(0, 1);
    Eigen::MatrixXcd px(2, 2);
    px << 0, 1, 1, 0;
    EXPECT_EQ(x0.matrix(), px);
    Eigen::MatrixXcd want = Eigen::MatrixXcd::Zero(4, 4);
    // X on qubit 1 flips bit 1 and pairs 0 with 2 and 1 with 3. The unused qubit 0 still counts,
    // which makes the matrix 4 by 4.
    want(2, 0) = want(3, 1) = want(0, 2) = want(1, 3) = 1;
    EXPECT_EQ(x1.matrix(), want);
    want.setZero();
    // The control is bit 0, so indices 1 and 3 swap while 0 and 2 stay.
    want(0, 0) = want(2, 2) = want(3, 1) = want(1, 3) = 1;
    EXPECT_EQ(Unitary(cnot, closed).to_eigen(), want);
}

TEST(Unitary, RandomCircuitsOnBothRoutes) {
    for (unsigned seed = 0; seed < 10; ++seed) {
        const size_t n = 2 + seed % 5;
        QCircuit c = random_circuit(n, seed);
        if (seed % 2) c.dagger_in_place();
        // The gate list is read after the optional dagger, so the reference follows the circuit as
        // it now stands.
        const Eigen::MatrixXcd want = reference(c.gate_operations(false), n);
        EXPECT_LT((c.matrix() - want).norm(), 1e-12) << "seed " << seed;

        std::vector<size_t> order(n);
        for (size_t q = 0; q < n; ++q) order[q] = q;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        EXPECT_LT((Unitary(order, c, closed).to_eigen() - to_ordered(want, order)).norm(), 1e-12) << "seed " << seed;
    }
}

TEST(Unitary, OrderedRouteBitOrders) {
    // CNOT on [3, 7]: qubit 3, the control, is the high bit over [3, 7].
    Eigen::MatrixXcd canonical = Eigen::MatrixXcd::Zero(4, 4);
    canonical(0, 0) = canonical(1, 1) = canonical(2, 3) = canonical(3, 2) = 1;
    EXPECT_EQ(Unitary({3, 7}, CNOT(3, 7), closed).to_eigen(), canonical);
    Eigen::MatrixXcd swapped = Eigen::MatrixXcd::Zero(4, 4);
    // With 7 listed first, control qubit 3 is the low bit, so 1 and 3 swap instead of 2 and 3. The
    // matrix size follows the length of the list, not the qubit numbers.
    swapped(0, 0) = swapped(2, 2) = swapped(1, 3) = swapped(3, 1) = 1;
    EXPECT_EQ(Unitary({7, 3}, CNOT(3, 7), closed).to_eigen(), swapped);

    // convert of X over [5]: to [5, 2] it flips the high bit, to [2, 5] the low one.
    Matrix<cd> x;
    x.row_total = x.col_total = 2;
    x.set(0, 1, 1.0);
    x.set(1, 0, 1.0);
    const auto high = x.convert({5}, {5, 2});
    const auto low = x.convert({5}, {2, 5});
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(high.at(i ^ 2U, i), cd(1.0));
        EXPECT_EQ(low.at(i ^ 1U, i), cd(1.0));
    }
    const auto same = x.convert({5}, {5});
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 2; ++c) EXPECT_EQ(same.at(r, c), x.at(r, c));
    EXPECT_EQ(high.matrix_kind, 5);

    std::vector<size_t> three{0, 1, 2};
    Unitary u({0}, X(0), closed);
    // from_circuit returns its result and leaves u alone: the final check still finds the 2 by 2 X
    // matrix. An empty circuit over three listed qubits is the 8 by 8 identity, whereas without a
    // list it is 1 by 1.
    EXPECT_EQ(u.from_circuit(three, QCircuit(), closed).row_total, 8u);
    EXPECT_EQ(Unitary(three, QCircuit(), closed).to_eigen(), Eigen::MatrixXcd::Identity(8, 8));
    EXPECT_EQ(u.get_state_type(), 2);
    EXPECT_EQ(u.get_density_matrix().row_total, 0u);
    EXPECT_EQ(u.to_eigen(), (Eigen::MatrixXcd(2, 2) << 0, 1, 1, 0).finished());
}

TEST(Unitary, Refusals) {
    std::vector<size_t> list{0, 1};
    Unitary u({0}, X(0), closed);
    EXPECT_EQ(error_of([&] { u.from_gate(list, QGate(), closed); }),
              "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum "
              "val :1\n");
    EXPECT_NE(error_of([&] { u.from_gate(list, X(4), closed); }).find("qgate's qbits must be in all_qbits_with_order"),
              std::string::npos);
    const std::string empty = error_of([] { Unitary({}, X(0), closed); });
    EXPECT_NE(empty.find("Unitary Unitary::Unitary"), std::string::npos);
    // The gate and circuit constructors must refuse an empty qubit list with identical text.
    EXPECT_EQ(error_of([] { Unitary({}, QCircuit(), closed); }), empty);
    Matrix<cd> x(2);
    EXPECT_NE(error_of([&] { x.convert({}, {1}); }).find("param self"), std::string::npos);
    EXPECT_NE(error_of([&] { x.convert({1}, {}); }).find("param target"), std::string::npos);
    // Every source qubit has to appear in the target list; 3 is missing from {1, 2}.
    EXPECT_NE(error_of([&] { x.convert({3}, {1, 2}); }).find("not a target"), std::string::npos);
}
