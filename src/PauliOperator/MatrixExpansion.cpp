#include "MatrixExpansion.h"

#include <cmath>
#include <string>

#include "IndexMemory.h"
#include "PauliOperator/PauliTerm.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli::detail {

namespace {

// (-1)^popcount(x AND t)
inline double sign(size_t x, size_t t) { return __builtin_parityll(x & t) ? -1.0 : 1.0; }

// Set bits of words below 2^n, a byte at a time.
class BitCounts {
public:
    explicit BitCounts(size_t n) : m_bytes((n + 7) / 8) {
        for (size_t v = 0; v < 256; ++v) m_count[v] = static_cast<unsigned char>(__builtin_popcount(static_cast<unsigned>(v)));
    }
    size_t operator()(size_t v) const {
        size_t c = m_count[v & 255];
        for (size_t i = 1; i < m_bytes; ++i) c += m_count[(v >> (8 * i)) & 255];
        return c;
    }
    // Bits of the low byte alone.
    size_t low(size_t v) const { return m_count[v & 255]; }

private:
    size_t m_bytes;
    unsigned char m_count[256];
};

// A NaN counts as non-zero.
inline bool non_zero(double v) { return !(v == 0.0); }

size_t qubits_of(size_t dim) {
    size_t n = 0;
    while ((size_t{1} << n) < dim) ++n;
    return n;
}

std::string subject(size_t dim) {
    return "the Pauli expansion of a " + std::to_string(dim) + " x " + std::to_string(dim) + " matrix";
}

// The coefficient MatrixToPauli's term of k Y letters carries: each Y comes
// from pushing Z then X on a qubit, and the push's own arithmetic (not just
// i^k) sets the signs of its zero parts, which the sums keep.
std::vector<std::complex<double>> phases(size_t n) {
    std::vector<std::complex<double>> out;
    for (size_t k = 0; k <= n; ++k) {
        PauliTerm term;
        for (size_t q = n; q-- > 0;) {
            if (q < k) {
                term.push_back('Z', q);
                term.push_back('X', q);
            } else {
                term.push_back('I', q);
            }
        }
        out.push_back(term.coef());
    }
    return out;
}

// One string's running sum; index 0 while it is not stored.
struct Entry {
    double re;
    double im;
    size_t index;
};

// The operator's bookkeeping of indices, replayed.
class Indices {
public:
    size_t take() {
        if (m_free.empty()) return ++m_counter;
        const size_t index = m_free.back();
        m_free.pop_back();
        return index;
    }
    void release(size_t index) {
        if (m_free.size() == m_free.capacity()) {
            const size_t grown = std::max<size_t>(16, 2 * m_free.capacity());
            require_index_memory(heap_block(Utils::bytes_of(grown, sizeof(size_t))),
                                 [] { return std::string("Not enough memory for the freed indices of a matrix expansion"); });
            m_free.reserve(grown);
        }
        m_free.push_back(index);
    }
    size_t counter() const { return m_counter; }
    std::vector<size_t>& free_list() { return m_free; }

private:
    size_t m_counter = 0;
    std::vector<size_t> m_free;
};

// The push of one weighted term into the operator: a new string takes an
// index with the product as its coefficient; a present one adds it and is
// dropped when both parts reach zero. A zero product (a zero weight, or
// one that underflowed) adds nothing.
[[gnu::always_inline]] inline void push(Entry& e, std::complex<double> c, Indices& indices) {
    if (c.real() == 0.0 && c.imag() == 0.0) return;
    if (e.index == 0) {
        e = {c.real(), c.imag(), indices.take()};
        return;
    }
    e.re += c.real();
    e.im += c.imag();
    if (e.re == 0.0 && e.im == 0.0) {
        indices.release(e.index);
        e.index = 0;
    }
}

}  // namespace

std::vector<double> diagonal_sums(const Eigen::MatrixXd& m) {
    const auto N = static_cast<size_t>(m.rows());
    std::vector<double> v(N, 0.0);
    for (size_t t = 0; t < N; ++t) {
        double acc = 0.0;
        for (size_t j = 0; j < N; ++j) {
            const auto i = static_cast<Eigen::Index>(j);
            acc = std::fma(sign(j, t), m(i, i), acc);
        }
        v[t] = acc;
    }
    return v;
}

size_t matrix_to_pauli_entries(const Eigen::MatrixXd& m, size_t& patterns) {
    const auto N = static_cast<size_t>(m.rows());
    size_t entries = 0;
    std::vector<bool> seen(N, false);
    patterns = 0;
    // For a pair (a, b), s_t(a) u + s_t(b) l rounded once is s_t(a) (u + l)
    // for the half of the t where s_t(a XOR b) = 1 and s_t(a) (u - l) for
    // the other half.
    for (size_t a = 0; a + 1 < N; ++a) {
        for (size_t b = a + 1; b < N; ++b) {
            const double u = m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
            const double l = m(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(a));
            if (!non_zero(u) && !non_zero(l)) continue;
            entries += (non_zero(u + l) ? N / 2 : 0) + (non_zero(u - l) ? N / 2 : 0);
            if (!seen[a ^ b]) {
                seen[a ^ b] = true;
                ++patterns;
            }
        }
    }
    // The diagonal's strings are expanded whatever their weights.
    ++patterns;
    for (const double v : diagonal_sums(m)) entries += non_zero(v) ? 1 : 0;
    return entries;
}

