/*
 * Checks gate lists that replace a controlled gate with gates on at most two qubits, by comparing
 * dense matrices and by pinning counts, order and error texts. Each row of a case table pairs a
 * synthesis call with the 2x2 matrix that must reach the target when all controls are 1. A shared
 * layout helper supplies controls and target, the emitted list is multiplied out to a full
 * unitary, and that is compared entry by entry with a reference built directly from the 2x2
 * matrix. Global phase is never divided out, so a wrong phase fails too.
 */
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "TestSupport.h"
#include "Transpiler/MultiControlledSU2.h"
#include "Transpiler/MultiControlledX.h"

using namespace Veltra3;
using cplx = std::complex<double>;

namespace {

const double pi = std::numbers::pi;

// Dense unitary of a gate list on qubits 0..n-1 (the identity on qubit n-1
// fixes the dimension; it changes nothing).
Eigen::MatrixXcd unitary_of(const std::vector<QGate>& gates, size_t n) {
    QCircuit c;
    for (const QGate& g : gates) c << g;
    c << I(n - 1);
    return c.matrix();
}

// Entries are given row by row, so b is the upper right one and c the lower left.
Eigen::MatrixXcd m2(cplx a, cplx b, cplx c, cplx d) {
    Eigen::MatrixXcd m(2, 2);
    m << a, b, c, d;
    return m;
}
Eigen::MatrixXcd x_matrix() { return m2(0, 1, 1, 0); }
// Differs from rz(l) by the factor e^(il/2). On a bare qubit that factor is unobservable, but
// under controls it becomes a relative phase, so the two need separate expected matrices.
Eigen::MatrixXcd phase(double l) { return m2(1, 0, 0, std::polar(1.0, l)); }
Eigen::MatrixXcd rz(double t) { return m2(std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2)); }
Eigen::MatrixXcd ry(double t) { return m2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
Eigen::MatrixXcd rx(double t) {
    const cplx s(0, -std::sin(t / 2));
    return m2(std::cos(t / 2), s, s, std::cos(t / 2));
}

// Each comparison adds 0 or 1. A gate's controls are among its qubits, so an RZ with one control
// counts here as well.
size_t count_two_qubit(const std::vector<QGate>& gates) {
    size_t n = 0;
    for (const QGate& g : gates) n += g.qubits_num() == 2;
    return n;
}

// k controls on k + 1 qubits: the target sits in the middle and the controls
// are listed in descending order, so no construction can rely on sorted input.
struct Layout {
    std::vector<size_t> controls;
    size_t target;
    size_t n;
};
// For k = 3 this gives target 1, n = 4 and controls 3, 2, 0; for k = 0 it gives target 0, n = 1
// and no controls. The loop tests q before decrementing it, so it visits qubit 0 and then stops
// without the unsigned index wrapping inside the body.
Layout layout(size_t k) {
    Layout l{{}, k / 2, k + 1};
    for (size_t q = k + 1; q-- > 0;)
        if (q != l.target) l.controls.push_back(q);
    return l;
}

// One row of the table. The gates are built on demand because they depend on the number of
// controls, while the expected matrix is the same for every layout.
struct SynthesisCase {
    std::string name;
    // The emitted gates for the layout, and the 2x2 matrix they must apply
    // to the target when every control is 1.
    std::function<std::vector<QGate>(const Layout&)> synthesise;
    Eigen::MatrixXcd expected;
};

std::vector<SynthesisCase> synthesis_cases() {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(2, 7);
    // Dividing a 2x2 matrix by s divides its determinant by s squared, so the square root of the
    // determinant brings it to 1. Either sign of the root would do.
    Eigen::MatrixXcd su = u / std::sqrt(cplx(u.determinant()));
    const double c = std::cos(0.6), s = std::sin(0.6);
    // Determinant 1 with only the off-diagonal real: (c^2 + 0.36 s^2) + 0.64 s^2 = 1. The next
    // matrix is the opposite case, a real main diagonal with complex entries beside it.
    const Eigen::MatrixXcd real_secondary = m2(cplx(c, 0.6 * s), -0.8 * s, 0.8 * s, cplx(c, -0.6 * s));
    const Eigen::MatrixXcd real_main = m2(c, cplx(0.6 * s, 0.8 * s), cplx(-0.6 * s, 0.8 * s), c);
    // Also has determinant 1, and both diagonals are real. Under controls it is a pure sign on the
    // states whose controls are all 1, so a lost sign shows up in the comparison.
    const Eigen::MatrixXcd minus_one = m2(-1, 0, 0, -1);
    using Maker = std::function<QGate(size_t)>;
    // Turns a maker of a plain gate into a synthesis that first attaches the layout's controls.
    // The maker is captured by value because the returned function is called after this one has
    // returned.
    auto mcsu2 = [](Maker make) {
        return [make](const Layout& l) {
            return mcsu2_real_diagonal(make(l.target).control(l.controls), static_cast<int>(l.controls.size()),
                                       l.controls, l.target);
        };
    };
    // The matrix is copied into the lambda, since the locals it comes from are gone by the time
    // the table is used.
    auto oracle = [](const Eigen::MatrixXcd& m) { return [m](size_t t) { return QOracle({t}, m); }; };
    return {
        {"x", [](const Layout& l) { return x_syn(X(l.target), l.controls, l.target); }, x_matrix()},
        {"x_dagger", [](const Layout& l) { return x_syn(X(l.target).dagger(), l.controls, l.target); }, x_matrix()},
        {"phase", [](const Layout& l) { return u1_p_syn(P(l.target, 0.7), l.controls, l.target); }, phase(0.7)},
        {"phase_dagger", [](const Layout& l) { return u1_p_syn(P(l.target, 0.7).dagger(), l.controls, l.target); },
         phase(-0.7)},
        {"su2_rz", mcsu2([](size_t t) { return RZ(t, 1.1); }), rz(1.1)},
        {"su2_ry", mcsu2([](size_t t) { return RY(t, -2.3); }), ry(-2.3)},
        {"su2_rx", mcsu2([](size_t t) { return RX(t, 0.9); }), rx(0.9)},
        {"su2_real_secondary", mcsu2(oracle(real_secondary)), real_secondary},
        {"su2_real_main", mcsu2(oracle(real_main)), real_main},
        {"su2_minus_identity", mcsu2(oracle(minus_one)), minus_one},
        {"unitary", [u](const Layout& l) {
             // A random unitary generally has a determinant other than 1, so this row also
             // requires its phase to be carried over to the controls.
             return single_unitary_syn(unitary_to_u4_gate(l.target, u), l.controls, l.target);
         }, u},
        {"unitary_dagger", [u](const Layout& l) {
             return single_unitary_syn(unitary_to_u4_gate(l.target, u).dagger(), l.controls,
                                       l.target);
         }, u.adjoint()},
        {"unitary_su2", [su](const Layout& l) {
             return single_unitary_syn(unitary_to_u4_gate(l.target, su), l.controls, l.target);
         }, su},
        {"unitary_diagonal", [](const Layout& l) { return single_unitary_syn(P(l.target, -1.3), l.controls, l.target); },
         phase(-1.3)},
    };
}

}  // namespace

