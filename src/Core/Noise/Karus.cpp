/*
 * Keeps a set of matrices together with the qubits they act on. Renumbering the qubits can change
 * their relative order, and the matrix entries are then permuted so that the operator still acts
 * on the same listed positions.
 */
#include "Core/Noise/Karus.h"

#include <algorithm>

namespace Veltra3 {

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<Matrix>& matrices)
    : m_qubits(qubits), m_matrices(matrices) {}

namespace {

// The index bit of each listed qubit: its rank among the listed qubits.
std::vector<size_t> ranks(const std::vector<size_t>& qubits) {
    // For example, {7, 2, 5} gives {2, 0, 1}.
    std::vector<size_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> out;
    out.reserve(qubits.size());
    for (const size_t q : qubits)
        out.push_back(static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), q) - sorted.begin()));
    return out;
}

bool distinct(const std::vector<size_t>& qubits) {
    std::vector<size_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

void Karus::renumber_qubits(std::vector<size_t> qubits) {
    const size_t k = m_qubits.size();
    // Without equal lengths and distinct qubits there is no one-to-one bit mapping, so only the
    // list is replaced. The limit on k keeps d * d within 64 bits.
    if (qubits.size() != k || k >= 32 || !distinct(m_qubits) || !distinct(qubits)) {
        m_qubits = std::move(qubits);
        return;
    }
    const std::vector<size_t> before = ranks(m_qubits), after = ranks(qubits);
    m_qubits = std::move(qubits);
    // Moving {0, 1} to {3, 8} keeps the order, so the matrices need no change.
    if (before == after) return;
    // Bit before[i] of an old index is bit after[i] of the new one.
    const size_t d = size_t{1} << k;
    // Moving {0, 1} to {5, 3} swaps the ranks, so index 1 becomes 2 and index 3 stays.
    auto moved = [&](size_t x) {
        size_t y = 0;
        for (size_t i = 0; i < k; ++i) y |= ((x >> before[i]) & 1U) << after[i];
        return y;
    };
    for (Matrix& m : m_matrices) {
        // A matrix whose size does not fit k qubits is left untouched, since the index arithmetic
        // below would run outside it.
        if (m.size() != d * d) continue;
        Matrix out(m.size());
        for (size_t c = 0; c < d; ++c)
            for (size_t r = 0; r < d; ++r) out[moved(c) * d + moved(r)] = m[c * d + r];
        m = std::move(out);
    }
}

}  // namespace Veltra3
