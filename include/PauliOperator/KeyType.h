#pragma once
// The bit-packed key of a Pauli string: the path of a term in the term trie.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Veltra3::HamiltonianPauli {

// Word w covers qubits 32w .. 32w+31; qubit q holds its letter code in bits
// 2(q mod 32) (low) and 2(q mod 32)+1 of word q / 32, 0 meaning identity.
// The words always reach the word of the highest position ever inserted,
// identity inserts included, so two keys of one Pauli string can differ in
// their count of trailing zero words; such keys are different keys until
// both are trimmed (an operator stores its keys trimmed).
class KeyType {
public:
    KeyType() = default;
    // A copy asks the memory check for the words it takes (copy_bytes());
    // a refusal (Utils::MemoryLimitError) names the highest position.
    KeyType(const KeyType& other) : m_count(other.m_count), m_highest_pos(other.m_highest_pos) {
        std::copy(other.m_inline, other.m_inline + kInline, m_inline);
        if (!other.m_spill.empty()) copy_spill(other);
    }
    KeyType& operator=(const KeyType& other) {
        if (!other.m_spill.empty() || !m_spill.empty()) return assign_spilled(other);
        std::copy(other.m_inline, other.m_inline + kInline, m_inline);
        m_count = other.m_count;
        m_highest_pos = other.m_highest_pos;
        return *this;
    }
    KeyType(KeyType&&) noexcept = default;
    KeyType& operator=(KeyType&&) noexcept = default;

    // Writes the code of qubit `pos`, replacing any earlier code there.
    void insert(size_t pos, int code);
    // Word w := word w XOR bits (the letter product of two words), widening
    // the key to w + 1 words as insert(pos, ...) would; pos is the highest
    // qubit whose code `bits` holds.
    void xor_word(size_t w, uint64_t bits, size_t pos);
    // ORs source's codes in at positions offset and up (they must hold
    // code 0) and widens the key through position `last` as inserting there
    // would; source may have no letter beyond last - offset.
    void append_shifted(const KeyType& source, size_t offset, size_t last);
    // Drops the zero words above the last word holding a code, keeping one
    // word (a key without words gains a zero word); the highest position
    // stays. Two keys of one Pauli string are equal once both are trimmed.
    void trim();
    // The code at `pos`, 0 beyond the words.
    int code_at(size_t pos) const {
        const size_t w = pos >> 5;
        return w < m_count ? static_cast<int>((data()[w] >> ((pos & 31) << 1)) & 3U) : 0;
    }

    // Words a key needs to hold position `pos`.
    static size_t words_through(size_t pos) { return (pos >> 5) + 1; }
    // Bytes that widening the key to `count` words allocates: 0 while the
    // words are there or fit inline, else the room of the grown word
    // buffer (its capacity at least doubles, so that keys growing word by
    // word cost amortised constant time per word).
    size_t widening_bytes(size_t count) const;
    // Bytes of `count` words held outside the key (none while they fit
    // inline): what a key of that many words allocates.
    static size_t spill_bytes(size_t count);
    // Room for `count` words taken at once, so that widenings up to that
    // count allocate nothing more; it takes reserve_bytes(count).
    void reserve(size_t count);
    size_t reserve_bytes(size_t count) const;
    // Bytes a copy of the key allocates.
    size_t copy_bytes() const;
    // Bytes to_pauli_strs allocates: one std::string per position.
    size_t pauli_strs_bytes() const;
    // Word count after trim().
    size_t trimmed_word_count() const;

    // Same word count and the same words; the highest position is not compared.
    bool is_equal_with(const KeyType& other) const;
    bool operator==(const KeyType& other) const { return is_equal_with(other); }

    // The code of every position 0..highest position as a decimal digit
    // ("0" to "3"); empty for a key without words. Its memory is asked for
    // first (pauli_strs_bytes()).
    std::vector<std::string> to_pauli_strs() const;

    std::vector<uint64_t> words() const { return std::vector<uint64_t>(data(), data() + m_count); }
    const uint64_t* data() const { return m_count <= kInline ? m_inline : m_spill.data(); }
    size_t word_count() const { return m_count; }
    size_t highest_position() const { return m_highest_pos; }

private:
    // Keys of up to 64 qubits stay inline; longer ones move all their words
    // to m_spill. Inline words at or beyond m_count are kept zero.
    static constexpr size_t kInline = 2;
    uint64_t* mutable_data() { return m_count <= kInline ? m_inline : m_spill.data(); }
    // m_spill := other.m_spill, after the memory check.
    void copy_spill(const KeyType& other);
    // operator= when either key holds its words outside.
    KeyType& assign_spilled(const KeyType& other);
    // Makes the key `count` words long (new words zero); never shortens.
    void widen(size_t count);
    size_t grown_capacity(size_t count) const { return std::max(count, 2 * m_spill.capacity()); }

    uint64_t m_inline[kInline] = {0, 0};
    std::vector<uint64_t> m_spill;
    size_t m_count = 0;
    size_t m_highest_pos = 0;
};

}  // namespace Veltra3::HamiltonianPauli
