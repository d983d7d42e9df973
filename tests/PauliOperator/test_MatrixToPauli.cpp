#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "PauliOperator/MatrixToPauli.h"
#include "PauliOperator/PauliOperator.h"
#include "TestSupport.h"

using namespace Veltra3;
using namespace Veltra3::HamiltonianPauli;
using cd = std::complex<double>;

namespace {

Eigen::MatrixXcd dense(const PauliTerm& t, size_t n) {
    std::string letters(n, 'I');
    for (const auto& p : t.paulis()) letters[p.qbit()] = p.pauli_char();
    return t.coef() * veltra_test::pauli_string_matrix(letters, n);
}

Eigen::MatrixXcd dense(const PauliOperator& op, size_t n) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(1 << n, 1 << n);
    for (const auto& t : op.terms()) m += dense(t, n);
    return m;
}

struct Expected { const char* key; cd term_coef; double weight; };

void expect_expansion(const Eigen::MatrixXd& m, const std::vector<Expected>& expected) {
    const MatrixToPauli e(m);
    ASSERT_EQ(e.getQMcir().size(), expected.size());
    ASSERT_EQ(e.getQMcoe().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(e.getQMcir()[k].data_2tuple_complex_coeff().first, expected[k].key) << k;
        EXPECT_EQ(e.getQMcir()[k].coef(), expected[k].term_coef) << k;
        EXPECT_DOUBLE_EQ(e.getQMcoe()[k], expected[k].weight) << k;
    }
}

}  // namespace

TEST(MatrixToPauli, SmallExpansionsInOrder) {
    Eigen::MatrixXd m(2, 2);
    m << 0, 1, 1, 0;
    expect_expansion(m, {{"X0", 1, 1.0}});
    m << 0, 1, 0, 0;
    expect_expansion(m, {{"X0", 1, 0.5}, {"Y0", cd(0, 1), 0.5}});
    m << 0, 0, 1, 0;
    expect_expansion(m, {{"X0", 1, 0.5}, {"Y0", cd(0, 1), -0.5}});
    m << 2, 1, 1, 0;
    expect_expansion(m, {{"X0", 1, 1.0}, {"", 1, 1.0}, {"Z0", 1, 1.0}});
    expect_expansion(Eigen::MatrixXd::Zero(4, 4), {});

    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(4, 4);
    d.diagonal() << 1, 2, 3, 4;
    expect_expansion(d, {{"", 1, 2.5}, {"Z0", 1, -0.5}, {"Z1", 1, -1.0}});

    Eigen::MatrixXd corner = Eigen::MatrixXd::Zero(4, 4);
    corner(0, 3) = corner(3, 0) = 1;
    expect_expansion(corner, {{"X0 X1", 1, 0.5}, {"Y0 Y1", -1, 0.5}});

    // Every term spans all qubits of the matrix.
    const MatrixToPauli e(d);
    for (const auto& t : e.getQMcir()) EXPECT_EQ(t.get_max_qbit_idx(), 1u);
}

TEST(MatrixToPauli, RandomMatricesSumBackToThemselves) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t n = 1; n <= 4; ++n) {
        const Eigen::Index N = Eigen::Index{1} << n;
        Eigen::MatrixXd m(N, N);
        for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = (u(rng) < -0.3) ? 0.0 : u(rng);
        const MatrixToPauli e(m);
        Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(N, N);
        for (size_t k = 0; k < e.getQMcir().size(); ++k) sum += e.getQMcoe()[k] * dense(e.getQMcir()[k], n);
        EXPECT_LT((sum - m.cast<cd>()).cwiseAbs().maxCoeff(), 1e-12) << n;

        // Through the operator (like strings merged): the input itself, not its transpose.
        const PauliOperator op(m);
        EXPECT_LT((dense(op, n) - m.cast<cd>()).cwiseAbs().maxCoeff(), 1e-12) << n;
    }
}

TEST(MatrixToPauli, HelperSteps) {
    MatrixToPauli e(Eigen::MatrixXd::Zero(2, 2));
    EXPECT_EQ(e.ASCII2BIN(0), std::vector<int>{0});
    EXPECT_EQ(e.ASCII2BIN(6), (std::vector<int>{0, 1, 1}));
    const auto [A, B] = e.convert2FullBinaryIndex(3, 1, 6);
    EXPECT_EQ(A, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(B, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(e.convert2Coefficient(A, B), (std::vector<int>{1, -1, 1, -1, 1, -1, 1, -1}));
    const auto [terms, signs] = e.convert2PauliOperator(A, B, {0, 1, 2});
    ASSERT_EQ(terms.size(), 8u);
    EXPECT_EQ(terms[0].paulis_str("", true, false), "XXX");
    EXPECT_EQ(terms[5].paulis_str("", true, false), "YXY");
    EXPECT_EQ(terms[5].coef(), cd(-1, 0));
    EXPECT_EQ(signs[5], -1);
}
