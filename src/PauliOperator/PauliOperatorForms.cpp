/*
 * Turns a Pauli operator into other forms: texts, dictionaries, tuple lists, qubit lists, term
 * copies, circuits and per-qubit letter maps. The conversions follow one pattern: a first pass
 * over the terms adds up the bytes the result will take, require_form_memory puts that sum to the
 * memory check, and a second pass fills the result. An estimate therefore has to follow its
 * filling loop: a character or field added to the output must be added to the count as well.
 * Strings and vectors are reserved to the counted size, so that they do not regrow while being
 * filled.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "IndexMemory.h"
#include "PauliOperator/PauliOperator.h"
#include "TermText.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"

namespace Veltra3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::PauliTerm;
namespace pauli = HamiltonianPauli::detail;

namespace {

// At least the characters of v in the "%.18f" form, without formatting it:
// a sign, the integer digits (|v| < 2^(e+1) has at most
// floor((e+1) log10 2) + 1 of them, one more when rounding carries), the
// point and 18 decimals; "-nan" is the longest text of a non-finite value.
size_t fixed18_length_bound(double v) {
    // Non-finite values leave here because std::ilogb gives no usable exponent for them.
    if (!std::isfinite(v)) return 4;
    // Values below 1 in size, zero included, have a single integer digit and skip ilogb, whose
    // result for zero is a special value. For v = 1000, ilogb is 9 and e is 10, which gives 1 + 3
    // + 2 + 1 + 18 = 25 characters; the real text has 23.
    const int e = std::abs(v) < 1.0 ? 0 : std::ilogb(v) + 1;
    return 1 + static_cast<size_t>(e) * 30103 / 100000 + 2 + 1 + 18;
}

void append_fixed18(std::string& out, double v) {
    char stack_buf[64];
    const int n = std::snprintf(stack_buf, sizeof stack_buf, "%.18f", v);
    // snprintf returns the length of the full text even when it was cut off, so n below 64 means
    // that text and terminator both fitted. A longer number is formatted again into a buffer of
    // exactly the reported size.
    if (n < static_cast<int>(sizeof stack_buf)) {
        out.append(stack_buf, static_cast<size_t>(n));
        return;
    }
    // Up to 309 integer digits for the largest doubles.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.18f", v);
    // Only n characters are taken, which leaves the terminating null out of the result.
    out.append(big.data(), static_cast<size_t>(n));
}

// Bytes of the heap block of a std::string of `length` characters (none
// while it fits in the string itself).
size_t string_heap_bytes(size_t length) { return length < 16 ? 0 : pauli::string_bytes(length); }

// The most characters of PauliTerm::coef_str(""): two numbers, " + " and
// 'j'.
constexpr size_t kCoefTextBound = 2 * Utils::kStreamNumberChars + 3 + 1;

}  // namespace

// The common gate of the conversions, called before the main result is allocated. The form
// argument names the result in the message, as in "the text" or "the dictionary".
void PauliOperator::require_form_memory(size_t bytes, const char* form) const {
    pauli::require_index_memory(bytes, [this, form] {
        return std::string("Not enough memory for ") + form + " of the Pauli operator on qubits 0 to " +
               std::to_string(m_max_qbit_idx) + " (" + std::to_string(m_terms.size()) + " terms)";
    });
}

// Writes two parallel lists, the letters of the terms and then their coefficients. They are
// matched by position only, so both loops have to visit the terms in the same order.
std::string PauliOperator::to_string_with_I(bool reverse) const {
    std::string coefs;
    // The coefficient text is built ahead of the memory check because its real length goes into
    // the count.
    for (const auto& [index, term] : term_map()) coefs += term.coef_str("") + ", ";
    const std::string head = "{ qbit_totql = " + std::to_string(m_max_qbit_idx + 1) + ", paulis = [ ";
    const std::string middle = "], coefs = [ ";
    // Each term: its quoted letters and "', ".
    size_t length = head.size() + middle.size() + coefs.size() + 3;
    for (const auto& [index, term] : m_terms)
        length = Utils::bytes_sum(length, Utils::bytes_sum(pauli::letters_with_I_length(term), 4));
    require_form_memory(pauli::string_bytes(length), "the text");
    std::string out;
    out.reserve(length);
    out += head;
    for (const auto& [index, term] : m_terms) {
        out += '\'';
        pauli::append_letters(out, term, true, reverse);
        out += "', ";
    }
    out += middle;
    out += coefs;
    out += "] }";
    return out;
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
    const std::string head = "{ qbit_total = " + std::to_string(m_max_qbit_idx + 1) + ", pauli_with_coef_s = { ";
    size_t length = head.size() + 3;
    for (const auto& [index, term] : term_map())
        length = Utils::bytes_sum(length, pauli::letters_text_length(term, true) + kCoefTextBound + 5);
    require_form_memory(pauli::string_bytes(length), "the text");
    std::string out;
    out.reserve(length);
    out += head;
    for (const auto& [index, term] : m_terms) {
        out += '\'';
        pauli::append_letters(out, term, false, reverse);
        out += "':";
        out += term.coef_str("");
        out += ", ";
    }
    out += "} }";
    return out;
}

// Writes letters and coefficient as quoted-key:value entries with commas between them and no
// enclosing braces; an operator without terms gives an empty string.
std::string PauliOperator::data_dict_str(bool with_imag, bool double_quote) const {
    const char quote = double_quote ? '"' : '\'';
    size_t length = 0;
    for (const auto& [index, term] : term_map()) {
        const std::complex<double> c = term.coef();
        // The 4 is two quotes, a colon and a comma. An imaginary part adds up to 2 more, a plus
        // sign and the 'j'.
        length = Utils::bytes_sum(length, pauli::letters_text_length(term, false) + 4 + fixed18_length_bound(c.real()));
        if (with_imag) length = Utils::bytes_sum(length, fixed18_length_bound(c.imag()) + 2);
    }
    require_form_memory(pauli::string_bytes(length), "the text");
    std::string out;
    out.reserve(length);
    bool first = true;
    for (const auto& [index, term] : m_terms) {
        if (!first) out += ',';
        first = false;
        const std::complex<double> c = term.coef();
        out += quote;
        pauli::append_letters_joined(out, term);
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

template <typename Coef>
size_t PauliOperator::dict_bytes() const {
    // A node holds the key, the value, the link and the cached hash; the
    // buckets are about one pointer a term.
    constexpr size_t node = pauli::heap_block(sizeof(std::string) + sizeof(Coef) + 2 * sizeof(void*));
    // One node and one bucket pointer for each term. The loop then adds heap blocks only for keys
    // too long to be held inside the string object itself.
    size_t bytes = Utils::bytes_of(m_terms.size(), node + sizeof(void*));
    for (const auto& [index, term] : term_map())
        bytes = Utils::bytes_sum(bytes, string_heap_bytes(pauli::letters_text_length(term, false)));
    return bytes;
}

std::unordered_map<std::string, std::complex<double>> PauliOperator::data_dict_complex_coeff() const {
    require_form_memory(dict_bytes<std::complex<double>>(), "the dictionary");
    std::unordered_map<std::string, std::complex<double>> out;
    for (const auto& [index, term] : m_terms) {
        auto [key, coef] = term.data_2tuple_complex_coeff();
        // The key is moved out of the local tuple, so its characters are not held twice while the
        // map grows.
        out[std::move(key)] = coef;
    }
    return out;
}

std::unordered_map<std::string, double> PauliOperator::data_dict_float_coeff() const {
    require_form_memory(dict_bytes<double>(), "the dictionary");
    std::unordered_map<std::string, double> out;
    for (const auto& [index, term] : m_terms) {
        auto [key, coef] = term.data_2tuple_float_coeff();
        out[std::move(key)] = coef;
    }
    return out;
}

template <typename Coef>
size_t PauliOperator::tuple_list_bytes() const {
    size_t bytes = pauli::heap_block(
        Utils::bytes_of(m_terms.size(), sizeof(std::tuple<std::string, std::vector<size_t>, Coef>)));
    for (const auto& [index, term] : term_map()) {
        // A term with k letters needs k characters and k qubit indices. For k = 20 that is one
        // string block and 160 bytes of indices where size_t has 8 bytes; with k = 10 the string
        // needs no block of its own.
        const size_t letters = term.letter_count();
        bytes = Utils::bytes_sum(bytes, string_heap_bytes(letters));
        bytes = Utils::bytes_sum(bytes, pauli::heap_block(Utils::bytes_of(letters, sizeof(size_t))));
    }
    return bytes;
}

std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>
PauliOperator::data_3tuple_list_complex_coeff() const {
    require_form_memory(tuple_list_bytes<std::complex<double>>(), "the list of terms");
    std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>> out;
    // Growing the vector step by step would hold the old and the new block at once, more than the
    // estimate allowed for.
    out.reserve(m_terms.size());
    for (const auto& [index, term] : m_terms) out.push_back(term.data_3tuple_complex_coeff());
    return out;
}

std::vector<std::tuple<std::string, std::vector<size_t>, double>> PauliOperator::data_3tuple_list_float_coeff() const {
    require_form_memory(tuple_list_bytes<double>(), "the list of terms");
    std::vector<std::tuple<std::string, std::vector<size_t>, double>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : m_terms) out.push_back(term.data_3tuple_float_coeff());
    return out;
}

// Splits the qubits 0 to m_max_qbit_idx into those no term acts on (first) and those some term
// acts on (second), both ascending. With a highest index of 4 and letters on qubits 1 and 3 the
// result is {0, 2, 4} and {1, 3}.
std::pair<std::vector<size_t>, std::vector<size_t>> PauliOperator::qubits() const {
    // The count is the index plus one, held at SIZE_MAX because the addition would otherwise wrap
    // to 0.
    const size_t span = m_max_qbit_idx == SIZE_MAX ? SIZE_MAX : m_max_qbit_idx + 1;
    // The marks take one bit per qubit; the extra 8 bytes cover the last, partly used word.
    require_form_memory(pauli::heap_block(span / 8 + 8), "the qubit marks");
    std::vector<bool> acted(span, false);
    size_t acting = 0;
    for (const auto& [index, term] : term_map())
        term.for_each_letter([&](size_t q, int) {
            // Counted only on the first visit, so a qubit shared by several terms adds one. The
            // count fixes the exact sizes of both lists: acting, and span - acting.
            if (!acted[q]) ++acting;
            acted[q] = true;
        });
    require_form_memory(Utils::bytes_sum(pauli::heap_block(Utils::bytes_of(span - acting, sizeof(size_t))),
                                         pauli::heap_block(Utils::bytes_of(acting, sizeof(size_t)))),
                        "the qubit lists");
    std::pair<std::vector<size_t>, std::vector<size_t>> out;
    out.first.reserve(span - acting);
    out.second.reserve(acting);
    // Both branches are lvalues of the same type, so the conditional yields a reference and
    // push_back reaches the pair's own vector.
    for (size_t q = 0; q < span; ++q) (acted[q] ? out.second : out.first).push_back(q);
    return out;
}

std::vector<PauliTerm> PauliOperator::terms() const {
    size_t bytes = pauli::heap_block(Utils::bytes_of(m_terms.size(), sizeof(PauliTerm)));
    // The vector block holds the term objects; what their keys own outside of them is added term
    // by term.
    for (const auto& [index, term] : term_map()) bytes = Utils::bytes_sum(bytes, term.key().copy_bytes());
    require_form_memory(bytes, "the copies of the terms");
    std::vector<PauliTerm> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : m_terms) out.push_back(term);
    return out;
}

std::vector<std::pair<QCircuit, std::complex<double>>> PauliOperator::to_qcircuits() const {
    size_t bytes =
        pauli::heap_block(Utils::bytes_of(m_terms.size(), sizeof(std::pair<QCircuit, std::complex<double>>)));
    for (const auto& [index, term] : term_map()) bytes = Utils::bytes_sum(bytes, term.qcircuit_bytes());
    require_form_memory(bytes, "the circuits");
    std::vector<std::pair<QCircuit, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : m_terms) out.push_back(term.to_qcircuit_with_coef());
    return out;
}

// Counts a node for every qubit of every term, identities included, since the maps are dense: 3
// terms on 10 qubits take 30 nodes.
size_t PauliOperator::veltra2_bytes() const {
    // A map node per qubit and term.
    constexpr size_t node = pauli::heap_block(4 * sizeof(void*) + sizeof(std::pair<const size_t, char>));
    const size_t span = m_max_qbit_idx == SIZE_MAX ? SIZE_MAX : m_max_qbit_idx + 1;
    return Utils::bytes_sum(pauli::heap_block(Utils::bytes_of(
                                m_terms.size(), sizeof(std::pair<std::map<size_t, char>, std::complex<double>>))),
                            Utils::bytes_of(Utils::bytes_of(span, node), m_terms.size()));
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::veltra2_QHamiltonian() const {
    require_form_memory(veltra2_bytes(), "the letter maps");
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (const auto& [index, term] : term_map()) {
        std::map<size_t, char> letters;
        // Qubits come in ascending order, so the hint at the end is always right and an insertion
        // needs no search down the tree.
        for (size_t q = 0; q <= m_max_qbit_idx; ++q) letters.emplace_hint(letters.end(), q, BasePauli::name[term.key().code_at(q)][0]);
        out.emplace_back(std::move(letters), term.coef());
    }
    return out;
}

}  // namespace Veltra3