// Every synthesis against the controlled target built by the dense reference,
// global phase included, for 0 to 6 controls; only one- and two-qubit gates.
TEST(MultiControlledSynthesis, EqualsControlledTargetUpToSixControls) {
    for (const auto& sc : synthesis_cases()) {
        for (size_t k = 0; k <= 6; ++k) {
            const Layout l = layout(k);
            SCOPED_TRACE(sc.name + " with " + std::to_string(k) + " controls");
            const std::vector<QGate> gates = sc.synthesise(l);
            for (const QGate& g : gates) EXPECT_LE(g.qubits_num(), 2u);
            const Eigen::MatrixXcd expected = veltra_test::embed_controlled(sc.expected, {l.target}, l.controls, l.n);
            const Eigen::MatrixXcd got = unitary_of(gates, l.n);
            // Stops the test on a size mismatch, because subtracting matrices of different sizes
            // is not defined.
            ASSERT_EQ(got.rows(), expected.rows());
            EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-9);
        }
    }
}

TEST(MultiControlledSynthesis, GateCountsOfTheConstructions) {
    // Entry k - 2 belongs to k controls, so the loop must stay within 2 to 5. For two controls, X
    // takes 15 gates, 6 of them on two qubits, and RZ takes 8.
    const std::vector<size_t> x_total{15, 31, 112, 208}, x_two{6, 14, 43, 83}, rz_total{8, 36, 64, 96};
    for (size_t k = 2; k <= 5; ++k) {
        const Layout l = layout(k);
        const auto xs = x_syn(X(l.target), l.controls, l.target);
        EXPECT_EQ(xs.size(), x_total[k - 2]) << k;
        EXPECT_EQ(count_two_qubit(xs), x_two[k - 2]) << k;
        EXPECT_EQ(mcsu2_real_diagonal(RZ(l.target, 0.4), static_cast<int>(k), l.controls, l.target).size(),
                  rz_total[k - 2])
            << k;
    }
}

