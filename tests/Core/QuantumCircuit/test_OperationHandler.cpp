/*
 * Checks layer splitting and the expansion, gate filtering, layering and remapping of operation
 * lists by comparing readable texts and index lists. Programs are built with the stream operators,
 * their operation_list is handed to OperationHandler, and shape turns the resulting variants into
 * strings that can be compared in order. The layer splitter is also held against a slow reference,
 * layers_by_passes, on random input. Later cases cover control flow, malformed branches and failed
 * lookups, including what a failed remap leaves behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/LayerUtils.h"

using namespace Veltra3;
using veltra_test::describe;

namespace {
// One short text per flattened element: a gate's description, "M(q->c)",
// "circuit", "prog" or "marker<kind>".
std::vector<std::string> shape(const std::vector<QProgOperation>& ops) {
    // A variant holds one alternative at a time, so at most one of the tests below adds a text per
    // element. Kraus nodes get a text too, so one left in a flattened list would show up as a
    // mismatch.
    std::vector<std::string> out;
    for (const auto& op : ops) {
        if (const auto* g = std::get_if<QGate>(&op)) out.push_back(describe(*g));
        if (const auto* m = std::get_if<QMeasure>(&op))
            out.push_back("M(" + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().index) + ")");
        if (std::holds_alternative<QCircuit>(op)) out.push_back("circuit");
        if (std::holds_alternative<Karus>(op)) out.push_back("karus");
        if (const auto* p = std::get_if<QProg>(&op))
            out.push_back(p->type == NORMAL ? "prog" : "marker" + std::to_string(int(p->type)));
    }
    return out;
}

// The layering rule as repeated passes, the way it is defined.
std::vector<std::vector<size_t>> layers_by_passes(std::vector<std::vector<size_t>> lists) {
    size_t largest = 0;
    for (const auto& l : lists)
        for (size_t q : l) largest = std::max(largest, q);
    std::vector<std::vector<size_t>> layers;
    while (true) {
        // The table is indexed directly by qubit, so this reference suits small indices only; the
        // random trials stay below 6.
        std::vector<int> counter(largest + 1, 0);
        std::vector<size_t> layer;
        for (size_t i = 0; i < lists.size(); ++i) {
            if (lists[i].empty()) continue;
            bool blocked = false;
            // The whole list is checked before its own qubits are counted, so a qubit repeated
            // within one list does not block that list.
            for (size_t q : lists[i]) blocked = blocked || counter[q] != 0;
            if (!blocked) layer.push_back(i);
            // Blocked lists count their qubits as well, which keeps the order between lists. In
            // {0,1}, {1,2}, {2} the second list is blocked by qubit 1 but still claims qubit 2, so
            // the third waits until the second is placed.
            for (size_t q : lists[i]) ++counter[q];
        }
        for (size_t i : layer) lists[i].clear();
        // The first non-empty list is never blocked, so an empty layer means that every list has
        // been placed and the loop ends.
        if (layer.empty()) break;
        layers.push_back(layer);
    }
    return layers;
}
}  // namespace

TEST(LayerUtils, MatchesTheRepeatedPasses) {
    EXPECT_EQ(Utils::seperate_into_different_layers<size_t>({{0, 1}, {1, 2}, {2}}),
              (std::vector<std::vector<size_t>>{{0}, {1}, {2}}));
    // The empty list at index 1 gets no layer at all, while {3,0} has to wait for both {3} and
    // {0}.
    EXPECT_EQ(Utils::seperate_into_different_layers<size_t>({{3}, {}, {0}, {3, 0}}),
              (std::vector<std::vector<size_t>>{{0, 2}, {3}}));
    EXPECT_TRUE(Utils::seperate_into_different_layers<size_t>({}).empty());

    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::vector<size_t>> lists(rng() % 30);
        // Lists hold zero to three qubits out of six and may repeat one, so empty lists,
        // duplicates and heavy overlap all occur. The fixed seed makes a failing trial repeatable.
        for (auto& l : lists) {
            const size_t k = rng() % 4;
            for (size_t j = 0; j < k; ++j) l.push_back(rng() % 6);
        }
        ASSERT_EQ(Utils::seperate_into_different_layers(lists), layers_by_passes(lists)) << "trial " << trial;
    }
}

TEST(LayerUtils, TablesFollowTheQubitsUsedNotTheirIndices) {
    // Indices near 2^64 once wrapped a table of "largest + 1" entries to
    // size 0; 10^9 took gigabytes to place three elements.
    const size_t top = std::numeric_limits<size_t>::max();
    const size_t far = 1'000'000'000;
    EXPECT_EQ(Utils::seperate_into_different_layers<size_t>({{top}, {far, top}, {0}, {far}}),
              (std::vector<std::vector<size_t>>{{0, 2}, {1}, {3}}));

    QCircuit c;
    // The first three gates form a chain through top and far, giving depth 3. X(0) shares no qubit
    // with them and joins H(top) in the first layer, hence its size of 2.
    c << H(top) << CNOT(top, far) << H(far) << X(0);
    EXPECT_EQ(c.depth(), 3u);
    QProg p;
    p << c;
    EXPECT_EQ(p.depth(), 3);
    const auto layers = c.layers_of_operation({{"all", 1}});
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].size(), 2u);
    std::ostringstream drawing;
    drawing << c << p;
    EXPECT_FALSE(drawing.str().empty());
}

TEST(OperationHandler, GateOperationsKeepTwoQubitGatesOnly) {
    QProg p;
    // Controls count towards the width: X(0) with one control is a two-qubit gate, with two
    // controls it is too wide. The measurement is no gate and is missing even from the unfiltered
    // list of four.
    p << CNOT(0, 1) << X(0).control({1}) << H(2) << X(0).control({1, 2}) << QMeasure(0, 0);
    EXPECT_EQ(describe(OperationHandler::gate_operations(p.operation_list, true)),
              (std::vector<std::string>{"CNOT(0,1)", "X(0)c[1]"}));
    EXPECT_EQ(OperationHandler::gate_operations(p.operation_list, false).size(), 4u);
}

TEST(OperationHandler, ExpandCircuitFollowsTheOptions) {
    QCircuit inner;
    inner << Y(1);
    QCircuit c;
    c << H(0) << inner;
    c.control_in_place({4});
    QProg sub;
    sub << X(3) << QMeasure(3, 1) << Karus({3}, {});
    // The loop has an empty body and leaves neither a marker nor an element in any of the
    // expansions below.
    QProg loop = QProg::get_prog(QWHILE, {0}, CBitConditionExpression({0}));
    loop << QProg();
    QProg p;
    p << c << sub << QMeasure(0, 0) << Karus({1}, {}) << loop;

    using S = std::vector<std::string>;
    std::map<std::string, int> none;
    EXPECT_EQ(shape(OperationHandler::expand_circuit(p.operation_list, none)), (S{"circuit", "prog", "M(0->0)"}));
    std::map<std::string, int> all_off{{"all", 0}};
    EXPECT_EQ(shape(OperationHandler::expand_circuit(p.operation_list, all_off)), (S{"circuit", "prog", "M(0->0)"}));
    // With value 1 the control mark on qubit 4 is applied to the nested Y(1) too, and the
    // sub-program gives up only its gate: M(3->1) is dropped, whereas value 2 keeps it.
    std::map<std::string, int> all{{"all", 1}};
    EXPECT_EQ(shape(OperationHandler::expand_circuit(p.operation_list, all)),
              (S{"H(0)c[4]", "Y(1)c[4]", "X(3)", "M(0->0)"}));

    // Opened by one level: stored gates without the marks, the nested
    // circuit decided by its own name.
    std::map<std::string, int> open{{c.name, 2}, {sub.name, 2}};
    EXPECT_EQ(shape(OperationHandler::expand_circuit(p.operation_list, open)),
              (S{"H(0)", "circuit", "X(3)", "M(3->1)", "M(0->0)"}));
    // Opening inner applies only its own marks, so Y(1) appears without control 4, which belongs
    // to the outer circuit c.
    std::map<std::string, int> deeper{{c.name, 2}, {inner.name, 1}, {sub.name, 1}};
    EXPECT_EQ(shape(OperationHandler::expand_circuit(p.operation_list, deeper)), (S{"H(0)", "Y(1)", "X(3)", "M(0->0)"}));
}

TEST(OperationHandler, BranchProgramsExpandBetweenMarkers) {
    QProg then_body;
    then_body << X(1);
    QProg else_body;
    else_body << Y(1) << QMeasure(1, 2);
    QProg branch = QProg::get_prog(QIF, {0, 1}, CBitConditionExpression({0}));
    // Bodies, conditions and hashes are emptied together so that the three branches added next
    // fill them from the first position and stay matched.
    branch.operation_list.clear();
    branch.branch_data->conditions.clear();
    branch.branch_data->condition_hashes->clear();
    branch.add_condition_branch(CBitConditionExpression({0}), then_body);
    branch.add_condition_branch(CBitConditionExpression({2}), then_body);
    branch.add_condition_branch(CBitConditionExpression(), else_body);
    QProg p;
    p << H(0) << branch;

    std::map<std::string, int> none;
    const auto flat = OperationHandler::expand_circuit(p.operation_list, none);
    EXPECT_EQ(shape(flat), (std::vector<std::string>{"H(0)", "marker0", "X(1)", "marker5", "X(1)", "marker4", "Y(1)",
                                                     "M(1->2)", "marker6"}));
    // Index 3 is the marker ahead of the second body. It carries that branch's own condition on
    // bit 2, not the first branch's bit 0.
    const auto& elseif = std::get<QProg>(flat[3]);
    EXPECT_EQ(elseif.branch_exps()[0].cbits, (std::vector<size_t>{2}));
    EXPECT_EQ(std::get<QProg>(flat[1]).qubits(), (std::vector<size_t>{0, 1}));

    QProg broken = QProg::get_prog(QIF, {0}, CBitConditionExpression({0}));
    // A branch body must be a QProg. A gate in its place is accepted when appended and fails only
    // on expansion; a condition with no body at all, as in missing below, gives out_of_range
    // instead.
    broken.operation_list[0] = H(0);
    QProg holder;
    holder << broken;
    EXPECT_THROW(OperationHandler::expand_circuit(holder.operation_list, none), std::bad_variant_access);
    QProg missing = QProg::get_prog(QIF, {0}, CBitConditionExpression({0}));
    missing.operation_list.clear();
    QProg holder2;
    holder2 << missing;
    EXPECT_THROW(OperationHandler::expand_circuit(holder2.operation_list, none), std::out_of_range);
}

TEST(OperationHandler, LayersOfOperation) {
    auto layer_shapes = [](const QProg& p) {
        std::vector<std::vector<std::string>> out;
        for (const auto& layer : OperationHandler::layers_of_operation(p.operation_list, {})) out.push_back(shape(layer));
        return out;
    };
    using L = std::vector<std::vector<std::string>>;
    QProg a;
    a << X(0) << X(1) << CNOT(0, 1) << X(2);
    EXPECT_EQ(layer_shapes(a), (L{{"X(0)", "X(1)", "X(2)"}, {"CNOT(0,1)"}}));
    QProg b;
    b << CNOT(0, 1) << CNOT(1, 2) << X(2);
    // X(2) cannot move into the first layer although qubit 2 is free there, because the blocked
    // CNOT(1,2) comes before it.
    EXPECT_EQ(layer_shapes(b), (L{{"CNOT(0,1)"}, {"CNOT(1,2)"}, {"X(2)"}}));
    QProg c;
    c << QMeasure(0, 5) << X(1) << Karus({0, 1}, {});
    EXPECT_EQ(layer_shapes(c), (L{{"M(0->5)", "X(1)"}}));
}

TEST(OperationHandler, TableRemapChecksEveryLookup) {
    QProg p;
    p << CNOT(0, 1) << QMeasure(1, 3);
    // The qubit table swaps 0 and 1, but the bit table has two entries and the measurement needs
    // bit 3. The gate ahead of it is already renumbered when the exception leaves, so a failed
    // remap can leave the list partly changed.
    EXPECT_THROW(OperationHandler::remap(p.operation_list, std::vector<int>{1, 0}, std::vector<int>{0, 1}),
                 std::out_of_range);
    const auto& m = std::get<QMeasure>(p.operation_list[1]);
    EXPECT_EQ(m.get_qubit(), 1u);  // unchanged, although its qubit was in range
    EXPECT_EQ(m.get_cbit().index, 3u);
    EXPECT_EQ(describe(std::get<QGate>(p.operation_list[0])), "CNOT(1,0)");

    QProg q;
    q << X(2).control({0}) << Karus({2, 0}, {});
    // Unlike the tables, a map may lack entries: qubit 2 has none and keeps its number, while 0
    // becomes 7 in the gate's control and in the Kraus node.
    OperationHandler::remap(q.operation_list, std::map<size_t, size_t>{{0, 7}}, {});
    EXPECT_EQ(describe(std::get<QGate>(q.operation_list[0])), "X(2)c[7]");
    EXPECT_EQ(std::get<Karus>(q.operation_list[1]).qubits(), (std::vector<size_t>{2, 7}));
}
