/*
 * Checks the edge lists generate_topology builds for named shapes, with vector equality making
 * edge order and endpoint order part of the expectation.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using Edges = std::vector<std::vector<int>>;

TEST(Topology, StandardShapes) {
    struct Case {
        int n;
        std::string type;
        Edges edges;
    };
    const std::vector<Case> cases = {
        {4, "all-to-all", {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        {1, "all-to-all", {}},
        {3, "square", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
        {0, "square", {}},
        {-2, "square", {}},
        {3, "linear", {{0, 1}, {1, 2}}},
        {1, "linear", {}},
        {0, "linear", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.n));
        EXPECT_EQ(generate_topology(c.n, c.type), c.edges);
    }
    // Both counts must fill a 4 x 4 grid: 4 rows and 4 columns of 3 edges give 24, over 16 nodes.
    for (int n : {9, 10}) {
        const Edges grid = generate_topology(n, "square");
        EXPECT_EQ(grid.size(), 24u);
        std::set<int> nodes;
        for (const auto& e : grid) {
            EXPECT_LT(e[0], e[1]);
            nodes.insert(e.begin(), e.end());
        }
        EXPECT_EQ(nodes.size(), 16u);
    }
}

TEST(Topology, UnknownTypeIsReported) {
    veltra_test::CaptureStderr err;
    // Type names are case-sensitive: "linear" is a shape, "Linear" yields no edges and one line on
    // stderr.
    EXPECT_TRUE(generate_topology(3, "Linear").empty());
    EXPECT_EQ(err.text(), "Unknown topology type: Linear\n");
}
