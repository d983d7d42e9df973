#include "PauliOperator/PauliOperator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "PauliOperator/MatrixToPauli.h"

namespace Veltra3 {

using HamiltonianPauli::PauliTerm;

namespace {

bool is_zero(const std::complex<double>& c) { return c.real() == 0.0 && c.imag() == 0.0; }

}  // namespace

PauliOperator::PauliOperator(const std::string& letter) { push_back(PauliTerm(letter)); }

PauliOperator::PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms) {
    for (const auto& [key, coef] : terms) push_back(PauliTerm(key, coef));
}

PauliOperator::PauliOperator(const std::vector<std::string>& terms, const std::vector<std::complex<double>>& coefs) {
    for (size_t i = 0; i < terms.size(); ++i)
        push_back(PauliTerm(terms[i], i < coefs.size() ? coefs[i] : std::complex<double>(0.0, 0.0)));
}

PauliOperator::PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs,
                             bool reverse) {
    const size_t count = std::min(paulis.size(), coefs.size());
    for (size_t i = 0; i < count; ++i) {
        PauliTerm term(coefs[i]);
        std::string letters = paulis[i];
        if (reverse) std::reverse(letters.begin(), letters.end());
        for (size_t p = 0; p < letters.size(); ++p) term.push_back(letters[p], p);
        push_back(std::move(term));
    }
}

PauliOperator::PauliOperator(
    const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms) {
    for (const auto& [letters, qubits, coef] : terms) {
        PauliTerm term(coef);
        for (size_t n = 0; n < letters.size(); ++n) term.push_back(letters[n], qubits.at(n));
        push_back(std::move(term));
    }
}

PauliOperator::PauliOperator(const PauliTerm& term) { push_back(term); }

PauliOperator::PauliOperator(const Eigen::MatrixXd& matrix) {
    const Eigen::Index rows = matrix.rows();
    if (matrix.size() == 0 || rows != matrix.cols() || (rows & (rows - 1)) != 0)
        throw std::runtime_error("The input matrix is not a 2^n-dimensional square matrix!");
    const HamiltonianPauli::MatrixToPauli expansion(matrix);
    const auto& weights = expansion.getQMcoe();
    const auto& terms = expansion.getQMcir();
    for (size_t i = 0; i < terms.size(); ++i) push_back(terms[i] * std::complex<double>(weights[i], 0.0));
}

PauliOperator::PauliOperator(const PauliOperator& other)
    : m_tree((other.widen_stored_terms(), other.m_tree)),
      m_max_qbit_idx(other.m_max_qbit_idx),
      m_counter(other.m_counter),
      m_free_idx(other.m_free_idx),
      m_terms(other.m_terms) {}

PauliOperator& PauliOperator::operator=(const PauliOperator& other) {
    if (&other != this) *this = PauliOperator(other);
    return *this;
}

void PauliOperator::widen_stored_terms() const {
    if (!m_narrow.pending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(m_narrow.lock);
    if (!m_narrow.pending.load(std::memory_order_relaxed)) return;
    for (auto& entry : m_terms)
        if (entry.second.get_max_qbit_idx() < m_max_qbit_idx) entry.second.set_max_qbit_idx(m_max_qbit_idx);
    m_narrow.pending.store(false, std::memory_order_release);
}

void PauliOperator::push_back(const PauliTerm& term) {
    if (!is_zero(term.coef())) push_back(PauliTerm(term));
}

void PauliOperator::push_back(PauliTerm&& term) {
    if (is_zero(term.coef())) return;
    // Keys are stored trimmed: a product whose high letters cancelled, an
    // identity pushed on a high qubit or "" against a scalar would otherwise
    // keep like terms apart (and export them under one name).
    term.trim_key();
    if (m_tree.find_or_insert_hash_key_without_val(term.key())) {
        const size_t index = m_tree.get_result();
        auto it = m_terms.find(index);
        const std::complex<double> sum = it->second.coef() + term.coef();
        it->second.set_coef(sum);
        if (is_zero(sum)) {
            m_terms.erase(it);
            m_free_idx.push_back(index);
            m_tree.delete_hash_key_without_free_node(term.key());
        }
        return;
    }
    size_t index;
    if (m_free_idx.empty()) {
        index = ++m_counter;
    } else {
        index = m_free_idx.back();
        m_free_idx.pop_back();
    }
    const size_t c = term.get_max_qbit_idx();
    if (c > m_max_qbit_idx) {
        // The stored terms are widened by the next read.
        if (!m_terms.empty()) m_narrow.pending.store(true, std::memory_order_relaxed);
        m_max_qbit_idx = c;
    }
    auto stored = m_terms.emplace_hint(m_terms.end(), index, std::move(term));
    m_tree.set_data(index);
    if (c < m_max_qbit_idx) stored->second.set_max_qbit_idx(m_max_qbit_idx);
}

void PauliOperator::set_max_qbit_idx(size_t n) {
    if (!m_terms.empty() && n < m_max_qbit_idx)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                                 "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                                 "\t<Problem> Here new max_qbit_idx small than old.\n");
    if (n > m_max_qbit_idx && !m_terms.empty()) m_narrow.pending.store(true, std::memory_order_relaxed);
    m_max_qbit_idx = n;
}

PauliOperator PauliOperator::from_dict_str(const std::string& text) {
    PauliOperator result;
    const size_t len = text.size();
    auto is_space = [&](size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
    size_t i = 0;
    while (true) {
        while (i < len && is_space(i)) ++i;
        if (i >= len) break;
        const char quote = text[i];
        if (quote != '\'' && quote != '"') break;
        const size_t key_end = text.find(quote, i + 1);
        if (key_end == std::string::npos) break;
        const std::string key = text.substr(i + 1, key_end - i - 1);
        i = key_end + 1;
        while (i < len && is_space(i)) ++i;
        if (i >= len || text[i] != ':') break;
        ++i;
        while (i < len && is_space(i)) ++i;
        if (i >= len) break;
        size_t value_end = i;
        while (value_end < len && text[value_end] != '\0' && text[value_end] != '\n' && text[value_end] != ' ' &&
               text[value_end] != ',')
            ++value_end;
        const std::string value = text.substr(i, value_end - i);
        try {
            const double coef = std::stod(value);
            result.push_back(PauliTerm(key, std::complex<double>(coef, 0.0)));
        } catch (...) {
            break;
        }
        if (value_end >= len) break;
        i = value_end + 1;
    }
    return result;
}

}  // namespace Veltra3
