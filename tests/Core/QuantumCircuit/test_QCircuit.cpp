/*
 * Exercises a circuit that stores its operations beside dagger and control marks, and checks that
 * flattening it with gate_operations turns those marks into daggers and controls on the gates
 * themselves. The tests build small circuits, change them in place, and compare the raw marks or
 * the text from describe, where a trailing + means daggered and c[...] lists controls. Two further
 * checks do not rely on hand-written lists: one compares unitaries, the other walks random nested
 * circuits mark by mark in expected_gates. Counts, depth, layers, renumbering and refusals fill
 * the rest, and a refused call must leave the circuit as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/QProg.h"

using namespace Veltra3;
using veltra_test::describe;
using Names = std::vector<std::string>;

namespace {
using Runs = std::vector<std::pair<size_t, bool>>;

// A circuit holding one H gate on `q`, standing for an operation A, B, ...
QCircuit one(size_t q) {
    QCircuit c;
    c << H(q);
    return c;
}
}  // namespace

TEST(QCircuit, NewCircuitsAreEmpty) {
    QCircuit empty;
    EXPECT_EQ(empty.name.rfind("QCircuit_", 0), 0u);
    EXPECT_TRUE(empty.qubits().empty());
    EXPECT_EQ(empty.depth(), 0u);
    EXPECT_TRUE(empty.count_ops().empty());
    EXPECT_TRUE(empty.gate_operations().empty());
    // Asking about position 0 of a circuit with no operations answers false instead of throwing.
    EXPECT_FALSE(empty.is_dagger(0));
    // The sized constructor lists qubits 0 to 2 although no gate touches them.
    EXPECT_EQ(QCircuit(3).qubits(), (std::vector<size_t>{0, 1, 2}));

    QCircuit other;
    EXPECT_NE(other.name, empty.name);
    // A default-constructed circuit gets a fresh name, while a copy keeps the name of its source,
    // so a name does not identify one object.
    QCircuit copy(other);
    EXPECT_EQ(copy.name, other.name);
}

TEST(QCircuit, DaggerRunsFollowTheStoredOrder) {
    // Operations A, B, C, D are single gates on qubits 0, 1, 2, 3.
    QCircuit c;
    c << H(0) << H(1);
    c.dagger_in_place();
    // Each run is a length and a flag: the two gates form one run, and a second dagger flips the
    // flag rather than adding a run.
    EXPECT_EQ(c.dagger_marks, (Runs{{2, true}}));
    EXPECT_EQ(describe(c.gate_operations()), (Names{"H(1)+", "H(0)+"}));
    EXPECT_TRUE(c.is_dagger(0));
    c.dagger_in_place();
    EXPECT_EQ(c.dagger_marks, (Runs{{2, false}}));
    EXPECT_EQ(describe(c.gate_operations()), (Names{"H(0)", "H(1)"}));
    EXPECT_FALSE(c.is_dagger(0));

    QCircuit d;
    d << H(0);
    d.dagger_in_place();
    d << H(1) << H(2);
    d.dagger_in_place();
    // Before this dagger the runs were {1, true} for H(0) and {2, false} for H(1) and H(2). The
    // dagger reverses the order of the runs and flips their flags, in step with the reversed
    // operations.
    EXPECT_EQ(d.dagger_marks, (Runs{{2, true}, {1, false}}));
    EXPECT_EQ(describe(d.gate_operations()), (Names{"H(2)+", "H(1)+", "H(0)"}));
    d << H(3);
    d.dagger_in_place();
    // H(3) was appended after the last dagger, so it enters as a run of its own. It is not joined
    // with the run of H(0), although both now carry true; code reading the runs must accept
    // neighbours with equal flags.
    EXPECT_EQ(d.dagger_marks, (Runs{{1, true}, {1, true}, {2, false}}));
    EXPECT_EQ(describe(d.gate_operations()), (Names{"H(3)+", "H(0)+", "H(1)", "H(2)"}));
    EXPECT_TRUE(d.is_dagger(1));
    EXPECT_FALSE(d.is_dagger(2));
    // Four operations are stored, so position 4 lies past the end and again answers false.
    EXPECT_FALSE(d.is_dagger(4));
}

TEST(QCircuit, DaggerCopiesLeaveTheSourceAlone) {
    QCircuit c;
    c << RX(0, 0.3) << CNOT(0, 1);
    const QCircuit a = c.dagger();
    // Both ways of taking a daggered copy must agree, and neither may reorder or mark the source,
    // which is checked below.
    const QCircuit b = c.dagger_temp();
    EXPECT_EQ(describe(a.gate_operations()), describe(b.gate_operations()));
    EXPECT_EQ(describe(a.gate_operations()), (Names{"CNOT(0,1)+", "RX(0)+"}));
    EXPECT_EQ(describe(c.gate_operations()), (Names{"RX(0)", "CNOT(0,1)"}));
    EXPECT_EQ(a.name, c.name);

    c.set_dagger(false);
    EXPECT_FALSE(c.is_dagger(0));
    c.set_dagger(true);
    EXPECT_TRUE(c.is_dagger(0));
    // set_dagger sets a state rather than toggling it: a second call with true leaves the
    // operation daggered, where a second dagger_in_place would undo the first.
    c.set_dagger(true);
    EXPECT_TRUE(c.is_dagger(0));
}

TEST(QCircuit, ControlsCoverTheOperationsPresentWhenAdded) {
    QCircuit c;
    c << H(0);
    // The mark covers the range of operations present now, which is H(0) alone. X(1) comes later
    // and stays free until the next mark, which covers both.
    c.control_in_place({5});
    c << X(1);
    EXPECT_EQ(describe(c.gate_operations()), (Names{"H(0)c[5]", "X(1)"}));
    c.control_in_place({6});
    EXPECT_EQ(describe(c.gate_operations()), (Names{"H(0)c[5,6]", "X(1)c[6]"}));
    EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{5, 6}));
    // The control qubits come first in the list, before the qubits of the gates.
    EXPECT_EQ(c.qubits(), (std::vector<size_t>{5, 6, 0, 1}));

    // control works on a copy, so qubit 7 must not show up in the controls of c afterwards.
    const QCircuit d = c.control(7);
    EXPECT_EQ(describe(d.gate_operations()), (Names{"H(0)c[5,6,7]", "X(1)c[6,7]"}));
    EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{5, 6}));

    // Clearing drops both marks at once and leaves the gates and their order alone.
    c.clear_control();
    EXPECT_EQ(describe(c.gate_operations()), (Names{"H(0)", "X(1)"}));
}

TEST(QCircuit, ControlsStayWithTheirOperationsUnderDagger) {
    QCircuit c;
    c << H(0);
    c.control_in_place({5});
    c << X(1);
    // Reversing two operations moves H(0) from position 0 to position 1, so the range of its
    // control mark has to move with it. If the range stayed put, the control on qubit 5 would land
    // on X(1).
    c.dagger_in_place();
    EXPECT_EQ(describe(c.gate_operations()), (Names{"X(1)+", "H(0)c[5]+"}));
    c << Y(2);
    // The stored order goes from X(1), H(0), Y(2) to Y(2), H(0), X(1). H(0) is in the middle both
    // times and keeps its control, while the two gates daggered twice run forward again.
    c.dagger_in_place();
    EXPECT_EQ(describe(c.gate_operations()), (Names{"Y(2)+", "H(0)c[5]", "X(1)"}));
}

TEST(QCircuit, IllegalControlIsRefusedWithoutChange) {
    QCircuit c;
    c << CNOT(0, 1);
    c.control_in_place({4});
    try {
        // Qubit 3 would be acceptable, but 0 is already used by the CNOT. The call is refused as a
        // whole, so 3 must not remain among the controls either.
        c.control_in_place({3, 0});
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You have set an illegal control qubit 0.");
    }
    // A qubit that already controls the circuit is refused too, instead of being ignored as a
    // duplicate.
    EXPECT_THROW(c.control_in_place({4}), std::runtime_error);
    EXPECT_EQ(c.control_qubits(), (std::vector<size_t>{4}));
    EXPECT_EQ(describe(c.gate_operations()), (Names{"CNOT(0,1)c[4]"}));
}

TEST(QCircuit, NestedCircuitsTakeTheOuterMarks) {
    QCircuit inner;
    inner << H(0) << CNOT(0, 1);
    QCircuit outer;
    outer << inner << Z(2);
    outer.control_in_place({7});
    EXPECT_EQ(describe(outer.gate_operations()), (Names{"H(0)c[7]", "CNOT(0,1)c[7]", "Z(2)c[7]"}));
    // The reversal reaches into the nested circuit: Z(2) runs first, then the inner gates from
    // last to first.
    outer.dagger_in_place();
    EXPECT_EQ(describe(outer.gate_operations()), (Names{"Z(2)c[7]+", "CNOT(0,1)c[7]+", "H(0)c[7]+"}));

    // The inner circuit's own marks come before the outer ones, and a
    // daggered inner circuit inside a daggered outer one runs forward.
    QCircuit a;
    a << X(0) << Y(1);
    a.control_in_place({3});
    // At this point a flattens to Y(1)c[3]+ and X(0)c[3]+. The outer dagger on b reverses that
    // pair and cancels both daggers, giving X(0) and then Y(1), with control 4 added after 3.
    a.dagger_in_place();
    QCircuit b;
    b << a;
    b.control_in_place({4});
    b.dagger_in_place();
    EXPECT_EQ(describe(b.gate_operations()), (Names{"X(0)c[3,4]", "Y(1)c[3,4]"}));
    // Here the outer control 4 precedes the inner control 3, the opposite of the order in which
    // the flattened gates list them.
    EXPECT_EQ(b.qubits(), (std::vector<size_t>{4, 3, 0, 1}));
}

// The unitary of gate_operations against the operator written directly:
// U = X(2) * C3[RY(2) * U_inner] for the stored program, then its adjoint.
TEST(QCircuit, MarkedGatesGiveTheExpectedUnitary) {
    using veltra_test::controlled;
    using veltra_test::sequence_unitary;
    const size_t n = 4;
    QCircuit inner;
    // CNOT and RZX treat their two qubits differently, so swapped operands or a wrong gate order
    // would change the matrix.
    inner << H(0) << RX(1, 0.3) << CNOT(0, 1) << RZX(1, 0, 0.9);
    const Eigen::MatrixXcd u_inner = sequence_unitary(inner.gate_operations(), n);

    QCircuit c;
    c << inner << RY(2, 0.7);
    // The mark covers the nested circuit and RY, but not the X appended next. That is why the
    // expected matrix controls their product and leaves X outside.
    c.control_in_place({3});
    c << X(2);
    const Eigen::MatrixXcd u_ry = sequence_unitary({RY(2, 0.7)}, n);
    const Eigen::MatrixXcd u_x = sequence_unitary({X(2)}, n);
    // Matrices act from right to left: the inner circuit first, then RY, both under control 3, and
    // the plain X last.
    const Eigen::MatrixXcd expected = u_x * controlled(u_ry * u_inner, 3);

    EXPECT_TRUE(sequence_unitary(c.gate_operations(), n).isApprox(expected, 1e-12));
    c.dagger_in_place();
    EXPECT_TRUE(sequence_unitary(c.gate_operations(), n).isApprox(expected.adjoint(), 1e-12));

    // Appending after the dagger and daggering again undoes the first dagger.
    c << S(0);
    // The circuit held the adjoint of U followed by S, that is S * U^+. Its adjoint is U * S^+, so
    // S now runs first and daggered, followed by the original program.
    c.dagger_in_place();
    const Eigen::MatrixXcd u_s = sequence_unitary({S(0)}, n);
    EXPECT_TRUE(sequence_unitary(c.gate_operations(), n).isApprox(expected * u_s.adjoint(), 1e-12));
}

TEST(QCircuit, ClearedCircuitsKeepWorkingMarks) {
    QCircuit c;
    c << H(0) << H(1) << H(2);
    c.control_in_place({5});
    c.dagger_in_place();
    // clear removes the operations, but the control and dagger state carries over to what is
    // appended next. X(0) therefore comes out controlled by 5 and daggered without a new mark.
    c.clear();
    c << X(0);
    EXPECT_EQ(describe(c.gate_operations()), (Names{"X(0)c[5]+"}));
    c.dagger_in_place();
    // The cursor has to match the single operation now held, not the three held before clear; a
    // stale value would put the dagger runs out of step with the operations.
    EXPECT_EQ(c.dagger_cursor, 1u);
    EXPECT_EQ(describe(c.gate_operations()), (Names{"X(0)c[5]"}));
}

TEST(QCircuit, CountsAndDepth) {
    QCircuit c;
    c << X(0).control({2, 3}) << H(1);
    // The gate's own controls are part of the counted name: X with two controls counts as CCX.
    EXPECT_EQ(c.count_ops(), (std::unordered_map<std::string, int>{{"CCX", 1}, {"H", 1}}));

    QCircuit d;
    d << H(0) << CNOT(0, 1) << H(2) << CNOT(1, 2) << X(0);
    // H(0) and H(2) take step 1, CNOT(0,1) step 2, and CNOT(1,2) and X(0) share step 3.
    EXPECT_EQ(d.depth(), 3u);
    // With true just the two-qubit gates count, and the two CNOTs share qubit 1, so they need two
    // steps.
    EXPECT_EQ(d.depth(true), 2u);
    EXPECT_EQ(d.count_ops(true), (std::unordered_map<std::string, int>{{"CNOT", 2}}));
    QCircuit nested;
    nested << d << d.control(5);
    EXPECT_EQ(nested.num_2q_gate(), 4);  // marks are not applied here
    // The CNOTs of the controlled copy span three qubits and drop out. What remains is 2 CNOTs
    // from the plain copy plus H, H and X under control 5, so 5 gates.
    EXPECT_EQ(nested.gate_operations(true).size(), 5u);  // but are here: two CNOTs, three controlled one-qubit gates
}

TEST(QCircuit, GateLayers) {
    QCircuit c;
    c << H(0) << H(1) << CNOT(0, 1) << H(2);
    // The entries are positions in the gate list, not qubits. H(2) is gate 3 and joins the first
    // layer, because nothing before it uses qubit 2.
    EXPECT_EQ(c.layers_of_gate(), (std::vector<std::vector<size_t>>{{0, 1, 3}, {2}}));
    const auto split = c.layer_of_gate_with_single_double_gates_seperated();
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].single_gates, (std::vector<size_t>{0, 1, 3}));
    EXPECT_TRUE(split[0].double_gates.empty());
    EXPECT_EQ(split[1].double_gates, (std::vector<size_t>{2}));
    EXPECT_EQ(c.get_qubits_of_gates(), (std::vector<std::vector<size_t>>{{0}, {1}, {0, 1}, {2}}));

    QCircuit controlled;
    controlled << X(3).control({1});
    // The target comes before the control here, unlike in the circuit's own qubit list, where
    // controls lead.
    EXPECT_EQ(controlled.get_qubits_of_gates(), (std::vector<std::vector<size_t>>{{3, 1}}));

    QCircuit wide;
    // One target and two controls make three qubits, one more than the layering accepts, even
    // though the underlying gate is a plain X.
    wide << X(0).control({1, 2});
    try {
        wide.layers_of_gate();
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
    }
}

TEST(QCircuit, LayersOfOperationApplyTheMarks) {
    QCircuit c;
    // On their own these gates touch different qubits. The control added next is what forces them
    // into separate layers, which shows that the layering sees the marks.
    c << H(0) << X(1);
    c.control_in_place({2});
    const auto layers = c.layers_of_operation({});
    ASSERT_EQ(layers.size(), 2u);  // both gates now share qubit 2
    EXPECT_EQ(describe(std::get<QGate>(layers[0][0])), "H(0)c[2]");
    EXPECT_EQ(describe(std::get<QGate>(layers[1][0])), "X(1)c[2]");
}

TEST(QCircuit, RemapRenumbersByRank) {
    QCircuit c;
    c << H(3) << CNOT(3, 1);
    QCircuit a = c;
    // The table is indexed by rank among the used qubits, not by qubit number. The circuit uses 1
    // and 3, so 1 becomes 7 and 3 becomes 8.
    a.remap({7, 8});
    EXPECT_EQ(describe(a.gate_operations()), (Names{"H(8)", "CNOT(8,7)"}));
    EXPECT_EQ(a.qubits(), (std::vector<size_t>{8, 7}));

    QCircuit m = c;
    // The map form names old and new numbers directly, and a qubit without an entry, here 1, keeps
    // its number.
    m.remap(std::map<size_t, size_t>{{3, 0}});
    EXPECT_EQ(describe(m.gate_operations()), (Names{"H(0)", "CNOT(0,1)"}));

    // Control marks follow the renumbering.
    QCircuit k = c;
    k.control_in_place({5});
    // The control counts as a used qubit, so the ranks run over 1, 3 and 5, which become 0, 1 and
    // 2. A table of two entries would be too short here.
    k.remap({0, 1, 2});
    EXPECT_EQ(describe(k.gate_operations()), (Names{"H(1)c[2]", "CNOT(1,0)c[2]"}));

    struct Refusal {
        std::vector<int> v;
        std::string message;
    };
    // The three tables fail for different reasons: too few entries for two qubits, a negative
    // entry, and one target used twice. Each case starts from a fresh copy, so the unchanged gates
    // can be checked after the throw.
    for (const auto& r : {Refusal{{7}, "remap qubits size error."},
                          Refusal{{2, -1}, "remap_qubits contains negative values."},
                          Refusal{{4, 4}, "remap_qubits contains duplicate values."}}) {
        QCircuit copy = c;
        veltra_test::CaptureStderr capture;
        try {
            copy.remap(r.v);
            ADD_FAILURE() << "expected a refusal: " << r.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), r.message);
        }
        EXPECT_EQ(describe(copy.gate_operations()), (Names{"H(3)", "CNOT(3,1)"}));
    }
}

TEST(QCircuit, RemapTooShortWritesTheErrorLine) {
    QCircuit c;
    c << CNOT(0, 1);
    veltra_test::CaptureStderr capture;
    EXPECT_THROW(c.remap({5}), std::runtime_error);
    EXPECT_NE(capture.text().find("QCircuit.cpp"), std::string::npos);
    // The line on stderr carries the method name, remap, directly before the message that the
    // exception also reports.
    EXPECT_NE(capture.text().find(" remap remap qubits size error.\n"), std::string::npos);
}

TEST(QCircuit, FusionNeedsTheOptimiser) {
    // Without an optimiser the hook is null and fusion has to throw. With one linked fusion can do
    // its work, so the expectation would not hold and the test is skipped.
    if (fusion_hook().fuse_circuit != nullptr) GTEST_SKIP() << "an optimiser is linked";
    QCircuit c;
    c << H(0);
    EXPECT_THROW(c.fusion(), std::runtime_error);
}

namespace {
// Controls added one at a time: each appended unless already present.
std::vector<size_t> add_each(std::vector<size_t> controls, const std::vector<size_t>& added) {
    // The search runs over the growing list, so repeats inside `added` are dropped as well: {5, 6}
    // with {6, 7, 7} added gives {5, 6, 7}.
    for (const size_t q : added)
        if (std::find(controls.begin(), controls.end(), q) == controls.end()) controls.push_back(q);
    return controls;
}

// Controls drawn from 4..40 with repeats; now and then longer than the
// lists that are searched directly.
std::vector<size_t> random_controls(std::mt19937& rng) {
    // About one draw in four gives 10 to 39 controls, the others 0 to 3, so both short and long
    // lists come up.
    std::vector<size_t> qubits(rng() % 4 == 0 ? 10 + rng() % 30 : rng() % 4);
    // Starting at 4 keeps the controls away from the gates' own qubits 0 to 3. With 37 possible
    // values the long lists are likely to hold repeats.
    for (size_t& q : qubits) q = 4 + rng() % 37;
    return qubits;
}

// Gates on qubits 0..3 with controls of their own, sub-circuits, control
// marks (refused ones skipped, and marks written directly, which may repeat
// qubits of the gates they cover) and dagger marks, nested up to `levels`
// deep.
QCircuit random_marked_circuit(std::mt19937& rng, int levels) {
    QCircuit c;
    for (int i = 0, ops = 1 + static_cast<int>(rng() % 5); i < ops; ++i) {
        switch (rng() % 6) {
            case 0:
                // At level 0 this case adds nothing, which ends the recursion.
                if (levels > 0) c << random_marked_circuit(rng, levels - 1);
                break;
            case 1:
                try {
                    // A refused call leaves the circuit unchanged, so the loop can carry on with
                    // the next step.
                    c.control_in_place(random_controls(rng));
                } catch (const std::runtime_error&) {
                }
                break;
            case 2: {
                const size_t n = c.operations.size();
                // The guard avoids a remainder by zero on an empty circuit, where the mark becomes
                // the empty range from 0 to 0.
                const size_t begin = n == 0 ? 0 : rng() % n;
                // The end lies between begin and n, so empty ranges occur too: with n = 3 and
                // begin = 1 it is 1, 2 or 3. Pushing the mark directly bypasses the checks of
                // control_in_place.
                c.control_marks.push_back(ControlMark{begin, begin + (n == 0 ? 0 : rng() % (n - begin + 1)),
                                                      random_controls(rng)});
                break;
            }
            case 3: c.dagger_in_place(); break;
            default: {
                // The CNOT target is drawn from 1 to 3, so it cannot equal the control 0.
                QGate g = rng() % 2 ? H(rng() % 4) : CNOT(0, 1 + rng() % 3);
                if (rng() % 2) g.control_in_place(random_controls(rng));
                c << g;
            }
        }
    }
    return c;
}

// The flattened gates from the stored marks: each level is visited back to
// front when daggered, and each stored operation takes its own dagger run
// and, by add_each, its controls.
void expected_gates(const QCircuit& c, bool daggered, const std::vector<size_t>& outer, std::vector<QGate>& out) {
    const size_t n = c.operations.size();
    for (size_t t = 0; t < n; ++t) {
        // Under an outer dagger the operations are visited from the back: for n = 3 the order is
        // 2, 1, 0.
        const size_t k = daggered ? n - 1 - t : t;
        // Two daggers cancel, so the operation is daggered when exactly one of the inherited flag
        // and its own run is set.
        const bool d = daggered != c.is_dagger(k);
        // The controls of this level go in before those passed down, which yields the
        // innermost-first order that the flattened gates must show.
        std::vector<size_t> cs = c.control_qubits_of(k);
        cs.insert(cs.end(), outer.begin(), outer.end());
        if (const auto* g = std::get_if<QGate>(&c.operations[k])) {
            QGate copy = *g;
            // The merged list begins with the gate's own controls, so they keep their places ahead
            // of those from the marks.
            copy.control_in_place(add_each(g->control_qubits(), cs));
            if (d) copy.dagger_in_place();
            out.push_back(copy);
        } else {
            // A nested circuit is not changed itself; its dagger flag and controls travel down and
            // take effect at its gates.
            expected_gates(std::get<QCircuit>(c.operations[k]), d, cs, out);
        }
    }
}
}  // namespace

// Flattening keeps each gate's own controls, then adds those of the marks
// around it, innermost first, each unless already there, in the order
// given, repeats within a mark included.
TEST(QCircuit, FlattenedControlsAgainstAddingOneByOne) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const QCircuit c = random_marked_circuit(rng, 3);
        std::vector<QGate> expected;
        expected_gates(c, false, {}, expected);
        EXPECT_EQ(describe(c.gate_operations()), describe(expected)) << "seed " << seed;
        // Wrapping the circuit in a program takes the flattening through QProg, which has to give
        // the same gates as the circuit alone.
        QProg p;
        p << c;
        EXPECT_EQ(describe(p.gate_operations()), describe(expected)) << "seed " << seed;
    }
}

TEST(QCircuit, StoredMarksPerOperationAgreeWithGateOperations) {
    QCircuit inner;
    inner << H(0) << T(1);
    inner.control_in_place({8});
    inner << S(2);
    // The three gates become S(2)+, T(1)c[8]+ and H(0)c[8]+, and the X(3) appended next stays
    // plain, so this circuit holds marked and unmarked operations side by side.
    inner.dagger_in_place();
    inner << X(3);
    QCircuit c;
    c << inner << Y(4);
    c.control_in_place({9});
    c.dagger_in_place();
    // The second copy of inner arrives after control 9 and the first dagger, so it takes neither.
    // It shares just control 10 and the final dagger with the earlier operations.
    c << Z(5) << inner;
    c.control_in_place({10});
    c << RX(6, 0.5);
    c.dagger_in_place();

    std::vector<QGate> walked;
    expected_gates(c, false, {}, walked);
    EXPECT_EQ(describe(walked), describe(c.gate_operations()));
    // The two copies of inner give 4 gates each, and Y, Z and RX one each: 4 + 4 + 3 = 11.
    EXPECT_EQ(walked.size(), 11u);
}
