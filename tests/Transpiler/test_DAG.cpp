/*
 * Checks the graph of a chip's couplings, the tables derived from its edge list, and the search
 * that places a pattern of connected nodes on it. The helper built runs the constructor and then
 * the builders, because the constructor alone leaves distances, adjacency lists and largest
 * component empty. Distances are compared with a separate relaxation over the same edges, so an
 * error would have to occur in both methods to go unnoticed. The last test checks that
 * TranspilationParameter fills a graph of its own in the same way.
 */
#include <climits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "SubgraphSearchLimit.h"

#include "Transpiler/DAG.h"
#include "Transpiler/TranspilationParameter.h"

using namespace Veltra3;

namespace {

using Edges = std::vector<std::vector<int>>;

DAG built(const Edges& edges) {
    DAG g(edges);
    g.dijkstra();
    g.generate_adj_mat();
    g.largest_connected_component();
    return g;
}

// Hop counts by repeated relaxation over the edge list (Bellman-Ford with
// unit weights), independent of the search order of the graph's builder.
std::vector<std::vector<int>> reference_distances(const Edges& edges, int n) {
    // INT_MAX marks an unreachable pair, as it does in DAG::distances, so the two tables can be
    // compared whole.
    std::vector<std::vector<int>> d(n, std::vector<int>(n, INT_MAX));
    for (int s = 0; s < n; ++s) d[s][s] = 0;
    // A shortest path over n nodes has at most n - 1 hops and a round extends known paths by at
    // least one, so n rounds settle the table.
    for (int round = 0; round < n; ++round)
        for (const auto& e : edges)
            for (int s = 0; s < n; ++s) {
                // Edges count in both directions. The INT_MAX test has to come first, since adding
                // 1 to INT_MAX would overflow.
                if (d[s][e[0]] != INT_MAX && d[s][e[0]] + 1 < d[s][e[1]]) d[s][e[1]] = d[s][e[0]] + 1;
                if (d[s][e[1]] != INT_MAX && d[s][e[1]] + 1 < d[s][e[0]]) d[s][e[0]] = d[s][e[1]] + 1;
            }
    return d;
}

}  // namespace

TEST(DAG, ConstructorRecordsEdgesAndNodesOnly) {
    // Only the first two ids of an edge are nodes: the 9 stays in edge_list but does not enter
    // node_set.
    DAG g({{2, 0}, {0, 5, 9}});
    EXPECT_EQ(g.node_set, (std::set<int>{0, 2, 5}));
    EXPECT_EQ(g.edge_list, (Edges{{2, 0}, {0, 5, 9}}));
    EXPECT_TRUE(g.adjacency.empty());
    EXPECT_TRUE(g.distances.empty());
    EXPECT_TRUE(g.largest_component.empty());
}

TEST(DAG, BuildersOnSmallChips) {
    struct Case {
        Edges edges;
        std::vector<std::vector<int>> adjacency;
        std::vector<size_t> component;
    };
    // Lists keep the order of the edges, and a repeated edge is listed twice. The self-loop {1, 1}
    // puts 1 twice into its own list, and the unused id 0 still gets an empty one. Of two equally
    // large components the one with the lowest id is reported, although {2, 3} is listed first. A
    // component is in visiting order, not sorted: {0, 2, 1, 3}.
    const std::vector<Case> cases = {
        {{{0, 1}, {1, 2}}, {{1}, {0, 2}, {1}}, {0, 1, 2}},
        {{{0, 2}}, {{2}, {}, {0}}, {0, 2}},
        {{{2, 3}, {0, 1}}, {{1}, {0}, {3}, {2}}, {0, 1}},
        {{{0, 2}, {0, 1}, {1, 3}}, {{2, 1}, {0, 3}, {0}, {1}}, {0, 2, 1, 3}},
        {{{0, 1}, {1, 0}}, {{1, 1}, {0, 0}}, {0, 1}},
        {{{1, 1}, {1, 2}}, {{}, {1, 1, 2}, {1}}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.edges));
        const DAG g = built(c.edges);
        EXPECT_EQ(g.adjacency, c.adjacency);
        EXPECT_EQ(g.largest_component, c.component);
        EXPECT_EQ(g.distances, reference_distances(c.edges, static_cast<int>(c.adjacency.size())));
    }
    EXPECT_EQ(built({{0, 1}, {1, 2}}).distances, (std::vector<std::vector<int>>{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}}));
    // Id 1 is on no edge but has a row, because rows run up to the highest id.
    EXPECT_EQ(built({{0, 2}}).distances[1], (std::vector<int>{INT_MAX, 0, INT_MAX}));
}