MatrixExpansion expand_matrix(const Eigen::MatrixXd& m) {
    const auto N = static_cast<size_t>(m.rows());
    const size_t n = qubits_of(N);
    MatrixExpansion out;
    out.qubits = n;

    // The strings of X pattern x occur in the pairs (a, a XOR x) and, for
    // x = 0, on the diagonal: a row of sums for each pattern that occurs.
    // The lists of N entries come first: the rows' places, the diagonal's
    // sums and the signs of one row index.
    const size_t no_row = SIZE_MAX;
    const size_t list = heap_block(Utils::bytes_of(N, sizeof(size_t)));
    Utils::require_memory(Utils::bytes_sum(Utils::bytes_sum(list, list), heap_block(N)),
                          [N] { return "Not enough memory for " + subject(N); });
    std::vector<size_t> row_of(N, no_row);
    const std::vector<double> diagonal = diagonal_sums(m);
    size_t rows = 0;
    for (const double v : diagonal)
        if (non_zero(v)) {
            row_of[0] = rows++;
            break;
        }
    for (size_t a = 0; a + 1 < N; ++a)
        for (size_t b = a + 1; b < N; ++b) {
            const double u = m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
            const double l = m(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(a));
            if ((non_zero(u) || non_zero(l)) && row_of[a ^ b] == no_row) row_of[a ^ b] = rows++;
        }
    Utils::require_memory(heap_block(Utils::bytes_of(Utils::bytes_of(rows, N), sizeof(Entry))),
                          [N] { return "Not enough memory for " + subject(N); });
    std::vector<Entry> sums(rows * N, Entry{0.0, 0.0, 0});

    const std::vector<std::complex<double>> phase = phases(n);
    const double scale = static_cast<double>(N);
    Indices indices;
    // Pair (a, b) gives string t of X pattern x = a XOR b the weight v / N
    // with v = s_t(a) u + s_t(b) l as MatrixToPauli computes it (one fused
    // multiply-add, or one product for a one-sided pair). With u and l
    // finite, that rounding is s_t(a) (u + l) where s_t(x) = 1 and
    // s_t(a) (u - l) elsewhere (rounding to nearest is symmetric), so each
    // pair has four weights, and with the k Y letters of string t (k =
    // popcount(x AND t)) a table of the products it pushes. Other pairs
    // repeat MatrixToPauli's arithmetic term by term, the NaNs it makes
    // included.
    const BitCounts bits(n);
    std::vector<unsigned char> odd_a(N);
    std::vector<std::complex<double>> pushed(4 * (n + 1));
    for (size_t a = 0; a + 1 < N; ++a) {
        for (size_t t = 0; t < N; ++t) odd_a[t] = static_cast<unsigned char>(bits(a & t) & 1);
        for (size_t b = a + 1; b < N; ++b) {
            const double u = m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
            const double l = m(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(a));
            if (!non_zero(u) && !non_zero(l)) continue;
            const size_t x = a ^ b;
            Entry* row = &sums[row_of[x] * N];
            if (std::isfinite(u) && std::isfinite(l)) {
                const double same = u + l, differ = u - l;
                const double weights[4] = {same / scale, -same / scale, differ / scale, -differ / scale};
                for (size_t w = 0; w < 4; ++w)
                    for (size_t k = 0; k <= n; ++k)
                        pushed[w * (n + 1) + k] = std::complex<double>(weights[w], 0.0) * phase[k];
                // t by blocks of 256, whose bits above the low byte are fixed.
                const size_t block = std::min<size_t>(N, 256);
                for (size_t high = 0; high < N; high += block) {
                    const size_t above = bits(x & high);
                    for (size_t t = high; t < high + block; ++t) {
                        const size_t k = above + bits.low(x & t);
                        push(row[t], pushed[(((k & 1) << 1) | odd_a[t]) * (n + 1) + k], indices);
                    }
                }
                continue;
            }
            auto run = [&](auto weight) {
                for (size_t t = 0; t < N; ++t) {
                    const double v = weight(t);
                    if (!non_zero(v)) continue;
                    push(row[t], std::complex<double>(v / scale, 0.0) * phase[bits(x & t)], indices);
                }
            };
            if (non_zero(u) && non_zero(l))
                run([&](size_t t) { return std::fma(sign(a, t), u, sign(b, t) * l); });
            else if (non_zero(u))
                run([&](size_t t) { return sign(a, t) * u; });
            else
                run([&](size_t t) { return sign(b, t) * l; });
        }
    }
    if (row_of[0] != no_row) {
        Entry* row = &sums[row_of[0] * N];
        for (size_t t = 0; t < N; ++t)
            if (non_zero(diagonal[t])) push(row[t], std::complex<double>(diagonal[t] / scale, 0.0) * phase[0], indices);
    }

    // The stored strings by index, through a table of the indices taken.
    const size_t counter = indices.counter();
    const size_t stored = counter - indices.free_list().size();
    Utils::require_memory(Utils::bytes_sum(heap_block(Utils::bytes_of(counter, sizeof(size_t))),
                                           heap_block(Utils::bytes_of(stored, sizeof(MatrixTerm)))),
                          [N] { return "Not enough memory for the terms of " + subject(N); });
    std::vector<size_t> at_index(counter, SIZE_MAX);
    for (size_t x = 0; x < N; ++x) {
        if (row_of[x] == no_row) continue;
        const Entry* row = &sums[row_of[x] * N];
        for (size_t t = 0; t < N; ++t)
            if (row[t].index != 0) at_index[row[t].index - 1] = x * N + t;
    }
    out.terms.reserve(stored);
    for (size_t i = 0; i < counter; ++i) {
        if (at_index[i] == SIZE_MAX) continue;
        const size_t x = at_index[i] / N, t = at_index[i] % N;
        const Entry& e = sums[row_of[x] * N + t];
        out.terms.push_back({i + 1, x, t, {e.re, e.im}});
    }
    out.counter = counter;
    out.free_indices = std::move(indices.free_list());
    return out;
}

}  // namespace Veltra3::HamiltonianPauli::detail
