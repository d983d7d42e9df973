#include <gtest/gtest.h>

#include "SubgraphSearchLimit.h"

#include "RoutingTestHelpers.h"
#include "Transpiler/SabrePreLayout.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using routing_test::Layout;
using routing_test::parameter;

namespace {

DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    return dag;
}

bool coupled(const DAG& chip, int a, int b) {
    const auto& n = chip.adjacency.at(a);
    return std::find(n.begin(), n.end(), b) != n.end();
}

}  // namespace

TEST(SabrePreLayout, EmbedsTheInteractionGraph) {
    const veltra_test::GenerousSubgraphSearch generous;
    const auto line3 = parameter(generate_topology(3, "linear"));
    SabrePreLayout search(line3.chip_topology, 1, false);
    DAGQCircuit path = graph_of({CNOT(2, 0), H(1), CZ(0, 1), CNOT(2, 0)});
    const auto gates_before = path.gate_list().size();
    const Layout layout = search.run(path);
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_TRUE(coupled(line3.chip_topology, layout.at(0), layout.at(2)));
    EXPECT_TRUE(coupled(line3.chip_topology, layout.at(0), layout.at(1)));
    EXPECT_EQ(path.gate_list().size(), gates_before);

    // Qubits without two-qubit gates are left out; none at all gives {}.
    DAGQCircuit lonely = graph_of({CNOT(0, 1), X(2)});
    EXPECT_EQ(search.run(lonely).count(2), 0u);
    DAGQCircuit singles = graph_of({H(0), X(1)});
    EXPECT_TRUE(search.run(singles).empty());
    DAGQCircuit empty;
    EXPECT_TRUE(search.run(empty).empty());
}

TEST(SabrePreLayout, ExtraEdgesForLargerDistances) {
    const veltra_test::GenerousSubgraphSearch generous;
    const auto line3 = parameter(generate_topology(3, "linear"));
    DAGQCircuit triangle = graph_of({CNOT(0, 1), CNOT(1, 2), CNOT(2, 0)});
    EXPECT_TRUE(SabrePreLayout(line3.chip_topology, 1, false).run(triangle).empty());
    EXPECT_TRUE(SabrePreLayout(line3.chip_topology, 0, false).run(triangle).empty());
    const Layout two = SabrePreLayout(line3.chip_topology, 2, false).run(triangle);
    EXPECT_EQ(two.size(), 3u);
    const Layout minimised = SabrePreLayout(line3.chip_topology, 2, true).run(triangle);
    EXPECT_EQ(minimised.size(), 3u);

    SabrePreLayout search(line3.chip_topology, 3, false);
    const DAG one = search.add_extra_edges(1);
    EXPECT_EQ(one.adjacency, (std::vector<std::vector<int>>{{1}, {0, 2}, {1}}));
    EXPECT_TRUE(one.node_set.empty());
    EXPECT_TRUE(one.distances.empty());
    const DAG extended = search.add_extra_edges(2);
    EXPECT_EQ(extended.adjacency, (std::vector<std::vector<int>>{{1, 2}, {0, 2}, {0, 1}}));

    // A star of four on a line of five needs distance 2: the layout found
    // there keeps as few uncoupled pairs as the search can manage.
    const auto line5 = parameter(generate_topology(5, "linear"));
    DAGQCircuit star = graph_of({CNOT(0, 1), CNOT(0, 2), CNOT(0, 3)});
    SabrePreLayout minimising(line5.chip_topology, 2, true);
    const Layout layout = minimising.run(star);
    ASSERT_EQ(layout.size(), 4u);
    std::vector<std::set<int>> pattern{{1, 2, 3}, {0}, {0}, {0}};
    EXPECT_LE(minimising.get_extra_edges_used(pattern, layout).size(), 1u);
    EXPECT_EQ(minimising.get_extra_edges_used(pattern, {{0, 2}, {1, 1}, {2, 3}, {3, 4}}),
              (std::set<std::pair<int, int>>{{2, 4}}));
}
