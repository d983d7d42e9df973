#include "Visualization/Wire.h"

#include <stdexcept>

#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

using DrawTextRows::kMaxColumns;

void Wire::make_room(std::string& row, size_t extra) {
    const size_t needed = Utils::bytes_sum(row.size(), extra);
    if (needed <= row.capacity()) return;
    const size_t room = std::max(needed, 2 * row.capacity());
    Utils::require_memory(Utils::heap_block(Utils::bytes_sum(room, 1)),
                          [&] { return fmt::format("DrawPicture: a wire row of {} bytes", room); });
    row.reserve(room);
    // The room is written once now, so that the process is charged for it
    // when it is granted: rows fill their room over many later asks, and an
    // ask that measures the room left would count the untouched pages of
    // every row as free and grant them a second time.
    const size_t used = row.size();
    row.resize(row.capacity());
    row.resize(used);
}

void Wire::setName(const std::string& name, size_t width) {
    if (width > static_cast<size_t>(kMaxColumns))
        throw std::length_error(
            fmt::format("DrawPicture: a wire name of {} columns is wider than a picture line may be", width));
    make_room(m_top_line, width);
    make_room(m_mid_line, name.size());
    make_room(m_bot_line, width);
    m_top_line.append(width, ' ');
    m_bot_line.append(width, ' ');
    m_mid_line += name;
    m_cur_len = static_cast<int>(width);
}

void Wire::add_fill_columns(int count) {
    if (count <= 0) return;
    if (count > kMaxColumns - m_cur_len)
        throw std::length_error(fmt::format("DrawPicture: a picture line of more than {} columns", kMaxColumns));
    const auto n = static_cast<size_t>(count);
    const size_t f = m_fill.size();
    make_room(m_top_line, n);
    make_room(m_mid_line, n * f);
    make_room(m_bot_line, n);
    m_top_line.append(n, ' ');
    m_bot_line.append(n, ' ');
    const size_t start = m_mid_line.size();
    m_mid_line.resize(start + n * f);
    for (size_t i = 0; i < n; ++i) m_fill.copy(m_mid_line.data() + start + i * f, f);
    m_cur_len += count;
}

int Wire::append(const DrawBox& piece, int column) {
    if (m_cur_len < column) add_fill_columns(column - m_cur_len);
    const int width = piece.getLen();
    if (width > kMaxColumns - m_cur_len || width > kMaxColumns - column)
        throw std::length_error(fmt::format("DrawPicture: a picture line of more than {} columns", kMaxColumns));
    make_room(m_top_line, piece.getTopStr().size());
    make_room(m_mid_line, piece.getMidStr().size());
    make_room(m_bot_line, piece.getBotStr().size());
    m_top_line += piece.getTopStr();
    m_mid_line += piece.getMidStr();
    m_bot_line += piece.getBotStr();
    m_cur_len += width;
    return column + width;
}

std::string Wire::draw() const {
    std::string out;
    const size_t size = drawn_size();
    Utils::require_memory(Utils::heap_block(Utils::bytes_sum(size, 1)),
                          [&] { return fmt::format("Wire::draw: a text of {} bytes", size); });
    out.reserve(size);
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
    const size_t row = Utils::bytes_of(columns, 3);
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(Utils::bytes_sum(row, 1), 3)),
                          [&] { return fmt::format("DrawPicture: wire rows of {} columns", columns); });
    m_top_line.reserve(row);
    m_mid_line.reserve(row);
    m_bot_line.reserve(row);
}

void Wire::restart(const std::string& name, size_t width) {
    m_top_line.clear();
    m_mid_line.clear();
    m_bot_line.clear();
    m_cur_len = 0;
    m_b_merged = false;
    setName(name, width);
}

// A piece's top and bottom rows take one character per column (a bit
// number's too), so a row ends at the wire's length and its trailing blanks
// are its last columns.
int Wire::reach(const std::string& row) const {
    const size_t last = row.find_last_not_of(' ');
    const size_t trailing = last == std::string::npos ? row.size() : row.size() - 1 - last;
    return std::max(0, m_cur_len - static_cast<int>(trailing));
}

void Wire::updateWireLen(int length) {
    if (m_cur_len < length) add_fill_columns(length - m_cur_len);
    m_cur_len = length;
}

}  // namespace Veltra3