TEST(DAG, DistancesOnALargerIrregularChip) {
    Edges edges;
    // This yields self-loops, for example i = 7 with 52 % 45 = 7. Id 45 is on no edge, so the
    // table also holds an unreachable node.
    for (int i = 0; i < 40; ++i) edges.push_back({i, (i * 7 + 3) % 45});
    edges.push_back({44, 46});
    const DAG g = built(edges);
    EXPECT_EQ(g.distances, reference_distances(edges, 47));
}

TEST(DAG, LongChainComponentNeedsNoDeepRecursion) {
    Edges edges;
    for (int i = 0; i + 1 < 300000; ++i) edges.push_back({i, i + 1});
    // The distances are left out here: a table of 300000 by 300000 entries would not be practical.
    DAG g(edges);
    g.generate_adj_mat();
    g.largest_connected_component();
    ASSERT_EQ(g.largest_component.size(), 300000u);
    EXPECT_EQ(g.largest_component.back(), 299999u);
}

TEST(DAG, MalformedEdgesAreRefusedNamingTheEdge) {
    struct Case {
        Edges edges;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{0, 1}, {-1, 2}}, "DAG: edge 1 {-1, 2} has a negative node id"},
        {{{0, 1}, {3, -4}}, "DAG: edge 1 {3, -4} has a negative node id"},
        {{{0}}, "DAG: edge 0 {0} has fewer than two nodes"},
        {{{0, 1}, {}}, "DAG: edge 1 {} has fewer than two nodes"},
    };
    for (const auto& c : cases) {
        try {
            DAG g(c.edges);
            // Reached only if the constructor did not throw; the loop then goes on with the next
            // case.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(DAG, SubgraphSearch) {
    const veltra_test::GenerousSubgraphSearch generous;
    DAG line = built({{0, 1}, {1, 2}});
    // The result maps pattern node to chip node. The mirrored placement 0 to 2, 1 to 1, 2 to 0
    // would fit as well, so this also pins the order of the search.
    auto path = line.vf2_subgraph_isomorphism({{1}, {0, 2}, {1}});
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));

    // A node without neighbours is neither placed nor reported.
    auto partial = line.vf2_subgraph_isomorphism({{}, {2}, {1}});
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(*partial, (std::unordered_map<int, int>{{1, 0}, {2, 1}}));

    // A triangle does not fit a line; four connected nodes do not fit three.
    EXPECT_FALSE(line.vf2_subgraph_isomorphism({{1, 2}, {0, 2}, {0, 1}}).has_value());
    EXPECT_FALSE(line.vf2_subgraph_isomorphism({{1}, {0, 2}, {1, 3}, {2}}).has_value());
    // A node wider than every chip node, even among nodes that would fit.
    DAG grid = built({{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}});
    // On this 2 by 3 grid nodes 1 and 4 have three neighbours and the others two, so a centre with
    // four leaves fits nowhere and one with three does.
    EXPECT_FALSE(grid.vf2_subgraph_isomorphism({{1, 2, 3, 4}, {0}, {0}, {0}, {0}}).has_value());
    EXPECT_TRUE(grid.vf2_subgraph_isomorphism({{1, 2, 3}, {0}, {0}, {0}}).has_value());

    // Monomorphism: extra chip edges between placed nodes are allowed.
    DAG triangle = built({{0, 1}, {1, 2}, {0, 2}});
    auto on_triangle = triangle.vf2_subgraph_isomorphism({{1}, {0, 2}, {1}});
    ASSERT_TRUE(on_triangle.has_value());
    EXPECT_EQ(on_triangle->size(), 3u);

    // Without adjacency lists there are no candidates.
    DAG bare({{0, 1}});
    EXPECT_FALSE(bare.vf2_subgraph_isomorphism({{1}, {0}}).has_value());
    // An empty map means there was nothing to place, while an empty optional means no placement
    // was found.
    auto no_edges = bare.vf2_subgraph_isomorphism({{}, {}});
    ASSERT_TRUE(no_edges.has_value());
    EXPECT_TRUE(no_edges->empty());
}

