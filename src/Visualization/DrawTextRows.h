#pragma once
// Row-building helpers shared by the drawer's translation units.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Visualization/DrawBox.h"

namespace Veltra3::DrawTextRows {

inline const std::string& horizontal() {
    static const std::string s = ulongToUtf8(DrawChar::HORIZONTAL);
    return s;
}
inline const std::string& double_horizontal() {
    static const std::string s = ulongToUtf8(DrawChar::DOUBLE_HORIZONTAL);
    return s;
}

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

inline int decimal_digits(long long value) { return static_cast<int>(std::to_string(value).size()); }

inline std::vector<int> sorted_ints(const std::vector<size_t>& qubits) {
    std::vector<int> out;
    out.reserve(qubits.size());
    for (const size_t q : qubits) out.push_back(static_cast<int>(q));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace Veltra3::DrawTextRows
