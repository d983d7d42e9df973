/*
 * Does the arithmetic of Pauli operators: sums, differences, products, tensor products, scaling by
 * complex numbers and comparison. The terms sit in m_terms under an index, m_tree leads from a
 * term's key to that index, and m_free_idx collects the indices of erased terms, so the three have
 * to change together. Sums and products store their terms through push_back, and subtraction is
 * addition of terms scaled by -1. The const binary operators mostly copy the left side and run the
 * in-place update on the copy. Scaling ends with remove_zero_terms, which drops terms whose
 * coefficient became exactly zero.
 */
#include <stdexcept>
#include <utility>

#include "IndexMemory.h"
#include "PauliOperator/PauliOperator.h"

namespace Veltra3 {

using HamiltonianPauli::PauliTerm;

PauliOperator& PauliOperator::update_by_add(const PauliTerm& term) {
    push_back(term);
    return *this;
}

PauliOperator PauliOperator::operator+(const PauliTerm& term) const {
    PauliOperator r(*this);
    r.update_by_add(term);
    return r;
}

PauliOperator& PauliOperator::update_by_sub(const PauliTerm& term) {
    return update_by_add(term * std::complex<double>(-1.0, 0.0));
}

PauliOperator PauliOperator::operator-(const PauliTerm& term) const {
    PauliOperator r(*this);
    r.push_back(term * std::complex<double>(-1.0, 0.0));
    return r;
}

PauliOperator& PauliOperator::update_by_add(const PauliOperator& other) {
    // Adding an operator to itself would push into m_terms while the loop below walks it, so the
    // terms are read from a copy instead.
    if (&other == this) {
        const PauliOperator copy(other);
        return update_by_add(copy);
    }
    // Every term's copy and trie path are asked for before the first is
    // stored, so that a refusal leaves the operator as it was (each path as
    // if it were the only one added: paths the new terms share are asked
    // for twice).
    size_t bytes = 0;
    for (const auto& [index, term] : other.term_map())
        bytes = Utils::bytes_sum(bytes, stored_term_bytes(term, term.key().copy_bytes()));
    HamiltonianPauli::detail::require_index_memory(bytes, [&] {
        return "Not enough memory for adding the terms of a Pauli operator on qubits 0 to " +
               std::to_string(other.m_max_qbit_idx) + " (" + std::to_string(other.m_terms.size()) + " terms)";
    });
    for (const auto& [index, term] : other.term_map()) push_back(term);
    return *this;
}

PauliOperator PauliOperator::operator+(const PauliOperator& other) {
    PauliOperator r(*this);
    r.update_by_add(other);
    return r;
}

PauliOperator& PauliOperator::operator+=(const PauliOperator& other) { return update_by_add(other); }

PauliOperator& PauliOperator::update_by_sub(const PauliOperator& other) {
    return update_by_add(other * std::complex<double>(-1.0, 0.0));
}

PauliOperator PauliOperator::operator-(const PauliOperator& other) const {
    PauliOperator r(*this);
    r.update_by_sub(other);
    return r;
}

PauliOperator& PauliOperator::operator-=(const PauliOperator& other) { return update_by_sub(other); }

// Multiplies out term by term: m terms times n terms make m * n products, handed to push_back one
// at a time. The left factor is loaded first and the right one multiplied into it, because Pauli
// letters do not commute: XY = iZ but YX = -iZ.
PauliOperator PauliOperator::operator*(const PauliOperator& other) const {
    PauliOperator r;
    PauliTerm product;
    for (const auto& [i, s] : term_map()) {
        for (const auto& [k, t] : other.term_map()) {
            product = s;
            product.update_by_multiply(t);
            // Moved: a new key is stored without a copy, and the next
            // assignment refills the product either way.
            r.push_back(std::move(product));
        }
    }
    return r;
}

// The product is complete in a temporary before the assignment, so squaring an operator in place
// reads unchanged factors.
PauliOperator& PauliOperator::operator*=(const PauliOperator& other) {
    *this = *this * other;
    return *this;
}

PauliOperator PauliOperator::operator^(const PauliOperator& other) {
    // The loop below writes to the terms of this operator, so a tensor product with itself needs a
    // separate copy to read the right-hand terms from.
    if (&other == this) {
        const PauliOperator copy(other);
        return *this ^ copy;
    }
    PauliOperator r;
    PauliTerm product;
    for (auto& [i, s] : m_terms) {
        // Brings the left term to the highest qubit index of the whole operator, so that terms
        // with letters on different qubits enter the tensor step with the same width. This changes
        // the stored term and is why the method cannot be const.
        s.set_max_qbit_idx(m_max_qbit_idx);
        for (const auto& [k, t] : other.term_map()) {
            product = s;
            product.update_by_tensor(t);
            r.push_back(std::move(product));
        }
    }
    return r;
}

PauliOperator& PauliOperator::operator^=(const PauliOperator& other) {
    *this = *this ^ other;
    return *this;
}

// Repeated tensor product from the left: n = 3 gives (A ^ A) ^ A. The loop runs n - 1 times, as r
// starts out as one copy of A.
PauliOperator PauliOperator::operator^(size_t n) const {
    PauliOperator r(*this);
    for (size_t k = 1; k < n; ++k) r = r ^ *this;
    return r;
}

PauliOperator& PauliOperator::operator^=(size_t n) {
    *this = *this ^ n;
    return *this;
}

void PauliOperator::remove_zero_terms() {
    for (auto it = m_terms.begin(); it != m_terms.end();) {
        const std::complex<double> c = it->second.coef();
        // An exact test, with no tolerance: -0.0 counts as zero, while a tiny rounding remainder
        // or a NaN keeps its term.
        if (c.real() == 0.0 && c.imag() == 0.0) {
            // The key leaves the trie and the index goes to the free list before the erase, since
            // both are read through the iterator. A key left behind in the trie would lead lookups
            // to an index that no longer holds its term.
            m_tree.delete_hash_key_without_free_node(it->second.key());
            m_free_idx.push_back(it->first);
            it = m_terms.erase(it);
        } else {
            ++it;
        }
    }
}

PauliOperator& PauliOperator::update_by_multiply(const std::complex<double>& c) {
    for (auto& [index, term] : m_terms) term.update_by_multiply(c);
    // A factor of 0, or an underflow to zero, leaves terms that must not stay stored; scaling by 0
    // therefore empties the operator.
    remove_zero_terms();
    return *this;
}

PauliOperator PauliOperator::operator*(const std::complex<double>& c) const {
    PauliOperator r(*this);
    r.update_by_multiply(c);
    return r;
}

PauliOperator& PauliOperator::operator*=(std::complex<double> c) { return update_by_multiply(c); }

PauliOperator& PauliOperator::update_by_divide(const std::complex<double>& c) {
    // Checked before any term is touched, so a refused division leaves the operator unchanged.
    if (c.real() == 0.0 && c.imag() == 0.0)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator::update_by_divide\n" +
                                 "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n" +
                                 "\t<Problem>:Here, The scalar equals 0.\n");
    // Divides by scaling with the reciprocal: for c = 2i the factor is -0.5i.
    return update_by_multiply(std::complex<double>(1.0, 0.0) / c);
}

