/*
 * Checks the SWAP search of the routing pass from its parts up to the whole. The first tests
 * compare the gate lists, path finders, cost functions, candidate list and extended set with
 * values worked out by hand on small chips. The later ones run complete searches, ending with
 * random cases compared against a reference implementation. inputs_of and idle_of turn a circuit
 * and a chip into the arguments sabre_mapping takes, and the mapping passed to it is both the
 * starting layout and the result. Chips built by hand need dijkstra before their distances are
 * read and generate_adj_mat before their adjacency is.
 */
#include <atomic>
#include <climits>
#include <random>

#include <gtest/gtest.h>

#include "../../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "ReferenceSabre.h"
#include "RoutingTestHelpers.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/SabreSearch.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using routing_test::Layout;
using routing_test::parameter;
using veltra_test::describe;

namespace {

// The search inputs the routing pass prepares, for gates without barriers.
struct Inputs {
    // Runs parallel to the gate list: entry i holds the qubits of gate i.
    std::vector<std::vector<size_t>> gate_qubits;
    Q2GateLists lists;
    // Positions of the one-qubit gates, measurements included.
    std::set<size_t> singles;
    // The distinct qubits of the circuit in ascending order; the random test pairs entry i with
    // the i-th node of a shuffled component.
    std::vector<size_t> used;
};

// Gates are identified by their position in the given list, so the result fits only that list in
// that order.
Inputs inputs_of(const RoutingPass& pass, const std::vector<QGate>& gates) {
    Inputs in;
    std::vector<std::vector<size_t>> entries;
    std::set<size_t> used;
    for (size_t i = 0; i < gates.size(); ++i) {
        const auto qs = gates[i].qubits();
        in.gate_qubits.push_back(qs);
        // The two qubits come first and the gate's position last, the form
        // get_q2_gates_layers_list takes.
        if (qs.size() == 2) entries.push_back({qs[0], qs[1], i});
        if (qs.size() == 1) in.singles.insert(i);
        used.insert(qs.begin(), qs.end());
    }
    in.lists = pass.get_q2_gates_layers_list(entries);
    in.used.assign(used.begin(), used.end());
    return in;
}

// Collects the chip nodes whose number is not the id of a used qubit, in node order. On a line of
// five with qubits 0 and 1 in use this gives 2, 3 and 4.
std::vector<size_t> idle_of(const DAG& chip, const std::vector<size_t>& used) {
    std::vector<size_t> idle;
    for (int n : chip.node_set)
        if (std::find(used.begin(), used.end(), static_cast<size_t>(n)) == used.end()) idle.push_back(n);
    return idle;
}

// Shared by all tests below. The searches receive their method per call, so the "default" given
// here does not limit them to that method.
const RoutingPass pass("default", 1);

}  // namespace

TEST(SabreSearch, GateListsAndSingleGateMap) {
    // Gate 1 acts on qubits 0 and 2, gate 4 on qubits 2 and 1. The gaps in the numbering show that
    // positions in the whole circuit are kept, not renumbered.
    std::vector<std::vector<size_t>> entries{{0, 2, 1}, {2, 1, 4}};
    const auto lists = pass.get_q2_gates_layers_list(entries);
    // The result has one list per qubit up to the highest one used, here 2. Each pair holds the
    // gate's position and the partner qubit, so a gate appears in the lists of both its qubits,
    // and qubit 2 sees gate 1 before gate 4.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], (std::list<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(lists[1], (std::list<std::pair<int, int>>{{4, 2}}));
    EXPECT_EQ(lists[2], (std::list<std::pair<int, int>>{{1, 0}, {4, 1}}));

    // H(0) X(1) CNOT(0,1) Y(1) Z(0) CZ(1,0) T(0)
    const std::vector<std::vector<size_t>> qubits{{0}, {1}, {0, 1}, {1}, {0}, {1, 0}, {0}, {}};
    // One-qubit gates are attached to the next two-qubit gate on their qubit: H and X go to gate
    // 2, Y and Z to gate 5. The final T has no two-qubit gate after it and so appears in no entry,
    // and the gate without qubits at the end gets an empty one.
    const auto map = get_precessor_single_gates_map(qubits);
    EXPECT_EQ(map, (std::vector<std::vector<size_t>>{{}, {}, {0, 1}, {}, {}, {3, 4}, {}, {}}));
}

