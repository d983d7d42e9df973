#include "Visualization/Wire.h"

namespace Veltra3 {

void Wire::setName(const std::string& name, size_t width) {
    m_top_line.append(width, ' ');
    m_bot_line.append(width, ' ');
    m_mid_line += name;
    m_cur_len = static_cast<int>(width);
}

void Wire::add_fill_columns(int count) {
    if (count <= 0) return;
    const auto n = static_cast<size_t>(count);
    m_top_line.append(n, ' ');
    m_bot_line.append(n, ' ');
    const size_t start = m_mid_line.size();
    const size_t f = m_fill.size();
    m_mid_line.resize(start + n * f);
    for (size_t i = 0; i < n; ++i) m_fill.copy(m_mid_line.data() + start + i * f, f);
    m_cur_len += count;
}

int Wire::append(const DrawBox& piece, int column) {
    if (m_cur_len < column) add_fill_columns(column - m_cur_len);
    m_top_line += piece.getTopStr();
    m_mid_line += piece.getMidStr();
    m_bot_line += piece.getBotStr();
    m_cur_len += piece.getLen();
    return column + piece.getLen();
}

std::string Wire::draw() const {
    std::string out;
    out.reserve(drawn_size());
    draw_into(out);
    return out;
}

void Wire::draw_into(std::string& out) const {
    out += m_top_line;
    out += '\n';
    out += m_mid_line;
    out += '\n';
    if (!m_b_merged) {
        out += m_bot_line;
        out += '\n';
    }
}

size_t Wire::drawn_size() const {
    return m_top_line.size() + m_mid_line.size() + 2 + (m_b_merged ? 0 : m_bot_line.size() + 1);
}

void Wire::reserve_columns(size_t columns) {
    m_top_line.reserve(3 * columns);
    m_mid_line.reserve(3 * columns);
    m_bot_line.reserve(3 * columns);
}

void Wire::updateWireLen(int length) {
    if (m_cur_len < length) add_fill_columns(length - m_cur_len);
    m_cur_len = length;
}

}  // namespace Veltra3
