#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <unsupported/Eigen/KroneckerProduct>

#include "PauliOperator/Hamiltonian.h"
#include "PauliTestHelpers.h"

using namespace Veltra3;
using namespace pauli_test;
using HamiltonianPauli::PauliTerm;

namespace {

PauliOperator op_of(std::vector<std::string> keys, std::vector<cd> coefs) { return PauliOperator(keys, coefs); }

std::string keys_of(const PauliOperator& op) {
    std::string out;
    for (const auto& t : op.terms()) {
        out += '[';
        out += t.data_2tuple_complex_coeff().first;
        out += ']';
    }
    return out;
}

double max_diff(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) { return (a - b).cwiseAbs().maxCoeff(); }

// ----- Pauli sums on a few qubits spread across the key words -----
// Keys pack 32 qubits per word, so these sit on both sides of 32 and 64.
constexpr size_t kWideQubits[] = {0, 5, 31, 32, 59, 63, 64, 65};

// A Pauli sum read back by letters: qubit -> 'X', 'Y' or 'Z' (no 'I').
using Letters = std::map<size_t, char>;
using LetterSum = std::map<Letters, cd>;

// "Y5 X59" -> {5: 'Y', 59: 'X'}.
Letters parse_key(const std::string& key) {
    Letters out;
    std::istringstream in(key);
    std::string item;
    while (in >> item) out[std::stoul(item.substr(1))] = item[0];
    return out;
}

// The operator through its dictionary form, where two terms of one name
// would collapse into one: the caller compares the sizes.
LetterSum read_back(const PauliOperator& op) {
    LetterSum out;
    for (const auto& [key, coef] : op.data_dict_complex_coeff()) out[parse_key(key)] = coef;
    return out;
}

// The textbook matrix of one letter.
Eigen::Matrix2cd letter_matrix(char letter) {
    const cd i(0.0, 1.0);
    Eigen::Matrix2cd m;
    switch (letter) {
        case 'X': m << 0, 1, 1, 0; break;
        case 'Y': m << 0, -i, i, 0; break;
        case 'Z': m << 1, 0, 0, -1; break;
        default: m << 1, 0, 0, 1; break;
    }
    return m;
}

// Dense matrix of a letter sum on `support` (support[k] is bit k); every
// letter must lie on the support. Entry (r, c) of a string is the product
// over k of its letter's entry (r_k, c_k), nonzero where c_k = r_k xor flip_k.
Eigen::MatrixXcd dense_on(const LetterSum& sum, const std::vector<size_t>& support) {
    const size_t n = support.size();
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(Eigen::Index{1} << n, Eigen::Index{1} << n);
    for (const auto& [letters, coef] : sum) {
        for (const auto& [q, c] : letters)
            EXPECT_NE(std::find(support.begin(), support.end(), q), support.end())
                << "letter on qubit " << q << " outside the support";
        std::vector<Eigen::Matrix2cd> factor;
        size_t flip = 0;
        for (size_t k = 0; k < n; ++k) {
            const auto at = letters.find(support[k]);
            factor.push_back(letter_matrix(at == letters.end() ? 'I' : at->second));
            if (std::abs(factor[k](0, 0)) == 0.0) flip |= size_t{1} << k;
        }
        for (size_t r = 0; r < (size_t{1} << n); ++r) {
            const size_t c = r ^ flip;
            cd v = coef;
            for (size_t k = 0; k < n; ++k) v *= factor[k]((r >> k) & 1, (c >> k) & 1);
            m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) += v;
        }
    }
    return m;
}

// Largest coefficient difference, a key missing on one side counting as 0.
double sum_diff(const LetterSum& a, const LetterSum& b) {
    double worst = 0.0;
    for (const auto& [k, c] : a) worst = std::max(worst, std::abs(c - (b.count(k) ? b.at(k) : cd(0))));
    for (const auto& [k, c] : b) worst = std::max(worst, std::abs(c - (a.count(k) ? a.at(k) : cd(0))));
    return worst;
}

// The tensor product of two letter sums, b's qubit q moved to offset + q.
LetterSum tensor_of(const LetterSum& a, const LetterSum& b, size_t offset) {
    LetterSum out;
    for (const auto& [la, ca] : a)
        for (const auto& [lb, cb] : b) {
            Letters l = la;
            for (const auto& [q, c] : lb) l[offset + q] = c;
            out[l] += ca * cb;
        }
    return out;
}

