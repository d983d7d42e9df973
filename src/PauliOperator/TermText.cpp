/*
 * Turns term text into (qubit, code) items and packed key words, and writes a PauliTerm back out
 * as letters. Reading goes through for_each_text_item, whose failures end in the refuse functions
 * here; key_words then folds the collected items into 64-bit words of 32 qubits each. The length
 * functions count what the append functions will write, so a caller can size the string first.
 */
#include "TermText.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "IndexMemory.h"
#include "Utils/NumberUtils.h"

namespace Veltra3::HamiltonianPauli::detail {

void refuse_missing_index() {
    throw std::runtime_error(std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
                             "\t<Requstment>veltra2 style construst function request that there must be integer chars as "
                             "pauli's qbit idx in input string.Like \"X0 Z1\" \n" +
                             "\t<Problem>Here,some pauli without their qbit idx.\n");
}

void refuse_wide_index(const std::string& s, size_t i) {
    // For the last item find returns npos; the count is then still larger than the rest of the
    // text, and substr stops at its end.
    throw std::runtime_error("PauliTerm: the qubit index of \"" + s.substr(i, s.find(' ', i) - i) + "\" in the term \"" +
                             s + "\" does not fit in 64 bits");
}

void refuse_letter(char letter) {
    BasePauli(std::string(1, letter));  // refuses with the letter's message
    // Reached only if BasePauli accepts the letter; the throw keeps the [[noreturn]] promise.
    throw std::logic_error("refuse_letter: the letter is valid");
}

TextTerm read_text_term(const std::string& s) {
    TextTerm out;
    out.highest = for_each_text_item(s, [&out](size_t qubit, int code) { out.items.emplace_back(qubit, code); }).highest;
    return out;
}

int pushed_code(char ch) {
    switch (ch) {
        case ' ':
        case ',': return -1;
        case 'I': return 0;
        case 'X': return 1;
        case 'Y': return 2;
        case 'Z': return 3;
        default:
            throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator PauliOperator\n" +
                                     "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' "
                                     "will ignore.\n" +
                                     "\t<Problem>:Here, exist invalid char:" + ch + "\n");
    }
}

// Each qubit takes two bits: qubit 33 with code 3 goes to word 1, shifted by 2, giving 12.
std::vector<std::pair<size_t, uint64_t>> key_words(const TextTerm& term) {
    std::vector<std::pair<size_t, uint64_t>> words;
    words.reserve(term.items.size());
    for (const auto& [qubit, code] : term.items)
        words.emplace_back(qubit >> 5, static_cast<uint64_t>(code) << ((qubit & 31) << 1));
    const auto by_word = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The merge below needs equal word indexes side by side; text written in ascending order skips
    // the sort.
    if (!std::is_sorted(words.begin(), words.end(), by_word)) std::stable_sort(words.begin(), words.end(), by_word);
    size_t kept = 0;
    for (size_t k = 0; k < words.size();) {
        const size_t w = words[k].first;
        uint64_t bits = 0;
        for (; k < words.size() && words[k].first == w; ++k) bits ^= words[k].second;
        // Words that cancel, as in "X0 X0", are dropped. Writing in place is safe because kept
        // stays below k, which has already passed the run.
        if (bits != 0) words[kept++] = {w, bits};
    }
    words.resize(kept);
    return words;
}

size_t letters_text_length(const PauliTerm& term, bool trailing_blank) {
    size_t length = 0;
    size_t letters = 0;
    term.for_each_letter([&](size_t q, int) {
        // The 2 covers the letter and the blank: "X0 Z12 " counts 3 + 4 = 7, or 6 without the last
        // blank.
        length += Utils::decimal_digits(q) + 2;
        ++letters;
    });
    return letters != 0 && !trailing_blank ? length - 1 : length;
}

size_t letters_with_I_length(const PauliTerm& term) {
    const size_t max = term.get_max_qbit_idx();
    return max == std::numeric_limits<size_t>::max() ? max : max + 1;
}

void append_letters(std::string& out, const PauliTerm& term, bool with_I, bool reverse) {
    if (with_I) {
        const KeyType& key = term.key();
        const size_t n = term.get_max_qbit_idx() + 1;
        for (size_t k = 0; k < n; ++k) out += BasePauli::name[key.code_at(reverse ? n - 1 - k : k)][0];
        return;
    }
    auto item = [&out](size_t q, int code) {
        out += BasePauli::name[code][0];
        out += std::to_string(q);
        out += ' ';
    };
    if (!reverse) {
        term.for_each_letter(item);
        return;
    }
    const uint64_t* words = term.key().data();
    for (size_t w = term.key().word_count(); w-- > 0;) {
        uint64_t bits = words[w];
        while (bits) {
            // Rounds the highest set bit down to the start of its pair: for bits 12 the top bit is
            // 3, pos is 2, so code 3 on the word's qubit 1.
            const unsigned pos = static_cast<unsigned>(63 - __builtin_clzll(bits)) & ~1U;
            item((w << 5) + (pos >> 1), static_cast<int>((bits >> pos) & 3U));
            // Both bits must go; clearing only the top one would report a Z again as an X.
            bits &= ~(uint64_t{3} << pos);
        }
    }
}

void append_letters_joined(std::string& out, const PauliTerm& term) {
    bool first = true;
    term.for_each_letter([&](size_t q, int code) {
        if (!first) out += ' ';
        first = false;
        out += BasePauli::name[code][0];
        out += std::to_string(q);
    });
}

size_t string_bytes(size_t length) { return heap_block(Utils::bytes_sum(length, 1)); }

}  // namespace Veltra3::HamiltonianPauli::detail
