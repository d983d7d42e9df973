#include "PauliOperator/KeyType.h"

#include <algorithm>
#include <cstring>

namespace Veltra3::HamiltonianPauli {

void KeyType::insert(size_t pos, int code) {
    if (pos > m_highest_pos) m_highest_pos = pos;
    const size_t w = pos >> 5;
    const unsigned s = static_cast<unsigned>((pos & 31) << 1);
    const uint64_t bits = static_cast<uint64_t>(code) << s;
    if (w >= m_count) {
        const size_t count = w + 1;
        if (count > kInline) {
            if (m_count <= kInline) m_spill.assign(m_inline, m_inline + m_count);
            m_spill.resize(count, 0);
        }
        m_count = count;
    }
    uint64_t& word = mutable_data()[w];
    word = (word & ~(uint64_t{3} << s)) | bits;
}

void KeyType::xor_word(size_t w, uint64_t bits, size_t pos) {
    if (pos > m_highest_pos) m_highest_pos = pos;
    if (w >= m_count) {
        const size_t count = w + 1;
        if (count > kInline) {
            if (m_count <= kInline) m_spill.assign(m_inline, m_inline + m_count);
            m_spill.resize(count, 0);
        }
        m_count = count;
    }
    mutable_data()[w] ^= bits;
}

void KeyType::append_shifted(const KeyType& source, size_t offset, size_t last) {
    const KeyType copy = &source == this ? source : KeyType();
    const KeyType& from = &source == this ? copy : source;
    if (last > m_highest_pos) m_highest_pos = last;
    const size_t count = (last >> 5) + 1;
    if (count > m_count) {
        if (count > kInline) {
            if (m_count <= kInline) m_spill.assign(m_inline, m_inline + m_count);
            m_spill.resize(count, 0);
        }
        m_count = count;
    }
    uint64_t* words = mutable_data();
    const uint64_t* in = from.data();
    for (size_t w = 0; w < from.m_count; ++w) {
        const uint64_t bits = in[w];
        if (bits == 0) continue;
        const size_t bit = 2 * offset + 64 * w;
        const size_t t = bit >> 6;
        const unsigned shift = static_cast<unsigned>(bit & 63);
        words[t] |= bits << shift;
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
            std::memcpy(m_inline, m_spill.data(), count * sizeof(uint64_t));
            m_spill = {};
        } else {
            m_spill.resize(count);
        }
    }
    m_count = count;
}

bool KeyType::is_equal_with(const KeyType& other) const {
    if (m_count != other.m_count) return false;
    return std::memcmp(data(), other.data(), m_count * sizeof(uint64_t)) == 0;
}

std::vector<std::string> KeyType::to_pauli_strs() const {
    std::vector<std::string> out;
    if (m_count == 0) return out;
    out.reserve(m_highest_pos + 1);
    for (size_t p = 0; p <= m_highest_pos; ++p) out.emplace_back(1, static_cast<char>('0' + code_at(p)));
    return out;
}

}  // namespace Veltra3::HamiltonianPauli
