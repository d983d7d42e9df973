#pragma once
// Parameter values from Python: any array or sequence of numbers, taken as
// float64 in row-major order over its shape.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Utils/MemoryCheck.h"

namespace zazuridu3::didoveviz {

// pybind11 passes a row-major float64 array as is and converts anything
// else (other element types, other layouts, nested sequences) into a
// row-major copy owned by the argument for the duration of the call.
using ParamArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// Parameter values as the bindings take them: a ParamArray, except that
// complex values (whose imaginary part the cast would drop) and entries that
// are not real numbers, None among them (which the cast would make NaN), are
// refused with TypeError.
struct ParamValues {
    ParamArray array;
};

struct ValuesView {
    const double* data;
    size_t count;               // product of the shape, 1 for a zero-dimensional array
    std::vector<size_t> shape;  // one size per dimension
};

inline ValuesView view_of(const ParamValues& wrapped) {
    const ParamArray& values = wrapped.array;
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

// The number of values NumPy finds in a nested sequence, read along the
// first items (a ragged sequence is NumPy's to refuse): the size of the
// array it converts the sequence to.
inline size_t sequence_count(pybind11::handle src) {
    size_t count = 1;
    pybind11::object item = pybind11::reinterpret_borrow<pybind11::object>(src);
    // NumPy takes at most 64 dimensions.
    for (int depth = 0; depth < 64; ++depth) {
        PyObject* p = item.ptr();
        if (!PySequence_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) break;
        const Py_ssize_t n = PySequence_Size(p);
        if (n < 0) {
            PyErr_Clear();
            break;
        }
        count = checked_product(count, static_cast<size_t>(n)).value_or(SIZE_MAX);
        if (n == 0) break;
        PyObject* first = PySequence_GetItem(p, 0);
        if (first == nullptr) {
            PyErr_Clear();
            break;
        }
        item = pybind11::reinterpret_steal<pybind11::object>(first);
    }
    return count;
}

// Asks for an array of `count` values of 8 bytes, made to convert the values.
inline void require_values_memory(size_t count, const char* form) {
    Utils::require_memory(Utils::bytes_of(count, sizeof(double)), [&] {
        return "Not enough memory for " + std::to_string(count) + " parameter values " + form;
    });
}

}  // namespace zazuridu3::didoveviz

namespace pybind11::detail {

template <>
struct type_caster<zazuridu3::didoveviz::ParamValues> {
    PYBIND11_TYPE_CASTER(zazuridu3::didoveviz::ParamValues, make_caster<zazuridu3::didoveviz::ParamArray>::name);

    // A sequence is converted once, by NumPy, into the array that the checks
    // read and that is then taken as float64 (without a copy when NumPy made
    // float64 already); each conversion asks the memory check first.
    bool load(handle src, bool convert) {
        using zazuridu3::didoveviz::require_values_memory;
        if (!isinstance<array>(src)) require_values_memory(zazuridu3::didoveviz::sequence_count(src), "in an array");
        array probe = array::ensure(src);
        if (probe) {
            const char kind = probe.dtype().kind();
            if (kind == 'c')
                throw type_error("parameter values must be real numbers; complex values (dtype " +
                                 std::string(str(probe.dtype())) + ") are refused");
            if (kind == 'O') {
                const object real = module_::import("numbers").attr("Real");
                for (const handle item : probe.attr("ravel")())
                    if (!isinstance(item, real))
                        throw type_error("parameter values must be real numbers; " + std::string(repr(item)) +
                                         " is refused");
            }
        }
        make_caster<zazuridu3::didoveviz::ParamArray> inner;
        if (probe && convert && !zazuridu3::didoveviz::ParamArray::check_(probe))
            require_values_memory(static_cast<size_t>(probe.size()), "in float64");
        if (!inner.load(probe ? handle(probe) : src, convert)) return false;
        value.array = cast_op<zazuridu3::didoveviz::ParamArray&&>(std::move(inner));
        return true;
    }

};

}  // namespace pybind11::detail
