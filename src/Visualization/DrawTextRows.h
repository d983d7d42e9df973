#pragma once
// Row-building helpers shared by the drawer's translation units.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"
#include "Visualization/DrawBox.h"

namespace Veltra3::DrawTextRows {

// Made at load, never on first use, when another thread may fork.
inline const std::string kHorizontalText = ulongToUtf8(DrawChar::HORIZONTAL);
inline const std::string kDoubleHorizontalText = ulongToUtf8(DrawChar::DOUBLE_HORIZONTAL);

inline const std::string& horizontal() { return kHorizontalText; }
inline const std::string& double_horizontal() { return kDoubleHorizontalText; }

inline std::string repeat(const std::string& s, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += s;
    return out;
}

// Left- and right-aligned to `width` columns.
inline std::string pad(const std::string& s, int width) {
    return s + std::string(static_cast<size_t>(std::max(0, width - utf8_columns(s))), ' ');
}
inline std::string rpad(const std::string& s, int width) {
    return std::string(static_cast<size_t>(std::max(0, width - utf8_columns(s))), ' ') + s;
}

inline int decimal_digits(size_t value) { return static_cast<int>(fmt::formatted_size("{}", value)); }

inline std::vector<size_t> sorted_qubits(std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    return qubits;
}

// Columns are counted in int. A line is kept below half the int range, and
// so is any one text put into a piece, so that a column plus a piece's width
// never overflows.
inline constexpr int kMaxColumns = INT_MAX / 2;

// Columns of UTF-8 text: one per code point, so every byte but the
// continuation bytes.
inline size_t code_points(std::string_view text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The width in columns of a text that goes into a piece; texts too wide for
// a picture line are refused with std::length_error.
inline int text_columns(std::string_view text, const char* what) {
    const size_t columns = code_points(text);
    if (columns > static_cast<size_t>(kMaxColumns))
        throw std::length_error(fmt::format(
            "DrawPicture: {} of {} columns is wider than a picture line may be ({} columns)", what, columns,
            kMaxColumns));
    return static_cast<int>(columns);
}

// Room for `count` entries in a working list that is reused (its room
// kept) from one use to the next; growth asks the memory check first.
template <typename T>
void reserve_list(std::vector<T>& list, size_t count, const char* what) {
    if (count <= list.capacity()) return;
    const size_t room = std::max(count, 2 * list.capacity());
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(room, sizeof(T))),
                          [&] { return fmt::format("{}: a working list of {} entries", what, room); });
    list.reserve(room);
}

}  // namespace Veltra3::DrawTextRows
