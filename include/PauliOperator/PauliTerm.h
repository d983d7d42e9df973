#pragma once
// One Pauli string with a complex coefficient.
#include <complex>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "PauliOperator/BasePauli.h"
#include "PauliOperator/KeyType.h"

namespace Veltra3::HamiltonianPauli {

// The letters live in the key: the code at each qubit, 0 where the term has
// no letter. A term's key reaches the highest qubit ever pushed (identity
// pushes included), so the keys of "X0" and "X0 I40" differ; an operator
// trims the keys it stores (trim_key), so there the two are one term. The
// highest qubit index sets the width of the text and circuit forms (qubits 0
// to max_qbit_idx). Whatever a term allocates by its highest qubit (its key,
// the with-I text, the identity list, the circuit) or by its letters is
// asked for first: a refusal is a Utils::MemoryLimitError naming the qubit
// and leaves the term as it was.
class PauliTerm {
public:
    // No letters, coefficient 1 (or c); the key holds one zero word.
    PauliTerm();
    explicit PauliTerm(std::complex<double> c);
    // The letter t on qubit q with coefficient c.
    PauliTerm(BasePauli::Type t, size_t q, std::complex<double> c);
    // Exactly one of "I", "X", "Y", "Z": that letter on qubit 0.
    explicit PauliTerm(const std::string& s);
    // Items "<letter><qubit>" separated by blanks ("X0 Z1"); a letter without
    // digits lies on qubit 0; items multiply in the order written. The empty
    // string is the identity with a key of no words. The text is read whole
    // before the key is taken at its final size.
    PauliTerm(const std::string& s, std::complex<double> c);

    // Multiplies the letter p on qubit q into the term from the right and
    // the coefficient by c.
    void push_back(size_t q, const BasePauli& p, std::complex<double> c);
    // ' ' and ',' are ignored; 'I', 'X', 'Y', 'Z' push that letter on q.
    void push_back(char ch, size_t q);
    // Takes the key's room for qubits up to `qubit` at once, after the
    // memory check, so that pushes up to it allocate nothing more.
    void reserve(size_t qubit);

    size_t get_max_qbit_idx() const { return m_max_qbit_idx; }
    // Widens the term; a smaller value throws and changes nothing.
    void set_max_qbit_idx(size_t n);
    std::complex<double> coef() const { return m_coef; }
    void set_coef(std::complex<double> c) { m_coef = c; }
    const KeyType& key() const { return m_key; }
    // KeyType::trim on the key; the letters and the width stay.
    void trim_key() { m_key.trim(); }
    // The letter on qubit q (I where there is none).
    BasePauli letter(size_t q) const { return BasePauli(m_key.code_at(q)); }
    // Number of qubits carrying X, Y or Z.
    size_t letter_count() const;

    PauliTerm& update_by_multiply(const std::complex<double>& c);
    PauliTerm operator*(std::complex<double> c) const;
    // this := this * o, o's letters multiplied in from the right in
    // ascending qubit order with their phases.
    PauliTerm& update_by_multiply(const PauliTerm& o);
    PauliTerm operator*(const PauliTerm& o) const;
    // n steps of this := this (x) this: 2^n copies side by side.
    PauliTerm& update_by_tensor(size_t n);
    PauliTerm operator^(size_t n) const;
    // this := this (x) o, o placed from qubit max_qbit_idx + 1 on. A span
    // beyond qubit 2^64 - 1 is refused with std::runtime_error (for the
    // power, before the step that would reach it).
    PauliTerm& update_by_tensor(const PauliTerm& o);
    PauliTerm operator^(const PauliTerm& o) const;

    // Coefficients within 1e-4 in both parts and equal keys.
    bool is_equal_with(const PauliTerm& o) const;

    // prefix, real part, " +" when the imaginary part is >= 0, " ", the
    // imaginary part, "j"; numbers as a stream prints a double by default.
    std::string coef_str(const std::string& prefix) const;
    // With I: one letter per qubit 0..max ("XIZ"). Without: "X0 Z2 ", a
    // blank after each item. Reverse walks the qubits downwards.
    std::string paulis_str(const std::string& prefix, bool with_I, bool reverse) const;
    std::string to_string_with_I(bool reverse) const;
    std::string to_string_without_I(bool reverse) const;

    std::vector<size_t> qubits_I() const;
    std::vector<size_t> qubits_XYZ() const;
    std::pair<std::vector<size_t>, std::vector<size_t>> qubits() const;
    std::vector<PauliWithQbit> paulis() const;

    // ("X0 Z2", coefficient)
    std::pair<std::string, std::complex<double>> data_2tuple_complex_coeff() const;
    std::pair<std::string, double> data_2tuple_float_coeff() const;
    // ("XZ", [0, 2], coefficient)
    std::tuple<std::string, std::vector<size_t>, std::complex<double>> data_3tuple_complex_coeff() const;
    std::tuple<std::string, std::vector<size_t>, double> data_3tuple_float_coeff() const;

    // One gate per qubit 0..max in ascending order: X, Y or Z for the
    // letter, I where there is none; the coefficient is not part of it.
    QCircuit to_qcircuit() const;
    // Bytes the circuit of to_qcircuit takes.
    size_t qcircuit_bytes() const;
    std::pair<QCircuit, std::complex<double>> to_qcircuit_with_coef() const;

    // Calls f(qubit, code) for every letter, ascending by qubit.
    template <typename F>
    void for_each_letter(F&& f) const {
        const uint64_t* words = m_key.data();
        for (size_t w = 0; w < m_key.word_count(); ++w) {
            uint64_t bits = words[w];
            while (bits) {
                const unsigned pos = static_cast<unsigned>(__builtin_ctzll(bits)) & ~1U;
                f((w << 5) + (pos >> 1), static_cast<int>((bits >> pos) & 3U));
                bits &= ~(uint64_t{3} << pos);
            }
        }
    }

private:
    // push_back after its memory check.
    void push_letter(size_t q, const BasePauli& p, std::complex<double> c);
    // The highest qubit of the tensor product of terms whose highest qubits
    // are first_max and second_max.
    static size_t tensor_span(size_t first_max, size_t second_max);
    void require_tensor_memory(size_t bytes, size_t last) const;
    // A text form of `length` characters.
    void require_text_memory(size_t length) const;
    // head, the letters in the form of paulis_str, then tail, in one string
    // whose room is asked for first.
    std::string lettered_text(const std::string& head, bool with_I, bool reverse, const char* tail) const;
    // A list of the term's, `bytes` bytes; `list` names it in a refusal.
    void require_list_memory(size_t bytes, const char* list) const;
    // Qubits 0..max without a letter.
    size_t identity_count() const;
    template <typename Mul>
    void multiply_letters(const PauliTerm& o, Mul&& mul);
    void append_pushes(const KeyType& source, size_t last);

    KeyType m_key;
    std::complex<double> m_coef{1.0, 0.0};
    size_t m_max_qbit_idx = 0;
};

}  // namespace Veltra3::HamiltonianPauli
