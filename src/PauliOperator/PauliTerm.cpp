#include "PauliOperator/PauliTerm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli {

namespace {

// A double as a default-formatted output stream writes it (%g, 6 digits).
void append_default(std::string& out, double v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%g", v);
    out.append(buf, static_cast<size_t>(n));
}

// The key holds one 64-bit word per 32 qubits up to the highest one. Keys
// from 2^20 qubits on are only allocated when the memory is there (below
// that, asking would cost more than the key), and only asked for when the
// key must grow; `term` names the term in a refusal and runs only then, so a
// long term costs no text per letter.
void require_key_memory(size_t qubit, const KeyType& key, const std::function<std::string()>& term) {
    if (qubit < (size_t{1} << 20) || qubit / 32 < key.word_count()) return;
    Utils::require_memory(Utils::bytes_of(qubit / 32 + 1, sizeof(std::uint64_t)), [&] {
        return "Not enough memory for the Pauli term " + term() + " (qubit " + std::to_string(qubit) + ")";
    });
}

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

PauliTerm::PauliTerm(BasePauli::Type t, size_t q, std::complex<double> c) : m_coef(c) {
    push_back(q, BasePauli(static_cast<int>(t)), 1);
}

PauliTerm::PauliTerm(const std::string& s) {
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
    const size_t len = s.size();
    size_t i = 0;
    while (i < len) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        const char letter = s[i];
        size_t j = i + 1;
        size_t qubit = 0;
        for (; j < len && s[j] != ' '; ++j) {
            if (s[j] < '0' || s[j] > '9')
                throw std::runtime_error(
                    std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
                    "\t<Requstment>veltra2 style construst function request that there must be integer chars as "
                    "pauli's qbit idx in input string.Like \"X0 Z1\" \n" +
                    "\t<Problem>Here,some pauli without their qbit idx.\n");
            // An index beyond 64 bits would wrap onto a small qubit.
            if (__builtin_mul_overflow(qubit, size_t{10}, &qubit) ||
                __builtin_add_overflow(qubit, static_cast<size_t>(s[j] - '0'), &qubit))
                throw std::runtime_error("PauliTerm: the qubit index of \"" + s.substr(i, s.find(' ', i) - i) +
                                         "\" in the term \"" + s + "\" does not fit in 64 bits");
        }
        const BasePauli pauli{std::string(1, letter)};
        require_key_memory(qubit, m_key, [&] { return "\"" + s + "\""; });
        push_letter(qubit, pauli, 1);
        i = j + 1;
    }
}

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
    m_key.insert(q, letter.code());
}

void PauliTerm::push_back(char ch, size_t q) {
    if (ch == ' ' || ch == ',') return;
    const int code = letter_code(ch);
    if (code < 0)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator PauliOperator\n" +
                                 "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' "
                                 "will ignore.\n" +
                                 "\t<Problem>:Here, exist invalid char:" + ch + "\n");
    push_back(q, BasePauli(code), 1);
}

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
    if (&o == this) {
        const PauliTerm copy(o);
        return update_by_multiply(copy);
    }
    // Word by word, the same steps as pushing o's letters one by one in
    // ascending qubit order: per letter the phase of (mine * o's) when this
    // qubit has a letter, then the factor 1 of the push; the letter codes
    // multiply as XOR.
    m_coef = o.m_coef * m_coef;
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

