/*
 * Tests the QGate value type: its construction, its dagger flag, its control list and the matrices
 * derived from them. Methods ending in in_place, and the setters, change the gate, while dagger,
 * control and add_control leave it alone and return a changed gate. matrix(false) depends on the
 * kind, parameters or oracle matrix alone; matrix(true) adds controls, dagger and qubit order. The
 * large matrix test compares both with textbook constructions on five qubits.
 */
#include <gtest/gtest.h>

#include <random>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "GateTestHelpers.h"
#include "TextbookGates.h"

using namespace Veltra3;
using gate_test::near;
using Qubits = std::vector<size_t>;

// Covers the default gate, the constructors with and without a control list, and which fields
// survive a kind change or a move.
TEST(QGate, ConstructionAndReading) {
    const QGate none;
    EXPECT_EQ(none.name(), "unknown");
    EXPECT_EQ(none.gate_type(), GateType::GATE_UNDEFINED);
    EXPECT_EQ(none.operation_type(), 0);
    EXPECT_TRUE(none.qubits().empty());

    QGate h(GateType::H, {3}, {});
    EXPECT_EQ(h.name(), "H");
    EXPECT_EQ(h.qubits(), Qubits{3});
    EXPECT_EQ(h.qubits_num(), 1u);
    h.control_in_place({5, 1});
    // Controls come first, in the order given and unsorted, followed by the targets.
    EXPECT_EQ(h.qubits(), (Qubits{5, 1, 3}));
    EXPECT_EQ(h.qubits_num(), 3u);
    EXPECT_TRUE(h.reserved_qubits().empty());

    // The constructor stores its lists as given: two equal targets are kept even though U3 is a
    // one-qubit kind.
    const QGate u(GateType::U3, {2, 2}, {7}, {0.1, 0.2, 0.3});
    EXPECT_EQ(u.target_qubits(), (Qubits{2, 2}));
    EXPECT_EQ(u.control_qubits(), Qubits{7});
    EXPECT_EQ(u.parameters(), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_FALSE(u.is_dagger());

    // Kinds without a name cannot be constructed.
    for (int kind : {14, 40, 47, 54, 59}) {
        // The constructor looks up the kind's name, so an unnamed number throws before a gate
        // exists. Reaching ADD_FAILURE means the lookup let the kind through.
        try {
            QGate bad(static_cast<GateType>(kind), {0}, {});
            ADD_FAILURE() << kind;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "map::at");
        }
    }

    // The kind can be rewritten; the name stays.
    QGate retyped = Y(0);
    // The setter does no name lookup, which is why later tests can use it to build gates of
    // unnamed kinds.
    retyped.set_gate_type(GateType::CY);
    EXPECT_EQ(retyped.name(), "Y");

    // A moved-from gate keeps only its kind, operation type and dagger flag.
    QGate from = QOracle({0}, Eigen::MatrixXcd::Identity(2, 2)).dagger();
    const QGate to(std::move(from));
    EXPECT_EQ(to.name(), "ORACLE");
    EXPECT_TRUE(from.target_qubits().empty());   // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(from.oracle_matrix().size(), 0);   // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(from.is_dagger());               // NOLINT(bugprone-use-after-move)
}

TEST(QGate, Oracle) {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(4, 9);
    const QGate g = QOracle({0, 1}, u);
    EXPECT_EQ(g.name(), "ORACLE");
    EXPECT_EQ(g.gate_type(), GateType::ORACLE);
    EXPECT_EQ(g.target_qubits(), (Qubits{0, 1}));
    EXPECT_TRUE(near(g.matrix(false), u, 0));

    struct Bad {
        Qubits qubits;
        Eigen::Index rows, cols;
    };
    // An oracle on n qubits needs a 2^n x 2^n matrix. Two qubits with 2 x 2, one qubit with 3 x 3
    // or 2 x 4, and no qubits with 2 x 2 each break that.
    for (const auto& b : {Bad{{0, 1}, 2, 2}, Bad{{0}, 3, 3}, Bad{{0}, 2, 4}, Bad{{}, 2, 2}})
        gate_test::expect_refusal([&] { QOracle(b.qubits, Eigen::MatrixXcd::Identity(b.rows, b.cols)); },
                                  "Oracle gate arg error.", "QGate.cpp", "QGate");
}