// The borrowed ancillas end in their starting state whatever it was: the
// whole unitary over controls, ancillas and target is X on the target
// controlled by the controls alone. The network uses 8k - 6 CNOTs.
TEST(MultiControlledSynthesis, DirtyAncillaNetworkRestoresAncillas) {
    for (int k = 4; k <= 8; ++k) {
        SCOPED_TRACE(k);
        // k controls, k - 2 ancillas and one target make 2k - 1 qubits. For k = 4 the controls are
        // 6, 4, 2, 0, the ancillas 1, 3 and the target 5, which covers 0 to 6 without overlap.
        const size_t n = 2 * static_cast<size_t>(k) - 1;
        std::vector<size_t> controls, ancillas;
        // Interleaved and reversed so that the roles do not follow qubit order.
        for (int i = k; i-- > 0;) controls.push_back(static_cast<size_t>(2 * i));
        for (int i = 0; i < k - 2; ++i) ancillas.push_back(static_cast<size_t>(2 * i + 1));
        const size_t target = 2 * static_cast<size_t>(k) - 3;  // the odd qubit no ancilla takes
        const QCircuit c = synth_mcx_n_dirty_i15(k, controls, ancillas, target);
        const std::vector<QGate> gates = c.gate_operations(false);
        if (k == 4) EXPECT_EQ(gates.size(), 68u);
        if (k == 5) EXPECT_EQ(gates.size(), 88u);
        size_t cnots = 0;
        for (const QGate& g : gates) cnots += g.gate_type() == GateType::CNOT;
        EXPECT_EQ(cnots, static_cast<size_t>(8 * k - 6));
        // The gate counts above are still checked for k = 6 to 8; only the matrix comparison is
        // skipped. At k = 5 it already works on 512 x 512 entries.
        if (k > 5) continue;  // the dense check grows as 4^(2k)
        const Eigen::MatrixXcd expected = veltra_test::embed_controlled(x_matrix(), {target}, controls, n);
        EXPECT_LT((unitary_of(gates, n) - expected).cwiseAbs().maxCoeff(), 1e-9);
    }
}

