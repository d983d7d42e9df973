#pragma once
// A finite sum of Pauli terms with complex coefficients.
#include <complex>
#include <cstddef>
#include <deque>
#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "PauliOperator/PauliTerm.h"
#include "PauliOperator/SequenceTree.h"

namespace Veltra3 {

// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// Terms are stored by index; the trie maps each term's key to its index.
// Invariants kept by every operation:
//  - no stored coefficient has both parts == 0.0 (a NaN one is stored);
//  - keys are stored trimmed (KeyType::trim) and are unique: like terms
//    merge on insertion whatever width their keys reached;
//  - every term's own max_qbit_idx equals the operator's span;
//  - stored and free indices are disjoint and together exactly 1..counter;
//  - the term order everywhere is ascending index; removed indices are
//    reused last in, first out, so a new term may come before older ones.
// Memory: the key of a term and its trie path follow its highest qubit
// (a quarter byte and some two bytes a qubit); every constructor, push,
// product, copy and form asks the memory check for what it builds before it
// takes any of it, and a refusal (Utils::MemoryLimitError) names the term's
// highest qubit and leaves the operator as it was.
// The span never shrinks. Trie lookups record their result inside the trie,
// so members that look keys up (insertion, comparison) need exclusive access.
// Terms stored before push_back last raised the span are widened to it on
// the first read that follows (under a lock, so concurrent readers are
// safe): a loop of pushes that each raise the span costs no pass over the
// stored terms per push, and every read finds each term at the span.
class PauliOperator {
public:
    using PauliTerm = HamiltonianPauli::PauliTerm;

    PauliOperator() = default;
    // One letter, "I", "X", "Y" or "Z", on qubit 0.
    explicit PauliOperator(const std::string& letter);
    // Keys in the "X0 Z1" form, in the map's iteration order.
    explicit PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms);
    // Strings in the "X0 Z1" form; coefficient i for string i (0 when the
    // coefficient list is shorter: the string is parsed but not stored).
    PauliOperator(const std::vector<std::string>& terms, const std::vector<std::complex<double>>& coefs);
    // Letter strings in which character p is qubit p (the last character
    // when `reverse`); ' ' and ',' skip a position.
    PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs,
                  bool reverse);
    // (letters, qubits, coefficient): letter n acts on qubits.at(n).
    explicit PauliOperator(const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms);
    explicit PauliOperator(const PauliTerm& term);
    // The Pauli expansion of a real 2^n x 2^n matrix (qubit q = index bit
    // q): the operator that pushing MatrixToPauli's weighted terms one by
    // one makes, indices and free indices included.
    explicit PauliOperator(const Eigen::MatrixXd& matrix);

    PauliOperator(const PauliOperator& other);
    PauliOperator& operator=(const PauliOperator& other);
    PauliOperator(PauliOperator&&) noexcept = default;
    PauliOperator& operator=(PauliOperator&&) noexcept = default;

    // Reads "'key':value" items separated by ',' or white space, real values
    // only; malformed text ends the parse and returns the terms read so far
    // (a refusal of memory is thrown).
    static PauliOperator from_dict_str(const std::string& text);

    // Adds a term, merging it with a like term (the same letters, whatever
    // the width of either key); a zero sum removes the term and frees its
    // index. A zero coefficient adds nothing.
    void push_back(const PauliTerm& term);
    void push_back(PauliTerm&& term);
    // Widens the span of the operator and all its terms; below the span of a
    // non-empty operator it throws and changes nothing.
    void set_max_qbit_idx(size_t n);
    size_t max_qbit_idx() const { return m_max_qbit_idx; }

    // Read access to the storage.
    const std::map<size_t, PauliTerm>& term_map() const {
        widen_stored_terms();
        return m_terms;
    }
    size_t size() const { return m_terms.size(); }
    bool empty() const { return m_terms.empty(); }
    size_t counter() const { return m_counter; }
    const std::deque<size_t>& free_indices() const { return m_free_idx; }

    // ----- algebra -----
    PauliOperator& update_by_add(const PauliTerm& term);
    PauliOperator operator+(const PauliTerm& term) const;
    PauliOperator& update_by_sub(const PauliTerm& term);
    PauliOperator operator-(const PauliTerm& term) const;

    PauliOperator& update_by_add(const PauliOperator& other);
    PauliOperator operator+(const PauliOperator& other);
    PauliOperator& operator+=(const PauliOperator& other);
    PauliOperator& update_by_sub(const PauliOperator& other);
    PauliOperator operator-(const PauliOperator& other) const;
    PauliOperator& operator-=(const PauliOperator& other);

    // Every product s*t of a term of this and a term of other, in index
    // order, pushed into an empty operator.
    PauliOperator operator*(const PauliOperator& other) const;
    PauliOperator& operator*=(const PauliOperator& other);
    // Other's qubit q lands on qubit span + 1 + q.
    PauliOperator operator^(const PauliOperator& other);
    PauliOperator& operator^=(const PauliOperator& other);
    // n-fold tensor power; 0 and 1 give a copy.
    PauliOperator operator^(size_t n) const;
    PauliOperator& operator^=(size_t n);

    // Terms whose coefficient becomes zero are removed, their indices freed
    // in index order.
    PauliOperator& update_by_multiply(const std::complex<double>& c);
    PauliOperator operator*(const std::complex<double>& c) const;
    PauliOperator& operator*=(std::complex<double> c);
    // Refuses 0; otherwise multiplies by 1/c.
    PauliOperator& update_by_divide(const std::complex<double>& c);
    PauliOperator operator/(const std::complex<double>& c) const;
    // The scalar goes into the coefficient of the identity term "I".
    PauliOperator& operator+=(std::complex<double> c);
    PauliOperator& operator-=(std::complex<double> c);
    PauliOperator operator+(std::complex<double> c) const;
    PauliOperator operator-(std::complex<double> c) const;
    PauliOperator operator-() const;

    // Same span, same number of terms, and every term of other found under
    // its key here with coefficients within 1e-4 in both parts.
    bool is_equal_with(const PauliOperator& other);
    bool operator==(const PauliOperator& other) { return is_equal_with(other); }

    // ----- text and data forms (terms in index order) -----
    // { qbit_totql = N, paulis = [ 'XIZ', ], coefs = [ 1 + 0j, ] }
    std::string to_string_with_I(bool reverse) const;
    // { qbit_total = N, pauli_with_coef_s = { 'X0 Z2 ':1 + 0j, } }
    std::string to_string_without_I(bool reverse) const;
    // 'X0 Z2':1.000000000000000000,'Y1':0.500000000000000000 (18 decimals;
    // with_imag appends "+<imag>j" or "<imag>j").
    std::string data_dict_str(bool with_imag, bool double_quote) const;
    std::unordered_map<std::string, std::complex<double>> data_dict_complex_coeff() const;
    std::unordered_map<std::string, double> data_dict_float_coeff() const;
    std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>> data_3tuple_list_complex_coeff()
        const;
    std::vector<std::tuple<std::string, std::vector<size_t>, double>> data_3tuple_list_float_coeff() const;
    // (qubits on which every term is the identity, qubits some term acts on),
    // both ascending, together exactly 0..span.
    std::pair<std::vector<size_t>, std::vector<size_t>> qubits() const;
    std::vector<PauliTerm> terms() const;
    // One circuit (PauliTerm::to_qcircuit) and coefficient per term.
    std::vector<std::pair<QCircuit, std::complex<double>>> to_qcircuits() const;
    // Every term as a map from each qubit 0..span to 'I', 'X', 'Y' or 'Z'.
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> veltra2_QHamiltonian() const;

    // Splits the terms into operators whose terms commute pairwise, qubit by
    // qubit or as operators (CommutingGroups.h); each group keeps its terms
    // in index order and the span of this operator.
    std::vector<PauliOperator> group_commuting(bool qubit_wise);

