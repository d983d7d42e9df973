#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "MemoryRoom.h"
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

// The same sum entry by entry: a string's row r has its one entry in column
// r XOR (its X and Y qubits), the product of the textbook 2 x 2 entries.
Eigen::MatrixXcd sparse_sum(const PauliOperator& op, size_t n) {
    static const cd table[4][2][2] = {{{1, 0}, {0, 1}},
                                      {{0, 1}, {1, 0}},
                                      {{0, cd(0, -1)}, {cd(0, 1), 0}},
                                      {{1, 0}, {0, -1}}};
    const Eigen::Index N = Eigen::Index{1} << n;
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(N, N);
    for (const auto& [index, t] : op.term_map()) {
        std::vector<int> letter(n, 0);
        Eigen::Index flip = 0;
        for (const auto& p : t.paulis()) {
            letter.at(p.qbit()) = p.is_X() ? 1 : p.is_Y() ? 2 : p.is_Z() ? 3 : 0;
            if (p.is_X() || p.is_Y()) flip |= Eigen::Index{1} << p.qbit();
        }
        for (Eigen::Index r = 0; r < N; ++r) {
            const Eigen::Index c = r ^ flip;
            cd v = t.coef();
            for (size_t q = 0; q < n; ++q) v *= table[letter[q]][(r >> q) & 1][(c >> q) & 1];
            m(r, c) += v;
        }
    }
    return m;
}

struct Expected { const char* key; cd term_coef; double weight; };

// The operator as the matrix constructor once built it: MatrixToPauli's
// weighted terms pushed one by one.
PauliOperator pushed_one_by_one(const Eigen::MatrixXd& m) {
    const MatrixToPauli e(m);
    PauliOperator op;
    for (size_t k = 0; k < e.getQMcir().size(); ++k) op.push_back(e.getQMcir()[k] * cd(e.getQMcoe()[k], 0.0));
    return op;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal to the last bit: the terms under the same indices with the same
// keys, widths and coefficients (signs of zeros and NaNs included), the
// same counter, free indices and span.
std::string difference(const PauliOperator& a, const PauliOperator& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    if (a.counter() != b.counter()) return "counters differ";
    if (a.free_indices() != b.free_indices()) return "free indices differ";
    if (a.max_qbit_idx() != b.max_qbit_idx()) return "spans differ";
    auto i = a.term_map().begin();
    for (const auto& [index, term] : b.term_map()) {
        const std::string at = " at index " + std::to_string(index);
        if (i->first != index) return "indices differ" + at;
        if (!(i->second.key() == term.key()) || i->second.key().highest_position() != term.key().highest_position())
            return "keys differ" + at;
        if (i->second.get_max_qbit_idx() != term.get_max_qbit_idx()) return "widths differ" + at;
        if (!same_bits(i->second.coef().real(), term.coef().real()) ||
            !same_bits(i->second.coef().imag(), term.coef().imag()))
            return "coefficients differ" + at;
        ++i;
    }
    return "";
}

// Random matrices of several kinds: dense, symmetric, antisymmetric,
// sparse, entries in {-1, 0, 1} (exact cancellations that free and reuse
// indices mid-way), sums of a few Pauli strings with dyadic weights, a
// single entry, rank one, tiny entries whose weights underflow, and dense
// ones with a NaN or an infinity.
constexpr int kKinds = 10;

Eigen::MatrixXd random_matrix(int kind, size_t n, std::mt19937& rng) {
    const Eigen::Index N = Eigen::Index{1} << n;
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<Eigen::Index> at(0, N - 1);
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(N, N);
    switch (kind) {
        case 0:
        case 8:
        case 9:
            for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = u(rng);
            if (kind == 8) m(at(rng), at(rng)) = std::numeric_limits<double>::quiet_NaN();
            if (kind == 9) m(at(rng), at(rng)) = -std::numeric_limits<double>::infinity();
            break;
        case 1:
        case 2:
            for (Eigen::Index r = 0; r < N; ++r)
                for (Eigen::Index c = r; c < N; ++c) {
                    m(r, c) = u(rng);
                    m(c, r) = kind == 1 ? m(r, c) : -m(r, c);
                }
            if (kind == 2) m.diagonal().setZero();
            break;
        case 3:
            for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = u(rng) < -0.8 ? u(rng) : 0.0;
            break;
        case 4: {
            std::uniform_int_distribution<int> digit(-1, 1);
            for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = digit(rng);
            break;
        }
        case 5: {
            std::uniform_int_distribution<int> letter(0, 3), weight(-4, 4), count(1, 4);
            Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(N, N);
            for (int k = count(rng); k > 0; --k) {
                std::string letters(n, 'I');
                for (auto& c : letters) c = "IXYZ"[letter(rng)];
                sum += cd(weight(rng) / 4.0, 0.0) * veltra_test::pauli_string_matrix(letters, n);
            }
            m = sum.real();
            break;
        }
        case 6:
            m(at(rng), at(rng)) = u(rng);
            break;
        case 7: {
            Eigen::VectorXd a(N), b(N);
            for (Eigen::Index i = 0; i < N; ++i) {
                a[i] = u(rng) < 0 ? -1.0 : 1.0;
                b[i] = u(rng) < 0 ? -0.5 : 0.5;
            }
            m = a * b.transpose();
            if (u(rng) < 0) m *= 1e-310;  // weights below the smallest double vanish
            break;
        }
    }
    return m;
}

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

// The constructor merges the terms as the expansion makes them, and leaves
// exactly the operator that pushing MatrixToPauli's terms one by one leaves:
// its terms equal that operator's to the last bit, in the same index order,
// with the same free indices, and they sum back to the matrix.
TEST(PauliOperatorFromMatrix, SameOperatorAsPushingTheExpansionAndSumsBack) {
    for (size_t n = 0; n <= 6; ++n) {
        for (int kind = 0; kind < kKinds; ++kind) {
            for (unsigned rep = 0; rep < (n <= 3 ? 4u : n <= 5 ? 2u : 1u); ++rep) {
                const unsigned seed = static_cast<unsigned>(1000 * n + 10 * kind + rep);
                std::mt19937 rng(seed);
                const Eigen::MatrixXd m = random_matrix(kind, n, rng);
                const PauliOperator op(m);
                EXPECT_EQ(difference(op, pushed_one_by_one(m)), "") << "n " << n << " kind " << kind << " seed " << seed;
                if (kind >= 8 || !m.allFinite()) continue;
                const double scale = std::max(1.0, m.cwiseAbs().maxCoeff());
                EXPECT_LT((sparse_sum(op, n) - m.cast<cd>()).cwiseAbs().maxCoeff(), 1e-12 * scale)
                    << "n " << n << " kind " << kind << " seed " << seed;
            }
        }
    }
}

// From 2^8 strings on, the expansion counts a string's Y letters a block of
// 256 at a time (the bits above the low byte fixed per block): sparse
// matrices of 8 to 10 qubits, with entries in {-1, 1} that cancel, random
// weights, and a NaN.
TEST(PauliOperatorFromMatrix, SameOperatorAsPushingTheExpansionOnManyQubits) {
    for (size_t n = 8; n <= 10; ++n) {
        for (unsigned rep = 0; rep < 3; ++rep) {
            const unsigned seed = static_cast<unsigned>(100 * n + rep);
            std::mt19937 rng(seed);
            const Eigen::Index N = Eigen::Index{1} << n;
            std::uniform_int_distribution<Eigen::Index> at(0, N - 1);
            std::uniform_int_distribution<int> sign(0, 1);
            std::uniform_real_distribution<double> u(-1, 1);
            Eigen::MatrixXd m = Eigen::MatrixXd::Zero(N, N);
            for (int k = 0; k < 24; ++k) m(at(rng), at(rng)) = rep == 0 ? 2.0 * sign(rng) - 1.0 : u(rng);
            if (rep == 2) m(at(rng), at(rng)) = std::numeric_limits<double>::quiet_NaN();
            EXPECT_EQ(difference(PauliOperator(m), pushed_one_by_one(m)), "") << "n " << n << " seed " << seed;
        }
    }
}

// A sum that passes through zero frees its index, which the next new string
// takes: the matrix of Z0 X1 makes X1 first (index 1) and drops it when its
// sum reaches zero, while Z0 X1 keeps index 2.
TEST(PauliOperatorFromMatrix, IndicesFreedOnTheWayAreReused) {
    const Eigen::MatrixXd zx = veltra_test::pauli_string_matrix("ZX", 2).real();
    const PauliOperator op(zx);
    EXPECT_EQ(op.to_string_without_I(false), PauliOperator(std::vector<std::string>{"Z0 X1"}, {1.0}).to_string_without_I(false));
    EXPECT_EQ(op.counter(), 2u);
    EXPECT_EQ(op.free_indices(), std::deque<size_t>{1});
    const auto terms = op.term_map();
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms.begin()->first, 2u);
    // The next term pushed takes the freed index and comes first.
    PauliOperator more = op;
    more.push_back(PauliTerm("X0", 1.0));
    EXPECT_EQ(more.term_map().begin()->first, 1u);
    EXPECT_EQ(difference(op, pushed_one_by_one(zx)), "");
}

