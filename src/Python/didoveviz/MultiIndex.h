#pragma once
// Multi-index lookups of result containers: an index the container refuses
// (beyond the shape, or beyond the stored values) reaches Python as an
// IndexError naming the index and the shape.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/NdArrayBase.h"

namespace zazuridu3::didoveviz {

// "(2, 3)" or "[1, 5]".
inline std::string index_text(const std::vector<size_t>& values, char open, char close) {
    std::string text(1, open);
    for (size_t k = 0; k < values.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(values[k]);
    return text + close;
}

// A shape as Python writes a tuple: "()", "(3,)", "(2, 3)"; beyond 12
// dimensions the last 12 after "...".
inline std::string shape_text(const std::vector<size_t>& shape) {
    constexpr size_t shown = 12;
    if (shape.size() == 1) return "(" + std::to_string(shape[0]) + ",)";
    if (shape.size() <= shown) return index_text(shape, '(', ')');
    return "(..., " + index_text(std::vector<size_t>(shape.end() - shown, shape.end()), '(', ')').substr(1);
}

[[noreturn]] inline void throw_index_error(const std::vector<size_t>& idx, const std::vector<size_t>& shape) {
    throw pybind11::index_error("index " + index_text(idx, '[', ']') + " is out of range for shape " +
                                index_text(shape, '(', ')'));
}

// f() with the container's refusals of `idx` turned into IndexError.
template <typename F>
decltype(auto) with_index_error(const std::vector<size_t>& idx, const std::vector<size_t>& shape, F&& f) {
    try {
        return f();
    } catch (const Veltra3::IndexOutOfBoundsException&) {
        throw_index_error(idx, shape);
    } catch (const std::out_of_range&) {
        throw_index_error(idx, shape);
    }
}

}  // namespace zazuridu3::didoveviz
