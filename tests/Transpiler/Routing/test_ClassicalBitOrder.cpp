// Routing keeps every write of a classical bit after the earlier writes of
// the same bit, whatever qubits the measurements act on.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QProg.h"
#include "ProgramTestSupport.h"
#include "RoutingTestHelpers.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;
using program_test::gates_off_the_chip;
using program_test::RandomProgram;
using veltra_test::distribution_distance;
using veltra_test::outcome_distribution;

namespace {

const std::vector<std::vector<std::string>> bases{{}, {"CZ", "U3"}, {"CNOT", "RZ", "X1"}};

}  // namespace

// c0 is written from qubit 2 first and from qubit 0 last, and qubit 0's
// write waits behind a chain of two-qubit gates that ends on qubit 2.
TEST(ClassicalBitOrder, TwoWritesOfOneBitKeepTheirOrder) {
    QProg prog;
    prog << QMeasure(Qubit(2), CBit(0)) << X(0) << QMeasure(Qubit(0), CBit(0)) << CNOT(0, 1) << CNOT(1, 2)
         << CNOT(2, 0);
    const auto line = generate_topology(3, "linear");
    Transpiler transpiler;
    for (const auto& mapping : {std::unordered_map<int, int>{}, std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}})
        for (const int level : {0, 1, 2})
            for (const auto& basis : bases) {
                const QProg out = transpiler.transpile(prog, line, mapping, level, basis);
                EXPECT_LT(distribution_distance(outcome_distribution(out, 3, 1), {{"1", 1.0}}), 1e-9)
                    << "level " << level << ", basis of " << basis.size() << ", mapping of " << mapping.size();
            }
}

// The search itself, from a user's layout (deterministic): the write from
// qubit 2 is emitted before the one from qubit 0.
TEST(ClassicalBitOrder, SearchEmitsAnEarlierWriteFirst) {
    DAGQCircuit dag;
    for (const QGate& g : {QGate(GateType::Measure, {2}, {0.0}), X(0), QGate(GateType::Measure, {0}, {0.0}),
                           CNOT(0, 1), CNOT(1, 2), CNOT(2, 0)})
        dag.append(g);
    dag.mapping = {{0, 0}, {1, 1}, {2, 2}};
    RoutingPass("default", 1).operate(dag, routing_test::parameter(generate_topology(3, "linear")));
    std::vector<size_t> measured;
    for (const QGate& g : dag.gate_list())
        if (g.gate_type() == GateType::Measure) measured.push_back(g.qubits()[0]);
    // Qubit 0 never moves before the last CNOT, qubit 2 sits on node 2.
    EXPECT_EQ(measured, (std::vector<size_t>{2, 0}));
}

// Random programs whose measurements write three bits many times, mid-way,
// on line, ring and grid chips, at levels 0 to 2, with and without a basis
// and an initial layout:
// the exact outcome distribution stays that of the input, and every
// two-qubit gate acts on a coupling edge.
TEST(ClassicalBitOrder, RandomProgramsKeepTheirOutcomes) {
    Transpiler transpiler;
    const auto chips = program_test::small_chips();
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const size_t n = 3 + seed % 3;
        const QProg prog = RandomProgram(n, 3, seed).make(14, {});
        const auto want = outcome_distribution(prog, n, 3);
        const auto& chip = chips[seed % chips.size()];
        const int level = static_cast<int>(seed / chips.size() % 3);
        const auto& basis = bases[seed % bases.size()];
        // Every other program starts from the identity layout: one search,
        // no racing trials.
        std::unordered_map<int, int> mapping;
        if (seed % 2 == 0)
            for (const size_t q : prog.qubits()) mapping[static_cast<int>(q)] = static_cast<int>(q);
        const QProg out = transpiler.transpile(prog, chip.edges, mapping, level, basis);
        const std::string where = "seed " + std::to_string(seed) + ", " + chip.name + ", level " +
                                  std::to_string(level) + ", basis of " + std::to_string(basis.size()) +
                                  (mapping.empty() ? "" : ", identity layout");
        EXPECT_LT(distribution_distance(outcome_distribution(out, 6, 3), want), 1e-9) << where;
        EXPECT_EQ(gates_off_the_chip(out, chip.edges), std::vector<std::string>{}) << where;
    }
}