// A random term in the "X0 Z1" form on `support`, whose key is often wider
// than its letters: identity items beyond them, and letters pushed twice so
// that they cancel, on qubits up to three key words high.
std::string random_wide_term(const std::vector<size_t>& support, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter(0, 3), coin(0, 2);
    std::ostringstream text;
    for (size_t q : support) text << "IXYZ"[letter(rng)] << q << ' ';
    static constexpr size_t kHigh[] = {33, 40, 64, 65, 70, 100};
    const size_t high = kHigh[std::uniform_int_distribution<size_t>(0, 5)(rng)];
    const char twice = "XYZ"[letter(rng) % 3];
    switch (coin(rng)) {
        case 0: text << 'I' << high; break;
        case 1: text << twice << high << ' ' << twice << high; break;
        default: break;
    }
    return text.str();
}

PauliOperator random_wide_operator(const std::vector<size_t>& support, size_t terms, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::vector<std::string> texts;
    std::vector<cd> coefs;
    for (size_t k = 0; k < terms; ++k) {
        texts.push_back(random_wide_term(support, rng));
        coefs.emplace_back(g(rng), g(rng));
    }
    return PauliOperator(texts, coefs);
}

}  // namespace

TEST(PauliOperatorAlgebra, SmallProducts) {
    PauliOperator x(std::string("X")), y(std::string("Y")), z(std::string("Z"));
    EXPECT_EQ((x * x).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { '':1 + 0j, } }");
    EXPECT_EQ((x * y).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 + 1j, } }");
    EXPECT_EQ((y * x).to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':0 -1j, } }");

    // (X0 + Z0)(X0 - Z0) = I - XZ + ZX - I = iY + iY: identities cancel, the two iY merge.
    PauliOperator plus = x + z;
    const PauliOperator minus = x - z;
    const PauliOperator product = plus * minus;
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product.terms()[0].data_2tuple_complex_coeff().first, "Y0");
    EXPECT_EQ(product.terms()[0].coef(), cd(0, 2));

    // The span of a product is that of the products, not of the right operand.
    PauliOperator wide_z(std::string("Z"));
    wide_z.set_max_qbit_idx(5);
    EXPECT_EQ((x * wide_z).max_qbit_idx(), 0u);
    EXPECT_EQ((wide_z * x).max_qbit_idx(), 5u);

    PauliOperator a = x + z;
    a *= a;  // (X + Z)^2 = 2 I
    EXPECT_EQ(keys_of(a), "[]");
    EXPECT_EQ(a.terms()[0].coef(), cd(2, 0));
}

TEST(PauliOperatorAlgebra, TensorProductsAndPowers) {
    PauliOperator x(std::string("X"));
    const PauliOperator z(std::string("Z"));
    const PauliOperator xz = x ^ z;
    EXPECT_EQ(keys_of(xz), "[X0 Z1]");
    EXPECT_EQ(xz.max_qbit_idx(), 1u);

    const PauliOperator sum = x + z;
    const PauliOperator square = sum ^ size_t{2};
    EXPECT_EQ(keys_of(square), "[X0 X1][X0 Z1][Z0 X1][Z0 Z1]");
    EXPECT_EQ(keys_of(sum ^ size_t{0}), keys_of(sum));
    EXPECT_EQ(keys_of(sum ^ size_t{1}), keys_of(sum));
    PauliOperator span1 = op_of({"X1"}, {1});
    EXPECT_EQ((span1 ^ size_t{3}).max_qbit_idx(), 5u);
    span1 ^= size_t{2};
    EXPECT_EQ(keys_of(span1), "[X1 X3]");
    PauliOperator self = x + z;
    self ^= self;
    EXPECT_EQ(keys_of(self), keys_of(square));
    PauliOperator empty;
    EXPECT_TRUE((empty ^ x).empty());
    EXPECT_TRUE((x ^ empty).empty());
}

TEST(PauliOperatorAlgebra, ScalarsAndDivision) {
    PauliOperator op = op_of({"X0", "Y1", "Z2"}, {1, 2, 3});
    op *= 0.0;
    EXPECT_TRUE(op.empty());
    EXPECT_EQ(op.free_indices(), (std::deque<size_t>{1, 2, 3}));
    for (const char* k : {"X5", "Y5", "Z5"}) op.push_back(PauliTerm(k, 1));
    EXPECT_EQ(keys_of(op), "[Z5][Y5][X5]");  // indices 3, 2, 1 taken from the highest down
    EXPECT_EQ(op.max_qbit_idx(), 5u);

    const PauliOperator b = op_of({"X0", "Y1"}, {cd(2, 4), -6});
    const PauliOperator half = b / 2.0;
    EXPECT_EQ(half.terms()[0].coef(), cd(1, 2));
    EXPECT_EQ(half.terms()[1].coef(), cd(-3, 0));
    EXPECT_EQ(pauli_test::error_of([&] { b / 0.0; }),
              "\nError: \t<Code Pos> : PauliOperator::update_by_divide\n\t<Requirement>: Can't divide 0. The scalar "
              "must be no zero.\n\t<Problem>:Here, The scalar equals 0.\n");
    for (const auto& t : (b / std::nan("")).terms()) EXPECT_TRUE(std::isnan(t.coef().real()));
    EXPECT_EQ((cd(0, 1) * b).terms()[0].coef(), cd(-4, 2));
    EXPECT_EQ((-b).terms()[1].coef(), cd(6, 0));

    PauliOperator s;
    s += 2.0;
    EXPECT_EQ(s.to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { '':2 + 0j, } }");
    EXPECT_EQ(s.terms()[0].key().words(), std::vector<uint64_t>{0});
    s -= 2.0;
    EXPECT_TRUE(s.empty());
    s += 0.0;
    EXPECT_TRUE(s.empty());
    const PauliOperator shifted = b + 1.0;
    EXPECT_EQ(keys_of(shifted), "[X0][Y1][]");
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(keys_of(shifted - 1.0), "[X0][Y1]");
}