TEST(QGate, DaggerAndControls) {
    QGate s = S(0);
    const QGate sd = s.dagger();
    EXPECT_FALSE(s.is_dagger());
    EXPECT_TRUE(sd.is_dagger());
    EXPECT_FALSE(sd.dagger().is_dagger());
    // set_dagger assigns the flag on s itself, and dagger_in_place then toggles it back to false.
    EXPECT_TRUE(s.set_dagger(true).is_dagger());
    EXPECT_FALSE(s.dagger_in_place().is_dagger());

    // Kinds above 54 take no controls; all others do.
    for (const auto& k : gate_kind_table) {
        if (!k.named) continue;
        QGate g(static_cast<GateType>(k.number), {0}, {});
        if (k.number > 54) {
            const std::string message = "Gate " + std::string(k.name) + " not support control.";
            gate_test::expect_refusal([&] { g.control_in_place({2}); }, message);
            gate_test::expect_refusal([&] { (void)g.control(Qubits{2}); }, message);
            // The refusal must come before the list is touched, so the gate is left unchanged by
            // the failed call.
            EXPECT_TRUE(g.control_qubits().empty());
        } else {
            EXPECT_EQ(g.control({2, 4}).control_qubits(), (Qubits{2, 4})) << k.name;
        }
    }

    // control replaces the list: adding 1 to controls {2, 3} gives {1}, not {2, 3, 1}. It refuses
    // a control equal to the target, here 0, and a gate that has no target.
    const QGate x = X(0).control({2, 3});
    gate_test::expect_refusal([&] { (void)x.control(size_t{0}); }, "Control error!!!!");
    EXPECT_EQ(x.control(size_t{1}).control_qubits(), Qubits{1});
    gate_test::expect_refusal([] { (void)QGate().control(size_t{1}); }, "Control error: gate unknown has no target");

    QGate c = H(0);
    // add_control merges instead, skipping qubits already present, so the second 2 has no effect.
    // Both calls work on returned gates and c keeps no controls.
    EXPECT_EQ(c.add_control(2).add_control(2).control_qubits(), Qubits{2});
    EXPECT_TRUE(c.control_qubits().empty());
    c.add_control_in_place(Qubits{4, 0, 4, 1});
    EXPECT_EQ(c.control_qubits(), (Qubits{4, 0, 1}));  // a target is appended too
    // 1 is already listed, so only 6 is appended and the existing order is kept.
    EXPECT_EQ(c.add_control(Qubits{1, 6}).control_qubits(), (Qubits{4, 0, 1, 6}));
    c.clear_control();
    EXPECT_TRUE(c.control_qubits().empty());
}

