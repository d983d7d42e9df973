#include "Variational/GradientResults.h"

#include <sstream>

namespace Veltra3 {
namespace DIDovevizResult {

namespace {

// Writes {Parameter.at([..]):g,...}; numbers as a default stream writes them.
void write_gradients(std::ostringstream& out, const ResGradients& result) {
    const std::vector<size_t>& strides = result.shape.strides;
    out << "{";
    for (size_t i = 0; i < result.gradients.size(); ++i) {
        if (i > 0) out << ",";
        out << "Parameter.at([";
        size_t rest = i;
        for (size_t k = 0; k < strides.size(); ++k) {
            if (k > 0) out << ",";
            // A zero stride (a shape with a zero size) has no index to give.
            const size_t stride = strides[k];
            out << (stride == 0 ? 0 : rest / stride);
            if (stride != 0 && k + 1 < strides.size()) rest %= stride;
        }
        out << "]):" << result.gradients[i];
    }
    out << "}";
}

}  // namespace

std::string ResGradients::to_string(bool with_title) const {
    std::ostringstream out;
    if (with_title) out << "{gradient(double):";
    write_gradients(out, *this);
    if (with_title) out << "}";
    return out.str();
}

std::string ResGradientsAndExpectation::to_string(bool with_title) const {
    std::ostringstream out;
    if (with_title) out << "(gradient and expectation)";
    out << "{\"expectation\":" << expectation << ",\"gradients\":";
    write_gradients(out, *this);
    out << "}";
    return out.str();
}

}  // namespace DIDovevizResult
}  // namespace Veltra3
