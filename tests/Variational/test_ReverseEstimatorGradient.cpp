/*
 * Tests gradients of variational circuits obtained with ADJOINT_DIFF against independent truths:
 * closed forms, central differences and parameter shifts. The gradient tests list a circuit as Op
 * rows or as a gate-emitting lambda, load it into a VariationalQuantumCircuit, and compare the
 * result with dense matrices or with the CPU engine run on the same gates. Further tests cover
 * refusals and their messages, memory limits, the derivative-term tables, the split of a circuit
 * into units, and an operator applied directly to a state. The parameter shape must be set before
 * any gate takes an element through Param, because gates refer to elements of that shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <omp.h>

#include "AnsatzReference.h"
#include "PauliOperator/Expectation.h"
#include "Variational/ReverseEstimatorGradient.h"
#include "Utils/MemoryCheck.h"
#include "Variational/VariationalQuantumCircuit.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using namespace ansatz_ref;

namespace {

// The seed is fixed by the caller, so a given standard library yields the same angles on every run
// and a failure can be repeated. Values lie in [-pi, pi), a full turn of a rotation angle.
std::vector<double> random_values(size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> angle(-std::numbers::pi, std::numbers::pi);
    std::vector<double> v(count);
    for (double& x : v) x = angle(engine);
    return v;
}

// Turns a refusal into a string that can be compared. If f returns normally the result is a marker
// text, so a comparison with an expected message fails instead of passing by accident. Exceptions
// not derived from std::exception go through to the test framework.
template <typename F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// One row of the closed-form table. The fields are filled by position, so their order must match
// the initialisers below, and gradient holds one entry per entry of params, in the same order.
struct Analytic {
    const char* name;
    std::vector<Op> ops;
    size_t qubits;
    Observable h;
    std::vector<double> params;
    double expectation;
    std::vector<double> gradient;
};

// Closed forms for single rotations, controlled rotations on a fixed or a
// superposed control, scaled, shifted, shared and multiplied elements, and
// daggered gates (RX(a)^dagger = RX(-a)).
std::vector<Analytic> analytic_cases() {
    // Two different values of opposite sign, so that a swapped factor or a lost sign in the
    // product rule shows up.
    const double t = 0.7, u = -1.3;
    using std::cos, std::sin;
    // Letter i of an observable string acts on qubit i. After the controls, an Op row gives the
    // element index, a second index for a product (-1 for none), a scale, a shift and the dagger
    // flag. RX_2theta therefore turns by 2 * 0.7 = 1.4 and expects cos(1.4) with gradient -2
    // sin(1.4). The product row turns by 0.7 * -1.3 = -0.91, and each element's derivative carries
    // the other factor: 1.3 sin(-0.91) for t and -0.7 sin(-0.91) for u.
    return {
        {"RX_Z", {{Kind::RX, 0, {}, 0}}, 1, {{"Z", 1.0}}, {t}, cos(t), {-sin(t)}},
        {"RY_X", {{Kind::RY, 0, {}, 0}}, 1, {{"X", 1.0}}, {t}, sin(t), {cos(t)}},
        {"CRX_control0", {{Kind::RX, 1, {0}, 0}}, 2, {{"IZ", 1.0}}, {t}, 1.0, {0.0}},
        {"CRX_control1", {{Kind::X, 0}, {Kind::RX, 1, {0}, 0}}, 2, {{"IZ", 1.0}}, {t}, cos(t), {-sin(t)}},
        {"CRY_control0", {{Kind::RY, 1, {0}, 0}}, 2, {{"IX", 1.0}}, {t}, 0.0, {0.0}},
        {"CRY_control1", {{Kind::X, 0}, {Kind::RY, 1, {0}, 0}}, 2, {{"IX", 1.0}}, {t}, sin(t), {cos(t)}},
        {"CRZ_superposed",
         {{Kind::H, 0}, {Kind::H, 1}, {Kind::RZ, 1, {0}, 0}, {Kind::H, 1}},
         2,
         {{"IZ", 1.0}},
         {t},
         (1 + cos(t)) / 2,
         {-sin(t) / 2}},
        {"RX_2theta", {{Kind::RX, 0, {}, 0, -1, 2.0}}, 1, {{"Z", 1.0}}, {t}, cos(2 * t), {-2 * sin(2 * t)}},
        {"RX_theta_plus", {{Kind::RX, 0, {}, 0, -1, 1.0, 0.3}}, 1, {{"Z", 1.0}}, {t}, cos(t + 0.3), {-sin(t + 0.3)}},
        {"one_element_two_gates",
         {{Kind::RX, 0, {}, 0}, {Kind::RY, 1, {}, 0}},
         2,
         {{"ZI", 1.0}, {"IX", 1.0}},
         {t},
         cos(t) + sin(t),
         {cos(t) - sin(t)}},
        {"product", {{Kind::RX, 0, {}, 0, 1}}, 1, {{"Z", 1.0}}, {t, u}, cos(t * u), {-u * sin(t * u), -t * sin(t * u)}},
        {"RX_Y", {{Kind::RX, 0, {}, 0}}, 1, {{"Y", 1.0}}, {t}, -sin(t), {-cos(t)}},
        {"RX_dagger_Y", {{Kind::RX, 0, {}, 0, -1, 1.0, 0.0, true}}, 1, {{"Y", 1.0}}, {t}, sin(t), {cos(t)}},
        {"CRX_dagger",
         {{Kind::X, 0}, {Kind::RX, 1, {0}, 0, -1, 1.0, 0.0, true}},
         2,
         {{"IY", 1.0}},
         {t},
         sin(t),
         {cos(t)}},
    };
}

// `gates(fixed, trainable)` lists a circuit once for both sides: as a
// variational circuit (trainable(g, k, kind) binds parameter k) and as plain
// programs whose expectation values give central differences.
template <typename Gates>
void expect_gradient_matches_engine_differences(const Gates& gates, const std::vector<double>& p,
                                                const PauliOperator& h) {
    // The same listing runs once here and again inside each call of expectation, so both sides see
    // identical gates in identical order.
    VariationalQuantumCircuit vqc;
    // A one-dimensional shape makes Param({k}) the flat element k, the same index that expectation
    // uses for values[k].
    vqc.set_Param({p.size()});
    gates([&](const QGate& g) { vqc << g; },
          [&](const QGate& g, size_t k, GateType kind) {
              // The gate type is passed explicitly since the listing decides which rule applies: a
              // rotation with four controls is still given as RX, while a singly controlled RZ is
              // given as CRZ.
              vqc << VariationalQuantumGate(g, {vqc.Param({k})}, kind);
          });
    // Builds a new program for each set of values, so no angle from an earlier evaluation can
    // remain in it.
    auto expectation = [&](const std::vector<double>& values) {
        QProg program;
        gates([&](const QGate& g) { program << g; },
              [&](QGate g, size_t k, GateType) {
                  // The listing gives trainable gates the angle 0.0 as a placeholder, which is
                  // replaced by the element's value before the gate joins the program.
                  g.set_parameters({values[k]});
                  program << g;
              });
        return expval_pauli_operator<double>(program, h, 1, NoiseModel(), 1, "CPU");
    };
    const auto r = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation, expectation(p), 1e-12);
    for (size_t k = 0; k < p.size(); ++k) {
        // A new copy for each k keeps the other elements at their base values, so the difference
        // measures one partial derivative.
        std::vector<double> s = p;
        s[k] = p[k] + 1e-5;
        // Has to be evaluated before s[k] is overwritten with the lower point.
        const double up = expectation(s);
        s[k] = p[k] - 1e-5;
        // With a step of 1e-5 the truncation error is of order step squared, about 1e-10 or less
        // here, and rounding adds about 1e-16 / 1e-5 = 1e-11. The bound 1e-8 leaves margin above
        // both.
        EXPECT_NEAR(r.gradients[k], (up - expectation(s)) / 2e-5, 1e-8) << k;
    }
}

TEST(AdjointGradient, AnalyticCasesMatchClosedForms) {
    for (const Analytic& c : analytic_cases()) {
        SCOPED_TRACE(c.name);
        VariationalQuantumCircuit vqc;
        vqc.set_Param({c.params.size()});
        build(vqc, c.ops);
        const auto r = vqc.get_gradients_and_expectation(c.params, pauli_of(c.h), ADJOINT_DIFF);
        EXPECT_NEAR(r.expectation, c.expectation, 1e-10);
        // Fatal on mismatch, because the loop below indexes both vectors by the expected size.
        ASSERT_EQ(r.gradients.size(), c.gradient.size());
        for (size_t k = 0; k < c.gradient.size(); ++k) EXPECT_NEAR(r.gradients[k], c.gradient[k], 1e-10) << k;
        // The plain form gives the same gradients.
        const auto g = vqc.get_gradients(c.params, pauli_of(c.h), ADJOINT_DIFF);
        // Compared exactly, not within a tolerance: leaving out the expectation value must not
        // change a single bit of the gradients.
        EXPECT_EQ(g.gradients, r.gradients);
    }
}

// Mixed gates: shared elements, products, daggers, superposed controls, a
// rotation with two controls and one built from a plain controlled gate, a
// fixed rotation, and an observable with Y terms and a complex mixture.
TEST(AdjointGradient, MixedCircuitMatchesFiniteDifferences) {
    // Element 0 enters three gates: the first RY, the RZ whose angle is 1.5 times element 2 times
    // element 0, and the last RY, where it is multiplied by element 3. Its gradient is thus a sum
    // of three contributions, two of them with a chain factor. The row with index -1 has no
    // element and turns by its shift 0.4 alone.
    const std::vector<Op> ops = {
        {Kind::H, 0},
        {Kind::H, 2},
        {Kind::RY, 1, {}, 0},
        {Kind::RX, 1, {0}, 1, -1, 1.0, 0.0, true},
        {Kind::RZ, 2, {1}, 2, 0, 1.5, 0.0, false, false},
        {Kind::X, 0, {2}},
        {Kind::RY, 0, {1, 2}, 3, -1, -0.5, 0.2},
        {Kind::RX, 2, {}, -1, -1, 1.0, 0.4},
        {Kind::RZ, 0, {}, 1, -1, 1.0, 0.0, true},
        {Kind::RY, 2, {0, 1}, 0, 3, 1.0, 0.0, true},
        {Kind::H, 1},
    };
    const Observable h = {{"ZZI", 0.8}, {"XIY", -0.3}, {"IYZ", 0.5}, {"YXX", 0.25}, {"IIX", 1.0}};
    const std::vector<double> p = random_values(4, 11);
    VariationalQuantumCircuit vqc;
    // Two by two gives the four elements that the Op rows address by the flat indices 0 to 3 and
    // that p supplies.
    vqc.set_Param({2, 2});
    build(vqc, ops);
    const auto r = vqc.get_gradients_and_expectation(p, pauli_of(h), ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation, dense_expectation(ops, 3, h, p), 1e-10);
    // Differences of the dense simulation, which shares neither the sweep nor the engine, serve as
    // truth. Their own error sets the looser bound of 1e-6.
    const std::vector<double> fd = finite_differences(ops, 3, h, p, 1e-5);
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(r.gradients[k], fd[k], 1e-6) << k;
}

TEST(AdjointGradient, HardwareEfficientAnsatzAgreesWithShiftsAndDifferences) {
    const size_t n = 4, layers = 3;
    const std::vector<Op> ops = hardware_efficient(n, layers);
    const Observable h = ising(n);
    // Two rotations per qubit and layer make 2 * 4 * 3 = 24 values, equal to the product of the
    // shape {3, 2, 4} set below.
    const std::vector<double> p = random_values(2 * n * layers, 5);
    VariationalQuantumCircuit vqc;
    vqc.set_Param({layers, 2, n});
    build(vqc, ops);
    const auto r = vqc.get_gradients_and_expectation(p, pauli_of(h), ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation, dense_expectation(ops, n, h, p), 1e-10);

    const std::vector<double> fd = finite_differences(ops, n, h, p, 1e-5);
    std::vector<double> shifted = p;
    for (size_t k = 0; k < p.size(); ++k) {
        // For a rotation whose element is used once with factor one, (f(x + pi/2) - f(x - pi/2)) /
        // 2 is the exact derivative and not an approximation. That is why the shift check can
        // demand 1e-9 while the difference check allows 1e-6.
        shifted[k] = p[k] + std::numbers::pi / 2;
        const double up = dense_expectation(ops, n, h, shifted);
        shifted[k] = p[k] - std::numbers::pi / 2;
        const double down = dense_expectation(ops, n, h, shifted);
        // Restores element k before the next one moves; otherwise later shifts would be taken at a
        // different point than the gradient.
        shifted[k] = p[k];
        EXPECT_NEAR(r.gradients[k], (up - down) / 2, 1e-9) << k;
        EXPECT_NEAR(r.gradients[k], fd[k], 1e-6) << k;
    }
}

TEST(AdjointGradient, TenQubitsMatchParameterShift) {
    const size_t n = 10, layers = 1;
    const std::vector<Op> ops = hardware_efficient(n, layers);
    const Observable h = ising(n);
    const std::vector<double> p = random_values(2 * n * layers, 9);
    VariationalQuantumCircuit vqc;
    vqc.set_Param({p.size()});
    build(vqc, ops);
    const auto r = vqc.get_gradients_and_expectation(p, pauli_of(h), ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation, dense_expectation(ops, n, h, p), 1e-10);
    // Each element costs two dense simulations of 1024 amplitudes, so four of the 20 are sampled,
    // the first and the last among them.
    for (size_t k : {size_t{0}, size_t{7}, size_t{13}, size_t{19}}) {
        std::vector<double> s = p;
        // The half-difference of the two shifted values is exact here for the same reason as in
        // the four-qubit test.
        s[k] = p[k] + std::numbers::pi / 2;
        const double up = dense_expectation(ops, n, h, s);
        s[k] = p[k] - std::numbers::pi / 2;
        EXPECT_NEAR(r.gradients[k], (up - dense_expectation(ops, n, h, s)) / 2, 1e-9) << k;
    }
}

// Fixed gates of many kinds between the trainable ones (dense one- and
// two-qubit kinds, a three-qubit controlled gate, a five-qubit one that no
// regrouping can hold), trainable rotations with up to four controls and a
// daggered one. Truth: central differences of expectation values of the same
// gates simulated gate by gate by the CPU engine.
TEST(AdjointGradient, ManyGateKindsMatchEngineDifferences) {
    // A generic lambda, so the same list accepts the callbacks for the variational circuit and
    // those for the plain program. The opening layer of H gates puts the controls in
    // superposition, which gives both the acting and the idle branch of a controlled gate some
    // weight.
    auto gates = [](auto&& fixed, auto&& trainable) {
        for (size_t q = 0; q < 6; ++q) fixed(H(q));
        fixed(CZ(0, 3));
        fixed(SWAP(1, 4));
        trainable(RY(0, 0.0), 0, GateType::RY);
        fixed(U3(2, 0.3, -0.4, 0.5));
        fixed(ISWAP(5, 2));
        // Four controls and the target make a five-qubit trainable gate; only the branch with all
        // controls set contributes to the derivative.
        trainable(RX(3, 0.0).control({0, 1, 2, 4}), 1, GateType::RX);
        fixed(X(2).control({0, 1}));
        fixed(CU(4, 1, 0.1, 0.2, 0.3, 0.4));
        trainable(RZ(1, 0.0).control({2}), 2, GateType::CRZ);
        fixed(Z(5).control({0, 1, 2, 3}));
        trainable(RZ(4, 0.0).dagger(), 3, GateType::RZ);
        fixed(CNOT(4, 5));
        trainable(RY(5, 0.0), 4, GateType::RY);
        fixed(RXX(0, 5, 0.7));
    };
    const std::vector<double> p = {0.4, -1.1, 2.3, 0.9, -0.6};
    const PauliOperator h({"Z0 Z1", "X2", "Y3 Z5", "X4 X5", "Z0"}, {1.0, 0.5, -0.7, 0.3, 0.2});
    expect_gradient_matches_engine_differences(gates, p, h);
    // Only real parts enter the value, so X2 with coefficient 0.5i drops out and the other terms
    // keep 1.0, -0.7, 0.3 and 0.2. A sweep that used the whole coefficients would have to discard
    // the imaginary share of the result.
    const PauliOperator complex_h({"Z0 Z1", "X2", "Y3 Z5", "X4 X5", "Z0"},
                                  {{1.0, 0.4}, {0.0, 0.5}, {-0.7, -1.1}, 0.3, {0.2, 2.0}});
    expect_gradient_matches_engine_differences(gates, p, complex_h);
}

// Gates wider than the sweep's blocks (seven and eight qubits), trainable and
// fixed, are un-applied on their own between blocks. Truth: central
// differences of engine expectation values.
TEST(AdjointGradient, GatesWiderThanABlockMatchEngineDifferences) {
    auto gates = [](auto&& fixed, auto&& trainable) {
        for (size_t q = 0; q < 8; ++q) fixed(H(q));
        // Seven controls plus the target span all eight qubits. After the H layer only 1/128 of
        // the probability has all seven controls set, so the derivative is small and a wrongly
        // treated wide gate could be missed with a loose tolerance.
        trainable(RY(7, 0.0).control({0, 1, 2, 3, 4, 5, 6}), 0, GateType::RY);
        // A seven-qubit gate without a parameter: it yields no gradient entry, but it must still
        // be undone in its place between the trainable ones.
        fixed(X(0).control({1, 2, 3, 4, 5, 6}));
        trainable(RZ(3, 0.0), 1, GateType::RZ);
        fixed(CNOT(3, 7));
        // Combines the full width with a dagger, whose sign has to reach the gradient even when
        // the gate is handled outside a block.
        trainable(RX(2, 0.0).control({0, 1, 3, 4, 5, 6, 7}).dagger(), 2, GateType::RX);
        trainable(RY(6, 0.0), 3, GateType::RY);
    };
    const std::vector<double> p = {0.7, -0.4, 1.3, 0.5};
    const PauliOperator h({"Z7", "X0 Z3", "Y2", "X6 Z7"}, {1.0, 0.6, -0.8, 0.4});
    expect_gradient_matches_engine_differences(gates, p, h);
    const PauliOperator complex_h({"Z7", "X0 Z3", "Y2", "X6 Z7"}, {{1.0, -0.5}, {0.0, 0.6}, {-0.8, 0.9}, 0.4});
    expect_gradient_matches_engine_differences(gates, p, complex_h);
}

// States large enough for the thread pool: every thread count gives the same
// gradient to rounding.
TEST(AdjointGradient, ThreadCountsAgree) {
    // Sixteen qubits give 65536 amplitudes, or 1 MiB for one vector in double precision.
    const size_t n = 16, layers = 1;
    const std::vector<Op> ops = hardware_efficient(n, layers);
    const std::vector<double> p = random_values(2 * n * layers, 5);
    VariationalQuantumCircuit vqc;
    vqc.set_Param({p.size()});
    build(vqc, ops);
    const PauliOperator h = pauli_of(ising(n));
    // The thread count is a setting that outlives this test, so it is saved here and put back once
    // both results are in.
    const int all = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto one = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
    // At least three threads are requested even on a machine with fewer cores, so the second run
    // differs from the single-threaded one there too.
    omp_set_num_threads(std::max(all, 3));
    const auto many = vqc.get_gradients_and_expectation(p, h, ADJOINT_DIFF);
    omp_set_num_threads(all);
    // A tolerance is needed because splitting a sum among threads changes the order of additions
    // and so the last bits.
    EXPECT_NEAR(one.expectation, many.expectation, 1e-12);
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(one.gradients[k], many.gradients[k], 1e-12) << k;
}

// Products differentiate with the factors of the set being differentiated:
// on the first call, after another set, and in every group of one call.
TEST(AdjointGradient, GroupsEqualSingleCallsAndProductsUseTheirOwnSet) {
    // Element 0 drives the RY alone, the controlled RX by element 0 times element 1, and the RZ by
    // half that product. The derivative of a product needs the other element's current value,
    // which is what goes wrong if values of another set are used.
    const std::vector<Op> ops = {{Kind::RY, 0, {}, 0}, {Kind::RX, 1, {0}, 0, 1}, {Kind::RZ, 1, {}, 1, 0, 0.5},
                                 {Kind::RY, 1, {}, 1}};
    const Observable h = {{"ZZ", 1.0}, {"XI", 0.5}, {"IX", -0.7}};
    // Three sets of two values laid end to end: set g occupies the indices 2g and 2g + 1.
    const std::vector<double> sets = random_values(3 * 2, 3);
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    build(vqc, ops);
    const auto all = vqc.get_gradients_and_expectation(sets, pauli_of(h), 3, ADJOINT_DIFF);
    const auto plain = vqc.get_gradients(sets, pauli_of(h), 3, ADJOINT_DIFF);
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(plain.size(), 3u);
    // The order 2, 0, 1 makes each single call follow a call with a different set, so factors left
    // over from the previous one would give a wrong gradient.
    for (size_t g : {size_t{2}, size_t{0}, size_t{1}}) {
        const std::vector<double> one(sets.begin() + static_cast<long>(2 * g), sets.begin() + static_cast<long>(2 * g + 2));
        const auto single = vqc.get_gradients_and_expectation(one, pauli_of(h), ADJOINT_DIFF);
        // Exact equality: a set's result may not depend on whether it was computed alone or as one
        // group of several.
        EXPECT_EQ(single.gradients, all.at(g).gradients) << g;
        EXPECT_EQ(single.expectation, all.at(g).expectation) << g;
        EXPECT_EQ(plain.at(g).gradients, all.at(g).gradients) << g;
        const std::vector<double> fd = finite_differences(ops, 2, h, one, 1e-5);
        for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(single.gradients[k], fd[k], 1e-6) << g << "," << k;
    }
    // Zero sets is a valid request with an empty result, even though six values are passed.
    EXPECT_EQ(vqc.get_gradients(sets, pauli_of(h), 0, ADJOINT_DIFF).size(), 0u);
}

// An operator with complex coefficients has the value sum Re(c) <P> =
// Re <psi|H|psi>, and every gradient form returns the derivative of that
// value: one set and N sets, with and without the value. Operators given as
// products of factors carry the coefficients the algebra makes (X Y = i Z);
// their dense truth is the product of the factors' matrices.
TEST(AdjointGradient, ComplexCoefficientsGiveTheDerivativeOfTheValue) {
    using namespace std::complex_literals;
    using Factor = std::vector<std::pair<std::string, cd>>;  // letters by qubit, coefficient
    // An operator as an ordered product of factors, each of them a sum of terms. A case with a
    // single factor is simply that sum.
    struct Case {
        const char* name;
        std::vector<Factor> factors;
    };
    // In "X0 times Y0" the product is i Z0, so its value is zero although both factors have real
    // coefficients. The first three rows are compared by position after the loop, so their order
    // matters.
    const std::vector<Case> cases = {
        {"i Z0", {{{"ZI", 1i}}}},
        {"(1+i)/2 Y0 X1", {{{"YX", 0.5 + 0.5i}}}},
        {"1/2 Y0 X1", {{{"YX", 0.5}}}},
        {"several terms", {{{"XI", 0.2 - 0.7i}, {"ZZ", -0.4 + 0.9i}, {"IY", 1.3i}, {"II", 0.5 + 2.0i}, {"YZ", -0.6}}}},
        {"purely imaginary", {{{"XY", 0.8i}, {"IZ", -0.3i}, {"YI", 1.0i}}}},
        {"X0 times Y0", {{{"XI", 1.0}}, {{"YI", 1.0}}}},
        {"product of sums", {{{"XI", 1.0}, {"IY", 0.5}}, {{"YI", 1.0}, {"ZY", 0.3 - 0.2i}, {"IX", -0.4}}}},
        {"three factors", {{{"XY", 1.0}, {"ZI", 0.5i}}, {{"YI", 1.0}, {"IX", -0.7}}, {{"ZZ", 0.4 + 0.1i}, {"XI", 1.0}}}},
    };
    // RY(0, a), RY(1, b), CNOT(0, 1), RZ(1, c).
    const std::vector<Op> ops = {{Kind::RY, 0, {}, 0}, {Kind::RY, 1, {}, 1}, {Kind::X, 1, {0}}, {Kind::RZ, 1, {}, 2}};
    // Three sets of three elements, in the order a, b, c within each set.
    const std::vector<double> sets = {0.3, 0.7, 1.1, -1.2, 0.4, 2.5, 0.9, -2.0, -0.35};
    VariationalQuantumCircuit vqc;
    vqc.set_Param({3});
    build(vqc, ops);
    // Keeps each case's gradients at the first set, in the order of the cases.
    std::vector<std::vector<double>> row_gradients;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PauliOperator op;
        // Starting from the identity lets the loop treat the first factor like the rest. Two
        // qubits give 4 by 4 matrices.
        Eigen::MatrixXcd dense = Eigen::MatrixXcd::Identity(4, 4);
        for (size_t f = 0; f < c.factors.size(); ++f) {
            std::vector<std::string> letters;
            std::vector<cd> coefs;
            Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(4, 4);
            for (const auto& [l, coef] : c.factors[f]) {
                letters.push_back(l);
                coefs.push_back(coef);
                m += coef * veltra_test::pauli_string_matrix(l, 2);
            }
            const PauliOperator factor(letters, coefs, false);
            // The first factor is taken over as it is; later ones are multiplied on the right.
            op = f == 0 ? factor : op * factor;
            // Must multiply on the same side as the operator above, since Pauli matrices do not
            // commute: X Y = i Z but Y X = -i Z.
            dense = dense * m;
        }
        auto value = [&](const std::vector<double>& p) {
            const Eigen::VectorXcd psi = dense_state(ops, 2, p);
            // Eigen's dot conjugates its left operand, so this is the real part of <psi|H|psi>,
            // the quantity whose derivative is tested.
            return psi.dot(dense * psi).real();
        };
        // Takes p by value so it can move one element at a time, and puts each back before the
        // next.
        auto differences = [&](std::vector<double> p) {
            std::vector<double> g(p.size());
            for (size_t k = 0; k < p.size(); ++k) {
                const double keep = p[k];
                p[k] = keep + 1e-5;
                const double up = value(p);
                p[k] = keep - 1e-5;
                g[k] = (up - value(p)) / 2e-5;
                p[k] = keep;
            }
            return g;
        };
        const auto groups = vqc.get_gradients_and_expectation(sets, op, 3, ADJOINT_DIFF);
        const auto plain_groups = vqc.get_gradients(sets, op, 3, ADJOINT_DIFF);
        // Stops the case here if a group is missing, because the loop reads three of them.
        ASSERT_EQ(groups.size(), 3u);
        for (size_t g = 0; g < 3; ++g) {
            const std::vector<double> p(sets.begin() + static_cast<long>(3 * g), sets.begin() + static_cast<long>(3 * g + 3));
            const auto one = vqc.get_gradients_and_expectation(p, op, ADJOINT_DIFF);
            const std::vector<double> fd = differences(p);
            EXPECT_NEAR(one.expectation, value(p), 1e-12) << "set " << g;
            for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(one.gradients[k], fd[k], 1e-7) << "set " << g << " element " << k;
            // The form without the value and the grouped forms are held to bitwise equality with
            // the single call, so only one of them needs comparing with the differences.
            EXPECT_EQ(vqc.get_gradients(p, op, ADJOINT_DIFF).gradients, one.gradients) << "set " << g;
            EXPECT_EQ(groups.at(g).gradients, one.gradients) << "set " << g;
            EXPECT_EQ(groups.at(g).expectation, one.expectation) << "set " << g;
            EXPECT_EQ(plain_groups.at(g).gradients, one.gradients) << "set " << g;
        }
        row_gradients.push_back(groups.at(0).gradients);
    }
    // At (0.3, 0.7, 1.1): i Z0 has the value 0 everywhere, and an imaginary
    // part added to a coefficient changes nothing.
    for (size_t k = 0; k < 3; ++k) {
        // Row 0 is i Z0; rows 1 and 2 are Y0 X1 with the coefficients 0.5 + 0.5i and 0.5. A case
        // inserted ahead of them would shift these indices.
        EXPECT_NEAR(row_gradients[0][k], 0.0, 1e-15) << k;
        EXPECT_NEAR(row_gradients[1][k], row_gradients[2][k], 1e-15) << k;
    }
}

TEST(AdjointGradient, WithoutTrainableGateOnlyTheExpectation) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    // H gives <X> = 1 on qubit 0 and RY(0.4) gives <Z> = cos(0.4) on qubit 1, so the value is
    // their product, cos(0.4). Neither gate uses an element.
    vqc << H(0) << RY(1, 0.4);
    const std::vector<double> p = {0.1, 0.2};
    const auto r = vqc.get_gradients_and_expectation(p, pauli_of({{"XZ", 1.0}}), ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation, std::cos(0.4), 1e-12);
    // The gradient still has one entry per element of the parameter, each exactly zero, rather
    // than being empty.
    EXPECT_EQ(r.gradients, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.shape.dim_size_s, std::vector<size_t>{1});
}

TEST(AdjointGradient, Refusals) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({3});
    // The CNOT makes the state two qubits wide, which is the limit the operators below are
    // measured against. Elements 1 and 2 go unused, yet a set still needs all three values.
    vqc << RX(0, vqc.Param({0})) << CNOT(0, 1);
    const PauliOperator z1 = pauli_of({{"IZ", 1.0}});
    const std::vector<double> p = {0.1, 0.2, 0.3};

    // An operator on a qubit the circuit's state does not have.
    EXPECT_THROW(vqc.get_gradients(p, pauli_of({{"IIZ", 1.0}}), ADJOINT_DIFF), std::runtime_error);
    // Identity letters beyond the state act on nothing.
    EXPECT_NO_THROW(vqc.get_gradients(p, pauli_of({{"IZII", 1.0}}), ADJOINT_DIFF));
    // Too few values for one set, or for N sets; N times the set size overflowing.
    const std::vector<double> short_set = {0.1, 0.2};
    EXPECT_THROW(vqc.get_gradients(short_set, z1, ADJOINT_DIFF), std::runtime_error);
    EXPECT_THROW(vqc.get_gradients_and_expectation(p, z1, 2, ADJOINT_DIFF), std::runtime_error);
    // With a 64-bit size_t, half the maximum is 2^63 - 1, and times 3 it wraps to 2^63 - 3. That
    // is still more than the three values given, so a plain size check would refuse it too;
    // looking for the word overflow tells the two refusals apart.
    EXPECT_NE(message_of([&] { vqc.get_gradients(p, z1, std::numeric_limits<size_t>::max() / 2, ADJOINT_DIFF); })
                  .find("overflow"),
              std::string::npos);

    // Trainable kinds without a derivative rule; nothing is added first.
    const std::vector<std::pair<std::string, VariationalQuantumGate (*)(VariationalQuantumCircuit&)>> kinds = {
        {"CP", [](VariationalQuantumCircuit& c) { return Veltra3::CP(0, 1, c.Param({1})); }},
        {"U3", [](VariationalQuantumCircuit& c) { return Veltra3::U3(0, c.Param({1}), 0.0, 0.0); }},
        {"RZZ", [](VariationalQuantumCircuit& c) { return Veltra3::RZZ(0, 1, c.Param({2})); }},
    };
    for (const auto& [name, make] : kinds) {
        VariationalQuantumCircuit other;
        other.set_Param({3});
        // The RX in front has a derivative rule, so the refusal must come from the second gate,
        // after a differentiable one.
        other << RX(0, other.Param({0})) << make(other);
        EXPECT_EQ(message_of([&] { other.get_gradients_and_expectation(p, z1, ADJOINT_DIFF); }),
                  "Cannot implement gradient for GateType:" + name);
        // The stored value is still zero, which shows that the refused call left no partial result
        // in the parameter.
        EXPECT_EQ(other.parameter()->expectation_val(), 0.0);
    }
}

// An observable on a qubit far beyond the ansatz is refused as such before
// anything sized by that qubit is taken: within a room far smaller than a
// copy of the observable.
TEST(AdjointGradient, AnObservableBeyondTheStateIsRefusedBeforeAnyCopy) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    vqc << RX(0, vqc.Param({0})) << RY(1, vqc.Param({1}));
    const std::vector<double> p = {0.3, 0.2};
    // Built from the sparse text form, in which the qubit number is part of the name. Number
    // 8388608 is 2^23, so storing one byte per qubit would already take 8 MiB.
    const PauliOperator far(std::unordered_map<std::string, std::complex<double>>{{"Z8388608", 1.0}});
    const std::string beyond = "The Pauli operator acts on qubit 8388608, beyond the 2 qubits of the state";
    // A room of 1 MiB, opened after the circuit and the operator exist so that their construction
    // is not limited. It stays in force for the rest of the test, so an early copy would produce a
    // memory message instead of the expected one.
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    EXPECT_EQ(message_of([&] { vqc.get_gradients(p, far, ADJOINT_DIFF); }), beyond);
    EXPECT_EQ(message_of([&] { vqc.get_gradients_and_expectation(p, far, ADJOINT_DIFF); }), beyond);
    EXPECT_EQ(message_of([&] { vqc.get_gradients(p, far, 1, ADJOINT_DIFF); }), beyond);
    // The operator on a state: refused before the result vector is sized.
    const std::vector<std::complex<double>> state = {1.0, 0.0, 0.0, 0.0};
    std::vector<std::complex<double>> out;
    EXPECT_EQ(message_of([&] { vqc.estimator().evolve_by_operator(far, state, out); }), beyond);
    // The output keeps its initial size, so the qubit check comes before any resizing.
    EXPECT_TRUE(out.empty());
}

// The state and the second vector are asked for together before the
// forward pass: with room for one vector and a half, the refusal names the
// second vector against the half left beside the first.
TEST(AdjointGradient, BothVectorsAreAskedForBeforeTheForwardPass) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({1});
    // A gate on qubit 15 alone makes the state 16 qubits wide.
    vqc << RX(15, vqc.Param({0}));
    const std::vector<double> p = {0.3};
    const PauliOperator z0 = pauli_of({{"Z", 1.0}});
    // Sixteen bytes per complex double times 2^16 amplitudes is 1048576 bytes, the figure in both
    // messages.
    const size_t vector = size_t{16} << 16;
    // Half a vector already refuses the state. With one and a half, 1572864 bytes, the state takes
    // 1048576 and leaves 524288, so the second request is the one refused.
    const std::vector<std::pair<size_t, std::string>> cases = {
        {vector / 2,
         "Not enough memory for a state of 16 qubits in double precision: 1048576 bytes needed, 524288 bytes available"},
        {vector + vector / 2,
         "Not enough memory for the adjoint's second vector of 16 qubits in double precision: 1048576 bytes needed, "
         "524288 bytes available"},
    };
    for (const auto& [room, message] : cases) {
        // Declared inside the loop so that one limit ends before the next begins.
        const veltra_test::MemoryRoom limit(room);
        EXPECT_EQ(message_of([&] { vqc.get_gradients_and_expectation(p, z0, ADJOINT_DIFF); }), message) << room;
    }
    // Both vectors and the pass's gate lists (a few hundred bytes).
    const veltra_test::MemoryRoom both(2 * vector + 4096);
    // The rotation is on qubit 15 and Z acts on qubit 0, which stays in |0>, so the value is 1
    // whatever the angle.
    EXPECT_NEAR(vqc.get_gradients_and_expectation(p, z0, ADJOINT_DIFF).expectation, 1.0, 1e-12);
}

// Each derivative term is a coefficient with a whole circuit. The test adds up the terms' matrices
// and compares the sum with a central difference of the original unit's matrix, which checks the
// full operator and not just one expectation value.
TEST(DerivativeTerms, SumOfTermsIsTheDerivativeOfTheUnit) {
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({1});
    const ParamExpression theta(VQCParamSystem::ParamPlaceholder{param, 0});
    // Lowers a template to a circuit with the value currently bound to the parameter and
    // multiplies out its 4 by 4 matrix. A value has to be bound before each call.
    auto unit_unitary = [](DIDovevizTemplate& t) {
        QCircuit c;
        t.to_qcircuit_by_reset(c, false);
        Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(4, 4);
        for (const QGate& g : c.gate_operations(false)) {
            std::vector<size_t> qs = g.qubits();
            // The matrix is embedded on an ascending qubit list, while a gate such as CRZ(1, 0)
            // need not name its qubits in that order.
            std::sort(qs.begin(), qs.end());
            // Later gates multiply from the left, as the first gate acts on the state first.
            u = veltra_test::embed(g.matrix(true), qs, 2) * u;
        }
        return u;
    };
    // Scale and dagger together give the rotation angle -2 theta: the sign has to come from the
    // term, the factor 2 from the chain rule applied below.
    VariationalQuantumGate daggered_ry = RY(1, theta * 2.0);
    daggered_ry.dagger_in_place();
    VariationalQuantumGate daggered_crz = CRZ(1, 0, theta);
    daggered_crz.dagger_in_place();
    const std::vector<VariationalQuantumGate> trainables = {RX(0, theta), daggered_ry, CRX(0, 1, theta),
                                                            CRY(1, 0, theta + 0.5), daggered_crz};
    for (size_t k = 0; k < trainables.size(); ++k) {
        SCOPED_TRACE(k);
        DIDovevizTemplate unit;
        // Gates without a parameter stand on both sides of the trainable one, so each term must
        // carry them along in their original places.
        unit.append(H(0));
        unit.append(CNOT(0, 1));
        unit.append(trainables[k]);
        unit.append(RY(1, 0.3));
        std::vector<DerivativeTerm> terms;
        derive_circuit(unit, terms);
        ASSERT_FALSE(terms.empty());
        double value = 0.45;
        param->bind_data(&value);
        Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(4, 4);
        // Evaluated while 0.45 is still bound; after the rebinding below the same terms would
        // describe another point.
        for (auto& [c, d] : terms) sum += c * unit_unitary(d);
        // The chain factor of the angle expression is pushed separately: the
        // terms are the derivative with respect to the gate's angle.
        const double inner = k == 1 ? 2.0 : 1.0;
        const double h = 1e-6;
        double up = value + h, down = value - h;
        // The unit reads the parameter when it is lowered, so each side is bound first and its
        // matrix taken before the other value replaces it.
        param->bind_data(&up);
        const Eigen::MatrixXcd u_up = unit_unitary(unit);
        param->bind_data(&down);
        const Eigen::MatrixXcd u_down = unit_unitary(unit);
        EXPECT_TRUE((sum * inner).isApprox((u_up - u_down) / (2 * h), 1e-7));
    }
}

// Checks how many terms each rule produces and with which coefficients, which gates are refused,
// and the order in which combinations are listed.
TEST(DerivativeTerms, TableShapesAndRefusals) {
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({1});
    const ParamExpression theta(VQCParamSystem::ParamPlaceholder{param, 0});
    std::vector<DerivativeTerm> terms;
    VariationalQuantumGate rx = RX(2, theta);
    gradient_lookup(rx, terms);
    ASSERT_EQ(terms.size(), 1u);
    // The derivative of RX(a) is -i/2 X RX(a): one term with coefficient -i/2 and two gates, the X
    // and the rotation.
    EXPECT_EQ(terms[0].first, std::complex<double>(0, -0.5));
    EXPECT_EQ(terms[0].second.size(), 2u);
    // Emptied between lookups so that the sizes checked count the terms of one gate only.
    terms.clear();
    VariationalQuantumGate cry = CRY(0, 1, theta);
    gradient_lookup(cry, terms);
    // The derivative acts only where the control is 1, and that projector is (I - Z) / 2.
    // Multiplied by -i/2 it gives -i/4 for the identity part and +i/4 for the part with a Z, hence
    // two terms.
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].first, std::complex<double>(0, -0.25));
    EXPECT_EQ(terms[1].first, std::complex<double>(0, 0.25));
    EXPECT_EQ(terms[1].second.vqgates()[0].gate_type(), GateType::Z);
    terms.clear();
    VariationalQuantumGate fixed(H(0));
    gradient_lookup(fixed, terms);
    // A gate without a parameter is not an error here; it simply contributes no term.
    EXPECT_TRUE(terms.empty());

    VariationalQuantumGate cp = CP(0, 1, theta);
    EXPECT_EQ(message_of([&] { gradient_lookup(cp, terms); }), "Cannot implement gradient for GateType:CP");
    std::vector<VariationalAngle> angles{theta};
    // The declared type RX has a rule, but the gate underneath carries two controls. The lookup
    // refuses that, although the adjoint sweep differentiates rotations with several controls.
    VariationalQuantumGate extra(RX(2, 0.0).add_control({0, 1}), angles, GateType::RX);
    EXPECT_THROW(gradient_lookup(extra, terms), std::runtime_error);

    std::vector<std::vector<int>> out;
    std::vector<int> prefix;
    // Picks one entry from each list with the last list varying fastest, which gives 2 * 1 * 2 = 4
    // combinations. The start index 0 and the empty prefix are the state of the recursion at its
    // root.
    itertools_product_<int>({{1, 2}, {3}, {4, 5}}, 0, out, prefix);
    EXPECT_EQ(out, (std::vector<std::vector<int>>{{1, 3, 4}, {1, 3, 5}, {2, 3, 4}, {2, 3, 5}}));
}

// A unit ends with its trainable gate, and gates after the last trainable one join the final unit.
// Here H and RX form the first unit of 2, and CNOT, H, RY, X and Z the second of 5.
TEST(Estimator, SplitKeepsFixedGatesWithTheirUnits) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    vqc << H(0) << RX(0, vqc.Param({0})) << CNOT(0, 1) << H(1) << RY(1, vqc.Param({1})) << X(0) << Z(1);
    vqc.estimator().split();
    const auto& units = vqc.estimator().units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].gates.size(), 2u);
    EXPECT_EQ(units[1].gates.size(), 5u);
    EXPECT_EQ(units[1].expression.placeholder_idx(), 1u);

    VariationalQuantumCircuit fixed_only;
    fixed_only << H(0);
    fixed_only.estimator().split();
    // With no trainable gate there is nothing to attach fixed gates to, so no unit is made.
    EXPECT_TRUE(fixed_only.estimator().units().empty());
}

// The circuit template is empty, since applying an operator to a given state draws on the
// arguments alone.
TEST(Estimator, OperatorOnAState) {
    auto param = std::make_shared<Parameter>();
    ReverseEstimatorGradient estimator(std::make_shared<DIDovevizTemplate>(), param);
    const Observable h = {{"XYZ", 0.3}, {"ZIZ", -1.0}, {"IXI", 0.5}, {"YYI", 2.0}};
    const Eigen::VectorXcd psi = veltra_test::random_state(3, 4);
    std::vector<std::complex<double>> state(psi.data(), psi.data() + psi.size());
    std::vector<std::complex<double>> out = {1.0};  // kept, the rest zero-filled
    estimator.evolve_by_operator(pauli_of(h), state, out);
    Eigen::VectorXcd expected = dense_observable(h, 3) * psi;
    // The operator's image is added to what out already holds: the preset 1.0 stays in entry 0,
    // and the seven missing entries count as zero.
    expected(0) += 1.0;
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(std::abs(out[i] - expected(static_cast<long>(i))), 0.0, 1e-12) << i;
    // The fourth letter names qubit 3, while eight amplitudes hold only qubits 0 to 2.
    EXPECT_THROW(estimator.evolve_by_operator(pauli_of({{"IIIZ", 1.0}}), state, out), std::runtime_error);
    // The whole coefficients, imaginary parts included.
    const PauliOperator complex_op({"XYZ", "ZIZ", "IXI"}, {{0.3, 0.8}, {0.0, -1.0}, 0.5}, false);
    std::vector<std::complex<double>> image;
    // Unlike the expectation value, the image of the state keeps imaginary coefficients, so ZIZ
    // with -i must show up in full.
    estimator.evolve_by_operator(complex_op, state, image);
    const Eigen::VectorXcd want = (std::complex<double>(0.3, 0.8) * veltra_test::pauli_string_matrix("XYZ", 3) -
                                   std::complex<double>(0.0, 1.0) * veltra_test::pauli_string_matrix("ZIZ", 3) +
                                   0.5 * veltra_test::pauli_string_matrix("IXI", 3)) *
                                  psi;
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(std::abs(image[i] - want(static_cast<long>(i))), 0.0, 1e-12) << i;
}

// Thirteen qubits: the operator is applied in chunks of the low eleven bits,
// so its terms read low bits only, high bits only, or both.
TEST(Estimator, OperatorOnALargerStateAcrossChunks) {
    // The 8192 amplitudes form four chunks of 2048. Qubits 0 to 10 lie within a chunk, and qubits
    // 11 and 12 select it.
    const size_t n = 13;
    // Places the given letters in a string of thirteen identities, so a term can be written by its
    // qubits alone.
    auto letters = [&](std::initializer_list<std::pair<size_t, char>> at) {
        std::string l(n, 'I');
        for (const auto& [q, c] : at) l[q] = c;
        return l;
    };
    // Z on 10 and 11 straddles the chunk border, X on 12 pairs amplitudes from different chunks,
    // and Y on 1 and 12 flips a bit on each side. The empty list is the identity, which adds 0.25
    // times the state.
    const Observable h = {{letters({{0, 'Z'}, {1, 'Z'}}), 1.0},   {letters({{10, 'Z'}, {11, 'Z'}}), -0.7},
                          {letters({{12, 'Z'}}), 0.4},             {letters({{3, 'X'}}), 0.5},
                          {letters({{12, 'X'}}), -1.5},            {letters({{2, 'Y'}, {11, 'Z'}}), 0.8},
                          {letters({{5, 'Z'}, {12, 'Y'}}), 1.2},   {letters({{4, 'X'}, {9, 'Y'}, {12, 'Z'}}), -0.3},
                          {letters({{1, 'Y'}, {12, 'Y'}}), 0.9},   {letters({}), 0.25}};
    const Eigen::VectorXcd psi = veltra_test::random_state(n, 8);
    Eigen::VectorXcd expected = Eigen::VectorXcd::Zero(psi.size());
    for (const auto& [l, c] : h) {
        // Applies a term one letter at a time to the vector, which avoids an 8192 by 8192 matrix.
        // Letters on different qubits commute, so the order of the loop does not matter.
        Eigen::VectorXcd term = psi;
        for (size_t q = 0; q < n; ++q)
            if (l[q] != 'I') term = veltra_test::apply_embedded(term, veltra_test::pauli_string_matrix(std::string(1, l[q]), 1), {q});
        expected += c * term;
    }
    auto param = std::make_shared<Parameter>();
    ReverseEstimatorGradient estimator(std::make_shared<DIDovevizTemplate>(), param);
    std::vector<std::complex<double>> state(psi.data(), psi.data() + psi.size()), out;
    estimator.evolve_by_operator(pauli_of(h), state, out);
    ASSERT_EQ(out.size(), state.size());
    // Tracks the largest deviation so that one check covers all amplitudes.
    double worst = 0.0;
    for (Eigen::Index i = 0; i < psi.size(); ++i) worst = std::max(worst, std::abs(out[static_cast<size_t>(i)] - expected(i)));
    EXPECT_LT(worst, 1e-12);
}

TEST(Estimator, ResultRowsPrintInThreeModes) {
    EstimatorGradientResult result;
    // The second row is empty, which must print as a bare pair of brackets and come back as an
    // empty row from the getters.
    result.m_gradients = {{{0.5, -1.0}, {2.0, 0.25}}, {}};
    std::ostringstream real, imag, both;
    result.show_data("REAL", real);
    result.show_data("IMAG", imag);
    result.show_data("", both);
    const std::string head = "Showing gradients in EstimatorGradientResult\nm_gradients.size():2\n[\n";
    // Each value is followed by a comma, the last one included, so the row reads [0.5,2,]. The
    // empty mode string prints the complex pairs.
    EXPECT_EQ(real.str(), head + "[0.5,2,]\n[]\n]\n");
    EXPECT_EQ(imag.str(), head + "[-1,0.25,]\n[]\n]\n");
    EXPECT_EQ(both.str(), head + "[(0.5,-1),(2,0.25),]\n[]\n]\n");
    EXPECT_EQ(result.real_gradients(), (std::vector<std::vector<double>>{{0.5, 2.0}, {}}));
    EXPECT_EQ(result.imag_gradients(), (std::vector<std::vector<double>>{{-1.0, 0.25}, {}}));
}

}  // namespace