TEST(DAG, SubgraphSearchGivesUpAfterItsTimeLimit) {
    // A long path ending in a triangle on a bipartite grid: the path fits
    // in astronomically many ways and the triangle never does, so the
    // exhaustive search cannot finish within 2 ms on any machine.
    Edges grid;
    const int side = 30;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            // Cell (i, j) has id i * side + j: cell (1, 2) is 32, linked to 33 on its right and 62
            // below.
            if (j + 1 < side) grid.push_back({i * side + j, i * side + j + 1});
            if (i + 1 < side) grid.push_back({i * side + j, (i + 1) * side + j});
        }
    DAG chip = built(grid);
    const int length = 40;
    std::vector<std::set<int>> pattern(length + 2);
    for (int i = 0; i + 1 < length; ++i) {
        pattern[i].insert(i + 1);
        pattern[i + 1].insert(i);
    }
    // Node 39 is both the end of the path and a corner of the triangle 39, 40, 41.
    for (int a : {length - 1, length, length + 1})
        for (int b : {length - 1, length, length + 1})
            if (a != b) pattern[a].insert(b);
    // A search cut short returns the same empty optional as a pattern that does not fit.
    EXPECT_FALSE(chip.vf2_subgraph_isomorphism(pattern).has_value());
    EXPECT_GT(chip.vf2_start, 0);
    EXPECT_EQ(detail::subgraph_search_limit_ns(), 1999999);
}

TEST(DAG, SubgraphSearchRefusesToPlaceOnIdsBeyondItsNodeSet) {
    // The node set has two entries, so the ids 3000 and 3001 lie beyond its size.
    DAG far = built({{3000, 3001}});
    EXPECT_THROW(far.vf2_subgraph_isomorphism({{1}, {0}}), std::out_of_range);
    // Large ids stay legal for everything but the search.
    EXPECT_EQ(far.distances[3000][3001], 1);
    EXPECT_EQ(far.largest_component, (std::vector<size_t>{3000, 3001}));
}

TEST(TranspilationParameter, BuildsTheCouplingGraphOnlyFromEdges) {
    TranspilationParameter empty({}, "default", "default", "default", "default", "default", "default", 3, {});
    EXPECT_TRUE(empty.chip_topology.node_set.empty());
    EXPECT_TRUE(empty.chip_topology.adjacency.empty());
    EXPECT_TRUE(empty.chip_topology.distances.empty());
    EXPECT_TRUE(empty.chip_topology.largest_component.empty());
    EXPECT_EQ(empty.optimization_level, 3);

    const Edges edges = {{0, 1}, {1, 2}};
    const std::vector<GateType> basis = {GateType::CZ, GateType::U3};
    // The strings differ from one another, so arguments stored in the wrong field would show.
    TranspilationParameter a(edges, "i", "l", "decay", "t", "o", "s", -1, basis);
    TranspilationParameter b(edges, "i", "l", "decay", "t", "o", "s", -1, basis);
    EXPECT_EQ(a.optimization_level, -1);
    EXPECT_EQ(a.routing_method, "decay");
    EXPECT_EQ(a.init_method, "i");
    EXPECT_EQ(a.scheduling_method, "s");
    EXPECT_EQ(a.basic_gates, basis);
    EXPECT_EQ(a.chip_topology.adjacency, (std::vector<std::vector<int>>{{1}, {0, 2}, {1}}));
    EXPECT_EQ(a.chip_topology.distances, b.chip_topology.distances);
    EXPECT_EQ(a.chip_topology.largest_component, (std::vector<size_t>{0, 1, 2}));
    // Nothing is shared between the two.
    a.chip_topology.adjacency[0].push_back(7);
    EXPECT_EQ(b.chip_topology.adjacency[0], (std::vector<int>{1}));

    // The error of the DAG constructor reaches the caller of TranspilationParameter.
    EXPECT_THROW(TranspilationParameter({{0, -1}}, "", "", "", "", "", "", 0, {}), std::runtime_error);
}
