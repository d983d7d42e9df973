#pragma once
// The text of Pauli terms: reading the "X0 Z1" form before anything is
// allocated, and the sizes of the letter forms, so that their memory is
// asked for before they are built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PauliOperator/PauliTerm.h"

namespace Veltra3::HamiltonianPauli::detail {

// The items of a term text in the order written: (qubit, letter code).
struct TextTerm {
    std::vector<std::pair<size_t, int>> items;
    size_t highest = 0;  // the highest qubit named, 0 without items
};

// Reads items "<letter><qubit>" separated by blanks; a letter without
// digits lies on qubit 0. Refused with the term's messages: a non-digit
// after the letter, an index beyond 64 bits, a letter other than I, X, Y, Z
// (each at the first item that has it).
TextTerm read_text_term(const std::string& text);

// The code that PauliTerm::push_back(char, q) pushes for `ch`: -1 for the
// ignored ' ' and ','; any other character is refused with its message.
int pushed_code(char ch);

// The non-zero words of the key the items make once trimmed, ascending by
// word: the codes of one qubit combine as their products do (XOR).
std::vector<std::pair<size_t, uint64_t>> key_words(const TextTerm& term);

// Decimal digits of q.
size_t decimal_digits(size_t q);

// Characters of the letters-with-qubits form "X0 Z2 " (with a blank after
// each item; one fewer when `trailing_blank` is false and there are letters).
size_t letters_text_length(const PauliTerm& term, bool trailing_blank);
// Characters of the with-I form: one per qubit 0..max. SIZE_MAX when that
// does not fit.
size_t letters_with_I_length(const PauliTerm& term);

// Appends the letters of the term to `out` in the form of
// PauliTerm::paulis_str (its text after the prefix).
void append_letters(std::string& out, const PauliTerm& term, bool with_I, bool reverse);

// Appends the letters in the form of PauliTerm::data_2tuple_complex_coeff
// ("X0 Z2", no blank at the end).
void append_letters_joined(std::string& out, const PauliTerm& term);

// Bytes of a std::string of `length` characters built in room reserved for
// it (the characters and the terminating zero).
size_t string_bytes(size_t length);

}  // namespace Veltra3::HamiltonianPauli::detail
