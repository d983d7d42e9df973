/*
 * Checks circuits for uniformly controlled rotations, diagonals and uniformly controlled one-qubit
 * gates against dense matrices built in another way. Helpers turn control values, diagonals and
 * seeds into references, and the tests compare these with the circuit's unitary, exactly where the
 * global phase must be right and up to a phase where it may be lost. Other tests pin gate order,
 * gate counts, error texts and the steps in the detail namespace. The last test changes the OpenMP
 * thread count and restores it.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ErrorText.h"
#include "TestSupport.h"
#include "Utils/UniformlyControlledGates.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using veltra_test::circuit_unitary;
using veltra_test::distance_up_to_phase;
using veltra_test::embed;
using veltra_test::embed_controlled;

Eigen::MatrixXcd ry(double t) {
    Eigen::MatrixXcd m(2, 2);
    m << std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2);
    return m;
}

// The two phases are opposite, so the determinant is 1. A form such as diag(1, e^(it)) differs by
// the phase e^(it/2) and would fail the exact comparisons.
Eigen::MatrixXcd rz(double t) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(2, 2);
    m(0, 0) = std::polar(1.0, -t / 2);
    m(1, 1) = std::polar(1.0, t / 2);
    return m;
}

Eigen::MatrixXcd pauli_x() {
    Eigen::MatrixXcd m(2, 2);
    m << 0, 1, 1, 0;
    return m;
}

// The direct sum over control values b of u[b] on `target`, where
// controls[p] holds bit p of b: each block is a fully controlled gate between
// X gates on the controls whose bit of b is 0.
Eigen::MatrixXcd multiplexed(const std::vector<Eigen::MatrixXcd>& u, size_t target, const std::vector<size_t>& controls,
                             size_t n) {
    const auto dim = Eigen::Index{1} << n;
    Eigen::MatrixXcd full = Eigen::MatrixXcd::Identity(dim, dim);
    for (size_t b = 0; b < u.size(); ++b) {
        Eigen::MatrixXcd flips = Eigen::MatrixXcd::Identity(dim, dim);
        // Flipping the controls whose bit is 0 turns the all-ones condition into "the controls
        // read b". With controls {3, 0} and b = 1, qubit 0 is flipped and qubit 3 is not, so u[1]
        // acts when qubit 3 is 1 and qubit 0 is 0.
        for (size_t p = 0; p < controls.size(); ++p)
            if (((b >> p) & 1) == 0) flips = embed(pauli_x(), {controls[p]}, n) * flips;
        full = flips * embed_controlled(u[b], {target}, controls, n) * flips * full;
    }
    return full;
}

// diag(d) with qubits[j] holding bit j of the entry index.
Eigen::MatrixXcd diagonal_matrix(const std::vector<cd>& d, const std::vector<size_t>& qubits, size_t n) {
    const auto dim = Eigen::Index{1} << n;
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(dim, dim);
    for (Eigen::Index s = 0; s < dim; ++s) {
        // Gathers the bits of s found on the listed qubits. With qubits {2, 0}, s = 4 gives x = 1
        // and s = 1 gives x = 2; bits on other qubits are ignored.
        size_t x = 0;
        for (size_t j = 0; j < qubits.size(); ++j) x |= ((static_cast<size_t>(s) >> qubits[j]) & 1) << j;
        m(s, s) = d[x];
    }
    return m;
}

std::vector<double> random_angles(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::vector<double> v(count);
    for (double& a : v) a = angle(rng);
    return v;
}

std::vector<cd> random_phases(size_t count, unsigned seed) {
    std::vector<cd> d;
    for (double a : random_angles(count, seed)) d.push_back(std::polar(1.0, a));
    return d;
}

std::vector<Eigen::MatrixXcd> random_unitaries(size_t count, unsigned seed) {
    std::vector<Eigen::MatrixXcd> u;
    for (size_t i = 0; i < count; ++i) u.push_back(veltra_test::random_unitary(2, seed + static_cast<unsigned>(i)));
    return u;
}

std::vector<size_t> cnot_controls(const QCircuit& c) {
    std::vector<size_t> out;
    for (const QGate& g : c.gate_operations())
        if (g.gate_type() == GateType::CNOT) out.push_back(g.qubits()[0]);
    return out;
}

size_t count_of(const QCircuit& c, GateType kind) {
    size_t n = 0;
    for (const QGate& g : c.gate_operations()) n += g.gate_type() == kind;
    return n;
}

// Gives null when the operation is a plain gate, and at() throws when the index is past the end.
// The pointer leads into c, so c must outlive it and must not be a temporary.
const QCircuit* sub_circuit(const QCircuit& c, size_t index) { return std::get_if<QCircuit>(&c.operations.at(index)); }

using veltra_test::error_of;

using Multiplexor = QCircuit (*)(std::vector<size_t>, size_t, std::vector<double>);

}  // namespace

TEST(UniformlyControlledGates, GrayCodeAndSignEntries) {
    EXPECT_EQ(detail::_gray_code(0), (std::vector<int>{0}));
    // Entry i is i ^ (i >> 1), so neighbours differ in one bit: 2 gives 2 ^ 1 = 3 and 3 gives 3 ^
    // 1 = 2.
    EXPECT_EQ(detail::_gray_code(3), (std::vector<int>{0, 1, 3, 2, 6, 7, 5, 4}));
    // Row i, column j: (-1)^popcount(i & g_j), g = 0, 1, 3, 2.
    const int expected[4][4] = {{1, 1, 1, 1}, {1, -1, -1, 1}, {1, 1, -1, -1}, {1, -1, 1, -1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(detail::_matrix_M_entry(i, j), expected[i][j]) << i << ", " << j;
}

TEST(UniformlyControlledGates, AnglesAreTheSignedSumsOfTheDefinition) {
    const std::vector<double> a1 = {0.3, -1.1};
    EXPECT_EQ(detail::_compute_theta(a1), (std::vector<double>{(0.3 - 1.1) / 2, (0.3 + 1.1) / 2}));
    const std::vector<double> a = {0.1, 0.7, -0.4, 1.3};
    const std::vector<double> t = detail::_compute_theta(a);
    // The signs of entry i come from the bit parity of j with the Gray code of i, not with i
    // itself. For i = 2 the code is 3, so a[1] and a[2] have odd parity and are subtracted.
    const std::vector<double> worked = {(a[0] + a[1] + a[2] + a[3]) / 4, (a[0] - a[1] + a[2] - a[3]) / 4,
                                        (a[0] - a[1] - a[2] + a[3]) / 4, (a[0] + a[1] - a[2] - a[3]) / 4};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(t[i], worked[i], 1e-15) << i;

    // The 4^k sum, independent of the fast transform.
    for (int k = 1; k <= 9; ++k) {
        const size_t n = size_t{1} << k;
        const std::vector<double> alpha = random_angles(n, 10 + static_cast<unsigned>(k));
        const std::vector<double> theta = detail::_compute_theta(alpha);
        ASSERT_EQ(theta.size(), n);
        for (size_t i = 0; i < n; ++i) {
            double sum = 0;
            // i ^ (i >> 1) is the Gray code of i, so this sums M(j, i) * alpha[j] over j: the sign
            // matrix with row and column exchanged.
            for (size_t j = 0; j < n; ++j) sum += (__builtin_popcountll(j & (i ^ (i >> 1))) % 2 ? -1.0 : 1.0) * alpha[j];
            EXPECT_NEAR(theta[i], sum / static_cast<double>(n), 1e-13) << "k " << k << " i " << i;
        }
    }
}

TEST(UniformlyControlledGates, MultiplexedRotationsEqualTheBlockDiagonal) {
    struct Case { Multiplexor f; Eigen::MatrixXcd (*r)(double); const char* name; };
    // Targets below, between and above the controls; controls not sorted.
    const std::vector<std::pair<std::vector<size_t>, size_t>> layouts = {
        {{1}, 0}, {{0, 2}, 1}, {{3, 0, 2}, 1}, {{1, 4, 0, 2}, 3}};
    for (const Case& c : {Case{&ucry_decomposition, &ry, "ry"}, Case{&ucrz_decomposition, &rz, "rz"}}) {
        for (const auto& [controls, target] : layouts) {
            const size_t k = controls.size(), n = k + 1;
            const std::vector<double> alpha = random_angles(size_t{1} << k, static_cast<unsigned>(k));
            const QCircuit circuit = c.f(controls, target, alpha);
            std::vector<Eigen::MatrixXcd> blocks;
            for (double a : alpha) blocks.push_back(c.r(a));
            // Exact: no global phase is left over.
            EXPECT_LT((circuit_unitary(circuit, n) - multiplexed(blocks, target, controls, n)).cwiseAbs().maxCoeff(), 1e-12)
                << c.name << " k " << k;
            EXPECT_EQ(count_of(circuit, GateType::CNOT), size_t{1} << k) << c.name << " k " << k;
        }
    }
}

TEST(UniformlyControlledGates, CnotControlsFollowTheGrayCode) {
    const std::vector<size_t> c = {5, 7, 9};
    struct Case { size_t k; std::vector<size_t> expected; };
    // The control at step j is the bit in which Gray codes j and j + 1 differ, with the last code
    // followed by the first. For k = 3 the codes 0, 1, 3, 2, 6, 7, 5, 4 change bits 0, 1, 0, 2, 0,
    // 1, 0, 2, hence 5, 7, 5, 9 twice.
    for (const Case& t : {Case{1, {5, 5}}, Case{2, {5, 7, 5, 7}}, Case{3, {5, 7, 5, 9, 5, 7, 5, 9}}}) {
        const std::vector<size_t> controls(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(t.k));
        const std::vector<double> alpha = random_angles(size_t{1} << t.k, 3);
        EXPECT_EQ(cnot_controls(ucry_decomposition(controls, 0, alpha)), t.expected) << t.k;
        EXPECT_EQ(cnot_controls(ucrz_decomposition(controls, 0, alpha)), t.expected) << t.k;
    }
}

TEST(UniformlyControlledGates, SmallAnglesAndDegenerateLists) {
    const std::vector<QGate> one = ucrz_decomposition({}, 2, {0.5}).gate_operations();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].gate_type(), GateType::RZ);
    EXPECT_EQ(one[0].qubits(), (std::vector<size_t>{2}));
    EXPECT_EQ(one[0].parameters(), (std::vector<double>{0.5}));
    EXPECT_TRUE(ucrz_decomposition({}, 2, {1e-11}).operations.empty());

    // Equal angles: theta = (a, 0), so one rotation and two CNOTs.
    const std::vector<QGate> equal = ucry_decomposition({3}, 1, {0.8, 0.8}).gate_operations();
    ASSERT_EQ(equal.size(), 3u);
    EXPECT_EQ(equal[0].gate_type(), GateType::RY);
    EXPECT_EQ(equal[0].qubits(), (std::vector<size_t>{1}));
    EXPECT_NEAR(equal[0].parameters()[0], 0.8, 1e-15);
    for (size_t i : {1, 2}) {
        EXPECT_EQ(equal[i].gate_type(), GateType::CNOT);
        EXPECT_EQ(equal[i].qubits(), (std::vector<size_t>{3, 1}));
    }

    // All four angles are zero, so no rotation is emitted, but the CNOT ladder stays whole. It
    // amounts to the identity because each of the controls 4 and 6 appears twice.
    const QCircuit zeros = ucrz_decomposition({4, 6}, 0, {0, 0, 0, 0});
    EXPECT_EQ(zeros.gate_operations().size(), 4u);
    EXPECT_EQ(cnot_controls(zeros), (std::vector<size_t>{4, 6, 4, 6}));
}

TEST(UniformlyControlledGates, UcryCircuitTakesTheSmallestControlAsMostSignificant) {
    const std::vector<double> alpha = {0.3, -0.9, 1.4, 2.2};
    // The list {2, 0} is in descending order, so qubit 2 is the least significant bit both here
    // and in ucry_decomposition. That is why one angle list gives the same matrix for both below.
    const QCircuit circuit = ucry_circuit({2, 0}, 1, alpha);
    // Angle 1 ("01"): qubit 0 is flipped, so it acts when qubit 0 = 0 and qubit 2 = 1.
    const QCircuit* flips = sub_circuit(circuit, 3);
    // Each angle takes three operations (flips, rotation, flips), so index 3 opens the group of
    // angle 1. A plain gate there would give null.
    ASSERT_NE(flips, nullptr);
    const std::vector<QGate> x = flips->gate_operations();
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].gate_type(), GateType::X);
    EXPECT_EQ(x[0].qubits(), (std::vector<size_t>{0}));

    const Eigen::MatrixXcd expected = multiplexed({ry(alpha[0]), ry(alpha[1]), ry(alpha[2]), ry(alpha[3])}, 1, {2, 0}, 3);
    EXPECT_LT((circuit_unitary(circuit, 3) - expected).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((circuit_unitary(circuit, 3) - circuit_unitary(ucry_decomposition({2, 0}, 1, alpha), 3)).cwiseAbs().maxCoeff(), 1e-12);

    // No controls: an empty flip layer on either side of the rotation.
    const QCircuit bare = ucry_circuit({}, 0, {1e-12});
    ASSERT_EQ(bare.operations.size(), 3u);
    EXPECT_TRUE(sub_circuit(bare, 0)->operations.empty());
    EXPECT_EQ(std::get<QGate>(bare.operations[1]).gate_type(), GateType::RY);
}

TEST(UniformlyControlledGates, DiagonalsUpToPhase) {
    const std::vector<size_t> qubits = {2, 0, 3, 1};
    for (size_t k = 1; k <= 4; ++k) {
        const std::vector<size_t> used(qubits.begin(), qubits.begin() + static_cast<std::ptrdiff_t>(k));
        const std::vector<cd> d = random_phases(size_t{1} << k, 20 + static_cast<unsigned>(k));
        const QCircuit circuit = diagonal_decomposition(qubits, d);
        EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 4), diagonal_matrix(d, used, 4)), 1e-12) << k;
        // Level t is controlled by the k - 1 - t qubits after it and costs 2^(k-1-t) CNOTs, except
        // the last, which has no control and needs none. For k = 4 that is 8 + 4 + 2 = 14.
        EXPECT_EQ(count_of(circuit, GateType::CNOT), (size_t{1} << k) - 2) << k;
        ASSERT_EQ(circuit.operations.size(), k);
        for (size_t t = 0; t < k; ++t) {
            const QCircuit* level = sub_circuit(circuit, t);
            ASSERT_NE(level, nullptr);
            for (const QGate& g : level->gate_operations())
                EXPECT_EQ(g.qubits().back(), qubits[t]) << "level " << t << " acts on its own target";
        }
    }

    Eigen::MatrixXcd cz = Eigen::MatrixXcd::Identity(4, 4);
    cz(3, 3) = -1;
    EXPECT_LT(distance_up_to_phase(circuit_unitary(diagonal_decomposition({0, 1}, {1, 1, 1, -1}), 2), cz), 1e-12);

    // Equal entries are a pure global phase, which is dropped: no rotation is left, and the two
    // equal CNOTs of level 0 cancel. The empty level 1 still takes its place, so operation t
    // remains level t.
    const cd e = std::polar(1.0, 0.4);
    const QCircuit flat = diagonal_decomposition({5, 6}, {e, e, e, e});
    ASSERT_EQ(flat.operations.size(), 2u);
    const std::vector<QGate> first = sub_circuit(flat, 0)->gate_operations();
    ASSERT_EQ(first.size(), 2u);
    for (const QGate& g : first) EXPECT_EQ(g.qubits(), (std::vector<size_t>{6, 5}));
    EXPECT_TRUE(sub_circuit(flat, 1)->operations.empty());

    // One entry means k = 0: no qubit is used and there is no level, so the phase e is dropped
    // too. An empty diagonal also gives an empty circuit and no error.
    EXPECT_TRUE(diagonal_decomposition({0}, {e}).operations.empty());
    EXPECT_TRUE(diagonal_decomposition({}, {}).operations.empty());
}

TEST(UniformlyControlledGates, DiagonalRefusals) {
    EXPECT_EQ(error_of([] { diagonal_decomposition({0, 1}, {1, 1, 1}); }), "diag size must be 2^k");
    // Opened after the size check, so the text holds what the value check writes when it meets the
    // modulus 1.1.
    veltra_test::CaptureStderr capture;
    EXPECT_EQ(error_of([] { diagonal_decomposition({0, 1}, {1, 1.1, 1, 1}); }), "val error");
    const std::string line = capture.text();
    EXPECT_EQ(line.rfind("UniformlyControlledGates.cpp ", 0), 0u) << line;
    EXPECT_NE(line.find(" diagonal_decomposition val error\n"), std::string::npos) << line;
}

// The full gate keeps its global phase; up to the diagonal, the circuit
// followed by diag(delta) is the gate up to a phase.
TEST(UniformlyControlledGates, UniformlyControlledGatesWithTheirPhase) {
    const std::vector<size_t> qubits = {3, 0, 4, 2};
    for (size_t k = 1; k <= 4; ++k) {
        const std::vector<size_t> controls(qubits.begin(), qubits.begin() + static_cast<std::ptrdiff_t>(k));
        const size_t target = 1, n = 5;
        const std::vector<Eigen::MatrixXcd> u = random_unitaries(size_t{1} << k, 100 * static_cast<unsigned>(k));
        const Eigen::MatrixXcd expected = multiplexed(u, target, controls, n);

        const QCircuit full = uc_decomposition(controls, target, u, false);
        EXPECT_LT((circuit_unitary(full, n) - expected).cwiseAbs().maxCoeff(), 1e-10) << k;
        EXPECT_EQ(count_of(full, GateType::U4), size_t{1} << k);
        // The first 2^k - 1 CNOTs stand between the 2^k one-qubit gates, and the other 2^(k+1) - 2
        // belong to the diagonal on k + 1 qubits. For k = 2 that is 3 + 6 = 9.
        EXPECT_EQ(count_of(full, GateType::CNOT), (size_t{1} << k) - 1 + (size_t{2} << k) - 2) << k;

        // Up to the diagonal: the circuit, then diag(delta) on (target, controls).
        const QCircuit partial = uc_decomposition(controls, target, u, true);
        EXPECT_EQ(count_of(partial, GateType::CNOT), (size_t{1} << k) - 1) << k;
        // uc_decomposition does not hand back the diagonal it leaves out, so it is computed again
        // from the same u.
        std::vector<Eigen::MatrixXcd> factors;
        Eigen::VectorXcd delta;
        detail::_dec_uc_sqg(u, factors, delta);
        // The target holds the lowest bit of delta's index and controls[p] holds bit p + 1, so
        // delta has 2^(k+1) entries.
        std::vector<size_t> on = {target};
        on.insert(on.end(), controls.begin(), controls.end());
        const Eigen::MatrixXcd completed =
            diagonal_matrix(std::vector<cd>(delta.data(), delta.data() + delta.size()), on, n) * circuit_unitary(partial, n);
        EXPECT_LT(distance_up_to_phase(completed, expected), 1e-10) << k;
    }
}

TEST(UniformlyControlledGates, UniformlyControlledSmallCases) {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(2, 7);
    for (bool flag : {false, true}) {
        const QCircuit one = uc_decomposition({}, 3, {u}, flag);
        const std::vector<QGate> gates = one.gate_operations();
        ASSERT_EQ(gates.size(), 1u);
        EXPECT_EQ(gates[0].gate_type(), GateType::U4);
        EXPECT_LT((gates[0].matrix(false) - u).cwiseAbs().maxCoeff(), 1e-12);
    }

    const QCircuit cnot = uc_decomposition({0}, 1, {Eigen::MatrixXcd::Identity(2, 2), pauli_x()}, false);
    EXPECT_LT((circuit_unitary(cnot, 2) - embed_controlled(pauli_x(), {1}, {0}, 2)).cwiseAbs().maxCoeff(), 1e-12);

    // Four gates leave three gaps, so the pattern 4, 2, 4, 2 of the rotations loses its last CNOT
    // here. The omitted diagonal must not leave an empty sub-circuit behind either.
    const QCircuit two = uc_decomposition({4, 2}, 0, random_unitaries(4, 1), true);
    for (const auto& op : two.operations) EXPECT_TRUE(std::holds_alternative<QGate>(op)) << "no sub-circuit";
    EXPECT_EQ(count_of(two, GateType::U4), 4u);
    EXPECT_EQ(cnot_controls(two), (std::vector<size_t>{4, 2, 4}));
}

TEST(UniformlyControlledGates, UniformlyControlledRefusalsInOrder) {
    const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2);
    // Four matrices for one control pass as a power of two but do not match 2^1 = 2. An empty list
    // gets the second message, as even no controls need one matrix.
    EXPECT_EQ(error_of([&] { uc_decomposition({0, 1}, 2, {id, id, id}, false); }), "need power of 2");
    EXPECT_EQ(error_of([&] { uc_decomposition({0}, 2, {id, id, id, id}, false); }), "not correspond  ctrl qubits size");
    EXPECT_EQ(error_of([&] { uc_decomposition({}, 2, {}, false); }), "not correspond  ctrl qubits size");
    // A bad count is reported before a bad matrix.
    EXPECT_EQ(error_of([&] { uc_decomposition({0}, 2, {Eigen::MatrixXcd::Identity(3, 3)}, false); }),
              "not correspond  ctrl qubits size");
    Eigen::MatrixXcd scaled = 1.01 * id;
    // The explicit MatrixXcd gives both elements one type, which a braced range needs. The bad
    // matrix follows a valid one, so checking the first alone would not find it.
    for (const Eigen::MatrixXcd& bad : {Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(3, 3)), scaled}) {
        veltra_test::CaptureStderr capture;
        EXPECT_EQ(error_of([&] { uc_decomposition({0}, 2, {id, bad}, false); }), "uc_circuit not valid matrix!");
        EXPECT_EQ(capture.text().rfind("UniformlyControlledGates.cpp ", 0), 0u);
        EXPECT_NE(capture.text().find(" uc_decomposition uc_circuit not valid matrix!\n"), std::string::npos);
    }
}

TEST(UniformlyControlledGates, DemultiplexingStep) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        const Eigen::Matrix2cd a = veltra_test::random_unitary(2, 2 * seed);
        const Eigen::Matrix2cd b = veltra_test::random_unitary(2, 2 * seed + 1);
        // The pair shares u and v; a uses dm with the adjoint of r on the left, and b uses the
        // adjoint of dm with r. With v unitary it follows that r * a * b^H * r = u * dm^2 * u^H.
        const detail::DemultiplexedPair p = detail::_demultiplex_pair(a, b);
        const Eigen::Matrix2cd r = p.r.asDiagonal(), dm = p.dm.asDiagonal();
        EXPECT_LT((r.adjoint() * p.u * dm * p.v - a).cwiseAbs().maxCoeff(), 1e-12) << seed;
        EXPECT_LT((r * p.u * dm.adjoint() * p.v - b).cwiseAbs().maxCoeff(), 1e-12) << seed;
        EXPECT_LT(std::abs(p.eigenvalues(0) - cd(0, 1)), 1e-12) << seed;
        EXPECT_LT(std::abs(p.eigenvalues(1) - cd(0, -1)), 1e-12) << seed;
    }
}

TEST(UniformlyControlledGates, UnsafeInputIsRefused) {
    const std::vector<double> four(4, 0.1);
    struct Case { std::function<void()> call; const char* message; };
    // The lambdas run later, inside error_of, and hold four by reference, so four must outlive the
    // list. Some cases also fix the order of the checks: 31 equal controls with no angles are
    // reported for the limit of 30, not as duplicates or for the missing angles.
    const std::vector<Case> cases = {
        {[&] { ucry_decomposition({0, 1}, 2, {0.1, 0.2, 0.3}); },
         "ucry_decomposition: 3 angles for 2 controls, need 4"},
        {[&] { ucrz_decomposition({}, 2, {}); }, "ucrz_decomposition: 0 angles for 0 controls, need 1"},
        {[&] { ucry_circuit({0}, 2, four); }, "ucry_circuit: 4 angles for 1 controls, need 2"},
        {[&] { ucry_decomposition({0, 2}, 2, four); }, "ucry_decomposition: target qubit 2 is also a control"},
        {[&] { ucrz_decomposition({1, 1}, 2, four); }, "ucrz_decomposition: qubit 1 is listed twice"},
        {[&] { ucry_circuit({3, 0}, 3, four); }, "ucry_circuit: target qubit 3 is also a control"},
        {[&] { ucry_decomposition(std::vector<size_t>(31, 0), 40, {}); },
         "ucry_decomposition: 31 controls, at most 30 are supported"},
        {[&] { diagonal_decomposition({0, 1}, std::vector<cd>(8, 1.0)); },
         "diagonal_decomposition: 2 qubits for a diagonal of 8 entries, need 3"},
        {[&] { diagonal_decomposition({4, 4, 5}, std::vector<cd>(4, 1.0)); },
         "diagonal_decomposition: qubit 4 is listed twice"},
        {[&] { uc_decomposition({1}, 1, {Eigen::MatrixXcd::Identity(2, 2), pauli_x()}, true); },
         "uc_decomposition: target qubit 1 is also a control"},
        {[&] { uc_decomposition({2, 2}, 0, random_unitaries(4, 0), false); },
         "uc_decomposition: qubit 2 is listed twice"},
    };
    // A diagonal of 4 entries reads two qubits, so {4, 4, 5} is refused for its second 4, while
    // {0, 1, 1} below passes because its repeat is in third place.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message);
    // Qubits beyond the k that a diagonal uses are not read.
    EXPECT_NO_THROW(diagonal_decomposition({0, 1, 1}, std::vector<cd>(4, 1.0)));
}

TEST(UniformlyControlledGates, SameCircuitsOnAnyThreadCount) {
    const size_t k = 12;
    std::vector<size_t> controls;
    for (size_t q = 1; q <= k; ++q) controls.push_back(q);
    const std::vector<double> alpha = random_angles(size_t{1} << k, 5);
    const int all = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<double> theta1 = detail::_compute_theta(alpha);
    const std::vector<QGate> gates1 = ucrz_decomposition(controls, 0, alpha).gate_operations();
    // Asks for at least 4 threads, so that a machine with one core also compares two different
    // settings.
    omp_set_num_threads(std::max(all, 4));
    const std::vector<double> theta_all = detail::_compute_theta(alpha);
    const std::vector<QGate> gates_all = ucrz_decomposition(controls, 0, alpha).gate_operations();
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run with the changed count.
    omp_set_num_threads(all);
    // Compared without tolerance: floating-point sums depend on the order of the additions, so the
    // result must not vary with how the work is split.
    EXPECT_EQ(theta1, theta_all);
    ASSERT_EQ(gates1.size(), gates_all.size());
    for (size_t i = 0; i < gates1.size(); ++i) {
        ASSERT_EQ(gates1[i].gate_type(), gates_all[i].gate_type()) << i;
        ASSERT_EQ(gates1[i].qubits(), gates_all[i].qubits()) << i;
        ASSERT_EQ(gates1[i].parameters(), gates_all[i].parameters()) << i;
    }
}
