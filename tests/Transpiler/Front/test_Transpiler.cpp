/*
 * Drives the transpiler's front end with small inputs and checks what it records, returns or
 * refuses. Probe passes stand before or around the layout and routing passes and note the gates
 * and parameter of each run, so a test can see what the passes received as well as what came out.
 * Name lookups and the matrix form of decompose are called directly. Decomposed matrices are
 * checked by multiplying the output gates back together, since many gate sequences realise the
 * same matrix.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrontTestSupport.h"
#include "SubgraphSearchLimit.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;
using veltra_test::error_of;
using front_test::ProbePass;

namespace {

// Edges count in both directions: with edge {0, 1}, the pairs (0, 1) and (1, 0) both pass. Each
// edge must hold at least two entries.
bool on_edge(const std::vector<std::vector<int>>& edges, size_t a, size_t b) {
    for (const auto& e : edges)
        if ((e[0] == int(a) && e[1] == int(b)) || (e[0] == int(b) && e[1] == int(a))) return true;
    return false;
}

}  // namespace

// The flag is set before any pass of the run reads it, from the run's own
// topology, whatever an earlier run left.
TEST(Transpiler, GraphFormSetsTheRoutingFlagFromEachRunsTopology) {
    RoutingPass routing("default", 1);
    ProbePass probe(&routing);
    // The list refers to these objects without copying them, so probe.seen and
    // routing.skip_routing can be read after each run; both passes must outlive the transpiler.
    Transpiler transpiler({probe, routing});
    const std::vector<std::vector<int>> line = generate_topology(3, "linear");
    struct Run {
        std::vector<std::vector<int>> topology;
        bool skip;
    };
    // The runs go from empty to line, back to empty, empty again and to line, so a flag that is
    // only set, only cleared or flipped on each run would fail one of them.
    for (const Run& run : std::vector<Run>{{{}, true}, {line, false}, {{}, true}, {{}, true}, {line, false}}) {
        DAGQCircuit dag;
        dag.append(CNOT(0, 1));
        transpiler.transpile(dag, run.topology, "default", "default", "default", "default", "default", "default", 1,
                             {});
        ASSERT_FALSE(probe.seen.empty());
        EXPECT_EQ(probe.seen.back().skip, run.skip);
        EXPECT_EQ(routing.skip_routing, run.skip);
    }
}

TEST(Transpiler, CircuitAndProgramFormsRunThePassesInOrder) {
    const veltra_test::GenerousSubgraphSearch generous;
    ProbePass first, last;
    LayoutPass layout("default", 1);
    RoutingPass routing("default", 1);
    // The two probes bracket layout and routing, so one sees the graph as loaded and the other
    // what routing left.
    Transpiler transpiler({first, layout, routing, last});
    const auto line = generate_topology(4, "linear");

    QCircuit circuit;
    circuit << H(0) << CNOT(0, 1) << CNOT(1, 2) << CNOT(2, 3) << QGate(GateType::BARRIER, {0, 1}, {});
    DAGQCircuit dag = transpiler.transpile(circuit, line, "a", "b", "lookahead", "c", "d", "e", 7, {GateType::CZ});
    // The circuit form loads no barrier; the parameter carries the strings and the level as given.
    ASSERT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(first.seen[0].gates, 4u);
    EXPECT_EQ(first.seen[0].level, 7);
    EXPECT_EQ(first.seen[0].routing_method, "lookahead");
    EXPECT_EQ(first.seen[0].nodes, 4u);
    EXPECT_TRUE(dag.layout_done);
    for (const QGate& g : dag.gate_list())
        if (g.qubits_num() == 2) EXPECT_TRUE(on_edge(line, g.qubits()[0], g.qubits()[1]));

    // The program form keeps measurements in place and, without a basis,
    // translates nothing.
    QProg prog;
    prog << H(0) << QMeasure(Qubit(0), CBit(2)) << CNOT(0, 1) << QMeasure(Qubit(1), CBit(0));
    const QProg out = transpiler.transpile(prog, {}, "default", "default", "default", "default", "default", "default",
                                           0, {});
    // The same probes have seen the circuit run too, hence back(). The 4 counts two gates and two
    // measurements, so measurements are nodes of the graph as well.
    EXPECT_EQ(last.seen.back().gates, 4u);
    const auto ops = out.operations();
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(std::get<QGate>(ops[0]).gate_type(), GateType::H);
    EXPECT_EQ(std::get<QMeasure>(ops[1]).get_cbit().index, 2u);
    EXPECT_EQ(std::get<QGate>(ops[2]).gate_type(), GateType::CNOT);
    EXPECT_EQ(std::get<QMeasure>(ops[3]).get_qubit(), 1u);
}

TEST(Transpiler, RoutingMethodOfTheMainForms) {
    struct Case {
        int level;
        std::string method;
    };
    // Only 0 and 1 give default; the other levels tried, -1 included, give decay without an error,
    // so range checks belong to the caller.
    for (const Case& c : std::vector<Case>{{0, "default"}, {1, "default"}, {2, "decay"}, {3, "decay"}, {-1, "decay"}})
        EXPECT_EQ(detail::routing_method_for(c.level), c.method) << c.level;
}

TEST(Transpiler, BasicGateNamesAreLookedUpExactly) {
    EXPECT_EQ(detail::basic_gate_types({"CZ", "U3", "RPHI", "RPhi", "CZ"}),
              (std::vector<GateType>{GateType::CZ, GateType::U3, GateType::RPHI, GateType::RPHI, GateType::CZ}));
    // Lookup stops at the first unknown name: cz fails on its case and XYZ is not reached.
    EXPECT_EQ(error_of([] { detail::basic_gate_types({"CZ", "cz", "XYZ"}); }), "cz not supported by the basic_gates");
    EXPECT_TRUE(detail::basic_gate_types({}).empty());
}

TEST(Decompose, MatrixRefusals) {
    const Eigen::MatrixXcd four = veltra_test::random_unitary(4, 1);
    struct Case {
        std::string label;
        Eigen::MatrixXcd matrix;
        std::vector<size_t> qubits;
        std::vector<std::string> basis;
        std::string message;
    };
    // Names are checked before the shape, as the first case breaks both rules. The 0 by 0 and 1 by
    // 1 matrices pass as square but stand for no qubit, since 1 is 2 to the power 0.
    const std::vector<Case> cases{
        {"name first", Eigen::MatrixXcd::Zero(2, 3), {}, {"CZ", "XYZ"}, "XYZ not supported by the basic_gates"},
        {"not square", Eigen::MatrixXcd::Zero(2, 3), {}, {"CZ"}, "decompose: The matrix must be a square matrix."},
        {"three", Eigen::MatrixXcd::Identity(3, 3), {}, {"CZ"},
         "decompose: Matrix dimension must be a positive power of 2."},
        {"empty", Eigen::MatrixXcd(0, 0), {}, {"CZ"}, "decompose: Matrix dimension must be a positive power of 2."},
        {"one", Eigen::MatrixXcd::Identity(1, 1), {}, {"CZ"},
         "decompose: Matrix dimension must be a positive power of 2."},
        {"qubit count", four, {0, 1, 2}, {"CZ", "U3"},
         "decompose: The number of qubits: 3,but the number corresponding to the matrix is 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { decompose(c.matrix, c.qubits, c.basis); }), c.message) << c.label;
}

// Output gates lie in the basis and on the chosen qubits, and realise the
// matrix up to phase with bit k of its index on the k-th qubit of the order
// the front end settles on.
TEST(Decompose, MatrixKeepsItsUnitaryAndQubitOrder) {
    struct Case {
        size_t dim;
        std::vector<size_t> given;
        std::vector<size_t> used;  // bit k of the matrix index acts on used[k]
        std::vector<std::string> basis;
        std::vector<GateType> kinds;
    };
    // Two given qubits keep their order, so with {3, 1} bit 0 of the index is qubit 3, while three
    // are sorted: {5, 2, 7} acts as {2, 5, 7}. With none given, the qubits count up from 0.
    const std::vector<Case> cases{
        {2, {}, {0}, {"U3", "CZ"}, {GateType::U3, GateType::CZ}},
        {2, {4}, {4}, {"RZ", "X1", "CZ"}, {GateType::RZ, GateType::X1, GateType::CZ}},
        {4, {3, 1}, {3, 1}, {"CZ", "U3"}, {GateType::CZ, GateType::U3}},
        {4, {1, 3}, {1, 3}, {"CNOT", "U3"}, {GateType::CNOT, GateType::U3}},
        {8, {}, {0, 1, 2}, {"CZ", "U3"}, {GateType::CZ, GateType::U3}},
        {8, {5, 2, 7}, {2, 5, 7}, {"CZ", "U3"}, {GateType::CZ, GateType::U3}},
    };
    unsigned seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.size());
        const Eigen::MatrixXcd u = veltra_test::random_unitary(c.dim, ++seed);
        const QCircuit out = decompose(u, c.given, c.basis);
        // The output's unitary over the used qubits alone, used[k] as bit k.
        const auto dim = static_cast<Eigen::Index>(c.dim);
        Eigen::MatrixXcd got = Eigen::MatrixXcd::Identity(dim, dim);
        for (const QGate& g : out.gate_operations(false)) {
            EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), g.gate_type()), c.kinds.end()) << g.name();
            // Sorted qubits match the bit order of matrix(true); local then turns them into
            // positions in used. For used {3, 1}, a gate on both has qs {1, 3} and local {1, 0}.
            std::vector<size_t> qs = g.qubits();
            std::sort(qs.begin(), qs.end());
            std::vector<size_t> local;
            for (const size_t q : qs) {
                const auto at = std::find(c.used.begin(), c.used.end(), q);
                // Fatal, because an absent qubit would give a position past the end of used.
                ASSERT_NE(at, c.used.end()) << q;
                local.push_back(static_cast<size_t>(at - c.used.begin()));
            }
            got = veltra_test::embed(g.matrix(true), local, c.used.size()) * got;
        }
        EXPECT_LT(veltra_test::distance_up_to_phase(got, u), 1e-8);
    }
}
