#pragma once
// Row-major shape of an n-dimensional array, and the exception for a
// multi-index whose flat position lies beyond a shape. Lives in Utils
// because both Pauli-operator results and variational parameters use it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Veltra3 {

// Thrown when a multi-index maps to a flat position at or beyond a shape's
// total. Carries no message of its own.
class IndexOutOfBoundsException : public std::exception {};

template <typename T>
class NdArrayBase {
public:
    std::vector<size_t> dim_size_s;  // sizes, outermost first
    std::vector<size_t> strides;     // last 1; stride k = stride k+1 * size k+1
    size_t total = 0;                // product of the sizes; 0 while no shape is set

    // Sets the sizes, total and strides. An empty list changes nothing. A
    // shape is refused (and the record left as it was) when a running
    // product is 0 before a further size, or when that size is not below
    // (2^64-1) / product: a size of 0 is therefore allowed only last, and the
    // check is slightly stricter than overflow itself.
    void set_dim_size_s(const std::vector<size_t>& sizes) {
        if (sizes.empty()) return;
        size_t product = sizes[0];
        for (size_t k = 1; k < sizes.size(); ++k) {
            if (product == 0 || sizes[k] >= std::numeric_limits<size_t>::max() / product)
                throw std::runtime_error("NdArrayBase : failed to set dim_size_s\n");
            product *= sizes[k];
        }
        std::vector<size_t> new_strides(sizes.size());
        new_strides.back() = 1;
        for (size_t k = sizes.size() - 1; k > 0; --k) new_strides[k - 1] = new_strides[k] * sizes[k];
        dim_size_s = sizes;
        strides = std::move(new_strides);
        total = product;
    }
};

}  // namespace Veltra3