TEST(PauliOperatorAlgebra, SumsDifferencesAndEquality) {
    const PauliOperator b = op_of({"X0", "Y1"}, {1, 2});
    const PauliTerm y1("Y1", 2);
    PauliOperator in_place = b;
    in_place.update_by_sub(y1);
    PauliOperator value = b - y1;
    EXPECT_TRUE(in_place == value);
    EXPECT_EQ(keys_of(value), "[X0]");
    EXPECT_TRUE((b - b).empty());

    PauliOperator doubled = b;
    doubled += doubled;
    EXPECT_EQ(doubled.term_map().at(1).coef(), cd(2, 0));
    EXPECT_EQ(doubled.term_map().at(2).coef(), cd(4, 0));

    PauliOperator p = op_of({"X0", "Z1"}, {1, 2}), q = op_of({"Z1", "X0"}, {2, 1});
    EXPECT_TRUE(p == q);
    EXPECT_TRUE(p == op_of({"X0", "Z1"}, {1 + 5e-5, 2}));
    EXPECT_FALSE(p == op_of({"X0", "Z1"}, {1 + 2e-4, 2}));
    EXPECT_FALSE(p == op_of({"X0", "Z2"}, {1, 2}));
    EXPECT_FALSE(p == op_of({"X0"}, {1}));
    PauliOperator wider = q;
    wider.set_max_qbit_idx(3);
    EXPECT_FALSE(p == wider);
}

// Sums, products and tensor products of random operators on up to 5 qubits
// against the same operations on independently built dense matrices.
TEST(PauliOperatorAlgebra, MatchesDenseMatrices) {
    std::mt19937 rng(12345);
    for (size_t na = 1; na <= 3; ++na) {
        for (size_t nb = 1; nb <= 5 - na; ++nb) {
            const size_t n = std::max(na, nb);
            const auto ta = random_terms(6, na, rng), tb = random_terms(5, nb, rng);
            PauliOperator a = make(ta);
            const PauliOperator b = make(tb);
            const Eigen::MatrixXcd da = dense(ta, n), db = dense(tb, n);
            EXPECT_LT(max_diff(dense(a + b, n), da + db), 1e-12);
            EXPECT_LT(max_diff(dense(a - b, n), da - db), 1e-12);
            EXPECT_LT(max_diff(dense(a * b, n), da * db), 1e-12);
            EXPECT_LT(max_diff(dense(a * cd(0.5, -1), n), cd(0.5, -1) * da), 1e-12);
            EXPECT_LT(max_diff(dense(a + cd(3, 1), n), da + cd(3, 1) * Eigen::MatrixXcd::Identity(1 << n, 1 << n)),
                      1e-12);
            // Tensor: b's qubit q lands on na + q, so its matrix is the more significant factor.
            const Eigen::MatrixXcd kron = Eigen::kroneckerProduct(dense(tb, nb), dense(ta, na)).eval();
            EXPECT_LT(max_diff(dense(a ^ b, na + nb), kron), 1e-12);
        }
    }
}

