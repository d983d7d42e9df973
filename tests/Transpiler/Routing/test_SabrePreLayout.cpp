#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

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

// Seeded random circuits whose two-qubit gates join their qubits in a path,
// on a line with room to spare: the qubits get sparse random ids, the gates
// come as plain pairs, as one-qubit kinds with a control (either side) and
// as SWAPs, among single-qubit gates and barriers. A path embeds in the
// line, so the layout places exactly the qubits of two-qubit gates, on
// distinct nodes, with every interacting pair coupled; circuits without a
// two-qubit gate get no layout.
TEST(SabrePreLayout, RandomPathCircuitsEmbedCoupled) {
    const veltra_test::GenerousSubgraphSearch generous;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const size_t length = rng() % 7;  // qubits on the path; 0 and 1 have no pair
        const auto line = parameter(generate_topology(static_cast<int>(length + 2 + rng() % 3), "linear"));
        std::set<size_t> id_set;
        while (id_set.size() < std::max<size_t>(length, 1)) id_set.insert(rng() % 200);
        std::vector<size_t> ids(id_set.begin(), id_set.end());
        std::shuffle(ids.begin(), ids.end(), rng);
        std::vector<QGate> gates;
        std::set<std::pair<size_t, size_t>> pairs;
        for (size_t i = 0; i < 3 * length + 2; ++i) {
            const size_t a = ids[rng() % ids.size()];
            switch (rng() % 6) {
                case 0: gates.push_back(H(a)); break;
                case 1: gates.push_back(BARRIER({a})); break;
                default: {
                    if (length < 2) break;
                    const size_t k = rng() % (length - 1);
                    size_t x = ids[k], y = ids[k + 1];
                    if (rng() % 2) std::swap(x, y);
                    pairs.insert({std::min(x, y), std::max(x, y)});
                    switch (rng() % 4) {
                        case 0: gates.push_back(CNOT(x, y)); break;
                        case 1: gates.push_back(RZZ(x, y, 0.3)); break;
                        case 2: gates.push_back(X(y).control({x})); break;
                        default: gates.push_back(SWAP(x, y));
                    }
                }
            }
        }
        DAGQCircuit dag = graph_of(gates);
        const Layout layout = SabrePreLayout(line.chip_topology, 1, seed % 2 == 0).run(dag);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::set<size_t> paired;
        for (const auto& [x, y] : pairs) {
            paired.insert(x);
            paired.insert(y);
        }
        if (pairs.empty()) {
            EXPECT_TRUE(layout.empty());
            continue;
        }
        ASSERT_EQ(layout.size(), paired.size());
        std::set<int> nodes;
        for (const auto& [logical, physical] : layout) {
            EXPECT_EQ(paired.count(static_cast<size_t>(logical)), 1u) << logical;
            nodes.insert(physical);
        }
        EXPECT_EQ(nodes.size(), layout.size());
        for (const auto& [x, y] : pairs)
            EXPECT_TRUE(coupled(line.chip_topology, layout.at(static_cast<int>(x)), layout.at(static_cast<int>(y))))
                << x << " " << y;
    }
}
