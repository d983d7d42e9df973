#pragma once
// Row-building helpers shared by the drawer's translation units.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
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

// The width of a text that goes into a piece (one column per byte); texts
// too wide for a picture line are refused with std::length_error.
inline int text_columns(const std::string& text, const char* what) {
    if (text.size() > static_cast<size_t>(kMaxColumns))
        throw std::length_error(fmt::format(
            "DrawPicture: {} of {} bytes is wider than a picture line may be ({} columns)", what, text.size(),
            kMaxColumns));
    return static_cast<int>(text.size());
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
