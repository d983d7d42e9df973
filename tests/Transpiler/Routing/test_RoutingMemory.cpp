// Tables whose size the input decides are asked for before they are made:
// with a small room injected into the memory check, each is refused with the
// memory error naming what was asked, and work that fits goes on.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "ErrorText.h"
#include "RoutingTestHelpers.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/SabrePreLayout.h"
#include "Transpiler/Topology.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;

namespace {

class SmallRoom : public ::testing::Test {
protected:
    void SetUp() override { Utils::set_available_memory(size_t{1} << 20); }
    void TearDown() override { Utils::set_available_memory(std::nullopt); }
};

::testing::AssertionResult names(const std::string& text, const std::string& what) {
    if (text.rfind(what + ": ", 0) == 0 && text.find(" bytes needed, 1048576 bytes available") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refusal \"" << text << "\" does not name \"" << what << "\"";
}

}  // namespace

TEST_F(SmallRoom, TopologiesAndChipTables) {
    EXPECT_THROW(generate_topology(65536, "all-to-all"), Utils::MemoryLimitError);
    EXPECT_TRUE(names(veltra_test::error_of([] { generate_topology(65536, "all-to-all"); }),
                      "generate_topology: 2147450880 edges for 65536 qubits (all-to-all)"));
    EXPECT_TRUE(names(veltra_test::error_of([] { generate_topology(1 << 30, "square"); }),
                      "generate_topology: 2147549184 edges for 1073741824 qubits (square)"));
    EXPECT_EQ(generate_topology(2000, "linear").size(), 1999u);

    // A line of 4096 nodes: its 4095 edges fit, its 4096 x 4096 hop counts do not.
    DAG line(generate_topology(4096, "linear"));
    EXPECT_TRUE(names(veltra_test::error_of([&] { line.dijkstra(); }), "DAG::dijkstra: the hop counts between 4096 node ids"));
    line.generate_adj_mat();
    line.largest_connected_component();
    EXPECT_EQ(line.largest_component.size(), 4096u);

    // One edge to a far id: every table indexed by id is refused, and so is
    // the run parameter that builds them.
    DAG far({{0, 1 << 30}});
    EXPECT_TRUE(names(veltra_test::error_of([&] { far.generate_adj_mat(); }),
                      "DAG::generate_adj_mat: the neighbour lists of 1073741825 node ids"));
    EXPECT_TRUE(names(veltra_test::error_of([&] { far.dijkstra(); }), "DAG::dijkstra: the hop counts between 1073741825 node ids"));
    far.adjacency.resize(size_t{1} << 18);
    EXPECT_TRUE(names(veltra_test::error_of([&] { far.largest_connected_component(); }),
                      "DAG::largest_connected_component: the walk over 262144 node ids"));
    EXPECT_TRUE(names(veltra_test::error_of([] { routing_test::parameter({{0, 1 << 30}}); }),
                      "DAG::dijkstra: the hop counts between 1073741825 node ids"));
}

TEST_F(SmallRoom, SearchTablesAndLayout) {
    const RoutingPass pass("default", 1);
    std::vector<std::vector<size_t>> entries{{0, size_t{1} << 30, 0}};
    EXPECT_TRUE(names(veltra_test::error_of([&] { pass.get_q2_gates_layers_list(entries); }),
                      "get_q2_gates_layers_list: the gate lists of 1073741825 logical qubit ids"));

    // The layout of an idle qubit with a far number sizes the search's tables.
    auto param = routing_test::parameter(generate_topology(3, "linear"));
    const std::vector<QGate> gates{CNOT(0, 1)};
    std::vector<std::vector<size_t>> pair{{0, 1, 0}};
    std::unordered_map<int, int> mapping{{0, 0}, {1, 2}, {1 << 20, 1}};
    std::atomic<bool> stop{false};
    EXPECT_TRUE(names(veltra_test::error_of([&] {
                          pass.sabre_mapping(gates, {{0, 1}}, {0, 1}, {}, pass.get_q2_gates_layers_list(pair), {},
                                             param.chip_topology, mapping, stop, "default", false);
                      }),
                      "sabre_mapping: the tables of 1048577 logical qubit ids and 3 physical qubits"));

    // The pre-layout's interaction graph has one node per qubit of a
    // two-qubit gate, whatever their numbers.
    DAGQCircuit circuit;
    circuit.append(CNOT(5, size_t{1} << 30));
    circuit.append(CNOT(size_t{1} << 30, 7));
    SabrePreLayout layout(param.chip_topology, 1, false);
    const auto found = layout.run(circuit);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.at(1 << 30), 1);
}

TEST_F(SmallRoom, TrustedLayoutRelabelling) {
    // A layout already done is only relabelled: the table of places is sized
    // by the largest logical id, of the mapping or of a gate.
    const RoutingPass pass("default", 1);
    const auto param = routing_test::parameter(generate_topology(3, "linear"));
    DAGQCircuit far_key;
    far_key.append(CNOT(0, 1));
    far_key.mapping = {{0, 0}, {1, 1}, {1 << 30, 2}};
    far_key.layout_done = true;
    EXPECT_TRUE(names(veltra_test::error_of([&] { pass.operate(far_key, param); }),
                      "RoutingPass: the places of 1073741825 logical qubit ids"));

    DAGQCircuit far_gate;
    far_gate.append(CNOT(0, 1));
    far_gate.append(X(size_t{1} << 30));
    far_gate.mapping = {{0, 0}, {1, 1}};
    far_gate.layout_done = true;
    EXPECT_TRUE(names(veltra_test::error_of([&] { pass.operate(far_gate, param); }),
                      "RoutingPass: the places of 1073741825 logical qubit ids"));

    DAGQCircuit near;
    near.append(CNOT(0, 1));
    near.append(X(2));
    near.mapping = {{0, 2}, {1, 1}};
    near.layout_done = true;
    pass.operate(near, param);
    const auto gates = near.gate_list();
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0].qubits(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(gates[1].qubits(), (std::vector<size_t>{0}));
}

TEST_F(SmallRoom, RoutedGraphIsAskedForBeforeTheGatesLeaveTheInput) {
    // Gates on a line of three, neighbours in the given layout: the search's
    // tables fit, a graph of 4,000 routed gates does not, and the refused
    // pass leaves the input as it was, gates and layout.
    const RoutingPass pass("default", 1);
    const auto param = routing_test::parameter(generate_topology(3, "linear"));
    DAGQCircuit dag;
    for (size_t i = 0; i < 2000; ++i) {
        dag.append(CNOT(i % 2, 1 - i % 2));
        dag.append(RZ(i % 2, 0.25 * static_cast<double>(i)));
    }
    dag.mapping = {{0, 2}, {1, 1}};
    const std::vector<QGate> before = dag.gate_list();
    EXPECT_TRUE(names(veltra_test::error_of([&] { pass.operate(dag, param); }),
                      "sabre_mapping: the routed graph of 4000 gates"));
    const std::vector<QGate> after = dag.gate_list();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].gate_type(), before[i].gate_type()) << i;
        EXPECT_EQ(after[i].qubits(), before[i].qubits()) << i;
        EXPECT_EQ(after[i].parameters(), before[i].parameters()) << i;
    }
    EXPECT_EQ(dag.mapping, (std::unordered_map<int, int>{{0, 2}, {1, 1}}));
}
