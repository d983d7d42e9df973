#include "PauliOperator/PauliTerm.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "IndexMemory.h"
#include "TermText.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"

namespace Veltra3::HamiltonianPauli {

namespace {

// The key's growth to hold qubit `qubit` is asked for when it allocates;
// `term` names the term in a refusal and runs only then, so a long term
// costs no text per letter.
void require_key_memory(size_t qubit, const KeyType& key, const std::function<std::string()>& term) {
    // A result of 0 means the key already has room for the qubit, so an ordinary push skips the
    // memory check.
    const size_t bytes = key.widening_bytes(KeyType::words_through(qubit));
    if (bytes == 0) return;
    detail::require_index_memory(bytes, [&] {
        return "Not enough memory for the Pauli term " + term() + " (qubit " + std::to_string(qubit) + ")";
    });
}

// With these codes, multiplying two letters is the XOR of their codes: X times Y is 1 ^ 2 = 3,
// which is Z. Other characters, lower case included, give -1.
int letter_code(char ch) {
    switch (ch) {
        case 'I': return 0;
        case 'X': return 1;
        case 'Y': return 2;
        case 'Z': return 3;
        default: return -1;
    }
}

}  // namespace

PauliTerm::PauliTerm() { m_key.insert(0, 0); }

PauliTerm::PauliTerm(std::complex<double> c) : m_coef(c) { m_key.insert(0, 0); }

// The letter meets an identity, so no phase arises and the push leaves the value of c as given.
PauliTerm::PauliTerm(BasePauli::Type t, size_t q, std::complex<double> c) : m_coef(c) {
    push_back(q, BasePauli(static_cast<int>(t)), 1);
}

PauliTerm::PauliTerm(const std::string& s) {
    // An empty string is refused here as well, so s[0] below is a real character.
    if (s.size() != 1)
        throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliTerm\n" +
                                 "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                                 "\t<Problem>Here,the input contains more than a char\n");
    if (letter_code(s[0]) < 0)
        throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliOperator\n" +
                                 "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                                 "\t<Problem>Here,the input contains the invalid char:" + s[0] + "\n");
    push_back(s[0], 0);
}

PauliTerm::PauliTerm(const std::string& s, std::complex<double> c) : m_coef(c) {
    // The whole text is checked first: its key is taken at once, at its
    // final size, after the memory check; the letters are read again then.
    const detail::TextScan text = detail::for_each_text_item(s, [](size_t, int) {});
    // Text without items leaves the key as its default constructor made it, with no code inserted,
    // unlike the constructors that insert code 0 at qubit 0.
    if (text.items == 0) return;
    const size_t words = KeyType::words_through(text.highest);
    const size_t bytes = m_key.reserve_bytes(words);
    if (bytes != 0)
        detail::require_index_memory(bytes, [&] {
            return "Not enough memory for the Pauli term " + detail::quoted(s, '"') + " (qubit " +
                   std::to_string(text.highest) + ")";
        });
    m_key.reserve(words);
    // push_letter is called instead of push_back because the room for the highest qubit is already
    // reserved; a check for each letter would only repeat the one above.
    detail::for_each_text_item(s, [this](size_t qubit, int code) { push_letter(qubit, BasePauli(code), 1); });
}

// The check comes before push_letter, which changes m_max_qbit_idx at once, so a refusal leaves
// the term as it was.
void PauliTerm::push_back(size_t q, const BasePauli& p, std::complex<double> c) {
    require_key_memory(q, m_key, [&] { return BasePauli::name[p.code()] + std::to_string(q); });
    push_letter(q, p, c);
}

void PauliTerm::push_letter(size_t q, const BasePauli& p, std::complex<double> c) {
    if (q > m_max_qbit_idx) m_max_qbit_idx = q;
    BasePauli letter(m_key.code_at(q));
    if (!letter.is_I())
        letter.update_by_multiply(p, m_coef);
    else
        letter = p;
    m_coef = c * m_coef;
    // The code is written even when it is 0, which is how equal letters cancel: X pushed on X
    // stores I, while m_max_qbit_idx keeps its value.
    m_key.insert(q, letter.code());
}

void PauliTerm::push_back(char ch, size_t q) {
    // A character with a negative code is ignored without an error, whereas the one-letter
    // constructor throws for an invalid one.
    const int code = detail::pushed_code(ch);
    if (code >= 0) push_back(q, BasePauli(code), 1);
}

// Only makes room. The letters, the coefficient and m_max_qbit_idx stay as they are, so the term
// does not reach further until something is pushed.
void PauliTerm::reserve(size_t qubit) {
    const size_t words = KeyType::words_through(qubit);
    const size_t bytes = m_key.reserve_bytes(words);
    if (bytes == 0) return;
    detail::require_index_memory(bytes, [qubit] {
        return "Not enough memory for the key of a Pauli term reaching qubit " + std::to_string(qubit);
    });
    m_key.reserve(words);
}

// The highest index can be kept or raised, not lowered, since letters could lie above a lower one.
// No code is written: after a change from 2 to 5, qubits_I() also lists 3, 4 and 5.
void PauliTerm::set_max_qbit_idx(size_t n) {
    if (n < m_max_qbit_idx)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                                 "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                                 "\t<Problem> Here new max_qbit_idx small than old.\n");
    m_max_qbit_idx = n;
}

size_t PauliTerm::letter_count() const {
    size_t n = 0;
    const uint64_t* words = m_key.data();
    for (size_t i = 0; i < m_key.word_count(); ++i) {
        const uint64_t w = words[i];
        // Folds the two bits of a code onto its lower bit, so each letter counts once. X on qubit
        // 0 and Z on qubit 1 give w = 1101 in binary; w | (w >> 1) is 1111, the mask leaves 0101,
        // and the count is 2.
        n += static_cast<size_t>(__builtin_popcountll((w | (w >> 1)) & 0x5555555555555555ULL));
    }
    return n;
}

PauliTerm& PauliTerm::update_by_multiply(const std::complex<double>& c) {
    m_coef = c * m_coef;
    return *this;
}

PauliTerm PauliTerm::operator*(std::complex<double> c) const {
    PauliTerm r(*this);
    r.update_by_multiply(c);
    return r;
}

PauliTerm& PauliTerm::update_by_multiply(const PauliTerm& o) {
    // The copy keeps the other factor's words and coefficient fixed while this term is rewritten.
    if (&o == this) {
        const PauliTerm copy(o);
        return update_by_multiply(copy);
    }
    // The key reaches o's last word with a letter: taken at once, after the
    // memory check.
    const size_t words = o.m_key.trimmed_word_count();
    // A zero last word means there is no letter to make room for. The word count is tested first
    // so that an empty key is not indexed.
    if (o.m_key.word_count() != 0 && o.m_key.data()[words - 1] != 0) {
        const size_t bytes = m_key.reserve_bytes(words);
        if (bytes != 0)
            detail::require_index_memory(bytes, [&] {
                return "Not enough memory for the product of Pauli terms reaching qubit " +
                       std::to_string(std::max(m_max_qbit_idx, o.m_max_qbit_idx));
            });
        m_key.reserve(words);
    }
    // Word by word, the same steps as pushing o's letters one by one in
    // ascending qubit order: per letter the phase of (mine * o's) when this
    // qubit has a letter, then the factor 1 of the push; the letter codes
    // multiply as XOR.
    m_coef = o.m_coef * m_coef;
    // The test comes after the coefficients are multiplied, because finite factors can overflow:
    // 1e200 times 1e200 is infinite and takes the second branch, where std::complex handles the
    // special values.
    if (std::isfinite(m_coef.real()) && std::isfinite(m_coef.imag()))
        multiply_letters(o, [](double& re, double& im, const std::complex<double>& f) {
            // The complex product written out: with finite operands and
            // factors of modulus 1 no NaN arises, so this is bit for bit
            // what std::complex gives (signed zeros included).
            const double r = re * f.real() - im * f.imag();
            const double i = re * f.imag() + im * f.real();
            re = r;
            im = i;
        });
    else
        multiply_letters(o, [](double& re, double& im, const std::complex<double>& f) {
            const std::complex<double> z = std::complex<double>(re, im) * f;
            re = z.real();
            im = z.imag();
        });
    return *this;
}

// XORs o's nonzero words into the key and passes the phases to mul in ascending qubit order. The
// caller has already multiplied the two coefficients and reserved the key; the running value lives
// in re and im and reaches m_coef only at the end.
template <typename Mul>
void PauliTerm::multiply_letters(const PauliTerm& o, Mul&& mul) {
    static const std::complex<double> one(1.0, 0.0);
    double re = m_coef.real(), im = m_coef.imag();
    const uint64_t* theirs = o.m_key.data();
    for (size_t w = 0; w < o.m_key.word_count(); ++w) {
        const uint64_t bits = theirs[w];
        if (bits == 0) continue;
        // Words beyond the end of this key count as identities. The word is read before xor_word
        // changes it, since the phases depend on the old letters.
        const uint64_t mine = w < m_key.word_count() ? m_key.data()[w] : 0;
        uint64_t rest = bits;
        unsigned pos = 0;
        while (rest) {
            // Clearing the lowest bit moves from the first set bit to the start of its code. Y on
            // qubit 3 is binary 10 in bits 7 and 6, so the set bit is 7 and pos becomes 6.
            pos = static_cast<unsigned>(__builtin_ctzll(rest)) & ~1U;
            const unsigned a = static_cast<unsigned>(mine >> pos) & 3U;
            if (a != 0) mul(re, im, BasePauli::m_mul_coef_result_table[a][(bits >> pos) & 3U]);
            // This factor matters for signed zeros: (-0, -1) times (1, 0) becomes (+0, -1), just
            // as a push would leave it.
            mul(re, im, one);
            rest &= ~(uint64_t{3} << pos);
        }
        // After the loop pos belongs to the word's last letter, so w = 1 and pos = 6 give qubit 32
        // + 3 = 35. The maximum is raised even if that letter cancels.
        const size_t highest = (w << 5) + (pos >> 1);
        if (highest > m_max_qbit_idx) m_max_qbit_idx = highest;
        m_key.xor_word(w, bits, highest);
    }
    m_coef = {re, im};
}

PauliTerm PauliTerm::operator*(const PauliTerm& o) const {
    PauliTerm r(*this);
    r.update_by_multiply(o);
    return r;
}

// Tensors the term with itself n times, doubling it at each step. With n = 2, a term reaching
// qubit 1 reaches 3 and then 7, and its coefficient c becomes c to the fourth power.
PauliTerm& PauliTerm::update_by_tensor(size_t n) {
    if (n == 0) return *this;
    // Each step takes m to 2m + 1. The key is taken at its final size at
    // once; the largest copy of it, made by the last step, lives beside it.
    size_t last = m_max_qbit_idx;
    size_t before_last = last;
    // Runs through the spans without changing the term, so that an overflow throws from
    // tensor_span while the term is still intact.
    for (size_t step = 0; step < n; ++step) {
        before_last = last;
        last = tensor_span(before_last, before_last);
    }
    const size_t final_words = KeyType::words_through(last);
    const size_t copy_words = std::max(m_key.word_count(), KeyType::words_through(before_last));
    require_tensor_memory(Utils::bytes_sum(m_key.reserve_bytes(final_words), KeyType::spill_bytes(copy_words)), last);
    m_key.reserve(final_words);
    for (size_t step = 0; step < n; ++step) {
        const size_t m = m_max_qbit_idx;
        m_coef = m_coef * m_coef;
        // append_pushes writes into m_key while it reads its source, so the source has to be a
        // separate copy.
        const KeyType own = m_key;
        append_pushes(own, m);
    }
    return *this;
}

PauliTerm PauliTerm::operator^(size_t n) const {
    PauliTerm r(*this);
    r.update_by_tensor(n);
    return r;
}

// Puts o above this term: if this one reaches qubit 2 and o reaches 1, o's qubits 0 and 1 land on
// 3 and 4. Overflow and memory are checked before the coefficient changes.
PauliTerm& PauliTerm::update_by_tensor(const PauliTerm& o) {
    if (&o == this) {
        const PauliTerm copy(o);
        return update_by_tensor(copy);
    }
    const size_t last = tensor_span(m_max_qbit_idx, o.m_max_qbit_idx);
    require_tensor_memory(m_key.widening_bytes(KeyType::words_through(last)), last);
    m_coef = o.m_coef * m_coef;
    append_pushes(o.m_key, o.m_max_qbit_idx);
    return *this;
}

// Gives first_max + 1 + second_max, so 2 and 1 give 4. Both additions are checked because a
// wrapped sum would look like a valid small index.
size_t PauliTerm::tensor_span(size_t first_max, size_t second_max) {
    size_t last = 0;
    if (__builtin_add_overflow(first_max, size_t{1}, &last) || __builtin_add_overflow(last, second_max, &last))
        throw std::runtime_error("PauliTerm: the tensor product of terms on qubits 0 to " + std::to_string(first_max) +
                                 " and 0 to " + std::to_string(second_max) + " reaches beyond qubit " +
                                 std::to_string(SIZE_MAX));
    return last;
}

void PauliTerm::require_tensor_memory(size_t bytes, size_t last) const {
    if (bytes == 0) return;
    detail::require_index_memory(bytes, [last] {
        return "Not enough memory for the tensor product of Pauli terms on qubits 0 to " + std::to_string(last);
    });
}

// The same as pushing, for i = 0 .. last, the letter of `source` at i (I
// where it has none) onto qubit m + 1 + i with factor 1, m being the highest
// qubit index: those qubits hold no letter, so no phase arises, the key takes
// source's codes shifted up by m + 1 qubits, and the coefficient is
// multiplied by 1 last + 1 times. That product stops changing the value
// after at most a few steps (it only settles signed zeros and non-finite
// parts), so it is repeated until it does or the count is reached.
void PauliTerm::append_pushes(const KeyType& source, size_t last) {
    const size_t offset = m_max_qbit_idx + 1;
    m_key.append_shifted(source, offset, offset + last);
    m_max_qbit_idx = offset + last;
    const std::complex<double> one(1.0, 0.0);
    for (size_t k = 0; k <= last; ++k) {
        const std::complex<double> next = one * m_coef;
        // Compares bytes, not values: == would take -0 and +0 as equal and stop too early, and
        // would never find a NaN equal to itself.
        const bool same = std::memcmp(&next, &m_coef, sizeof next) == 0;
        m_coef = next;
        if (same) break;
    }
}

PauliTerm PauliTerm::operator^(const PauliTerm& o) const {
    PauliTerm r(*this);
    r.update_by_tensor(o);
    return r;
}

// The tolerance is absolute and applies to each part separately, so coefficients 1e-5 and 2e-5
// count as equal, and a NaN equals nothing. m_max_qbit_idx is not compared here.
bool PauliTerm::is_equal_with(const PauliTerm& o) const {
    return std::abs(m_coef.real() - o.m_coef.real()) < 1e-4 && std::abs(m_coef.imag() - o.m_coef.imag()) < 1e-4 &&
           m_key.is_equal_with(o.m_key);
}

std::string PauliTerm::coef_str(const std::string& prefix) const {
    std::string out = prefix;
    Utils::append_stream_number(out, m_coef.real());
    // A negative part brings its own sign, so only the others get a plus. Negative zero passes
    // this test and is written after the plus; a NaN gets none.
    if (m_coef.imag() >= 0) out += " +";
    out += ' ';
    Utils::append_stream_number(out, m_coef.imag());
    out += 'j';
    return out;
}

std::string PauliTerm::paulis_str(const std::string& prefix, bool with_I, bool reverse) const {
    return lettered_text(prefix, with_I, reverse, "");
}

std::string PauliTerm::to_string_with_I(bool reverse) const {
    const std::string head = coef_str("coef = ") + ", " + "order = " + (reverse ? "AB_is_A1_B0" : "AB_is_A0_B1") +
                             ", " + " paulis = ";
    return lettered_text(head, true, reverse, "\n");
}

std::string PauliTerm::to_string_without_I(bool reverse) const {
    return lettered_text(coef_str("coef = ") + ", " + " paulis = ", false, reverse, "\n");
}

// The length is computed first so that the memory check covers the whole text and the string is
// allocated once. A change to what append_letters writes must be matched in the length functions.
std::string PauliTerm::lettered_text(const std::string& head, bool with_I, bool reverse, const char* tail) const {
    const size_t letters = with_I ? detail::letters_with_I_length(*this) : detail::letters_text_length(*this, true);
    const size_t length = Utils::bytes_sum(Utils::bytes_sum(head.size(), letters), std::strlen(tail));
    require_text_memory(length);
    std::string out;
    out.reserve(length);
    out += head;
    detail::append_letters(out, *this, with_I, reverse);
    out += tail;
    return out;
}

void PauliTerm::require_text_memory(size_t length) const {
    detail::require_index_memory(detail::string_bytes(length), [this] {
        return "Not enough memory for the text of a Pauli term on qubits 0 to " + std::to_string(m_max_qbit_idx);
    });
}

// Lists identities up to m_max_qbit_idx, including those above the highest letter.
// identity_count() has to agree with this loop for the reserved size to fit.
std::vector<size_t> PauliTerm::qubits_I() const {
    const size_t count = identity_count();
    require_list_memory(detail::heap_block(Utils::bytes_of(count, sizeof(size_t))), "identity qubits");
    std::vector<size_t> out;
    out.reserve(count);
    for (size_t q = 0; q <= m_max_qbit_idx; ++q)
        if (m_key.code_at(q) == 0) out.push_back(q);
    return out;
}

std::vector<size_t> PauliTerm::qubits_XYZ() const {
    const size_t count = letter_count();
    require_list_memory(detail::heap_block(Utils::bytes_of(count, sizeof(size_t))), "qubits");
    std::vector<size_t> out;
    out.reserve(count);
    for_each_letter([&](size_t q, int) { out.push_back(q); });
    return out;
}

// Asks for both lists together, since the checks inside the two calls each cover only their own
// list.
std::pair<std::vector<size_t>, std::vector<size_t>> PauliTerm::qubits() const {
    const size_t letters = letter_count();
    require_list_memory(Utils::bytes_sum(detail::heap_block(Utils::bytes_of(identity_count(), sizeof(size_t))),
                                         detail::heap_block(Utils::bytes_of(letters, sizeof(size_t)))),
                        "qubits");
    return {qubits_I(), qubits_XYZ()};
}

size_t PauliTerm::identity_count() const {
    return detail::letters_with_I_length(*this) - letter_count();
}

void PauliTerm::require_list_memory(size_t bytes, const char* list) const {
    detail::require_index_memory(bytes, [this, list] {
        return std::string("Not enough memory for the ") + list + " of a Pauli term on qubits 0 to " +
               std::to_string(m_max_qbit_idx);
    });
}

std::vector<PauliWithQbit> PauliTerm::paulis() const {
    const size_t count = letter_count();
    require_list_memory(detail::heap_block(Utils::bytes_of(count, sizeof(PauliWithQbit))), "letters");
    std::vector<PauliWithQbit> out;
    out.reserve(count);
    for_each_letter([&](size_t q, int code) { out.emplace_back(BasePauli(code), q); });
    return out;
}

std::pair<std::string, std::complex<double>> PauliTerm::data_2tuple_complex_coeff() const {
    const size_t length = detail::letters_text_length(*this, false);
    require_text_memory(length);
    std::string text;
    text.reserve(length);
    detail::append_letters_joined(text, *this);
    return {std::move(text), m_coef};
}

// Only the real part is returned; an imaginary part is dropped without notice.
std::pair<std::string, double> PauliTerm::data_2tuple_float_coeff() const {
    auto [text, c] = data_2tuple_complex_coeff();
    return {std::move(text), c.real()};
}

// The string and the list run in parallel: X on qubit 0 and Z on qubit 3 give "XZ" and {0, 3}.
std::tuple<std::string, std::vector<size_t>, std::complex<double>> PauliTerm::data_3tuple_complex_coeff() const {
    const size_t count = letter_count();
    require_list_memory(
        Utils::bytes_sum(detail::string_bytes(count), detail::heap_block(Utils::bytes_of(count, sizeof(size_t)))),
        "letters");
    std::string letters;
    std::vector<size_t> qubits;
    letters.reserve(count);
    qubits.reserve(count);
    for_each_letter([&](size_t q, int code) {
        letters += BasePauli::name[code];
        qubits.push_back(q);
    });
    return {std::move(letters), std::move(qubits), m_coef};
}

std::tuple<std::string, std::vector<size_t>, double> PauliTerm::data_3tuple_float_coeff() const {
    auto [letters, qubits, c] = data_3tuple_complex_coeff();
    return {std::move(letters), std::move(qubits), c.real()};
}

size_t PauliTerm::qcircuit_bytes() const {
    // A one-qubit gate without parameters holds a list of one target.
    return Utils::bytes_of(detail::letters_with_I_length(*this),
                           sizeof(QCircuit::Element) + detail::heap_block(sizeof(size_t)));
}

QCircuit PauliTerm::to_qcircuit() const {
    detail::require_index_memory(qcircuit_bytes(), [this] {
        return "Not enough memory for the circuit of a Pauli term on qubits 0 to " + std::to_string(m_max_qbit_idx);
    });
    QCircuit circuit;
    circuit.operations.reserve(m_max_qbit_idx + 1);
    // Identities get a gate too, so a term with only X on qubit 2 yields three operations. The
    // coefficient is not part of the circuit; to_qcircuit_with_coef returns it alongside.
    for (size_t q = 0; q <= m_max_qbit_idx; ++q) circuit << PauliWithQbit(letter(q), q).to_qgate();
    return circuit;
}

std::pair<QCircuit, std::complex<double>> PauliTerm::to_qcircuit_with_coef() const { return {to_qcircuit(), m_coef}; }

}  // namespace Veltra3::HamiltonianPauli