// matrix(false) is the kind's canonical matrix; matrix(true), placed on the
// sorted qubits, is the textbook gate under its controls, daggered when set.
TEST(QGate, MatricesAgainstKroneckerConstruction) {
    // A fixed seed gives the same qubit choices on each run with the same standard library.
    std::mt19937 rng(42);
    const size_t n = 5;
    for (const auto& k : gate_kind_table) {
        if (!k.matrix) continue;
        const auto& ref = textbook::kinds().at(std::string(k.name));
        for (const auto& p : gate_test::angle_sets(k.params, 3)) {
            // The trial number is also the number of controls: 0, 1 or 2. Trial 1 sets the dagger
            // as well. Three targets and two controls use up the pool of five, so a wider kind or
            // a further trial would need a larger pool.
            for (int trial = 0; trial < 3; ++trial) {
                Qubits pool = {0, 1, 2, 3, 4};
                std::shuffle(pool.begin(), pool.end(), rng);
                // Targets and controls are cut from neighbouring stretches of one shuffled list,
                // so they cannot overlap.
                const Qubits targets(pool.begin(), pool.begin() + k.qubits);
                const Qubits controls(pool.begin() + k.qubits, pool.begin() + k.qubits + trial);
                QGate g(static_cast<GateType>(k.number), targets, controls, p);
                g.set_dagger(trial == 1);

                // Compared without adjoint or controls even when both are set, since the canonical
                // matrix ignores them.
                EXPECT_TRUE(near(g.matrix(false), textbook::canonical(ref, p))) << k.name;
                Qubits all(controls);
                all.insert(all.end(), targets.begin(), targets.end());
                Eigen::MatrixXcd expected = textbook::full(ref, p, targets, controls, n);
                // The reference knows nothing of the flag, so the adjoint is taken of the whole
                // controlled matrix. This equals controlling the adjoint, because the identity
                // part is its own adjoint.
                if (g.is_dagger()) expected.adjointInPlace();
                EXPECT_TRUE(near(veltra_test::embed(g.matrix(true), gate_test::sorted(all), n), expected))
                    << k.name << " trial " << trial;
            }
        }
    }

    // ORACLE on three targets in any order, with a control and a dagger.
    const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 17);
    // Bit 0 of u belongs to qubit 3, bit 1 to qubit 0 and bit 2 to qubit 2, so the result must be
    // rearranged before it fits the sorted list {0, 1, 2, 3}.
    const QGate oracle = QOracle({3, 0, 2}, u).control({1}).dagger();
    EXPECT_TRUE(near(veltra_test::embed(oracle.matrix(true), {0, 1, 2, 3}, 4),
                     veltra_test::embed_controlled(u, {3, 0, 2}, {1}, 4).adjoint()));
}

TEST(QGate, KnownMatrices) {
    const QGate sd = S(0).dagger();
    EXPECT_TRUE(near(sd.matrix(false), Eigen::Vector2cd(1, std::complex<double>(0, 1)).asDiagonal().toDenseMatrix(), 0));
    EXPECT_TRUE(near(sd.matrix(true), Eigen::Vector2cd(1, std::complex<double>(0, -1)).asDiagonal().toDenseMatrix(), 0));

    Eigen::MatrixXcd swap23 = Eigen::MatrixXcd::Identity(4, 4);
    // With the control on bit 1 set, X flips bit 0, so indices 2 (10) and 3 (11) trade places.
    swap23.row(2).swap(swap23.row(3));
    const QGate cx = X(0).control({1});
    EXPECT_TRUE(near(cx.matrix(true), swap23, 0));
    EXPECT_TRUE(near(cx.matrix(false), textbook::pauli_x(), 0));

    Eigen::MatrixXcd cnot_low(4, 4), cnot(4, 4);
    cnot_low << 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0;
    cnot << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0;
    // The expanded form follows the qubit numbers: control 0 is bit 0, so 1 and 3 trade places.
    // The canonical form has the control as the high bit whatever the numbers, so there 2 and 3
    // do.
    EXPECT_TRUE(near(CNOT(0, 1).matrix(true), cnot_low, 0));
    EXPECT_TRUE(near(CNOT(0, 1).matrix(false), cnot, 0));
    EXPECT_TRUE(near(CNOT(0, 1).matrix_expanded(), cnot_low, 0));
    EXPECT_TRUE(near(CNOT(0, 1).matrix_not_expanded(), cnot, 0));
}

TEST(QGate, KindsWithoutMatrixAreRefused) {
    for (const auto& k : gate_kind_table) {
        // ORACLE is flagged as having no matrix in the table, but the gate brings its own.
        if (k.matrix || k.number == GateType::ORACLE) continue;
        QGate g;
        g.set_gate_type(static_cast<GateType>(k.number));
        g.set_target_qubits({0});
        gate_test::expect_refusal([&] { (void)g.matrix(false); },
                                  "QGate::matrix() error gate identifier : " + std::to_string(k.number), "QGate.cpp",
                                  "matrix_not_expanded");
        // The expanded path reports its own message, which does not include the kind number.
        gate_test::expect_refusal([&] { (void)g.matrix(true); }, "QGate::matrix() error gate identifier.",
                                  "QGate.cpp", "matrix_expanded");
    }
}
