#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <set>
#include <vector>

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
    EXPECT_TRUE(PauliOperator().group_commuting(true).empty());
}

TEST(CommutingGroups, GraphAndColouring) {
    std::vector<std::string> strings = {"XI", "ZI", "IX", "YZ"};
    EXPECT_EQ(noncommutation_graph(strings, true),
              (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(noncommutation_graph(strings, false), (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {1, 3}, {2, 3}}));
    std::vector<std::string> even = {"XX", "ZZ"};
    EXPECT_TRUE(noncommutation_graph(even, false).empty());
    std::vector<std::string> ragged = {"XX", "Z"};
    EXPECT_THROW(noncommutation_graph(ragged, true), std::runtime_error);

    std::vector<std::pair<int, int>> path = {{0, 1}, {1, 2}};
    std::vector<int> vertices = {0, 1, 2};
    EXPECT_EQ(graph_greedy_color(path, vertices), (std::map<int, int>{{0, 1}, {1, 0}, {2, 1}}));
    std::vector<std::pair<int, int>> triangle = {{0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(graph_greedy_color(triangle, vertices), (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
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
                    EXPECT_LT((pa * pb - pb * pa).norm(), 1e-12);
                    if (!qubit_wise) continue;
                    for (size_t q = 0; q < n; ++q) {
                        const int la = members[a].letter(q).code(), lb = members[b].letter(q).code();
                        EXPECT_TRUE(la == 0 || lb == 0 || la == lb);
                    }
                }
            }
        }
        EXPECT_EQ(total, op.size());
        EXPECT_LT((sum - pauli_test::dense(op, n)).norm(), 1e-12);
    }
}

TEST(PauliMatrix, TransposedOperatorMatrices) {
    const cd i(0, 1);
    Eigen::MatrixXcd z = transPauliOperatorToMatrix(PauliOperator({"Z0"}, {1.0}));
    EXPECT_LT((z - Eigen::Vector2cd(1, -1).asDiagonal().toDenseMatrix()).norm(), 1e-15);
    Eigen::MatrixXcd y = transPauliOperatorToMatrix(PauliOperator({"Y0"}, {1.0}));
    EXPECT_EQ(y(0, 1), i);
    EXPECT_EQ(y(1, 0), -i);
    Eigen::MatrixXcd x1 = transPauliOperatorToMatrix(PauliOperator({"X1"}, {1.0}));
    Eigen::MatrixXcd expected = Eigen::MatrixXcd::Zero(4, 4);
    expected(0, 2) = expected(2, 0) = expected(1, 3) = expected(3, 1) = 1;
    EXPECT_LT((x1 - expected).norm(), 1e-15);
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
    testing::internal::CaptureStdout();
    const std::vector<cd> dense = evolve_state_by_pauli_operator_v1(state, op);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("pauli_operator:\n", 0), 0u);
    EXPECT_NE(printed.find("\nmat.T:\n"), std::string::npos);
    std::vector<cd> free;
    evolve_state_by_pauli_operator(state, op, free);
    ASSERT_EQ(dense.size(), free.size());
    for (size_t k = 0; k < dense.size(); ++k) EXPECT_LT(std::abs(dense[k] - free[k]), 1e-12);
    EXPECT_THROW(evolve_state_by_pauli_operator_v1(std::vector<cd>(4), op), std::runtime_error);
}

TEST(PauliMatrix, QubitOrderReversal) {
    Eigen::MatrixXd m(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = 10 * r + c;
    const Eigen::MatrixXd rev = reverse_qbit_order(m);
    const int swap[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(rev(r, c), m(swap[r], swap[c]));
    const Eigen::MatrixXcd two = Eigen::MatrixXcd::Random(2, 2);
    EXPECT_EQ(reverse_qbit_order(two), two);
    // Reversal turns a gate on qubit 0 of three into the same gate on qubit 2.
    const Eigen::MatrixXcd x0 = veltra_test::pauli_string_matrix("XII", 3);
    EXPECT_EQ(reverse_qbit_order(x0), veltra_test::pauli_string_matrix("IIX", 3));
    EXPECT_NO_THROW(reverse_qbit_order(Eigen::MatrixXd(Eigen::MatrixXd::Zero(256, 256))));
    const std::string message =
        "<Code Pos>Veltra3::reverse_qbit_order\n"
        "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and N<=sizeof(size_t) \n"
        "<Problem>The input matrix src'shape isn't (2^N,2^N).\n";
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {2, 4}, {512, 512}}) {
        const Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(rows, cols);
        EXPECT_EQ(pauli_test::error_of([&] { reverse_qbit_order(Eigen::MatrixXd(zero)); }), message)
            << rows << "x" << cols;
    }
}