PauliOperator PauliOperator::operator/(const std::complex<double>& c) const {
    PauliOperator r(*this);
    r.update_by_divide(c);
    return r;
}

PauliOperator& PauliOperator::operator+=(std::complex<double> c) {
    // A scalar is added as a multiple of the identity. With c = 0 the scaling already removes that
    // term and nothing is added.
    PauliOperator identity(std::string("I"));
    identity.update_by_multiply(c);
    return update_by_add(identity);
}

PauliOperator& PauliOperator::operator-=(std::complex<double> c) {
    return *this += std::complex<double>(-c.real(), -c.imag());
}

PauliOperator PauliOperator::operator+(std::complex<double> c) const {
    PauliOperator r(*this);
    r += c;
    return r;
}

PauliOperator PauliOperator::operator-(std::complex<double> c) const {
    PauliOperator r(*this);
    r -= c;
    return r;
}

PauliOperator PauliOperator::operator-() const { return *this * std::complex<double>(-1.0, 0.0); }

bool PauliOperator::is_equal_with(const PauliOperator& other) {
    // With equal term counts and distinct keys, finding every term of the other operator here is
    // enough; no second pass in the other direction is needed.
    if (m_max_qbit_idx != other.m_max_qbit_idx || m_terms.size() != other.m_terms.size()) return false;
    for (const auto& [index, term] : other.term_map()) {
        if (!m_tree.find(term.key())) return false;
        // The trie keeps the hit of the last find, so the index has to be fetched before the next
        // lookup.
        const auto it = m_terms.find(m_tree.get_result());
        if (it == m_terms.end() || !it->second.is_equal_with(term)) return false;
    }
    return true;
}

PauliOperator operator*(std::complex<double> c, const PauliOperator& op) { return op * c; }

}  // namespace Veltra3