private:
    // Raised by push_back when a new term widens the span of a non-empty
    // operator; cleared once every stored term is at the span, which is done
    // under the objects' cache lock (detail::cache_mutex(), held across
    // fork(), so that a forked child finds the terms whole). Copies take the
    // state.
    struct NarrowTerms {
        std::atomic<bool> pending{false};
        NarrowTerms() = default;
        NarrowTerms(const NarrowTerms& other) : pending(other.pending.load()) {}
        NarrowTerms& operator=(const NarrowTerms& other) {
            pending.store(other.pending.load());
            return *this;
        }
    };

    // Widens the narrow terms, if any; every reader of the terms' widths
    // comes through here (term_map() does).
    void widen_stored_terms() const;
    // Stores the term (trimmed, merged with a like term), without a memory
    // check: its callers ask first.
    void insert_term(PauliTerm&& term);
    // Stores the term whose key m_tree located last: `coef` goes into a like
    // term, else `*term` (present when the key is new, its key trimmed) is
    // moved in under a new index. Keys are stored trimmed: a product whose
    // high letters cancelled, an identity pushed on a high qubit or ""
    // against a scalar would otherwise keep like terms apart (and export
    // them under one name).
    void store_located(std::complex<double> coef, PauliTerm* term);
    // Reads the "X0 Z1" text, then asks for its key and trie path together
    // before the term is built and stored.
    void push_text(const std::string& text, std::complex<double> coef);
    // Stores the term build() makes, reaching qubit `highest`. For a key of
    // 1 MiB or more, the key and the trie path of its trimmed key (its
    // non-zero words()) are asked for together before the key is taken;
    // term() names it in a refusal.
    template <typename Words, typename Build, typename Term>
    void push_planned(size_t highest, Words&& words, Build&& build, Term&& term);
    // Storing `term`, after a copy of `copy_bytes` bytes.
    size_t stored_term_bytes(const PauliTerm& term, size_t copy_bytes) const;
    // `bytes` for storing `term`; a refusal names the term.
    void require_stored_term_memory(const PauliTerm& term, size_t bytes) const;
    // Stores `term` under `index`, both new to the operator, after the
    // memory check.
    void store_new(size_t index, PauliTerm&& term);
    // Bytes a copy of the operator takes.
    size_t copy_bytes() const;
    // Bytes of a list of `count` free indices.
    static size_t free_index_bytes(size_t count);
    // Bytes an operator without terms holds.
    static size_t empty_bytes();
    void require_copy_memory() const;
    // A form of the operator taking `bytes`; `form` names it in a refusal.
    void require_form_memory(size_t bytes, const char* form) const;
    template <typename Coef>
    size_t dict_bytes() const;
    template <typename Coef>
    size_t tuple_list_bytes() const;
    size_t veltra2_bytes() const;
    void remove_zero_terms();

    HamiltonianPauli::SequenceTree m_tree;
    size_t m_max_qbit_idx = 0;
    size_t m_counter = 0;
    std::deque<size_t> m_free_idx;
    // Mutable for the widening of narrow terms, which no reader can observe.
    mutable std::map<size_t, PauliTerm> m_terms;
    mutable NarrowTerms m_narrow;
};

PauliOperator operator*(std::complex<double> c, const PauliOperator& op);

}  // namespace Veltra3
