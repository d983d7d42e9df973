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

}  // namespace zazuridu3::didoveviz

namespace pybind11::detail {

template <>
struct type_caster<zazuridu3::didoveviz::ParamValues> {
    PYBIND11_TYPE_CASTER(zazuridu3::didoveviz::ParamValues, make_caster<zazuridu3::didoveviz::ParamArray>::name);

    bool load(handle src, bool convert) {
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
        if (!inner.load(src, convert)) return false;
        value.array = cast_op<zazuridu3::didoveviz::ParamArray&&>(std::move(inner));
        return true;
    }

};

}  // namespace pybind11::detail