TEST(MultiControlledSynthesis, ShortListsAndDaggerRule) {
    // With no controls X comes out as H P(pi) H, since P(pi) is Z and H turns Z into X.
    const auto none = x_syn(X(0), {}, 0);
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none[0].gate_type(), GateType::H);
    EXPECT_EQ(none[1].gate_type(), GateType::P);
    EXPECT_DOUBLE_EQ(none[1].parameters()[0], pi);
    EXPECT_EQ(none[2].gate_type(), GateType::H);

    // P(pi) equals e^(i pi/2) RZ(pi). Controlling it therefore takes a controlled RZ plus a phase
    // of half the angle, pi/2, on the control itself.
    const auto one = x_syn(X(0), {3}, 0);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[1].gate_type(), GateType::RZ);
    EXPECT_EQ(one[1].qubits(), (std::vector<size_t>{3, 0}));
    EXPECT_EQ(one[2].qubits(), (std::vector<size_t>{3}));
    EXPECT_DOUBLE_EQ(one[2].parameters()[0], pi / 2);

    // The inverse of a product is the product of the inverses in reverse order, so gate i of one
    // list must match gate size - 1 - i of the other with its dagger flag flipped.
    const auto plain = u1_p_syn(P(0, 0.5), {1, 2, 3}, 0);
    const auto inverse = u1_p_syn(P(0, 0.5).dagger(), {1, 2, 3}, 0);
    ASSERT_EQ(plain.size(), inverse.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const QGate& a = plain[i];
        const QGate& b = inverse[inverse.size() - 1 - i];
        EXPECT_EQ(a.gate_type(), b.gate_type());
        EXPECT_EQ(a.qubits(), b.qubits());
        EXPECT_NE(a.is_dagger(), b.is_dagger());
    }

    // Two controls: four CNOTs between four RZ(-theta/4) steps, in this order.
    const auto rz2 = mcsu2_real_diagonal(RZ(0, 0.8), 2, {1, 2}, 0);
    ASSERT_EQ(rz2.size(), 8u);
    const std::vector<size_t> cnot_controls{1, 2, 1, 2};
    // The daggers make the steps -0.2, +0.2, -0.2, +0.2, which cancel when both controls are 0. An
    // odd number of active CNOTs before a step flips its sign. With both controls 1 that happens
    // before the first and third steps, so all four become +0.2 and add up to 0.8. With only
    // control 1 set, the steps are +0.2, -0.2, -0.2, +0.2 and cancel again.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rz2[2 * i].qubits(), (std::vector<size_t>{cnot_controls[i], 0}));
        EXPECT_EQ(rz2[2 * i + 1].gate_type(), GateType::RZ);
        EXPECT_DOUBLE_EQ(rz2[2 * i + 1].parameters()[0], -0.2);
        EXPECT_EQ(rz2[2 * i + 1].is_dagger(), i % 2 == 1);
    }
    // RX is the RZ list wrapped in H on the target.
    const auto rx2 = mcsu2_real_diagonal(RX(0, 0.8), 2, {1, 2}, 0);
    ASSERT_EQ(rx2.size(), 10u);
    EXPECT_EQ(rx2.front().gate_type(), GateType::H);
    EXPECT_EQ(rx2.back().gate_type(), GateType::H);

    // Fewer than two controls: the input gate itself, dagger flag included.
    const QGate g = RY(4, 0.3).control(std::vector<size_t>{1}).dagger();
    const auto same = mcsu2_real_diagonal(g, 1, {1}, 4);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].qubits(), g.qubits());
    EXPECT_TRUE(same[0].is_dagger());

    // The identity needs no gates even under controls. A diagonal matrix needs no RY, as that
    // rotation would mix the two basis states.
    EXPECT_TRUE(single_unitary_syn(I(0), {1, 2}, 0).empty());
    for (const QGate& d : single_unitary_syn(P(0, 0.4), {1, 2, 3}, 0)) EXPECT_NE(d.gate_type(), GateType::RY);
}

TEST(MultiControlledSynthesis, RefusedInputs) {
    // Returns the exception text, or a marker that matches no expected message. Exceptions of
    // other types pass through and fail the test.
    auto message_of = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The first argument must agree with the lists: here it is 2 with three controls, and in the
    // next call 5 with four controls.
    EXPECT_EQ(message_of([] { synth_mcx_n_dirty_i15(2, {0, 1, 2}, {}, 3); }), "Decompose error!!!!!!!!");
    EXPECT_EQ(message_of([] { synth_mcx_n_dirty_i15(5, {0, 1, 2, 3}, {5, 6}, 4); }), "Decompose error!!!!!!!!");
    // X has determinant -1.
    EXPECT_EQ(message_of([] { mcsu2_real_diagonal(X(0), 2, {1, 2}, 0); }), "Unitary must have determinant 1.");
    // Determinant 1, every entry complex.
    EXPECT_EQ(message_of([] { mcsu2_real_diagonal(U4(0, 0, 0.4, 0.9, 0.3), 2, {1, 2}, 0); }),
              "Matrix must have one real diagonal.");
    EXPECT_TRUE(synth_mcx_n_dirty_i15(0, {}, {}, 0).gate_operations(false).empty());

    // single_unitary_syn reads U4 angles, which only a 2x2 unitary has.
    Eigen::MatrixXcd skewed(2, 2);
    skewed << 1, 0.2, 0, 1;
    const std::vector<std::pair<std::function<void()>, std::string>> refusals{
        {[&] { single_unitary_syn(QOracle({0}, skewed), {1, 2}, 0); },
         "single_unitary_syn: the gate's matrix is not unitary: the largest entry of U^H U - I is 0.2, above the "
         "tolerance 1e-06"},
        {[] { single_unitary_syn(QOracle({0}, 1.001 * Eigen::MatrixXcd::Identity(2, 2)), {1}, 0); },
         "single_unitary_syn: the gate's matrix is not unitary: the largest entry of U^H U - I is 0.002, above the "
         "tolerance 1e-06"},
        {[] { single_unitary_syn(SWAP(0, 3), {1, 2}, 0); }, "single_unitary_syn: the gate's matrix is 4x4, not 2x2"},
    };
    // These refusals throw std::invalid_argument, which does not derive from std::runtime_error,
    // so the helper above would not catch them.
    for (const auto& [call, message] : refusals) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}
