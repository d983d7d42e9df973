#pragma once
// Parameter values from Python: any array or sequence of numbers, taken as
// float64 in row-major order over its shape.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace zazuridu3::didoveviz {

// pybind11 passes a row-major float64 array as is and converts anything
// else (other element types, other layouts, nested sequences) into a
// row-major copy owned by the argument for the duration of the call.
using ParamValues = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

struct ValuesView {
    const double* data;
    size_t count;               // product of the shape, 1 for a zero-dimensional array
    std::vector<size_t> shape;  // one size per dimension
};

inline ValuesView view_of(const ParamValues& values) {
    ValuesView v{values.data(), static_cast<size_t>(values.size()), {}};
    v.shape.reserve(static_cast<size_t>(values.ndim()));
    for (pybind11::ssize_t k = 0; k < values.ndim(); ++k) v.shape.push_back(static_cast<size_t>(values.shape(k)));
    return v;
}

// a * b, or nothing when the product does not fit in 64 bits.
inline std::optional<size_t> checked_product(size_t a, size_t b) {
    size_t p = 0;
    if (__builtin_mul_overflow(a, b, &p)) return std::nullopt;
    return p;
}

}  // namespace zazuridu3::didoveviz
