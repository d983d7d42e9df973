// Routing a program that holds branches, loops, Kraus nodes or measurements
// with read-out error: the runs between them are routed, the elements act on
// the physical qubits where their logical qubits sit, and branch and loop
// bodies are routed and end where they began.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "ErrorText.h"
#include "ProgramTestSupport.h"
#include "SubgraphSearchLimit.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;
using program_test::gates_off_the_chip;
using program_test::Kinds;
using program_test::RandomProgram;
using veltra_test::distribution_distance;
using veltra_test::outcome_distribution;

namespace {

QProg branch_on(size_t bit, const QProg& body) {
    QProg p = QProg::get_prog(QIF, {}, CBitConditionExpression({bit}));
    p.operation_list[0] = body;
    p.invalidate_caches();
    return p;
}

}  // namespace

// Qubit 3's outcome decides a flip of qubit 1; routing moves logical 1 off
// physical 1 before the branch, which must follow it.
TEST(ControlFlowRouting, BranchActsWhereItsQubitSits) {
    QProg arm;
    arm << X(1);
    QProg prog;
    prog << X(0) << CNOT(0, 3) << CNOT(2, 3) << QMeasure(Qubit(3), CBit(0)) << branch_on(0, arm)
         << QMeasure(Qubit(1), CBit(1));
    const auto line = generate_topology(4, "linear");
    for (const int level : {0, 1, 2}) {
        const QProg out = Transpiler().transpile(prog, line, {}, level, {});
        EXPECT_LT(distribution_distance(outcome_distribution(out, 4, 2), {{"11", 1.0}}), 1e-12) << "level " << level;
        EXPECT_EQ(gates_off_the_chip(out, line), std::vector<std::string>{}) << "level " << level;
        CPUQVM<double> vm;
        vm.run(out, 16);
        EXPECT_EQ(vm.result().counts, (std::unordered_map<std::string, size_t>{{"11", 16}})) << "level " << level;
    }
}

// A Kraus node on two qubits whose physical places come in the other order:
// its operators are read over the qubits in ascending order, so they must
// be rewritten for the new order. The operator is a CNOT from the lower to
// the higher logical qubit.
TEST(ControlFlowRouting, TwoQubitKrausNodeFollowsTheOrderOfItsPlaces) {
    Karus::Matrix cnot(16, 0.0);
    for (size_t col = 0; col < 4; ++col) cnot[col * 4 + ((col & 1) ? (col ^ 2) : col)] = 1.0;
    QProg prog;
    prog << X(0) << Karus({0, 1}, {cnot}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
    const auto line = generate_topology(3, "linear");
    const QProg out = Transpiler().transpile(prog, line, {{0, 2}, {1, 0}}, 0, {});
    EXPECT_LT(distribution_distance(outcome_distribution(out, 3, 2), {{"11", 1.0}}), 1e-12);
}

// A branch or loop program given whole is routed as the only element. The
// branch takes its else arm; the loop's condition names no bit, so it runs
// until the enumeration's cap.
TEST(ControlFlowRouting, WholeBranchAndLoopPrograms) {
    QProg arm;
    arm << CNOT(0, 2) << QMeasure(Qubit(0), CBit(1));
    QProg other_arm;
    other_arm << H(2) << CNOT(2, 0) << CNOT(0, 1) << QMeasure(Qubit(0), CBit(1)) << QMeasure(Qubit(1), CBit(0));
    QProg branch = branch_on(0, arm);
    branch.add_condition_branch(CBitConditionExpression(), other_arm);
    QProg body;
    body << H(0) << CNOT(0, 2) << RY(2, 0.7) << QMeasure(Qubit(2), CBit(0)) << CNOT(2, 0) << QMeasure(Qubit(0), CBit(1));
    QProg loop = QProg::get_prog(QWHILE, {}, CBitConditionExpression(std::vector<size_t>{}));
    loop << body;
    const auto line = generate_topology(3, "linear");
    const std::vector<std::pair<const QProg*, std::unordered_map<int, int>>> cases{
        {&branch, {{0, 2}, {1, 0}, {2, 1}}}, {&loop, {{0, 0}, {2, 2}}}};
    for (const auto& [whole, mapping] : cases) {
        const QProg out = Transpiler().transpile(*whole, line, mapping, 1, {});
        ASSERT_EQ(out.operation_list.size(), 1u);
        EXPECT_EQ(std::get<QProg>(out.operation_list[0]).type, whole->type);
        EXPECT_EQ(gates_off_the_chip(out, line), std::vector<std::string>{});
        const auto want = outcome_distribution(*whole, 3, 2);
        EXPECT_GT(want.size(), 1u);
        EXPECT_LT(distribution_distance(outcome_distribution(out, 3, 2), want), 1e-12) << out.tessarir(4);
    }
}

// A body whose gate joins two parts of a chip that no SWAP connects cannot
// be routed: the refusal names the body and its program.
TEST(ControlFlowRouting, UnroutableBodyIsRefusedByName) {
    const veltra_test::GenerousSubgraphSearch generous;
    QProg arm;
    arm << CNOT(1, 2);
    QProg branch = branch_on(0, arm);
    branch.name = "the_branch";
    QProg prog;
    prog << CNOT(0, 1) << CNOT(2, 3) << QMeasure(Qubit(0), CBit(0)) << branch;
    const std::string message =
        veltra_test::error_of([&] { Transpiler().transpile(prog, {{0, 1}, {2, 3}}, {}, 0, {}); });
    EXPECT_EQ(message,
              "Transpiler: cannot route body 0 of the branch program the_branch: RoutingPass: the qubits 1 and 2 of a "
              "two-qubit gate are mapped into different connected parts of the topology");
}

// Random programs holding each kind of kept element, with mid-circuit
// measurements and bits written more than once, on line, ring and grid
// chips at levels 0 to 2, half of them from an identity layout: the exact
// outcome distribution stays that of the input, and every two-qubit gate,
// bodies included, acts on a coupling edge.
TEST(ControlFlowRouting, RandomProgramsKeepTheirOutcomes) {
    const std::vector<std::pair<std::string, Kinds>> kinds{
        {"read-out errors", {true, false, false, false}},
        {"Kraus nodes", {false, true, false, false}},
        {"branches", {false, false, true, false}},
        {"loops", {false, false, false, true}},
        {"everything", {true, true, true, true}},
    };
    const auto chips = program_test::small_chips();
    Transpiler transpiler;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const auto& [kind_name, kind] = kinds[seed % kinds.size()];
        const size_t n = 3 + seed % 3;
        const QProg prog = RandomProgram(n, 3, seed).make(12, kind);
        const auto& chip = chips[seed / kinds.size() % chips.size()];
        const int level = static_cast<int>(seed % 3);
        std::unordered_map<int, int> mapping;
        if (seed % 2 == 0)
            for (const size_t q : prog.qubits()) mapping[static_cast<int>(q)] = static_cast<int>(q);
        const std::string where = "seed " + std::to_string(seed) + ", " + kind_name + ", " + chip.name +
                                  ", level " + std::to_string(level) + (mapping.empty() ? "" : ", identity layout");
        QProg out;
        try {
            out = transpiler.transpile(prog, chip.edges, mapping, level, {});
        } catch (const std::exception& e) {
            ADD_FAILURE() << where << ": " << e.what();
            continue;
        }
        EXPECT_LT(distribution_distance(outcome_distribution(out, 6, 3), outcome_distribution(prog, n, 3)), 1e-9)
            << where;
        EXPECT_EQ(gates_off_the_chip(out, chip.edges), std::vector<std::string>{}) << where;
    }
}