TEST(SabreSearch, RemapAndPaths) {
    // The table sends qubit 0 to 5 and qubit 3 to 7. Qubit 9 lies beyond its end and keeps its
    // number.
    const QGate g = X(3).control(std::vector<size_t>{0, 9});
    EXPECT_EQ(describe(remap_qgate(g, {5, -1, -1, 7})), "X(7)c[5,9]");

    // A ring of four with node 4 hanging off node 3. Opposite corners have two equally short
    // paths, so the expected values also pin down the tie: from 0 to 2 the path goes through 1 and
    // not 3, and from 1 to 4 through 0 and not 2.
    DAG ring({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}});
    ring.dijkstra();
    ring.generate_adj_mat();
    EXPECT_EQ(detail::dijkstra(ring.distances, 0, 2), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(detail::dijkstra(ring.distances, 1, 4), (std::vector<int>{1, 0, 3, 4}));
    // A path from a node to itself consists of that one node, which keeps it distinct from the
    // empty result for unreachable nodes.
    EXPECT_EQ(detail::dijkstra(ring.distances, 2, 2), (std::vector<int>{2}));
    DAG split({{0, 1}, {2, 3}});
    split.dijkstra();
    split.generate_adj_mat();
    EXPECT_TRUE(detail::dijkstra(split.distances, 0, 3).empty());
    EXPECT_TRUE(detail::shortest_path(split.distances, split.adjacency, 0, 3).empty());

    // The walk back over the distance table picks the heap search's path.
    std::mt19937 rng(3);
    // Thirty random pairs on 14 ids usually include repeated edges and may include self-loops.
    // Whole paths are compared, not just lengths, because two equally long paths lead to different
    // SWAPs.
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<std::vector<int>> edges;
        for (int i = 0; i < 30; ++i) edges.push_back({static_cast<int>(rng() % 14), static_cast<int>(rng() % 14)});
        DAG chip(edges);
        chip.dijkstra();
        chip.generate_adj_mat();
        const int n = static_cast<int>(chip.distances.size());
        for (int s = 0; s < n; ++s)
            for (int t = 0; t < n; ++t)
                ASSERT_EQ(detail::shortest_path(chip.distances, chip.adjacency, s, t),
                          detail::dijkstra(chip.distances, s, t));
    }
}

TEST(SabreSearch, CostFunctions) {
    DAG line({{0, 1}, {1, 2}, {2, 3}});
    line.dijkstra();
    // Indexed by physical node: the gate's qubits sit on nodes 0 and 3, and -1 marks nodes without
    // a front gate.
    const std::vector<int> partner{3, -1, -1, 0};
    std::vector<double> decay{1.0, 1.002, 1.0, 1.0};
    // Moving 0 to 1 brings it one step nearer its partner on 3.
    EXPECT_DOUBLE_EQ(pass.basic_cost_function(0, 1, line.distances, partner, decay), -1.002);
    // The mirror-image move also shortens the distance from 3 to 2, but both its nodes have factor
    // 1.0, so the change of -1 stays unscaled.
    EXPECT_DOUBLE_EQ(pass.basic_cost_function(3, 2, line.distances, partner, decay), -1.0);
    // With the two terms given below, the expected 2.05 is 2 + 0.1 * 0.5: pending gates count a
    // tenth as much as the front gate.
    const std::vector<std::vector<int>> extended{{2}, {}, {0}, {}};
    // Front: (3 + 2 - 3) / 1; extended: (2 + d(1,2) - d(0,2)) / 2 = 0.5.
    EXPECT_DOUBLE_EQ(pass.lookahead_cost_function(0, 1, 1, 2, 3, 2, line.distances, partner, extended), 2.05);
    // The decay variant multiplies the complete lookahead score by the factor of node 1, giving
    // 2.0541.
    EXPECT_DOUBLE_EQ(pass.decay_cost_function(0, 1, 1, 2, 3, 2, line.distances, partner, extended, decay),
                     1.002 * 2.05);
    pass.reset_qubit_decay(decay);
    EXPECT_EQ(decay, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));

    std::vector<ScoredSWAP> candidates;
    line.generate_adj_mat();
    // Only edges at a node with a front partner are offered, so the middle edge (1,2) is missing.
    // Higher nodes come first, an order that matters because equal scores are settled by position
    // in this list.
    pass.get_gate_swap_candidate_list(partner, line.adjacency, candidates);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].first, 3);
    EXPECT_EQ(candidates[0].second, 2);
    EXPECT_EQ(candidates[1].first, 0);
    EXPECT_EQ(candidates[1].second, 1);
    // Candidates arrive unscored, with a starting value far above the costs seen in this test.
    EXPECT_EQ(candidates[0].score, 2147483647.0);
}