// The working rows and the terms are asked for before they are taken: a
// dense 64 x 64 matrix under a room below what its 4096 terms take (some
// 950 KB, after 100 KB of rows and 200 KB of terms by index) is refused
// naming them, and built with the room it named.
TEST(PauliOperatorFromMatrix, MemoryIsAskedForFirst) {
    std::mt19937 rng(5);
    const Eigen::MatrixXd m = random_matrix(0, 6, rng);
    std::string refusal;
    {
        const veltra_test::MemoryRoom room(size_t{256} << 10);
        refusal = veltra_test::memory_refusal([&] { PauliOperator op(m); });
    }
    const std::string subject = "Not enough memory for the 4096 terms of the Pauli expansion of a 64 x 64 matrix: ";
    ASSERT_EQ(refusal.rfind(subject, 0), 0u) << refusal;
    const size_t needed = std::stoull(refusal.substr(subject.size()));
    {
        const veltra_test::MemoryRoom room(needed - 1);
        EXPECT_EQ(veltra_test::memory_refusal([&] { PauliOperator op(m); }).rfind(subject, 0), 0u);
    }
    const veltra_test::MemoryRoom room(needed);
    EXPECT_EQ(veltra_test::memory_refusal([&] { EXPECT_EQ(PauliOperator(m).size(), 4096u); }), "accepted");

    // MatrixToPauli's own lists (2^(3n-1) entries for a dense matrix) are
    // asked for at their final length.
    const veltra_test::MemoryRoom small(size_t{256} << 10);
    EXPECT_NE(veltra_test::memory_refusal([&] { MatrixToPauli e(m); })
                  .find("Not enough memory for the Pauli expansion lists of a 64 x 64 matrix: "),
              std::string::npos);
}
