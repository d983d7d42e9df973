#pragma once
// The text of Pauli terms: reading the "X0 Z1" form before anything is
// allocated, and the sizes of the letter forms, so that their memory is
// asked for before they are built.
#include <algorithm>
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

// Refusals of a term text, thrown with the term's messages.
[[noreturn]] void refuse_missing_index();
[[noreturn]] void refuse_wide_index(const std::string& text, size_t item);
[[noreturn]] void refuse_letter(char letter);

// Calls f(qubit, letter code) for the items "<letter><qubit>" of the text,
// separated by blanks, in the order written, and returns the count of items
// and the highest qubit named (0 without items). A letter without digits
// lies on qubit 0. Refused with the term's messages: a non-digit after the
// letter, an index beyond 64 bits, a letter other than I, X, Y, Z (each at
// the first item that has it, after f has seen the items before it).
struct TextScan {
    size_t items = 0;
    size_t highest = 0;
};
template <typename F>
TextScan for_each_text_item(const std::string& s, F&& f) {
    TextScan scan;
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
            if (s[j] < '0' || s[j] > '9') refuse_missing_index();
            // An index beyond 64 bits would wrap onto a small qubit.
            if (__builtin_mul_overflow(qubit, size_t{10}, &qubit) ||
                __builtin_add_overflow(qubit, static_cast<size_t>(s[j] - '0'), &qubit))
                refuse_wide_index(s, i);
        }
        int code = 0;
        switch (letter) {
            case 'I': code = 0; break;
            case 'X': code = 1; break;
            case 'Y': code = 2; break;
            case 'Z': code = 3; break;
            default: refuse_letter(letter);
        }
        f(qubit, code);
        ++scan.items;
        scan.highest = std::max(scan.highest, qubit);
        i = j + 1;
    }
    return scan;
}

// The items of the text collected by for_each_text_item.
TextTerm read_text_term(const std::string& text);

// The code that PauliTerm::push_back(char, q) pushes for `ch`: -1 for the
// ignored ' ' and ','; any other character is refused with its message.
int pushed_code(char ch);

// The non-zero words of the key the items make once trimmed, ascending by
// word: the codes of one qubit combine as their products do (XOR).
std::vector<std::pair<size_t, uint64_t>> key_words(const TextTerm& term);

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
