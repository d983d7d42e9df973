/*
 * Checks that fusing gates into fewer, larger ones leaves the action of a circuit or program
 * unchanged. States are pushed through the gates before and after fusion, or the matrices are
 * compared, with apply_all as a reference that works gate by gate. Other tests call the merging
 * steps on TCircuitFusion directly to pin down qubit order, cost values and refusals.
 * Measurements, branches, barriers, projectors and gates on too many qubits must stay in place,
 * while the gates between them may still merge.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "TestSupport.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::error_of;
using veltra_test::sequence_unitary;

namespace {

// Applies the gates one after another and serves as the reference for fused circuits. The matrix
// from matrix(true) is paired with the gate's qubits in ascending order, so the sort has to stay:
// RZX(7, 3) is applied on {3, 7}.
Eigen::VectorXcd apply_all(const std::vector<QGate>& gates, Eigen::VectorXcd psi) {
    for (const QGate& g : gates) {
        std::vector<size_t> qs = g.qubits();
        std::sort(qs.begin(), qs.end());
        psi = veltra_test::apply_embedded(psi, g.matrix(true), qs);
    }
    return psi;
}

// One-, two-qubit (asymmetric kinds and two-qubit oracles included) and
// controlled gates, some daggered, mostly on neighbouring qubits so that
// blocks form.
QCircuit random_circuit(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QCircuit c;
    for (size_t g = 0; g < gates; ++g) {
        const size_t a = rng() % n;
        // The offset from a runs from 1 to the smaller of n - 1 and 3, so b stays close to a and
        // differs from it: with n = 3 the offset is 1 or 2.
        const size_t b = (a + 1 + rng() % std::min<size_t>(n - 1, 3)) % n;
        // The remainder by n - 2 requires at least three qubits. The test and the value draw
        // separate random numbers, so x can still meet a or b; the default case below checks for
        // that before using it.
        const size_t x = (b + 1 + rng() % (n - 2)) % n == a ? (a + n - 1) % n : (b + 1 + rng() % (n - 2)) % n;
        QGate gate;
        switch (rng() % 11) {
            case 0: gate = H(a); break;
            case 1: gate = RX(a, angle(rng)); break;
            case 2: gate = U4(a, angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 3: gate = S(a); break;
            case 4: gate = CNOT(a, b); break;
            case 5: gate = CU(a, b, angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 6: gate = RZX(a, b, angle(rng)); break;
            case 7: gate = QOracle({a, b}, veltra_test::random_unitary(4, rng())); break;
            case 8: gate = ISWAP(a, b); break;
            case 9: gate = RY(a, angle(rng)).control(std::vector<size_t>{b}); break;
            default:
                // A third qubit distinct from both gives a three-qubit gate; otherwise a plain CZ
                // takes its place.
                gate = (x != a && x != b) ? CP(a, b, angle(rng)).control(std::vector<size_t>{x}) : CZ(a, b);
                break;
        }
        // About a third of the gates are daggered, so fusion has to take the flag into account
        // when it multiplies matrices.
        if (rng() % 3 == 0) gate.dagger_in_place();
        c << gate;
    }
    return c;
}

// Widens the simulator's amplitudes, whatever their real type, to double so that they can be
// subtracted from the reference state.
template <typename T>
Eigen::VectorXcd to_eigen(const std::vector<std::complex<T>>& a) {
    Eigen::VectorXcd v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

std::vector<double> u4_params(const QGate& g) {
    // EXPECT is used since ASSERT needs a function returning void, and this one returns the
    // parameters.
    EXPECT_EQ(g.gate_type(), GateType::U4);
    return g.parameters();
}

}  // namespace

TEST(GateFusion, RandomCircuitsKeepTheirState) {
    for (unsigned seed = 0; seed < 13; ++seed) {
        // Seeds 0 to 11 go twice through 3 to 8 qubits, and seed 12 takes the large case.
        const size_t n = seed < 12 ? 3 + seed % 6 : 18;  // 18 qubits: partition only
        const QCircuit original = random_circuit(n, n == 18 ? 40 : 60, seed);
        // Fusion works in place, so the original is kept for the gate count and the reference
        // state.
        QCircuit fused = original;
        fused.fusion();
        const auto gates = fused.gate_operations(false);
        EXPECT_LT(gates.size(), original.gate_count()) << "seed " << seed;
        // Blocks of up to five qubits are allowed; since no input gate has more than three, a
        // larger gate could only come from merging.
        for (const QGate& g : gates) EXPECT_LE(g.qubits_num(), 5u) << describe(g);

        const Eigen::VectorXcd psi = veltra_test::random_state(n, seed);
        const Eigen::VectorXcd want = apply_all(original.gate_operations(false), psi);
        // At 18 qubits the gate-by-gate check of the fused circuit is left out, and the simulator
        // result below is what confirms it.
        if (n < 18) EXPECT_LT((apply_all(gates, psi) - want).norm(), 1e-10) << "seed " << seed;
        // The simulator reads the fused gates the same way.
        CPUQVM<double> vm;
        std::vector<std::complex<double>> start(psi.data(), psi.data() + psi.size());
        EXPECT_LT((to_eigen(vm.evolve(fused, start)) - want).norm(), 1e-10) << "seed " << seed;
    }
}

TEST(GateFusion, OneQubitBlocksBecomeU4) {
    QProg hh;
    // H twice is the identity. The pair is not removed but becomes one U4 with four zero
    // parameters.
    hh << H(0) << H(0);
    hh.fusion();
    ASSERT_EQ(hh.operation_list.size(), 1u);
    for (const double p : u4_params(std::get<QGate>(hh.operation_list[0]))) EXPECT_NEAR(p, 0.0, 1e-15);

    const double a = 0.4, b = 1.1;
    TCircuitFusion f;
    std::vector<size_t> qubits{0};
    std::vector<QGate> rx{RX(0, a), RX(0, b)};
    const auto p = u4_params(f.generate_operation1(rx, qubits));
    // Rotations about the same axis add up, so the pair equals RX(1.5). As a U4 that is the angle
    // 1.5 between the phases -pi/2 and pi/2, with no global phase.
    const std::vector<double> want{0.0, -std::numbers::pi / 2, a + b, std::numbers::pi / 2};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(p[i], want[i], 1e-12) << i;

    std::vector<QGate> ss{S(0).dagger(), S(0)};
    for (const double x : u4_params(f.generate_operation1(ss, qubits))) EXPECT_NEAR(x, 0.0, 1e-15);
}

TEST(GateFusion, BlockMatricesAndQubitOrder) {
    TCircuitFusion f;
    std::vector<size_t> qubits{0, 1, 2, 3, 4, 5, 6, 7};
    // The same two gates in both orders show whether the block multiplies them correctly. Qubit 0
    // is the lowest bit, so column 1 is the state with just qubit 0 set. Forward, 1 becomes 3 and
    // then 7; backward, the first CNOT does nothing and 1 ends at 3.
    std::vector<QGate> forward{CNOT(0, 1), CNOT(1, 2)}, backward{CNOT(1, 2), CNOT(0, 1)};
    const QGate g1 = f.generate_operation1(forward, qubits);
    const QGate g2 = f.generate_operation1(backward, qubits);
    // Eight qubits are passed in, but the block keeps just the three that its gates touch.
    EXPECT_EQ(g1.target_qubits(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(std::abs(g1.oracle_matrix()(7, 1)), 1.0);
    EXPECT_EQ(std::abs(g2.oracle_matrix()(3, 1)), 1.0);

    std::vector<QGate> bell{H(0), CNOT(0, 1)};
    const Eigen::MatrixXcd m = f.generate_operation1(bell, qubits).oracle_matrix();
    // The first column is the image of the zero state, which H and CNOT turn into equal amplitudes
    // at indices 0 and 3.
    EXPECT_NEAR(std::abs(m(0, 0) - M_SQRT1_2) + std::abs(m(3, 0) - M_SQRT1_2), 0.0, 1e-15);

    // Asymmetric and controlled gates keep their qubit order: local 0 is qubit 3.
    std::vector<QGate> wide{RZX(7, 3, 0.3), CU(7, 3, 0.1, 0.2, 0.3, 0.4), RY(3, 0.5).control(std::vector<size_t>{7})};
    const QGate g3 = f.generate_operation1(wide, qubits);
    EXPECT_EQ(g3.target_qubits(), (std::vector<size_t>{3, 7}));
    // Qubit 3 becomes 0 and qubit 7 becomes 1, so the same gates written on two qubits must give
    // the same matrix.
    std::vector<QGate> local{RZX(1, 0, 0.3), CU(1, 0, 0.1, 0.2, 0.3, 0.4), RY(0, 0.5).control(std::vector<size_t>{1})};
    EXPECT_LT((g3.oracle_matrix() - sequence_unitary(local, 2)).norm(), 1e-13);

    QProg cc;
    cc << CNOT(0, 1) << CNOT(0, 1);
    cc.fusion();
    ASSERT_EQ(cc.operation_list.size(), 1u);
    // A two-qubit block that cancels stays in the program as an identity matrix, just as H twice
    // stays as a U4.
    EXPECT_LT((std::get<QGate>(cc.operation_list[0]).oracle_matrix() - Eigen::MatrixXcd::Identity(4, 4)).norm(), 1e-15);
}

TEST(GateFusion, PrePassesAndPartition) {
    // CZ closes qubit 0 for the one-qubit pre-pass; anchored on CZ, the
    // two-qubit pre-pass takes all three.
    QProg hczh;
    hczh << H(0) << CZ(0, 1) << H(0);
    hczh.fusion();
    ASSERT_EQ(hczh.operation_list.size(), 1u);
    EXPECT_EQ(std::get<QGate>(hczh.operation_list[0]).target_qubits(), (std::vector<size_t>{0, 1}));

    // 20 qubits: partition only; A(0) B(0) C(0) D(19) form one block.
    QProg far;
    far << H(0) << T(0) << S(0) << X(19);
    far.fusion();
    // Although the block joins qubits 0 and 19, its matrix covers two qubits and not the range
    // between them.
    ASSERT_EQ(far.operation_list.size(), 1u);
    EXPECT_EQ(std::get<QGate>(far.operation_list[0]).target_qubits(), (std::vector<size_t>{0, 19}));

    // A six-qubit gate is never merged.
    QProg six;
    six << H(0) << T(0) << QOracle({0, 1, 2, 3, 4, 5}, veltra_test::random_unitary(64, 9));
    six.fusion();
    // H and T merge into one gate, and the wide oracle stays behind it as the second operation.
    ASSERT_EQ(six.operation_list.size(), 2u);
    EXPECT_EQ(std::get<QGate>(six.operation_list[1]).qubits_num(), 6u);

    TCircuitFusion f;
    const std::vector<QGate> four{CNOT(0, 1), CNOT(2, 3)};
    EXPECT_DOUBLE_EQ(f.distance_cost(four, 0, 1), 3.0);
    // The cost depends on which gate is named first: swapping the two positions gives a different
    // value.
    EXPECT_DOUBLE_EQ(f.distance_cost(four, 1, 0), 1.8);
    f.cost_override[3] = 0.5;
    EXPECT_DOUBLE_EQ(f.distance_cost(four, 0, 1), 0.5);
    // An override of zero counts as not set, so the computed cost of 3.0 returns instead of a cost
    // of zero.
    f.cost_override[3] = 0.0;
    EXPECT_DOUBLE_EQ(f.distance_cost(four, 0, 1), 3.0);
}

TEST(GateFusion, ProgramsKeepMeasurementsBranchesAndWalls) {
    QProg body;
    // The two X gates cancel, so the whole body should fuse into one gate equal to H(1), which is
    // checked at the end.
    body << X(1) << X(1) << H(1);
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    branch.operation_list[0] = body;
    // Writing into operation_list goes around the append operator, so the cached qubit and bit
    // lists have to be dropped by hand.
    branch.invalidate_caches();

    QProg p;
    p << H(0) << H(0) << QMeasure(Qubit(0), CBit(0)) << branch << T(2) << QGate(GateType::BARRIER, {2, 3}, {})
      << T(2) << T(2) << QMeasure(Qubit(2), CBit(1));
    const std::string name = p.name;
    p.fusion();
    EXPECT_EQ(p.name, name);
    std::vector<std::string> kinds;
    for (const auto& op : p.operation_list) {
        if (const auto* g = std::get_if<QGate>(&op))
            kinds.push_back(g->name());
        else
            kinds.push_back(std::to_string(op.index()));
    }
    // The single T between the branch and the barrier has no partner and keeps its name. The two T
    // gates after the barrier merge with each other but not across it.
    EXPECT_EQ(kinds, (std::vector<std::string>{"U4", "3", "4", "T", "BARRIER", "U4", "3"}));
    const QProg& fused_branch = std::get<QProg>(p.operation_list[2]);
    const QProg& fused_body = std::get<QProg>(fused_branch.operation_list[0]);
    ASSERT_EQ(fused_body.operation_list.size(), 1u);
    EXPECT_LT((std::get<QGate>(fused_body.operation_list[0]).matrix(true) - H(1).matrix(true)).norm(), 1e-14);

    QProg measures;
    measures << QMeasure(Qubit(0), CBit(0));
    measures.fusion();
    EXPECT_EQ(measures.operation_list.size(), 1u);
    QProg empty;
    empty.fusion();
    EXPECT_TRUE(empty.operation_list.empty());
}

// A projector is a wall: it stays as written, and the gates around it fuse
// into blocks of their own (a product with it would be no unitary gate).
TEST(GateFusion, ProjectorsStayAsWritten) {
    for (const size_t n : {2u, 18u}) {  // with and without the pre-passes
        QProg p;
        p << H(0) << QGate(GateType::P0, {0}, {}) << H(0) << X(1) << CNOT(0, 1) << QGate(GateType::P11, {0, 1}, {})
          << X(1) << T(1) << QGate(GateType::P0, {1}, {}).control(std::vector<size_t>{0}) << RZ(0, 0.3) << I(n - 1);
        const std::vector<QGate> before = p.gate_operations(false);
        p.fusion();
        const std::vector<QGate> after = p.gate_operations(false);
        std::vector<std::string> projectors;
        for (const QGate& g : after) {
            const GateType kind = g.gate_type();
            if (kind == GateType::P0 || kind == GateType::P1 || kind == GateType::P00 || kind == GateType::P11)
                projectors.push_back(g.name());
        }
        // Number and order both matter, and the P0 with a control still reports its plain name.
        EXPECT_EQ(projectors, (std::vector<std::string>{"P0", "P11", "P0"})) << n;
        EXPECT_LT(after.size(), before.size()) << n;
        const Eigen::VectorXcd psi = veltra_test::random_state(n, 4);
        const Eigen::VectorXcd want = apply_all(before, psi);
        // Projectors shrink the state. Without this bound a nearly zero reference could agree with
        // a nearly zero result and prove nothing.
        ASSERT_GT(want.norm(), 0.1) << n;
        EXPECT_LT((apply_all(after, psi) - want).norm(), 1e-12) << n;
    }
}

TEST(GateFusion, CircuitsTakeANewNameAndLoseTheirMarks) {
    QCircuit inner;
    inner << H(0) << RZX(0, 1, 0.3) << T(1);
    QCircuit c;
    c << inner;
    c.control_in_place({2});
    c.dagger_in_place();
    const std::string name = c.name;
    // The gates are taken with control 2 and the dagger already applied, because fusion replaces
    // the operations and empties the marks.
    const auto before = c.gate_operations(false);
    c.fusion();
    // A fused circuit gets a new name, whereas a fused program, tested above, keeps its own.
    EXPECT_NE(c.name, name);
    EXPECT_TRUE(c.control_marks.empty());
    EXPECT_FALSE(c.is_dagger(0));
    EXPECT_LT((sequence_unitary(c.gate_operations(false), 3) - sequence_unitary(before, 3)).norm(), 1e-12);
}

TEST(GateFusion, Refusals) {
    TCircuitFusion f;
    QProg p;
    p << H(0) << QMeasure(Qubit(0), CBit(0));
    std::vector<int> positions{0};
    std::vector<size_t> qubits{0};
    // The list holds two operations, so position 2 is just past its end. The check must come
    // before any change, as the unchanged length shows.
    int anchor = 2;
    EXPECT_EQ(error_of([&] { f.generate_operation(p, anchor, positions, qubits); }), "Insert error : index out of range");
    EXPECT_EQ(p.operation_list.size(), 2u);
    veltra_test::CaptureStderr err;
    // Position 1 holds the measurement, which cannot be handed out as a gate.
    EXPECT_EQ(error_of([&] { gate_node_ref(p, 1); }), "get gate node ref error.");
    EXPECT_NE(err.text().find("gate_node_ref get gate node ref error."), std::string::npos);

    anchor = 0;
    QProg q;
    q << H(0) << X(1) << H(0);
    // The gates to merge need not be neighbours. X(1) between them acts on another qubit, so the
    // two H gates can join at the anchor; the list shrinks from three operations to two and the
    // anchor stays at 0.
    std::vector<int> merge{0, 2};
    f.generate_operation(q, anchor, merge, qubits);
    ASSERT_EQ(q.operation_list.size(), 2u);
    EXPECT_EQ(anchor, 0);
    EXPECT_EQ(std::get<QGate>(q.operation_list[0]).gate_type(), GateType::U4);
}
