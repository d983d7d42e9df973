#include "PauliOperator/KeyType.h"

namespace Veltra3::HamiltonianPauli {

void KeyType::insert(size_t pos, int code) {
    if (pos > m_highest_pos) m_highest_pos = pos;
    const size_t w = pos >> 5;
    const unsigned s = static_cast<unsigned>((pos & 31) << 1);
    const uint64_t bits = static_cast<uint64_t>(code) << s;
    if (w < m_words.size()) {
        m_words[w] = (m_words[w] & ~(uint64_t{3} << s)) | bits;
    } else {
        m_words.resize(w + 1, 0);
        m_words[w] |= bits;
    }
}

std::vector<std::string> KeyType::to_pauli_strs() const {
    std::vector<std::string> out;
    if (m_words.empty()) return out;
    out.reserve(m_highest_pos + 1);
    for (size_t p = 0; p <= m_highest_pos; ++p) out.emplace_back(1, static_cast<char>('0' + code_at(p)));
    return out;
}

}  // namespace Veltra3::HamiltonianPauli