// The reported product: "Y5" arises from both A's "Y5 X59" times B's "X59"
// (a key of two words whose upper word became zero) and from A's identity
// times B's "Y5" (one word); they must be one term.
TEST(PauliOperatorAlgebra, LikeTermsMergeAcrossKeyWords) {
    const PauliOperator a(std::vector<std::string>{"Y5 X59", "", "Z5 X59"},
                          std::vector<cd>{{0.7539, 0.0056}, {-1.0056, -0.7819}, {0.2758, -0.9098}});
    const PauliOperator b(std::vector<std::string>{"X5 Z59", "X5 X59", "", "Y5", "X59"},
                          std::vector<cd>{{-0.3677, 1.1952}, {0.4928, 0.6949}, {0.4942, -0.9505},
                                          {-0.8752, -0.2809}, {-0.7429, -0.6595}});
    const std::vector<size_t> support{5, 59};
    const Eigen::MatrixXcd expected = dense_on(read_back(a), support) * dense_on(read_back(b), support);
    PauliOperator in_place = a;
    in_place *= b;
    for (const PauliOperator& p : {a * b, in_place}) {
        EXPECT_EQ(p.data_dict_complex_coeff().size(), p.size());
        EXPECT_EQ(p.size(), 10u);  // 15 products, 10 distinct strings
        EXPECT_LT(max_diff(dense_on(read_back(p), support), expected), 1e-12);
    }
    PauliOperator pushed;
    pushed.push_back(PauliTerm("X0 I40", 1.0));
    pushed.push_back(PauliTerm("X0", 2.0));
    pushed.push_back(PauliTerm("X0 Y70 Y70", 4.0));
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed.terms()[0].coef(), cd(7.0));
    pushed.push_back(PauliTerm("X0 Z64 Z64", -7.0));
    EXPECT_TRUE(pushed.empty());
}

// Seeded random operators on five of the qubits around the key-word
// boundaries, with keys widened by identities and cancelled letters, through
// every operation that builds an operator: against dense matrices on the
// support, and tensor products against the letters moved past the span.
TEST(PauliOperatorAlgebra, AcrossKeyWordsMatchesDenseMatrices) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<size_t> support(std::begin(kWideQubits), std::end(kWideQubits));
        std::shuffle(support.begin(), support.end(), rng);
        support.resize(5);
        std::sort(support.begin(), support.end());
        PauliOperator a = random_wide_operator(support, 6, rng);
        const PauliOperator b = random_wide_operator(support, 5, rng);
        const LetterSum la = read_back(a), lb = read_back(b);
        ASSERT_EQ(la.size(), a.size());
        ASSERT_EQ(lb.size(), b.size());
        const Eigen::MatrixXcd da = dense_on(la, support), db = dense_on(lb, support);
        const Eigen::MatrixXcd dab = da * db;

        auto check = [&](const PauliOperator& op, const Eigen::MatrixXcd& expected, const char* what) {
            EXPECT_EQ(op.data_dict_complex_coeff().size(), op.size()) << what;
            EXPECT_LT(max_diff(dense_on(read_back(op), support), expected), 1e-12) << what;
        };
        check(a * b, dab, "a * b");
        PauliOperator product = a;
        product *= b;
        check(product, dab, "a *= b");
        check(a + b, da + db, "a + b");
        check(a - b, da - db, "a - b");
        check(b * a - a * b, db * da - dab, "b a - a b");
        PauliOperator sum = a;
        sum += b;
        sum -= a;
        check(sum, db, "a + b - a");
        PauliOperator pushed = a;
        for (const auto& term : b.terms()) pushed.push_back(term);
        check(pushed, da + db, "push_back");
        check((a * b) * cd(0.5, -1), cd(0.5, -1) * dab, "scalar");
        const Hamiltonian ha(a), hb(b);
        check((ha * hb).paulis(), dab, "Hamiltonian product");
        check((Hamiltonian(a) + hb).paulis(), da + db, "Hamiltonian sum");

        // The list and letter-string forms build the same operator back.
        check(PauliOperator(a.data_3tuple_list_complex_coeff()), da, "letter and qubit lists");
        std::vector<std::string> strings, reversed;
        std::vector<cd> coefs;
        for (const auto& term : a.terms()) {
            strings.push_back(term.paulis_str("", true, false));
            reversed.push_back(term.paulis_str("", true, true));
            coefs.push_back(term.coef());
        }
        check(PauliOperator(strings, coefs, false), da, "letter strings");
        check(PauliOperator(reversed, coefs, true), da, "reversed letter strings");

        // Tensor products widen the span past every word boundary.
        const size_t offset = a.max_qbit_idx() + 1;
        const PauliOperator t = a ^ b;
        EXPECT_EQ(t.data_dict_complex_coeff().size(), t.size());
        EXPECT_LT(sum_diff(read_back(t), tensor_of(la, lb, offset)), 1e-12);
        const PauliOperator square = b ^ size_t{2};
        EXPECT_LT(sum_diff(read_back(square), tensor_of(lb, lb, b.max_qbit_idx() + 1)), 1e-12);

        // Equality finds the terms of an operator rebuilt from its names.
        PauliOperator p = a * b;
        PauliOperator rebuilt(p.data_dict_complex_coeff());
        rebuilt.set_max_qbit_idx(p.max_qbit_idx());  // p's span counts its identity pushes
        EXPECT_TRUE(p == rebuilt);
    }
}