template <typename Mul>
void PauliTerm::multiply_letters(const PauliTerm& o, Mul&& mul) {
    static const std::complex<double> one(1.0, 0.0);
    double re = m_coef.real(), im = m_coef.imag();
    const uint64_t* theirs = o.m_key.data();
    for (size_t w = 0; w < o.m_key.word_count(); ++w) {
        const uint64_t bits = theirs[w];
        if (bits == 0) continue;
        const uint64_t mine = w < m_key.word_count() ? m_key.data()[w] : 0;
        uint64_t rest = bits;
        unsigned pos = 0;
        while (rest) {
            pos = static_cast<unsigned>(__builtin_ctzll(rest)) & ~1U;
            const unsigned a = static_cast<unsigned>(mine >> pos) & 3U;
            if (a != 0) mul(re, im, BasePauli::m_mul_coef_result_table[a][(bits >> pos) & 3U]);
            mul(re, im, one);
            rest &= ~(uint64_t{3} << pos);
        }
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

PauliTerm& PauliTerm::update_by_tensor(size_t n) {
    for (size_t step = 0; step < n; ++step) {
        m_coef = m_coef * m_coef;
        const size_t m = m_max_qbit_idx;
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

PauliTerm& PauliTerm::update_by_tensor(const PauliTerm& o) {
    if (&o == this) {
        const PauliTerm copy(o);
        return update_by_tensor(copy);
    }
    m_coef = o.m_coef * m_coef;
    append_pushes(o.m_key, o.m_max_qbit_idx);
    return *this;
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

bool PauliTerm::is_equal_with(const PauliTerm& o) const {
    return std::abs(m_coef.real() - o.m_coef.real()) < 1e-4 && std::abs(m_coef.imag() - o.m_coef.imag()) < 1e-4 &&
           m_key.is_equal_with(o.m_key);
}

std::string PauliTerm::coef_str(const std::string& prefix) const {
    std::string out = prefix;
    append_default(out, m_coef.real());
    if (m_coef.imag() >= 0) out += " +";
    out += ' ';
    append_default(out, m_coef.imag());
    out += 'j';
    return out;
}

std::string PauliTerm::paulis_str(const std::string& prefix, bool with_I, bool reverse) const {
    std::string out = prefix;
    const size_t n = m_max_qbit_idx + 1;
    for (size_t k = 0; k < n; ++k) {
        const size_t q = reverse ? n - 1 - k : k;
        const int code = m_key.code_at(q);
        if (with_I) {
            out += BasePauli::name[code];
        } else if (code != 0) {
            out += BasePauli::name[code];
            out += std::to_string(q);
            out += ' ';
        }
    }
    return out;
}

std::string PauliTerm::to_string_with_I(bool reverse) const {
    return coef_str("coef = ") + ", " + "order = " + (reverse ? "AB_is_A1_B0" : "AB_is_A0_B1") + ", " +
           paulis_str(" paulis = ", true, reverse) + "\n";
}

std::string PauliTerm::to_string_without_I(bool reverse) const {
    return coef_str("coef = ") + ", " + paulis_str(" paulis = ", false, reverse) + "\n";
}

std::vector<size_t> PauliTerm::qubits_I() const {
    std::vector<size_t> out;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q)
        if (m_key.code_at(q) == 0) out.push_back(q);
    return out;
}

std::vector<size_t> PauliTerm::qubits_XYZ() const {
    std::vector<size_t> out;
    for_each_letter([&](size_t q, int) { out.push_back(q); });
    return out;
}

std::pair<std::vector<size_t>, std::vector<size_t>> PauliTerm::qubits() const { return {qubits_I(), qubits_XYZ()}; }

std::vector<PauliWithQbit> PauliTerm::paulis() const {
    std::vector<PauliWithQbit> out;
    for_each_letter([&](size_t q, int code) { out.emplace_back(BasePauli(code), q); });
    return out;
}

std::pair<std::string, std::complex<double>> PauliTerm::data_2tuple_complex_coeff() const {
    std::string text;
    for_each_letter([&](size_t q, int code) {
        if (!text.empty()) text += ' ';
        text += BasePauli::name[code];
        text += std::to_string(q);
    });
    return {text, m_coef};
}

std::pair<std::string, double> PauliTerm::data_2tuple_float_coeff() const {
    auto [text, c] = data_2tuple_complex_coeff();
    return {std::move(text), c.real()};
}

std::tuple<std::string, std::vector<size_t>, std::complex<double>> PauliTerm::data_3tuple_complex_coeff() const {
    std::string letters;
    std::vector<size_t> qubits;
    for_each_letter([&](size_t q, int code) {
        letters += BasePauli::name[code];
        qubits.push_back(q);
    });
    return {letters, qubits, m_coef};
}

std::tuple<std::string, std::vector<size_t>, double> PauliTerm::data_3tuple_float_coeff() const {
    auto [letters, qubits, c] = data_3tuple_complex_coeff();
    return {std::move(letters), std::move(qubits), c.real()};
}

QCircuit PauliTerm::to_qcircuit() const {
    QCircuit circuit;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q) circuit << PauliWithQbit(letter(q), q).to_qgate();
    return circuit;
}

std::pair<QCircuit, std::complex<double>> PauliTerm::to_qcircuit_with_coef() const { return {to_qcircuit(), m_coef}; }

}  // namespace Veltra3::HamiltonianPauli
