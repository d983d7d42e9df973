#include <cstdio>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::PauliTerm;

namespace {

void append_fixed18(std::string& out, double v) {
    char stack_buf[64];
    const int n = std::snprintf(stack_buf, sizeof stack_buf, "%.18f", v);
    if (n < static_cast<int>(sizeof stack_buf)) {
        out.append(stack_buf, static_cast<size_t>(n));
        return;
    }
    // Up to 309 integer digits for the largest doubles.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.18f", v);
    out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string PauliOperator::to_string_with_I(bool reverse) const {
    std::string out = "{ qbit_totql = " + std::to_string(m_max_qbit_idx + 1) + ", paulis = [ ";
    for (const auto& [index, term] : term_map()) {
        out += '\'';
        out += term.paulis_str("", true, reverse);
        out += "', ";
    }
    out += "], coefs = [ ";
    for (const auto& [index, term] : term_map()) out += term.coef_str("") + ", ";
    out += "] }";
    return out;
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
    std::string out = "{ qbit_total = " + std::to_string(m_max_qbit_idx + 1) + ", pauli_with_coef_s = { ";
    for (const auto& [index, term] : term_map()) {
        out += '\'';
        out += term.paulis_str("", false, reverse);
        out += "':";
        out += term.coef_str("");
        out += ", ";
    }
    out += "} }";
    return out;
}

std::string PauliOperator::data_dict_str(bool with_imag, bool double_quote) const {
    const char quote = double_quote ? '"' : '\'';
    std::string out;
    bool first = true;
    for (const auto& [index, term] : term_map()) {
        if (!first) out += ',';
        first = false;
        const std::complex<double> c = term.coef();
        out += quote;
        out += term.data_2tuple_complex_coeff().first;
        out += quote;
        out += ':';
        append_fixed18(out, c.real());
        if (with_imag) {
            if (c.imag() >= 0) out += '+';
            append_fixed18(out, c.imag());
            out += 'j';
        }
    }
    return out;
}

std::unordered_map<std::string, std::complex<double>> PauliOperator::data_dict_complex_coeff() const {
    std::unordered_map<std::string, std::complex<double>> out;
    for (const auto& [index, term] : term_map()) {
        auto [key, coef] = term.data_2tuple_complex_coeff();
        out[std::move(key)] = coef;
    }
    return out;
}

std::unordered_map<std::string, double> PauliOperator::data_dict_float_coeff() const {
    std::unordered_map<std::string, double> out;
    for (const auto& [index, term] : term_map()) {
        auto [key, coef] = term.data_2tuple_float_coeff();
        out[std::move(key)] = coef;
    }
    return out;
}

std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>
PauliOperator::data_3tuple_list_complex_coeff() const {
    std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) out.push_back(term.data_3tuple_complex_coeff());
    return out;
}

std::vector<std::tuple<std::string, std::vector<size_t>, double>> PauliOperator::data_3tuple_list_float_coeff() const {
    std::vector<std::tuple<std::string, std::vector<size_t>, double>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) out.push_back(term.data_3tuple_float_coeff());
    return out;
}

std::pair<std::vector<size_t>, std::vector<size_t>> PauliOperator::qubits() const {
    std::vector<bool> acted(m_max_qbit_idx + 1, false);
    for (const auto& [index, term] : term_map()) term.for_each_letter([&](size_t q, int) { acted[q] = true; });
    std::pair<std::vector<size_t>, std::vector<size_t>> out;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q) (acted[q] ? out.second : out.first).push_back(q);
    return out;
}

std::vector<PauliTerm> PauliOperator::terms() const {
    std::vector<PauliTerm> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) out.push_back(term);
    return out;
}

std::vector<std::pair<QCircuit, std::complex<double>>> PauliOperator::to_qcircuits() const {
    std::vector<std::pair<QCircuit, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) out.push_back(term.to_qcircuit_with_coef());
    return out;
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::veltra2_QHamiltonian() const {
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) {
        std::map<size_t, char> letters;
        for (size_t q = 0; q <= m_max_qbit_idx; ++q) letters.emplace_hint(letters.end(), q, BasePauli::name[term.key().code_at(q)][0]);
        out.emplace_back(std::move(letters), term.coef());
    }
    return out;
}

}  // namespace Veltra3
