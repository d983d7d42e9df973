/*
 * Writes a real 2^n x 2^n matrix as a weighted sum of Pauli strings, held in two parallel lists:
 * m_coe[i] is the weight of the string m_cir[i]. The constructor runs the whole decomposition: it
 * asks for memory, flattens the matrix, visits each pair a < b above the diagonal together with
 * its mirror entry, and handles the diagonal last. Contributions are appended and not merged, so
 * one string may occur several times, once for each pair that yields it. Strings depend only on a
 * XOR b, so terms_of keeps them by that pattern while the pairs are walked. The convert2 functions
 * work on binary digit lists and leave the member lists alone.
 */
#include "PauliOperator/MatrixToPauli.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "IndexMemory.h"
#include "MatrixExpansion.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli {

namespace {

// (-1)^popcount(x AND t)
inline int sign_of(size_t x, size_t t) { return (__builtin_popcountll(x & t) & 1) ? -1 : 1; }

// A NaN counts as non-zero.
inline bool non_zero(double v) { return !(v == 0.0); }

// The strings of |a><b| depend only on the bits where a and b differ: term t
// has, on qubit q, Z (bits agree) or Y = Z.X with phase i (bits differ) where
// bit q of t is set, and I or X elsewhere.
std::vector<PauliTerm> outer_product_terms(size_t diff, size_t n) {
    // For n = 2 and diff = 1 the qubits differ on qubit 0 only: t = 0 gives X on 0, t = 1 gives Y
    // on 0, t = 2 gives Z on 1 and X on 0, and t = 3 gives Z on 1 and Y on 0.
    const size_t count = size_t{1} << n;
    std::vector<PauliTerm> terms;
    terms.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        PauliTerm term;
        for (size_t k = 0; k < n; ++k) {
            const size_t q = n - 1 - k;
            const bool differ = (diff >> q) & 1U;
            if ((t >> q) & 1U) {
                term.push_back('Z', q);
                // Z must go in before X: the product Z.X is what leaves the phase i in the term's
                // coefficient, and the reverse order would flip its sign.
                if (differ) term.push_back('X', q);
            } else {
                term.push_back(differ ? 'X' : 'I', q);
            }
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

std::string subject(const Eigen::MatrixXd& m) {
    return "the Pauli expansion lists of a " + std::to_string(m.rows()) + " x " + std::to_string(m.cols()) + " matrix";
}

// The 2^n entries of a list of n qubits' strings or signs.
void require_strings(size_t n, size_t entry_bytes, const char* list) {
    // From 64 qubits on, 2^n does not fit in a size_t, so the largest possible size is asked for
    // instead of a wrapped one.
    Utils::require_memory(n >= 64 ? SIZE_MAX : detail::heap_block(Utils::bytes_of_power(n, entry_bytes)), [&] {
        return std::string("Not enough memory for the ") + list + " of " + std::to_string(n) + " qubits";
    });
}

// Reads digits with the most significant first: {1, 1, 0} gives 6, and an empty list gives 0.
int bits_from_digits(const std::vector<int>& digits) {
    int v = 0;
    for (int d : digits) v = v * 2 + d;
    return v;
}

}  // namespace

MatrixToPauli::MatrixToPauli(const Eigen::MatrixXd& m) { matrixDecompositionNew(m); }

void MatrixToPauli::matrixDecompositionNew(const Eigen::MatrixXd& m) {
    // Live at once: the flat entries, both lists at their final length (the
    // old ones while they move), and the strings of each X pattern.
    size_t patterns = 0;
    // The lists are appended to, so what they already hold counts towards the final length. The
    // count follows the same non-zero tests as the steps below, which lets the two reserves cover
    // every push_back.
    const size_t entries = Utils::bytes_sum(m_cir.size(), detail::matrix_to_pauli_entries(m, patterns));
    const auto dim = static_cast<size_t>(m.rows());
    size_t bytes = detail::heap_block(Utils::bytes_of(Utils::bytes_of(dim, dim), sizeof(double)));
    bytes = Utils::bytes_sum(bytes, detail::heap_block(Utils::bytes_of(entries, sizeof(double))));
    bytes = Utils::bytes_sum(bytes, detail::heap_block(Utils::bytes_of(entries, sizeof(PauliTerm))));
    // terms_of keeps dim strings for each X pattern that occurs, besides a small block for the map
    // node that holds them.
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(patterns, detail::heap_block(Utils::bytes_of(dim, sizeof(PauliTerm))) +
                                                                  detail::heap_block(64)));
    Utils::require_memory(bytes, [&] { return "Not enough memory for " + subject(m); });
    m_coe.reserve(entries);
    m_cir.reserve(entries);
    std::vector<double> flat = mat2array_d(m);
    const int N = static_cast<int>(m.rows());
    // N = 8 gives n = 3. N = 1 gives n = 0, so the pair loops do nothing and only the diagonal
    // step adds an entry.
    const int n = static_cast<int>(std::ceil(std::log2(static_cast<double>(N))));
    std::vector<size_t> qubits(static_cast<size_t>(n));
    for (int q = 0; q < n; ++q) qubits[static_cast<size_t>(q)] = static_cast<size_t>(q);

    // expand_matrix replays this order, pairs row by row and then the diagonal, to reach the same
    // sums and indices. A change of order here has to be made there too.
    for (int a = 0; a + 1 < N; ++a) {
        for (int b = a + 1; b < N; ++b) {
            const double u = flat[static_cast<size_t>(a) * N + b];
            const double l = flat[static_cast<size_t>(b) * N + a];
            // A pair with both entries zero keeps the code 10, which matrixDecompositionSub
            // ignores.
            unsigned short code = 10;
            if (non_zero(u) && non_zero(l))
                code = 1;
            else if (non_zero(u))
                code = 2;
            else if (non_zero(l))
                code = 3;
            matrixDecompositionSub(flat, a, b, code, n, qubits);
        }
    }
    add2CirAndCoeII(flat, qubits);
    // The lists hold their own copies of the strings, so the cached ones can go once the diagonal
    // is done.
    m_terms_by_diff.clear();
}

std::vector<double> MatrixToPauli::mat2array_d(const Eigen::MatrixXd& m) {
    const auto N = static_cast<size_t>(m.rows());
    const auto C = static_cast<size_t>(m.cols());
    Utils::require_memory(detail::heap_block(Utils::bytes_of(Utils::bytes_of(N, C), sizeof(double))),
                          [&] { return "Not enough memory for the entries of a " + std::to_string(N) + " x " +
                                       std::to_string(C) + " matrix"; });
    // Row r starts at r * C. Eigen stores a MatrixXd by columns, so the entries are copied one by
    // one and not as a block.
    std::vector<double> flat(N * C);
    for (size_t r = 0; r < N; ++r)
        for (size_t c = 0; c < C; ++c) flat[r * C + c] = m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
    return flat;
}

void MatrixToPauli::matrixDecompositionSub(std::vector<double>& flat, int a, int b, unsigned short case_code, int,
                                           const std::vector<size_t>& qubits) {
    switch (case_code) {
        case 1: add2CirAndCoeIJ(flat, a, b, qubits); break;
        case 2: add2CirAndCoeIorJ(flat, a, b, qubits); break;
        // Only the mirror entry (b, a) is non-zero, so the indices are swapped: the step reads row
        // b, column a and takes its signs from the row it is given. The string pattern a XOR b is
        // unaffected.
        case 3: add2CirAndCoeIorJ(flat, b, a, qubits); break;
        default: break;
    }
}

const std::vector<PauliTerm>& MatrixToPauli::terms_of(size_t diff, size_t n) {
    // The cache is keyed by diff alone, so its strings hold for one qubit count; another count
    // empties it first. The returned reference ends with that clearing.
    if (n != m_terms_qubits) {
        m_terms_by_diff.clear();
        m_terms_qubits = n;
    }
    auto it = m_terms_by_diff.find(diff);
    if (it == m_terms_by_diff.end()) it = m_terms_by_diff.emplace(diff, outer_product_terms(diff, n)).first;
    return it->second;
}

void MatrixToPauli::add2CirAndCoeIJ(std::vector<double>& flat, int a, int b, const std::vector<size_t>& qubits) {
    const size_t n = qubits.size();
    const size_t N = size_t{1} << n;
    const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
    const auto& terms = terms_of(ua ^ ub, n);
    const double u = flat[ua * N + ub], l = flat[ub * N + ua];
    const double scale = static_cast<double>(N);
    for (size_t t = 0; t < N; ++t) {
        // Both entries of the pair meet in one weight before the list sees them. For a = 0, b = 1,
        // N = 2 and u = l = 1, t = 0 gives 2, listed as 1 times X, while t = 1 gives 1 - 1 = 0 and
        // lists nothing. With l = -1 it is t = 1 that gives 2, a weight of 1 on Y with its phase
        // i.
        const double v = std::fma(static_cast<double>(sign_of(ua, t)), u, static_cast<double>(sign_of(ub, t)) * l);
        // The test is made on v before the division by N, matching the count that sized the lists.
        // The phase of the Y letters stays in the term's own coefficient and is not part of m_coe.
        if (non_zero(v)) {
            m_coe.push_back(v / scale);
            m_cir.push_back(terms[t]);
        }
    }
}

void MatrixToPauli::add2CirAndCoeIorJ(std::vector<double>& flat, int a, int b, const std::vector<size_t>& qubits) {
    // Only the length of qubits matters here; the strings lie on qubits 0 to n - 1.
    const size_t n = qubits.size();
    const size_t N = size_t{1} << n;
    const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
    const auto& terms = terms_of(ua ^ ub, n);
    const double w = flat[ua * N + ub];
    const double scale = static_cast<double>(N);
    for (size_t t = 0; t < N; ++t) {
        // The weight differs between strings only in sign, so a non-zero w lists all N of them.
        const double v = static_cast<double>(sign_of(ua, t)) * w;
        if (non_zero(v)) {
            m_coe.push_back(v / scale);
            m_cir.push_back(terms[t]);
        }
    }
}

void MatrixToPauli::add2CirAndCoeII(std::vector<double>& flat, const std::vector<size_t>& qubits) {
    const size_t n = qubits.size();
    const size_t N = size_t{1} << n;
    const auto& terms = terms_of(0, n);
    std::vector<double> v(N, 0.0);
    for (size_t t = 0; t < N; ++t) {
        double acc = 0.0;
        // For the diagonal (1, -1), t = 0 sums to 0 and t = 1 to 1 + 1 = 2, which leaves the
        // single entry 1 times Z. The order of j fixes the rounding, and diagonal_sums uses the
        // same one.
        for (size_t j = 0; j < N; ++j) acc = std::fma(static_cast<double>(sign_of(j, t)), flat[j * N + j], acc);
        v[t] = acc;
    }
    const double scale = static_cast<double>(N);
    for (size_t t = 0; t < N; ++t) {
        if (non_zero(v[t])) {
            m_coe.push_back(v[t] / scale);
            m_cir.push_back(terms[t]);
        }
    }
}

std::vector<int> MatrixToPauli::ASCII2BIN(int x) {
    std::vector<int> digits;
    // The digits come least significant first, so 6 gives {0, 1, 1}. The body runs once before the
    // test, which gives 0 one digit and not an empty list.
    do {
        digits.push_back(x & 1);
        x >>= 1;
    } while (x > 0);
    return digits;
}

std::pair<std::vector<int>, std::vector<int>> MatrixToPauli::convert2FullBinaryIndex(int n, size_t a, size_t b) {
    Utils::require_memory(n < 0 ? SIZE_MAX : detail::heap_block(Utils::bytes_of(static_cast<size_t>(n), 2 * sizeof(int))),
                          [n] { return "Not enough memory for the digits of two indices padded to " + std::to_string(n); });
    auto pad = [&](size_t x) {
        std::vector<int> d = ASCII2BIN(static_cast<int>(x));
        while (d.size() < static_cast<size_t>(n)) d.push_back(0);
        // Zeros were added at the most significant end, and reading backwards puts that end first:
        // 6 padded to 4 becomes {0, 1, 1, 0}. An index with more than n digits keeps them all.
        return std::vector<int>(d.rbegin(), d.rend());
    };
    return {pad(a), pad(b)};
}

// Only the row digits A decide the signs; the second list is ignored. A = {1, 0} is row 2 and
// gives 1, 1, -1, -1 for t = 0 to 3.
std::vector<int> MatrixToPauli::convert2Coefficient(const std::vector<int>& A, const std::vector<int>&) {
    require_strings(A.size(), sizeof(int), "signs");
    const size_t count = size_t{1} << A.size();
    const auto a = static_cast<size_t>(bits_from_digits(A));
    std::vector<int> signs(count);
    for (size_t t = 0; t < count; ++t) signs[t] = sign_of(a, t);
    return signs;
}

// Does the work of outer_product_terms from digit lists and on qubits the caller chooses, with the
// signs of row A alongside. B and qubits must have at least as many entries as A.
std::pair<std::vector<PauliTerm>, std::vector<int>> MatrixToPauli::convert2PauliOperator(
    const std::vector<int>& A, const std::vector<int>& B, const std::vector<size_t>& qubits) {
    const size_t n = A.size();
    require_strings(n, sizeof(PauliTerm) + sizeof(int), "terms and signs");
    const size_t count = size_t{1} << n;
    std::vector<PauliTerm> terms;
    std::vector<int> signs;
    terms.reserve(count);
    signs.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        PauliTerm term;
        int sign = 1;
        for (size_t k = 0; k < n; ++k) {
            // Digits run from the most significant, so digit k belongs to bit n - 1 - k of t and
            // to the qubit listed at that place.
            const size_t q = qubits[n - 1 - k];
            if ((t >> (n - 1 - k)) & 1U) {
                term.push_back('Z', q);
                if (A[k] != B[k]) term.push_back('X', q);
                // One flip for each bit set in both the row and t gives the same (-1)^popcount as
                // sign_of.
                if (A[k] == 1) sign = -sign;
            } else {
                term.push_back(A[k] == B[k] ? 'I' : 'X', q);
            }
        }
        terms.push_back(std::move(term));
        signs.push_back(sign);
    }
    return {std::move(terms), std::move(signs)};
}

}  // namespace Veltra3::HamiltonianPauli
