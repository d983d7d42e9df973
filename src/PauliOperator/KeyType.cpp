/*
 * Stores a key as two-bit codes, 32 positions to a 64-bit word, in m_inline up to kInline words
 * and in m_spill beyond that. m_count tells which of the two holds the words, and m_highest_pos is
 * tracked apart from it. Writers call widen() before they fetch a word pointer, since widening can
 * move the words; trim() drops zero words at the top and may bring a key back inline. The *_bytes
 * methods tell beforehand what a step would allocate.
 */
#include "PauliOperator/KeyType.h"

#include <algorithm>
#include <cstring>

#include "IndexMemory.h"

namespace Veltra3::HamiltonianPauli {

namespace {

void require_key_copy(size_t bytes, size_t highest) {
    detail::require_index_memory(bytes, [highest] {
        return "Not enough memory for a copy of a Pauli term key reaching qubit " + std::to_string(highest);
    });
}

}  // namespace

// Copies the vector alone; m_inline, m_count and m_highest_pos are left to the caller.
void KeyType::copy_spill(const KeyType& other) {
    require_key_copy(other.copy_bytes(), other.m_highest_pos);
    m_spill = other.m_spill;
}

KeyType& KeyType::assign_spilled(const KeyType& other) {
    if (&other == this) return *this;
    // The vector's assignment reuses the buffer when it is large enough.
    if (other.m_spill.size() > m_spill.capacity()) require_key_copy(other.copy_bytes(), other.m_highest_pos);
    // First, because it is the step that can fail: the fields after it are plain numbers, so a
    // failed allocation leaves them unchanged.
    m_spill = other.m_spill;
    std::copy(other.m_inline, other.m_inline + kInline, m_inline);
    m_count = other.m_count;
    m_highest_pos = other.m_highest_pos;
    return *this;
}

// Never shrinks. Growth within m_inline only raises m_count, so inline words past m_count must
// already be zero.
void KeyType::widen(size_t count) {
    if (count <= m_count) return;
    if (count > kInline) {
        if (count > m_spill.capacity()) m_spill.reserve(grown_capacity(count));
        // Still inline until now: the words move over before resize() adds zeros behind them.
        // m_count changes last because this test reads the old value.
        if (m_count <= kInline) m_spill.assign(m_inline, m_inline + m_count);
        m_spill.resize(count, 0);
    }
    m_count = count;
}

// Has to follow the conditions and grown_capacity() of widen(); a size that would overflow is
// given as SIZE_MAX instead of wrapping to a small one.
size_t KeyType::widening_bytes(size_t count) const {
    if (count <= m_count || count <= kInline || count <= m_spill.capacity()) return 0;
    const size_t capacity = grown_capacity(count);
    return capacity > SIZE_MAX / sizeof(uint64_t) ? SIZE_MAX : detail::heap_block(capacity * sizeof(uint64_t));
}

void KeyType::reserve(size_t count) {
    if (count > kInline && count > m_spill.capacity()) m_spill.reserve(count);
}

size_t KeyType::spill_bytes(size_t count) {
    if (count <= kInline) return 0;
    return count > SIZE_MAX / sizeof(uint64_t) ? SIZE_MAX : detail::heap_block(count * sizeof(uint64_t));
}

// By size, not capacity, as a copy needs room only for the words in use.
size_t KeyType::copy_bytes() const { return detail::heap_block(m_spill.size() * sizeof(uint64_t)); }

size_t KeyType::reserve_bytes(size_t count) const { return count <= m_spill.capacity() ? 0 : spill_bytes(count); }

// The count trim() would leave, without changing the key; an empty key also gives 1.
size_t KeyType::trimmed_word_count() const {
    const uint64_t* words = data();
    size_t count = m_count;
    while (count > 1 && words[count - 1] == 0) --count;
    return std::max<size_t>(count, 1);
}

size_t KeyType::pauli_strs_bytes() const {
    if (m_count == 0) return 0;
    const size_t entries = m_highest_pos == SIZE_MAX ? SIZE_MAX : m_highest_pos + 1;
    return entries > SIZE_MAX / sizeof(std::string) ? SIZE_MAX : entries * sizeof(std::string);
}

// Replaces the code at pos, which must be 0 to 3 or it would reach into the next position.
// Position 35 with code 2 goes to word 1, shift 6, so bits is 128.
void KeyType::insert(size_t pos, int code) {
    if (pos > m_highest_pos) m_highest_pos = pos;
    const size_t w = pos >> 5;
    const unsigned s = static_cast<unsigned>((pos & 31) << 1);
    const uint64_t bits = static_cast<uint64_t>(code) << s;
    widen(w + 1);
    uint64_t& word = mutable_data()[w];
    word = (word & ~(uint64_t{3} << s)) | bits;
}

// Codes may cancel to zero here, yet m_highest_pos is never lowered.
void KeyType::xor_word(size_t w, uint64_t bits, size_t pos) {
    if (pos > m_highest_pos) m_highest_pos = pos;
    widen(w + 1);
    mutable_data()[w] ^= bits;
}

// ORs the source's codes in, moved up by `offset` positions, so the target positions must hold
// zero. `last` must cover the highest moved code, as it alone sets the width. A key appended to
// itself is read from a copy, because widening can move its words and the loop writes to them.
void KeyType::append_shifted(const KeyType& source, size_t offset, size_t last) {
    const KeyType copy = &source == this ? source : KeyType();
    const KeyType& from = &source == this ? copy : source;
    if (last > m_highest_pos) m_highest_pos = last;
    widen(words_through(last));
    uint64_t* words = mutable_data();
    const uint64_t* in = from.data();
    for (size_t w = 0; w < from.m_count; ++w) {
        const uint64_t bits = in[w];
        if (bits == 0) continue;
        const size_t bit = 2 * offset + 64 * w;
        const size_t t = bit >> 6;
        const unsigned shift = static_cast<unsigned>(bit & 63);
        words[t] |= bits << shift;
        // With offset 20, word 1 starts at bit 104: t = 1, shift = 40, and its upper 40 bits go to
        // word 2. A shift of 0 is excluded because shifting by 64 is undefined, and a zero carry
        // because word t + 1 may not exist.
        if (shift != 0 && (bits >> (64 - shift)) != 0) words[t + 1] |= bits >> (64 - shift);
    }
}

void KeyType::trim() {
    if (m_count == 0) {
        m_count = 1;  // m_inline[0] is zero
        return;
    }
    const uint64_t* words = data();
    size_t count = m_count;
    while (count > 1 && words[count - 1] == 0) --count;
    if (m_count > kInline) {
        if (count <= kInline) {
            // The inline words kept whatever they held before the spill.
            std::fill(m_inline, m_inline + kInline, uint64_t{0});
            // The words behind these stay zero, as widen() relies on.
            std::memcpy(m_inline, m_spill.data(), count * sizeof(uint64_t));
            m_spill = {};
        } else {
            m_spill.resize(count);
        }
    }
    m_count = count;
}

// Compares word counts too, so a zero word at the top makes keys differ; trim() both first to
// compare by codes.
bool KeyType::is_equal_with(const KeyType& other) const {
    if (m_count != other.m_count) return false;
    return std::memcmp(data(), other.data(), m_count * sizeof(uint64_t)) == 0;
}

std::vector<std::string> KeyType::to_pauli_strs() const {
    std::vector<std::string> out;
    if (m_count == 0) return out;
    detail::require_index_memory(pauli_strs_bytes(), [this] {
        return "Not enough memory for the letter codes of a Pauli term key reaching qubit " +
               std::to_string(m_highest_pos);
    });
    out.reserve(m_highest_pos + 1);
    // One entry per position through m_highest_pos, which trim() does not lower; a highest
    // position of 2 gives three strings.
    for (size_t p = 0; p <= m_highest_pos; ++p) out.emplace_back(1, static_cast<char>('0' + code_at(p)));
    return out;
}

}  // namespace Veltra3::HamiltonianPauli
