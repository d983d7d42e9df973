/*
 * Checks how the terms of a Pauli operator are split into commuting groups, and how operators
 * become dense matrices. The grouping is tested on small cases, by dense commutators, and against
 * a plain letter-by-letter version that must give the same edges, colours and groups. Two further
 * tests run it under a memory limit: a first call is refused, the figure in its message is read
 * back, and a second call with that much room must succeed. The matrix tests pin down the
 * transposed layout and the qubit order, with qubit 0 as the lowest bit of an index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "MemoryRoom.h"
#include "PauliOperator/CommutingGroups.h"
#include "PauliOperator/PauliMatrix.h"
#include "PauliOperator/PauliStateAction.h"
#include "PauliTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using pauli_test::cd;

TEST(CommutingGroups, SmallCasesByMode) {
    struct Case {
        std::vector<std::string> terms;
        size_t qubit_wise_groups;
        size_t general_groups;
    };
    // X0 X1 and Z0 Z1 clash on both qubits. The two sign changes cancel, so they share a group in
    // the general sense but need two groups qubit-wise.
    const std::vector<Case> cases = {
        {{"X0 X1", "Z0 Z1"}, 2, 1},
        {{"X0", "Z0"}, 2, 2},
        {{"X0", "X1"}, 1, 1},
        {{"X0", "Y0", "Z0"}, 3, 3},
        {{"Z1"}, 1, 1},
    };
    for (const auto& c : cases) {
        PauliOperator op(c.terms, std::vector<cd>(c.terms.size(), 1.0));
        EXPECT_EQ(op.group_commuting(true).size(), c.qubit_wise_groups) << c.terms[0];
        EXPECT_EQ(op.group_commuting(false).size(), c.general_groups) << c.terms[0];
    }
    // An operator without terms gives no groups at all, not one empty group.
    EXPECT_TRUE(PauliOperator().group_commuting(true).empty());
}

TEST(CommutingGroups, GraphAndColouring) {
    std::vector<std::string> strings = {"XI", "ZI", "IX", "YZ"};
    // Each joined pair clashes at exactly one position, for example XI and YZ at the first, so
    // both modes must give the same edges.
    EXPECT_EQ(noncommutation_graph(strings, true),
              (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(noncommutation_graph(strings, false), (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {1, 3}, {2, 3}}));
    std::vector<std::string> even = {"XX", "ZZ"};
    EXPECT_TRUE(noncommutation_graph(even, false).empty());
    std::vector<std::string> ragged = {"XX", "Z"};
    EXPECT_THROW(noncommutation_graph(ragged, true), std::runtime_error);

    std::vector<std::pair<int, int>> path = {{0, 1}, {1, 2}};
    std::vector<int> vertices = {0, 1, 2};
    // Vertex 1 has the most neighbours and is coloured first, with 0, which leaves 1 for both ends
    // of the path. In the triangle below all degrees are equal, so the vertices are taken in the
    // order 0, 1, 2.
    EXPECT_EQ(graph_greedy_color(path, vertices), (std::map<int, int>{{0, 1}, {1, 0}, {2, 1}}));
    std::vector<std::pair<int, int>> triangle = {{0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(graph_greedy_color(triangle, vertices), (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // Vertex 3 is not in the list, and an edge to it is refused.
    std::vector<std::pair<int, int>> outside = {{0, 3}};
    EXPECT_THROW(graph_greedy_color(outside, vertices), std::runtime_error);
}

// Every group of a random operator commutes internally (dense check, in
// the chosen sense), the groups together hold every term once, and each
// group keeps the whole operator's span.
TEST(CommutingGroups, GroupsCommuteAndPartitionTheTerms) {
    std::mt19937 rng(21);
    const size_t n = 4;
    const auto terms = pauli_test::random_terms(30, n, rng);
    PauliOperator op = pauli_test::make(terms);
    for (bool qubit_wise : {true, false}) {
        const auto groups = op.group_commuting(qubit_wise);
        size_t total = 0;
        Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(16, 16);
        for (const auto& g : groups) {
            EXPECT_EQ(g.max_qbit_idx(), op.max_qbit_idx());
            total += g.size();
            sum += pauli_test::dense(g, n);
            const auto members = g.terms();
            for (size_t a = 0; a < members.size(); ++a) {
                for (size_t b = a + 1; b < members.size(); ++b) {
                    const Eigen::MatrixXcd pa = pauli_test::dense(PauliOperator(members[a]), n);
                    const Eigen::MatrixXcd pb = pauli_test::dense(PauliOperator(members[b]), n);
                    // The coefficients only scale the commutator, so its norm tests the letters
                    // whatever the random values are.
                    EXPECT_LT((pa * pb - pb * pa).norm(), 1e-12);
                    // A zero commutator is not enough for the qubit-wise sense, as XX and ZZ show,
                    // so the letters are then compared qubit by qubit.
                    if (!qubit_wise) continue;
                    for (size_t q = 0; q < n; ++q) {
                        const int la = members[a].letter(q).code(), lb = members[b].letter(q).code();
                        EXPECT_TRUE(la == 0 || lb == 0 || la == lb);
                    }
                }
            }
        }
        // The total is held against op.size() and not against 30, since two of the drawn strings
        // can be the same. The count catches lost or repeated terms, and the matrix sum catches
        // terms whose letters or coefficients changed.
        EXPECT_EQ(total, op.size());
        EXPECT_LT((sum - pauli_test::dense(op, n)).norm(), 1e-12);
    }
}

namespace {

// The grouping from first principles: letter strings compared letter by
// letter, adjacency lists, the greedy colouring in order of descending
// degree (ties by position), one group per colour in ascending colour.
struct Reference {
    // Pairs (i, k) with i < k, in ascending order of i and then k; the test compares the list
    // element by element, so the order counts.
    std::vector<std::pair<int, int>> edges;
    // Indexed by the position of the term; -1 until the term is coloured.
    std::vector<int> colour;
    std::vector<std::vector<size_t>> groups;  // positions of the terms
};

// Expects strings of equal length, as the length of the first is used for all. An empty list is
// allowed: the loops that read strings[0] do not run, and no groups come back.
Reference reference_grouping(const std::vector<std::string>& strings, bool qubit_wise) {
    Reference r;
    const size_t n = strings.size();
    std::vector<std::vector<int>> adjacent(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = i + 1; k < n; ++k) {
            size_t anti = 0;
            for (size_t p = 0; p < strings[0].size(); ++p) {
                const char a = strings[i][p], b = strings[k][p];
                if (a != 'I' && b != 'I' && a != b) ++anti;
            }
            // Each position with two different non-identity letters contributes a factor of -1, so
            // two strings anticommute when the count is odd. Qubit-wise, a single such position is
            // enough: XX and ZZ have a count of 2 and get an edge in that mode only.
            if (qubit_wise ? anti > 0 : anti % 2 == 1) {
                r.edges.emplace_back(static_cast<int>(i), static_cast<int>(k));
                adjacent[i].push_back(static_cast<int>(k));
                adjacent[k].push_back(static_cast<int>(i));
            }
        }
    std::vector<size_t> order(n);
    for (size_t v = 0; v < n; ++v) order[v] = v;
    // The sort has to be stable: with equal degrees the earlier term must be coloured first, or
    // the colours could differ from the expected ones.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return adjacent[a].size() > adjacent[b].size(); });
    r.colour.assign(n, -1);
    for (const size_t v : order) {
        std::set<int> taken;
        // Neighbours without a colour yet put -1 into the set, which does no harm because the
        // search for a free colour starts at 0.
        for (const int u : adjacent[v]) taken.insert(r.colour[static_cast<size_t>(u)]);
        int c = 0;
        while (taken.count(c)) ++c;
        r.colour[v] = c;
        // The colour is the smallest one free, so each lower colour is already used by a neighbour
        // and no group is left empty.
        if (r.groups.size() <= static_cast<size_t>(c)) r.groups.resize(static_cast<size_t>(c) + 1);
    }
    // The groups are filled in a second pass by position, not while colouring, so that each lists
    // its terms in index order and not in order of degree.
    for (size_t v = 0; v < n; ++v) r.groups[static_cast<size_t>(r.colour[v])].push_back(v);
    return r;
}

// Random operators: `count` terms on qubits 0..span-1, each letter not I
// with probability `density`, so that graphs range from empty to complete.
PauliOperator random_operator(size_t count, size_t span, double density, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> letter(1, 3);
    std::normal_distribution<double> g;
    std::vector<std::string> strings;
    std::vector<cd> coefs;
    for (size_t k = 0; k < count; ++k) {
        std::string s(span, 'I');
        for (auto& c : s)
            if (u(rng) < density) c = "IXYZ"[letter(rng)];
        strings.push_back(s);
        coefs.push_back(cd(g(rng), u(rng) < 0.3 ? 0.0 : g(rng)));
    }
    return PauliOperator(strings, coefs, false);
}

// The bar closes each group, so the same terms divided differently give a different text.
std::string groups_text(const std::vector<PauliOperator>& groups) {
    std::string out;
    for (const auto& g : groups) out += g.to_string_with_I(false) + "|";
    return out;
}

}  // namespace

// The groups equal those of the reference grouping: the same colouring of
// the same graph, each group holding its terms in index order with their
// coefficients to the last bit. The graph and colouring functions give the
// reference's edges and colours. Spans cross the 64-letter words.
TEST(CommutingGroups, SameGroupsAsTheReferenceGrouping) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        // The count runs from 0 to 39, so operators without terms occur too. The span runs from 1
        // to 140 letters.
        const size_t count = rng() % 40;
        const size_t span = 1 + rng() % 140;
        const double density = std::uniform_real_distribution<double>(0.0, 0.3)(rng) * (span < 8 ? 3 : 1);
        PauliOperator op = random_operator(count, span, density, rng);
        std::vector<std::string> strings;
        std::vector<cd> coefs;
        // The strings are read back from the operator and not taken from the generator, so that
        // position v is the v-th stored term. Edges, colours and groups all use this numbering.
        for (const auto& [index, term] : op.term_map()) {
            strings.push_back(term.paulis_str("", true, true));
            coefs.push_back(term.coef());
        }
        for (const bool qubit_wise : {true, false}) {
            const std::string where = "seed " + std::to_string(seed) + (qubit_wise ? " qubit-wise" : " general");
            const Reference r = reference_grouping(strings, qubit_wise);
            std::vector<PauliOperator> expected;
            for (const auto& members : r.groups) {
                std::vector<std::string> s;
                std::vector<cd> c;
                for (const size_t v : members) {
                    s.push_back(strings[v]);
                    c.push_back(coefs[v]);
                }
                expected.emplace_back(s, c, true);
            }
            const std::vector<PauliOperator> groups = op.group_commuting(qubit_wise);
            // The texts must match before the loop below runs, because it advances an iterator
            // through one map by the length of the other.
            ASSERT_EQ(groups_text(groups), groups_text(expected)) << where;
            for (size_t g = 0; g < groups.size(); ++g) {
                auto a = groups[g].term_map().begin();
                for (const auto& [index, term] : expected[g].term_map()) {
                    EXPECT_EQ(a->first, index) << where;
                    const cd got = a->second.coef(), want = term.coef();
                    // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for the
                    // same value.
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof(cd)), 0) << where;
                    ++a;
                }
            }
            if (strings.empty()) continue;
            std::vector<std::string> copy = strings;
            auto edges = noncommutation_graph(copy, qubit_wise);
            EXPECT_EQ(edges, r.edges) << where;
            std::vector<int> vertices(strings.size());
            // The vertices are passed in descending order, yet the colours must equal the
            // reference's. Ties are thus settled by vertex number and not by place in the list.
            for (size_t v = 0; v < vertices.size(); ++v) vertices[v] = static_cast<int>(vertices.size() - 1 - v);
            const std::map<int, int> colours = graph_greedy_color(edges, vertices);
            ASSERT_EQ(colours.size(), strings.size()) << where;
            for (const auto& [v, c] : colours) EXPECT_EQ(c, r.colour[static_cast<size_t>(v)]) << where;
        }
    }
}

// The graph of 2000 strings, half X and half Z, has 10^6 edges: the list
// is asked for at its size before it is made, and so are the colouring's
// adjacency lists. Grouping keeps no graph, so the same terms group within
// a room far below it, into the same groups as without a limit.
TEST(CommutingGroups, GraphsAreAskedForAndGroupingKeepsNone) {
    std::vector<std::string> strings;
    for (int k = 0; k < 2000; ++k) strings.push_back(k % 2 ? "X" : "Z");
    const std::string subject = "Not enough memory for the 1000000 edges of the commutation graph of 2000 Pauli strings: ";
    std::string refusal;
    {
        const veltra_test::MemoryRoom room(size_t{1} << 20);
        refusal = veltra_test::memory_refusal([&] { noncommutation_graph(strings, true); });
    }
    ASSERT_EQ(refusal.rfind(subject, 0), 0u) << refusal;
    // The figure follows the subject directly; stoull reads its digits and stops at the first
    // other character.
    const size_t needed = std::stoull(refusal.substr(subject.size()));
    // There are 1000 x 1000 pairs of one X and one Z, and a pair of two 4-byte ints takes 8 bytes.
    EXPECT_GE(needed, size_t{8000000});
    std::vector<std::pair<int, int>> edges;
    {
        // The named figure must be enough: the same call has to pass with exactly that much room.
        const veltra_test::MemoryRoom room(needed);
        EXPECT_EQ(veltra_test::memory_refusal([&] { edges = noncommutation_graph(strings, true); }), "accepted");
    }
    ASSERT_EQ(edges.size(), 1000000u);
    std::vector<int> vertices(2000);
    for (int v = 0; v < 2000; ++v) vertices[static_cast<size_t>(v)] = v;
    {
        const veltra_test::MemoryRoom room(size_t{1} << 20);
        EXPECT_EQ(veltra_test::memory_refusal([&] { graph_greedy_color(edges, vertices); })
                      .rfind("Not enough memory for the colouring of a graph of 2000 Pauli strings: ", 0),
                  0u);
    }

    std::mt19937 rng(3);
    PauliOperator op = random_operator(2000, 12, 0.5, rng);
    // Makes sure that repeated strings have not shrunk the operator. With n terms a graph can have
    // n(n - 1) / 2 edges, nearly two million here, so one that was kept would not fit into the 1
    // MiB allowed below.
    ASSERT_GT(op.size(), 1900u);
    // The groups are made once before the limit is set, to have something to compare with.
    const std::string unlimited = groups_text(op.group_commuting(false));
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    std::vector<PauliOperator> groups;
    EXPECT_EQ(veltra_test::memory_refusal([&] { groups = op.group_commuting(false); }), "accepted");
    EXPECT_EQ(groups_text(groups), unlimited);
}

// 2000 distinct strings of X, Y and Z on 20 qubits commute qubit-wise with
// none of the others: 2000 groups, each an operator of its own, whose parts
// outweigh the terms. They are asked for once the colouring has counted
// them, refused naming what they need, and the figure is most of what the
// grouping then holds at its peak.
TEST(CommutingGroups, GroupsAreAskedForOnceCounted) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(1, 3);
    std::vector<std::string> strings;
    for (int k = 0; k < 2000; ++k) {
        std::string s(20, 'I');
        // No letter is I, so two different strings differ at some qubit where both have a letter,
        // and that alone keeps them apart qubit-wise.
        for (auto& c : s) c = "IXYZ"[letter(rng)];
        strings.push_back(s);
    }
    PauliOperator op(strings, std::vector<cd>(strings.size(), 1.0), false);
    // Two equal random strings would lower the number of groups, so the test goes on only if all
    // 2000 are distinct.
    ASSERT_EQ(op.size(), 2000u);
    std::string refusal;
    {
        // The refusal has to name the groups, so this room must be enough for the steps before
        // them and too small for the groups themselves.
        const veltra_test::MemoryRoom room(size_t{2} << 20);
        refusal = veltra_test::memory_refusal([&] { op.group_commuting(true); });
    }
    const std::string subject = "Not enough memory for the commuting groups of the Pauli operator on qubits 0 to 19 "
                                "(2000 terms): ";
    ASSERT_EQ(refusal.rfind(subject, 0), 0u) << refusal;
    const size_t needed = std::stoull(refusal.substr(subject.size()));
    size_t groups = 0;
    const auto counts = veltra_test::watch_allocations([&] {
        const veltra_test::MemoryRoom room(needed);
        EXPECT_EQ(veltra_test::memory_refusal([&] { groups = op.group_commuting(true).size(); }), "accepted");
    });
    EXPECT_EQ(groups, 2000u);
    // The figure must exceed three quarters of the peak, so an estimate that left out a large part
    // would fail. The check applies only where the build counts allocations.
    if (veltra_test::kAllocationsCounted) EXPECT_GT(4 * static_cast<long long>(needed), 3 * counts.peak);
}

TEST(PauliMatrix, TransposedOperatorMatrices) {
    const cd i(0, 1);
    Eigen::MatrixXcd z = transPauliOperatorToMatrix(PauliOperator({"Z0"}, {1.0}));
    EXPECT_LT((z - Eigen::Vector2cd(1, -1).asDiagonal().toDenseMatrix()).norm(), 1e-15);
    Eigen::MatrixXcd y = transPauliOperatorToMatrix(PauliOperator({"Y0"}, {1.0}));
    // The textbook Y has -i at (0, 1), so i here shows the transposing. X and Z are symmetric and
    // could not tell the two layouts apart.
    EXPECT_EQ(y(0, 1), i);
    EXPECT_EQ(y(1, 0), -i);
    Eigen::MatrixXcd x1 = transPauliOperatorToMatrix(PauliOperator({"X1"}, {1.0}));
    Eigen::MatrixXcd expected = Eigen::MatrixXcd::Zero(4, 4);
    // X on qubit 1 flips the bit worth 2 in the index, which pairs 0 with 2 and 1 with 3.
    expected(0, 2) = expected(2, 0) = expected(1, 3) = expected(3, 1) = 1;
    EXPECT_LT((x1 - expected).norm(), 1e-15);
    // The empty key is the identity, so the diagonal is 1 + 2 = 3 where qubit 1 is 0 and -1 + 2 =
    // 1 where it is 1.
    Eigen::MatrixXcd with_identity = transPauliOperatorToMatrix(PauliOperator({"Z1", ""}, {1.0, 2.0}));
    EXPECT_LT((with_identity - Eigen::Vector4cd(3, 3, 1, 1).asDiagonal().toDenseMatrix()).norm(), 1e-15);
    EXPECT_EQ(transPauliOperatorToMatrix(PauliOperator()), Eigen::MatrixXcd::Zero(2, 2));

    std::mt19937 rng(4);
    const auto terms = pauli_test::random_terms(6, 3, rng);
    const PauliOperator op = pauli_test::make(terms);
    EXPECT_LT((transPauliOperatorToMatrix(op) - pauli_test::dense(terms, 3).transpose()).norm(), 1e-12);
}

TEST(PauliMatrix, DenseActionMatchesMatrixFreeAction) {
    std::mt19937 rng(5);
    const auto terms = pauli_test::random_terms(5, 3, rng);
    const PauliOperator op = pauli_test::make(terms);
    const Eigen::VectorXcd psi = veltra_test::random_state(3, 9);
    const std::vector<cd> state(psi.data(), psi.data() + psi.size());
    // The dense version prints the operator and its matrix. The output is captured so that its
    // opening and the matrix heading can be checked.
    testing::internal::CaptureStdout();
    const std::vector<cd> dense = evolve_state_by_pauli_operator_v1(state, op);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("pauli_operator:\n", 0), 0u);
    EXPECT_NE(printed.find("\nmat.T:\n"), std::string::npos);
    std::vector<cd> free;
    evolve_state_by_pauli_operator(state, op, free);
    ASSERT_EQ(dense.size(), free.size());
    for (size_t k = 0; k < dense.size(); ++k) EXPECT_LT(std::abs(dense[k] - free[k]), 1e-12);
    // Four amplitudes describe two qubits, while the operator has three.
    EXPECT_THROW(evolve_state_by_pauli_operator_v1(std::vector<cd>(4), op), std::runtime_error);
}

TEST(PauliMatrix, QubitOrderReversal) {
    Eigen::MatrixXd m(4, 4);
    // Each entry spells its own row and column, so a misplaced one shows where it came from:
    // rev(1, 2) must be m(2, 1) = 21.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = 10 * r + c;
    const Eigen::MatrixXd rev = reverse_qbit_order(m);
    // Reversing two bits exchanges 01 and 10 and leaves 00 and 11 in place.
    const int swap[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(rev(r, c), m(swap[r], swap[c]));
    const Eigen::MatrixXcd two = Eigen::MatrixXcd::Random(2, 2);
    EXPECT_EQ(reverse_qbit_order(two), two);
    // Reversal turns a gate on qubit 0 of three into the same gate on qubit 2.
    const Eigen::MatrixXcd x0 = veltra_test::pauli_string_matrix("XII", 3);
    EXPECT_EQ(reverse_qbit_order(x0), veltra_test::pauli_string_matrix("IIX", 3));
    // 256 is 2^8, the largest size allowed where size_t has 8 bytes; 512 is refused below.
    EXPECT_NO_THROW(reverse_qbit_order(Eigen::MatrixXd(Eigen::MatrixXd::Zero(256, 256))));
    const std::string message =
        "<Code Pos>Veltra3::reverse_qbit_order\n"
        "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and N<=sizeof(size_t) \n"
        "<Problem>The input matrix src'shape isn't (2^N,2^N).\n";
    // The shapes fail for different reasons: 1 x 1 would mean no qubits, 3 is no power of two, 2 x
    // 4 is not square, and 512 is 2^9.
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {2, 4}, {512, 512}}) {
        const Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(rows, cols);
        EXPECT_EQ(pauli_test::error_of([&] { reverse_qbit_order(Eigen::MatrixXd(zero)); }), message)
            << rows << "x" << cols;
    }
}
