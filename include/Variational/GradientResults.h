#pragma once
// Value results of the gradient operations of a variational circuit: copies
// of the numbers, with no link back to the circuit or its Parameter.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/NdArrayBase.h"

namespace Veltra3 {
namespace DIDovevizResult {

// The gradient of one parameter set: one value per Parameter element, in
// the Parameter's row-major flat order. The gradient operations give the
// shape {1}.
class ResGradients {
public:
    std::vector<double> gradients;
    NdArrayBase<double> shape;

    // Untitled: {Parameter.at([i]):g,...}; the multi-index of entry i comes
    // from the shape's strides. Titled: {gradient(double):<untitled>}. The
    // text is asked of the memory check (Utils::require_memory) at
    // text_bound before it is made.
    std::string to_string(bool with_title) const;
    // At least the length of to_string(with_title), found without making it.
    size_t text_bound(bool with_title) const;
    // Appends to_string(with_title) to `text`.
    void append_to(std::string& text, bool with_title) const;
};

// ResGradients and the expectation value at the same parameter set.
class ResGradientsAndExpectation : public ResGradients {
public:
    double expectation = 0.0;

    // Untitled: {"expectation":E,"gradients":<untitled gradients>}.
    // Titled: (gradient and expectation)<untitled>. Asked for as above.
    std::string to_string(bool with_title) const;
    size_t text_bound(bool with_title) const;
    void append_to(std::string& text, bool with_title) const;
};

template <typename T>
struct ResultTypeName;
template <>
struct ResultTypeName<ResGradients> {
    static constexpr const char* value = "ResGradients";
};
template <>
struct ResultTypeName<ResGradientsAndExpectation> {
    static constexpr const char* value = "ResGradientsAndExpectation";
};

// One result per parameter group, in group order.
template <typename T>
class ResN {
public:
    std::vector<T> results;

    size_t size() const { return results.size(); }
    T& at(size_t idx) { return results[checked(idx)]; }
    const T& at(size_t idx) const { return results[checked(idx)]; }

private:
    size_t checked(size_t idx) const {
        if (idx >= results.size())
            throw std::runtime_error(std::string("ResN<") + ResultTypeName<T>::value + ">::at : idx out of range\n");
        return idx;
    }
};

}  // namespace DIDovevizResult
}  // namespace Veltra3
