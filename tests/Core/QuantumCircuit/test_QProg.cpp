/*
 * Exercises programs that mix gates, circuits, measurements, nested programs, branches and loops
 * in one operation list. The tests follow how qubits and classical bits are gathered from that
 * list, how nested parts are flattened, and how renumbering carries through bodies and conditions.
 * Qubit and bit lists come in order of first use, while the matching counts are the largest index
 * plus one, which explains many of the expected numbers. Misuse has to be refused with a fixed
 * message, and several tests check that the program is unchanged afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/QProg.h"
#include "ErrorText.h"

using namespace Veltra3;
using veltra_test::describe;
using Names = std::vector<std::string>;
using Qubits = std::vector<size_t>;

namespace {
using veltra_test::error_of;

// Makes a QIF program with a given body. get_prog supplies an empty body at position 0, which is
// overwritten here; since that write bypasses the append operator, the caches must be dropped or
// the new body's qubits and bits could be missed.
QProg branch_on(const CBitConditionExpression& condition, const QProg& body) {
    QProg p = QProg::get_prog(QIF, {}, condition);
    p.operation_list[0] = body;  // replace the empty body
    p.invalidate_caches();
    return p;
}
}  // namespace

TEST(QProg, NewPrograms) {
    const QProg p;
    EXPECT_EQ(p.name.rfind("QProg_", 0), 0u);
    EXPECT_TRUE(p.qubits().empty());
    EXPECT_TRUE(p.cbits().empty());
    EXPECT_EQ(p.qubits_num(), 0u);
    EXPECT_EQ(p.cbits_num(), 0u);
    EXPECT_EQ(p.depth(), 0);
    EXPECT_TRUE(p.count_ops().empty());
    EXPECT_EQ(p.type, NORMAL);
    EXPECT_FALSE(p.control_flow);
    EXPECT_NE(QProg().name, p.name);

    QProg sized(3);
    sized << H(5);
    EXPECT_EQ(sized.qubits(), (Qubits{0, 1, 2, 5}));
    // The count is the largest index plus one, 5 + 1 = 6, and not the length of the list, which is
    // 4.
    EXPECT_EQ(sized.qubits_num(), 6u);

    QCircuit c;
    c << CNOT(1, 2);
    const QProg from_circuit(c);
    EXPECT_EQ(from_circuit.operation_list.size(), 1u);
    EXPECT_EQ(from_circuit.qubits(), (Qubits{1, 2}));
}

TEST(QProg, QubitCacheFoldsInNewOperations) {
    QProg p;
    p << H(2) << X(0);
    EXPECT_EQ(p.qubits(), (Qubits{2, 0}));
    EXPECT_EQ(p.qubits_num(), 3u);
    // Both operations have now been read into the qubit list. The next append raises the number to
    // 3, with new qubits added at the end and qubit 0 not repeated.
    EXPECT_EQ(p.qubit_register.scanned_count, 2u);
    p << CNOT(0, 4);
    EXPECT_EQ(p.qubits(), (Qubits{2, 0, 4}));
    EXPECT_EQ(p.qubits_num(), 5u);
    EXPECT_EQ(p.qubit_register.scanned_count, 3u);

    QCircuit controlled;
    controlled << Y(7);
    controlled.control_in_place({6});
    QProg nested;
    nested << QMeasure(8, 0) << Karus({9, 1}, {});
    p << controlled << nested;
    // Inside the controlled circuit control 6 comes before target 7. The nested program then adds
    // 8 from its measurement and 9 and 1 from the Karus operation, in the order they are listed.
    EXPECT_EQ(p.qubits(), (Qubits{2, 0, 4, 6, 7, 8, 9, 1}));
    EXPECT_EQ(p.qubits_num(), 10u);
}

TEST(QProg, ClassicalBits) {
    QProg p;
    p << QMeasure(1, 4) << QMeasure(0, 2);
    EXPECT_EQ(p.cbits(), (Qubits{4, 2}));
    EXPECT_EQ(p.cbits_num(), 5u);
    // cbits keeps the order of first use, 4 then 2, while the measured bits and qubits are
    // returned in ascending order.
    EXPECT_EQ(p.measure_cbits(), (Qubits{2, 4}));
    EXPECT_EQ(p.measure_qubits(), (Qubits{0, 1}));

    QProg inner;
    inner << QMeasure(3, 7);
    p << inner << QMeasure(1, 2);
    EXPECT_EQ(p.cbits(), (Qubits{4, 2, 7}));
    EXPECT_EQ(p.cbits_num(), 8u);
    // Bit 7 is measured inside the nested program, so it appears in cbits but not here. Bit 2, now
    // measured twice, is listed once.
    EXPECT_EQ(p.measure_cbits(), (Qubits{2, 4}));
    EXPECT_EQ(p.measure_qubits(), (Qubits{0, 1}));
    const auto nodes = p.get_measure_nodes();
    // The three measurements placed directly in p are returned, repeats of a bit included, and the
    // nested one is left out.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(std::get<QMeasure>(nodes[2]).get_cbit().index, 2u);
}

TEST(QProg, BranchPrograms) {
    const QProg b = QProg::get_prog(QIF, {0, 1}, CBitConditionExpression({0}));
    EXPECT_EQ(b.type, QIF);
    EXPECT_EQ(b.branch_exps().size(), 1u);
    EXPECT_EQ(b.branch_exps()[0].to_string("c"), "c[0]");
    ASSERT_EQ(b.operation_list.size(), 1u);
    const auto& body = std::get<QProg>(b.operation_list[0]);
    EXPECT_TRUE(body.control_flow);
    EXPECT_TRUE(body.operation_list.empty());
    // The qubits passed to get_prog count even though the body is still empty.
    EXPECT_EQ(b.qubits(), (Qubits{0, 1}));
    // The flag sits on the body inside the branch, not on the branch program itself.
    EXPECT_FALSE(b.control_flow);

    QProg p = b;
    EXPECT_EQ(error_of([&] { p.add_condition_branch(CBitConditionExpression({0}), QProg()); }),
              "Shouldn't use same CBitConditionExpression");
    EXPECT_EQ(p.operation_list.size(), 1u);
    QProg else_body;
    else_body << X(4) << QMeasure(4, 3);
    // A condition without bits is accepted once like the others, and using it a second time is
    // refused as a duplicate.
    p.add_condition_branch(CBitConditionExpression(), else_body);
    EXPECT_EQ(error_of([&] { p.add_condition_branch(CBitConditionExpression(), QProg()); }),
              "Shouldn't use same CBitConditionExpression");
    // The new body's qubits and bits count at once.
    EXPECT_EQ(p.qubits(), (Qubits{0, 1, 4}));
    EXPECT_EQ(p.qubits_num(), 5u);
    // Bit 3 comes from the measurement in the new body. Bit 0, which the first condition reads, is
    // not listed.
    EXPECT_EQ(p.cbits(), (Qubits{3}));

    // Finishing closes the branch to further conditions. The refused one must not be stored, so
    // two conditions remain.
    p.finished_branch();
    EXPECT_THROW(p.add_condition_branch(CBitConditionExpression({5}), QProg()), std::runtime_error);
    EXPECT_EQ(p.branch_exps().size(), 2u);

    QProg plain;
    EXPECT_EQ(error_of([&] { plain.add_condition_branch(CBitConditionExpression({1}), QProg()); }),
              "The prog is not branch qprog, shouldn't add_condition_branch");
    EXPECT_EQ(error_of([&] { plain.finished_branch(); }), "The prog is not branch qprog, shouldn't finished_branch()");
    EXPECT_EQ(error_of([&] { plain.branch_exps(); }), "The prog is not branch qprog. Shouldn't use branch_exps()");
}

TEST(QProg, GetProgKinds) {
    for (const int kind : {2, 3, 8, -1}) {
        EXPECT_EQ(error_of([&] { QProg::get_prog(static_cast<QProgType>(kind), {0}, CBitConditionExpression()); }),
                  "QProg::get_prog : QProgType is error")
            << kind;
    }
    // Kind 7 is accepted, yet it gets neither a body nor branch data, unlike QIF.
    const QProg seven = QProg::get_prog(static_cast<QProgType>(7), {2}, CBitConditionExpression({1}));
    EXPECT_EQ(int(seven.type), 7);
    EXPECT_TRUE(seven.operation_list.empty());
    EXPECT_FALSE(seven.branch_data.has_value());

    const QProg loop = QProg::get_prog(QWHILE, {3}, CBitConditionExpression({1, 2}));
    EXPECT_EQ(loop.type, QWHILE);
    ASSERT_TRUE(loop.loop_condition.has_value());
    // A loop keeps its condition in loop_condition and starts with no body, while QIF and QELSEIF
    // store theirs in the branch data and start with an empty one.
    EXPECT_EQ(loop.loop_condition->cbits, (Qubits{1, 2}));
    EXPECT_TRUE(loop.operation_list.empty());

    const QProg elseif = QProg::get_prog(QELSEIF, {0}, CBitConditionExpression({4}));
    EXPECT_EQ(elseif.branch_exps()[0].cbits, (Qubits{4}));
    EXPECT_EQ(elseif.operation_list.size(), 1u);
    EXPECT_EQ(QProg::get_prog(QENDIF, {0, 2}, CBitConditionExpression()).qubits(), (Qubits{0, 2}));
}

TEST(QProg, ControlFlowReachesTheProgramsHoldingIt) {
    QProg body;
    body << X(1);
    QProg loop = QProg::get_prog(QWHILE, {1}, CBitConditionExpression({0}));
    loop << body;
    QProg inner;
    inner << loop;
    EXPECT_TRUE(inner.control_flow);
    QProg outer;
    outer << H(0);
    EXPECT_FALSE(outer.control_flow);
    // The flag passes up through two levels: inner has it from the loop, outer takes it from
    // inner, and flattening keeps it. The plain gate before did not set it.
    outer << QProgOperation(inner);
    EXPECT_TRUE(outer.control_flow);
    EXPECT_TRUE(outer.flatten().control_flow);
}

TEST(QProg, OperationsAndFlatten) {
    QCircuit c;
    c << H(0) << X(1);
    c.control_in_place({5});
    QProg sub;
    sub << Y(2) << QMeasure(2, 0);
    QProg loop_body;
    QCircuit in_loop;
    in_loop << Z(3);
    loop_body << in_loop;
    QProg loop = QProg::get_prog(QWHILE, {3}, CBitConditionExpression({0}));
    loop << loop_body;

    QProg p;
    p << c << sub << loop << Karus({0}, {});
    const auto ops = p.operations();
    // The circuit and the nested program are opened into two operations each, the loop stays
    // whole, and Karus counts as one: 2 + 2 + 1 + 1 = 6.
    ASSERT_EQ(ops.size(), 6u);
    EXPECT_EQ(describe(std::get<QGate>(ops[0])), "H(0)c[5]");
    EXPECT_EQ(describe(std::get<QGate>(ops[1])), "X(1)c[5]");
    EXPECT_EQ(describe(std::get<QGate>(ops[2])), "Y(2)");
    EXPECT_TRUE(std::holds_alternative<QMeasure>(ops[3]));
    // operations() keeps a loop whole, its body unflattened.
    EXPECT_TRUE(std::holds_alternative<QCircuit>(std::get<QProg>(std::get<QProg>(ops[4]).operation_list[0]).operation_list[0]));
    EXPECT_TRUE(std::holds_alternative<Karus>(ops[5]));

    const QProg flat = p.flatten();
    EXPECT_NE(flat.name, p.name);
    ASSERT_EQ(flat.operation_list.size(), 6u);
    const auto& flat_loop = std::get<QProg>(flat.operation_list[4]);
    EXPECT_EQ(flat_loop.type, QWHILE);
    // The flattened program gets a new name, but the loop inside keeps its own. Its body is
    // flattened as well, so Z(3) now lies directly in the loop body instead of inside a circuit.
    EXPECT_EQ(flat_loop.name, loop.name);
    EXPECT_EQ(describe(std::get<QGate>(std::get<QProg>(flat_loop.operation_list[0]).operation_list[0])), "Z(3)");
    EXPECT_EQ(flat.qubits(), (Qubits{5, 0, 1, 2, 3}));

    QProg branch = QProg::get_prog(QIF, {0}, CBitConditionExpression({0}));
    EXPECT_EQ(branch.operations().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QProg>(branch.operations()[0]));
    // In a branch program flatten expects the entries to be program bodies. A gate pushed in
    // directly breaks that rule and ends in a variant access error.
    branch.operation_list.push_back(H(0));
    EXPECT_THROW(branch.flatten(), std::bad_variant_access);
    EXPECT_EQ(error_of([&] { branch.flatten(); }), "Unexpected index");

    const QCircuit back = p.to_circuit();
    // The conversion keeps the gates, including the one from the loop body taken once, and drops
    // the measurement and the Karus operation.
    EXPECT_EQ(describe(back.gate_operations()), (Names{"H(0)c[5]", "X(1)c[5]", "Y(2)", "Z(3)"}));
    // With true the two-qubit gates remain, and the control on qubit 5 is what makes H and X count
    // as such.
    EXPECT_EQ(describe(p.gate_operations(true)), (Names{"H(0)c[5]", "X(1)c[5]"}));
}

TEST(QProg, DepthAndCounts) {
    QProg p;
    p << X(0).control({1, 2}) << H(0) << H(3);
    EXPECT_EQ(p.count_ops(), (std::unordered_map<std::string, int>{{"CCX", 1}, {"H", 2}}));
    // H(0) has to wait for the CCX on the same qubit, while H(3) fits beside it, so the depth is
    // 2.
    EXPECT_EQ(p.depth(), 2);
    // The CCX spans three qubits, so no gate here counts towards the two-qubit depth.
    EXPECT_EQ(p.depth(true), 0);
}

TEST(QProg, MapRemap) {
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(1, 0);
    QProg failing = p;
    EXPECT_EQ(error_of([&] { failing.remap({{0, 2}, {1, 2}}, {}); }), "remap map contains duplicate bits: 2");
    // The program does not use bit 3, but its entry still clashes with that of bit 0: the whole
    // map is checked, not just the part in use.
    EXPECT_EQ(error_of([&] { failing.remap({}, {{0, 1}, {3, 1}}); }), "remap map contains duplicate bits: 1");
    EXPECT_EQ(failing.name, p.name);

    p.remap({{0, 5}, {1, 3}}, {{0, 2}});
    EXPECT_EQ(describe(p.gate_operations()), (Names{"H(5)", "CNOT(5,3)"}));
    EXPECT_EQ(std::get<QMeasure>(p.operation_list[2]).get_qubit(), 3u);
    EXPECT_EQ(p.qubits(), (Qubits{5, 3}));  // the flattened copy lists them afresh
    EXPECT_EQ(p.qubits_num(), 6u);
    EXPECT_EQ(p.cbits(), (Qubits{2}));
    EXPECT_EQ(p.cbits_num(), 3u);
}

TEST(QProg, RemapOfBranchProgramsKeepsEveryQubitInRange) {
    QProg body;
    body << CNOT(0, 1) << QMeasure(1, 0);
    QProg branch = branch_on(CBitConditionExpression({0}), body);
    EXPECT_EQ(branch.qubits_num(), 2u);
    // The bit map must reach the measurement in the body and the condition of the branch alike;
    // otherwise the branch would test a bit that is no longer written.
    branch.remap({{0, 6}, {1, 9}}, {{0, 4}});
    EXPECT_EQ(branch.type, QIF);
    EXPECT_EQ(describe(branch.gate_operations()), (Names{"CNOT(6,9)"}));
    EXPECT_EQ(branch.qubits_num(), 10u);
    EXPECT_EQ(branch.cbits(), (Qubits{4}));
    // The condition follows its measured bit.
    EXPECT_EQ(branch.branch_exps()[0].cbits, (Qubits{4}));
    const auto& renumbered_body = std::get<QProg>(branch.operation_list[0]);
    EXPECT_EQ(renumbered_body.qubits(), (Qubits{6, 9}));

    QProg loop = QProg::get_prog(QWHILE, {0}, CBitConditionExpression({0}));
    loop << body;
    // The table form works through the loop too: qubits 0 and 1 become 3 and 2, and bit 0 becomes
    // 1 in the body and in the loop condition.
    loop.remap(std::vector<int>{3, 2}, std::vector<int>{1});
    EXPECT_EQ(describe(loop.gate_operations()), (Names{"CNOT(3,2)"}));
    EXPECT_EQ(loop.qubits_num(), 4u);
    EXPECT_EQ(loop.loop_condition->cbits, (Qubits{1}));
}

TEST(QProg, TableRemap) {
    QProg p;
    p << H(0) << CNOT(0, 1);
    QProg swapped = p;
    // Both qubits change at the same time. Replacing 0 by 1 and then 1 by 0 would merge them into
    // one qubit.
    swapped.remap({1, 0}, {});
    EXPECT_EQ(describe(swapped.gate_operations()), (Names{"H(1)", "CNOT(1,0)"}));
    EXPECT_EQ(swapped.qubits_num(), 2u);

    QProg moved = p;
    moved << QMeasure(1, 3);
    // Tables may be longer than needed. Bit 3 is the one bit in use, so it takes the first entry,
    // 0, and the spare 9 and 7 affect neither the lists nor the counts.
    moved.remap({4, 2, 9}, {0, 7});
    EXPECT_EQ(describe(moved.gate_operations()), (Names{"H(4)", "CNOT(4,2)"}));
    EXPECT_EQ(std::get<QMeasure>(moved.operation_list[2]).get_cbit().index, 0u);
    EXPECT_EQ(moved.qubits(), (Qubits{4, 2}));
    EXPECT_EQ(moved.qubits_num(), 5u);
    EXPECT_EQ(moved.cbits_num(), 1u);

    struct Refusal {
        std::vector<int> qubits;
        std::vector<int> cbits;
        std::string message;
    };
    QProg measured = p;
    measured << QMeasure(0, 1);
    for (const auto& r : {Refusal{{0}, {0}, "remap qubits size error."}, Refusal{{0, 1}, {}, "remap cbits size error."},
                          Refusal{{0, -2}, {0}, "remap_qubits contains negative values."},
                          Refusal{{3, 3}, {0}, "remap_qubits contains duplicate values."},
                          Refusal{{0, 1}, {-1}, "remap_cbits contains negative values."},
                          Refusal{{0, 1}, {2, 2}, "remap_cbits contains duplicate values."}}) {
        // Each refusal starts from a fresh copy, and its name must still be the original one after
        // the throw.
        QProg copy = measured;
        veltra_test::CaptureStderr capture;
        EXPECT_EQ(error_of([&] { copy.remap(r.qubits, r.cbits); }), r.message);
        EXPECT_EQ(copy.name, measured.name);
        // Just the two size errors begin with "remap q" or "remap c"; the others have an
        // underscore after remap, so no line on stderr is demanded of them.
        if (r.message.rfind("remap q", 0) == 0 || r.message.rfind("remap c", 0) == 0)
            EXPECT_NE(capture.text().find("QProg.cpp"), std::string::npos) << r.message;
    }
}

TEST(QProg, FusionNeedsTheOptimiser) {
    // The refusal can be seen only while the hook is null; with an optimiser linked fusion may
    // succeed, so the test steps aside.
    if (fusion_hook().fuse_program != nullptr) GTEST_SKIP() << "an optimiser is linked";
    QProg p;
    p << H(0);
    EXPECT_THROW(p.fusion(), std::runtime_error);
}

// Counts that would need the largest index plus one are refused, naming the
// index (they wrapped to 1 and 0); the lists and every other count stand.
TEST(QProg, TheLargestIndexHasNoCount) {
    // Adding one to this value wraps round to 0. The messages below spell it out in digits, so the
    // test relies on a size_t of 64 bits.
    constexpr size_t top = std::numeric_limits<size_t>::max();
    const std::string no_qubit_count =
        "QProg::qubits_num: qubit 18446744073709551615 has no count: the largest index plus one does not fit in "
        "64 bits";
    const std::string no_bit_count =
        "QProg::cbits_num: classical bit 18446744073709551615 has no count: the largest index plus one does not "
        "fit in 64 bits";
    struct Case {
        const char* name;
        std::function<QProg()> make;
        Qubits qubits;
        std::string qubit_count;  // a number, or the refusal
        Qubits bits;
        std::string bit_count;
    };
    // Puts H(1) in front of the inner program, so the expected list starts with 1 and the large
    // index has to come up from the nested level.
    const auto nested = [](QProg inner) {
        QProg outer;
        outer << H(1) << inner;
        return outer;
    };
    // The indices sit on both sides of the limit. With top - 1 the count is top, the largest that
    // still fits, while top itself must be refused whether it comes from a gate, a measurement, a
    // nested part or a listed qubit.
    const std::vector<Case> cases = {
        {"H(0), X(top)", [] { return QProg() << H(0) << X(top); }, {0, top}, no_qubit_count, {}, "0"},
        {"X(top) alone", [] { return QProg() << X(top); }, {top}, no_qubit_count, {}, "0"},
        {"CNOT(top, 3)", [] { return QProg() << CNOT(top, 3); }, {top, 3}, no_qubit_count, {}, "0"},
        {"measured into bit top", [] { return QProg() << QMeasure(2, top); }, {2}, "3", {top}, no_bit_count},
        {"top - 1", [] { return QProg() << X(top - 1) << QMeasure(0, top - 1); }, {top - 1, 0},
         std::to_string(top), {top - 1}, std::to_string(top)},
        {"nested", [&] { return nested(QProg() << QMeasure(top, top) << H(4)); }, {1, top, 4}, no_qubit_count,
         {top}, no_bit_count},
        {"circuit inside", [] { return QProg() << (QCircuit() << H(top)); }, {top}, no_qubit_count, {}, "0"},
        {"sized and added", [] { return QProg(3) << H(top); }, {0, 1, 2, top}, no_qubit_count, {}, "0"},
        {"marker listing top", [] { return QProg::get_prog(QENDIF, {2, top}, CBitConditionExpression()); },
         {2, top}, no_qubit_count, {}, "0"},
    };
    // Turns the outcome into text, so that a number and a refusal can be compared with the same
    // expected string. Just the overflow error is caught; a different exception would fail the
    // test.
    const auto count_or_refusal = [](const std::function<size_t()>& count) {
        try {
            return std::to_string(count());
        } catch (const std::overflow_error& e) {
            return std::string(e.what());
        }
    };
    for (const Case& c : cases) {
        const QProg p = c.make();
        EXPECT_EQ(p.qubits(), c.qubits) << c.name;
        EXPECT_EQ(count_or_refusal([&] { return p.qubits_num(); }), c.qubit_count) << c.name;
        // The bit list is read after the qubit count may have been refused, which shows that the
        // refusal leaves the rest of the program usable.
        EXPECT_EQ(p.cbits(), c.bits) << c.name;
        EXPECT_EQ(count_or_refusal([&] { return p.cbits_num(); }), c.bit_count) << c.name;
        // A copy holds the same refusal.
        const QProg copy = p;
        EXPECT_EQ(count_or_refusal([&] { return copy.qubits_num(); }), c.qubit_count) << c.name;
    }
}