TEST(SabreSearch, ExtendedSetSweepsThePendingGates) {
    DAG line({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    line.dijkstra();
    // Logical = physical. Front gate on (0, 1); pending: 0 with 2, 0 with
    // 4, 1 with 3.
    Q2GateLists lists(5);
    // Each pending gate is entered under both of its qubits: gate 5 joins 0 and 2, gate 6 joins 1
    // and 3, gate 7 joins 0 and 4. The front gate itself is no longer in the lists.
    lists[0] = {{5, 2}, {7, 4}};
    lists[1] = {{6, 3}};
    lists[2] = {{5, 0}};
    lists[3] = {{6, 1}};
    lists[4] = {{7, 0}};
    const std::vector<int> l2p{0, 1, 2, 3, 4};
    const std::vector<int> partner{1, 0, -1, -1, -1};
    std::vector<std::vector<int>> extended(5);
    const auto [distance, size] =
        pass.get_extended_set(lists, l2p, partner, line.distances, extended, std::vector<size_t>(5));
    EXPECT_EQ(size, 3);
    // The distances of the pairs 0-2, 1-3 and 0-4 are 2, 2 and 4, so the expected value is 8 / 2 =
    // 4.
    EXPECT_EQ(distance, (2 + 2 + 4) / 2);
    EXPECT_EQ(extended[0], (std::vector<int>{2, 4}));
    EXPECT_EQ(extended[1], (std::vector<int>{3}));
    EXPECT_EQ(extended[2], (std::vector<int>{0}));
}

TEST(SabreSearch, EqualScoresGoToTheFirstCandidate) {
    auto param = parameter(generate_topology(4, "linear"));
    const std::vector<QGate> gates{CNOT(0, 1)};
    auto in = inputs_of(pass, gates);
    // The two qubits start two steps apart, so a single SWAP is enough and the tie between moving
    // either one decides the output.
    Layout mapping{{0, 0}, {1, 2}};
    std::atomic<bool> stop{false};
    DAGQCircuit out = pass.sabre_mapping(gates, in.gate_qubits, in.used, idle_of(param.chip_topology, in.used), in.lists,
                                         in.singles, param.chip_topology, mapping, stop, "default", false);
    // Candidates (2,1), (2,3), (0,1): the first and the last both score -1.
    EXPECT_EQ(describe(out.gate_list()), (std::vector<std::string>{"SWAP(2,1)", "CNOT(0,1)"}));
    // The unused qubits 2 and 3 were first put on the free nodes 1 and 3. The SWAP then exchanged
    // qubit 1 with qubit 2, which leaves each qubit on the node of its own number.
    EXPECT_EQ(mapping, (Layout{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(SabreSearch, StopFlagAndLayoutOnly) {
    auto param = parameter(generate_topology(5, "linear"));
    const std::vector<QGate> gates{H(0), CNOT(0, 1), X(1)};
    auto in = inputs_of(pass, gates);
    const auto idle = idle_of(param.chip_topology, in.used);

    Layout stopped{{0, 0}, {1, 4}};
    // The flag is already set when the search begins, so no gate is emitted. The layout is still
    // completed: idle qubits 2, 3 and 4 take the free nodes 1, 2 and 3 in ascending order.
    std::atomic<bool> stop{true};
    DAGQCircuit none = pass.sabre_mapping(gates, in.gate_qubits, in.used, idle, in.lists, in.singles,
                                          param.chip_topology, stopped, stop, "decay", false);
    EXPECT_EQ(none.get_num_gates(), 0u);
    EXPECT_EQ(stopped, (Layout{{0, 0}, {1, 4}, {2, 1}, {3, 2}, {4, 3}}));

    Layout moved{{0, 0}, {1, 4}};
    std::atomic<bool> go{false};
    DAGQCircuit nothing = pass.sabre_mapping(gates, in.gate_qubits, in.used, idle, in.lists, in.singles,
                                             param.chip_topology, moved, go, "default", true);
    EXPECT_EQ(nothing.get_num_gates(), 0u);
    const auto& d = param.chip_topology.distances;
    // The qubits started four steps apart. That they end as neighbours shows that the search did
    // run, although the layout-only mode returned no gates.
    EXPECT_EQ(d[moved.at(0)][moved.at(1)], 1);
    EXPECT_EQ(moved.size(), 5u);
}

TEST(SabreSearch, RandomStartUsesTheLargestComponent) {
    // Two components, 0-1-2 and 5-6; three qubits fit only on the first.
    auto param = parameter({{0, 1}, {1, 2}, {5, 6}});
    const std::vector<QGate> gates{CNOT(0, 1), CNOT(1, 2), CNOT(0, 2)};
    auto in = inputs_of(pass, gates);
    // An empty mapping asks the search for a random start, so the checks must hold for any
    // placement. Three mutually interacting qubits on a line of three always need a SWAP, whatever
    // the start.
    for (int run = 0; run < 5; ++run) {
        Layout mapping;
        std::atomic<bool> stop{false};
        DAGQCircuit out = pass.sabre_mapping(gates, in.gate_qubits, in.used, idle_of(param.chip_topology, in.used),
                                             in.lists, in.singles, param.chip_topology, mapping, stop, "lookahead",
                                             false);
        routing_test::expect_routed(gates, 3, out.gate_list(), mapping, param.chip_topology.adjacency, 7);
        for (int l = 0; l < 3; ++l) EXPECT_LE(mapping.at(l), 2);
    }
}

// Method "decay" on a line of 14 with one gate between its ends: the two
// candidates that shorten the gate tie unless the decay table tells them
// apart, and ties go to the side of the far qubit. The table takes the
// step on the first five SWAPs, is reset instead on the sixth and then on
// every fifth (the eleventh), so the near qubit moves at the second and the
// eighth SWAP only.
TEST(SabreSearch, DecayTableResetsOnTheSixthSwapAndEveryFifth) {
    std::vector<QGate> gates{CNOT(0, 1)};
    Layout start{{0, 0}, {1, 13}};
    // The other twelve qubits fill nodes 1 to 12, so the whole line is occupied and the layout is
    // complete from the start.
    for (size_t q = 2; q < 14; ++q) {
        gates.push_back(H(q));  // more used qubits than SWAPs: no fallback
        start[static_cast<int>(q)] = static_cast<int>(q - 1);
    }
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    dag.mapping = start;
    pass.operate(dag, parameter(generate_topology(14, "linear"), "decay"));
    auto routed = describe(dag.gate_list());
    // Bringing the ends from distance 13 to 1 takes 12 SWAPs, and the CNOT is the thirteenth gate.
    // Ten of the SWAPs move the far qubit from 13 to 3 and two move the near one from 0 to 2.
    // Later gates are cut off.
    routed.resize(13);
    EXPECT_EQ(routed, (std::vector<std::string>{"SWAP(13,12)", "SWAP(0,1)", "SWAP(12,11)", "SWAP(11,10)", "SWAP(10,9)",
                                                "SWAP(9,8)", "SWAP(8,7)", "SWAP(1,2)", "SWAP(7,6)", "SWAP(6,5)",
                                                "SWAP(5,4)", "SWAP(4,3)", "CNOT(2,3)"}));
}

namespace {

// A random connected chip: a random tree on n nodes plus extra edges (some
// repeated), node ids spread with gaps, and a separate pair of nodes.
std::vector<std::vector<int>> random_chip(std::mt19937& rng, int n) {
    const int gap = 1 + static_cast<int>(rng() % 3);
    std::vector<std::vector<int>> edges;
    // Each node is joined to a randomly chosen earlier one, which makes the n nodes connected by
    // construction. Multiplying by the gap spreads the ids: gap 3 gives 0, 3, 6 and so on.
    for (int i = 1; i < n; ++i) edges.push_back({gap * static_cast<int>(rng() % i), gap * i});
    const int extra = static_cast<int>(rng() % (n + 1));
    for (int k = 0; k < extra; ++k) {
        const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n);
        if (a != b) edges.push_back({gap * a, gap * b});
    }
    if (rng() % 2) edges.push_back(edges[rng() % edges.size()]);
    // Both ids lie above the largest tree id, gap * (n - 1), so the pair stays separate. With gap
    // 2 and n = 5 the tree ends at 8 and the pair is 11 and 12.
    edges.push_back({gap * n + 1, gap * n + 2});
    return edges;
}

}  // namespace

// Seeded random chips (grids, lines, rings, random graphs with repeated
// edges and id gaps), circuits and starting layouts: the search chooses the
// SWAPs that scoring every candidate from scratch chooses, in both modes.
TEST(SabreSearch, ChoosesWhatAFullRescoringChooses) {
    const std::vector<std::string> methods{"default", "decay", "lookahead"};
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::vector<int>> edges;
        switch (rng() % 4) {
            case 0: edges = generate_topology(static_cast<int>(3 + rng() % 30), "square"); break;
            case 1: edges = generate_topology(static_cast<int>(3 + rng() % 20), "linear"); break;
            case 2: edges = random_chip(rng, static_cast<int>(3 + rng() % 25)); break;
            default: {
                const int n = static_cast<int>(3 + rng() % 16);
                edges = generate_topology(n, "linear");
                // Closes the line into a ring; n is at least 3 here, so the added edge does not
                // repeat an existing one.
                edges.push_back({n - 1, 0});
            }
        }
        const std::string method = methods[rng() % 3];
        const bool layout_only = rng() % 4 == 0;
        auto param = parameter(edges, method);
        DAG& chip = param.chip_topology;
        // A copy, because it is shuffled below while the chip must keep its own order for both
        // searches.
        std::vector<size_t> component = chip.largest_component;
        // The count runs from 2 to the smaller of 15 and the component size, so the qubits always
        // fit: a component of three nodes gives 2 or 3.
        const size_t used_count = 2 + rng() % std::min<size_t>(component.size() - 1, 14);
        // Logical ids share the number space with the nodes; some lie beyond it.
        std::set<size_t> ids;
        while (ids.size() < used_count) ids.insert(rng() % (2 * (*chip.node_set.rbegin() + 1)));
        const std::vector<size_t> logical(ids.begin(), ids.end());
        std::vector<QGate> gates;
        const size_t count = rng() % 250;
        for (size_t i = 0; i < count; ++i) {
            const size_t a = logical[rng() % used_count], b = logical[rng() % used_count];
            // When both draws give the same qubit there is no valid pair, so a one-qubit gate is
            // added instead.
            if (a == b || rng() % 3 == 0) gates.push_back(rng() % 2 ? H(a) : RZ(a, 0.5));
            else gates.push_back(rng() % 2 ? CNOT(a, b) : CP(a, b, 0.25));
        }
        // Measuring every logical qubit guarantees that each occurs in the circuit, even when
        // count is 0 or the random gates missed it. The used list then equals the chosen ids, and
        // indexing the component by it stays in range.
        for (size_t q = 0; q < used_count; ++q) gates.push_back(QGate(GateType::Measure, {logical[q]}, {double(q)}));
        auto in = inputs_of(pass, gates);
        // The shuffled order gives the qubits distinct random nodes. std::shuffle may order them
        // differently between standard libraries, which does no harm because both searches begin
        // from the same start.
        std::shuffle(component.begin(), component.end(), rng);
        Layout start;
        for (size_t i = 0; i < in.used.size(); ++i)
            start[static_cast<int>(in.used[i])] = static_cast<int>(component[i]);
        const auto idle = idle_of(chip, in.used);

        const auto expected = routing_test::reference_sabre(pass, gates, in.gate_qubits, in.used, idle, in.lists,
                                                            in.singles, chip, start, method, layout_only);
        // The search overwrites its mapping, so it gets a copy of the layout that was handed to
        // the reference.
        Layout mapping = start;
        std::atomic<bool> stop{false};
        DAGQCircuit out = pass.sabre_mapping(gates, in.gate_qubits, in.used, idle, in.lists, in.singles, chip, mapping,
                                             stop, method, layout_only);
        const auto routed = out.gate_list();
        ASSERT_EQ(describe(routed), describe(expected.gates)) << "seed " << seed << ", " << method;
        // Parameters are compared separately and exactly, so an angle attached to the wrong gate
        // is caught even where the descriptions agree.
        for (size_t i = 0; i < routed.size(); ++i)
            ASSERT_EQ(routed[i].parameters(), expected.gates[i].parameters()) << "seed " << seed << ", gate " << i;
        // In layout-only mode no gates are returned, so this comparison of the final layouts is
        // what tests the choices made there.
        ASSERT_EQ(mapping, expected.mapping) << "seed " << seed << ", " << method;
    }
}
