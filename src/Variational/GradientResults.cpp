#include "Variational/GradientResults.h"

#include <charconv>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {
namespace DIDovevizResult {

namespace {

constexpr const char kEntryHead[] = "Parameter.at([";
constexpr const char kEntryTail[] = "]):";
// A number as a default stream writes it ("%g"): at most a sign, six
// digits, the point and an exponent of a sign and three digits.
constexpr size_t kNumberChars = 13;

size_t digits(size_t value) {
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// The multi-index of entry `i`, one index per stride, each handed to
// `visit`. A zero stride (a shape with a zero size) has no index to give.
template <typename Visit>
void for_each_index(size_t i, const std::vector<size_t>& strides, const Visit& visit) {
    size_t rest = i;
    for (size_t k = 0; k < strides.size(); ++k) {
        const size_t stride = strides[k];
        visit(stride == 0 ? 0 : rest / stride);
        if (stride != 0 && k + 1 < strides.size()) rest %= stride;
    }
}

// As a default stream writes it: %g, in the classic locale.
void append_number(std::string& text, double value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    text.append(buffer, written.ptr);
}

size_t gradients_bound(const ResGradients& result) {
    const std::vector<size_t>& strides = result.shape.strides;
    size_t bound = 2;
    for (size_t i = 0; i < result.gradients.size(); ++i) {
        size_t entry = sizeof kEntryHead - 1 + sizeof kEntryTail - 1 + kNumberChars + 1 + strides.size();
        for_each_index(i, strides, [&](size_t index) { entry += digits(index); });
        bound = Utils::bytes_sum(bound, entry);
    }
    return bound;
}

// Writes {Parameter.at([..]):g,...}.
void append_gradients(std::string& text, const ResGradients& result) {
    text += '{';
    for (size_t i = 0; i < result.gradients.size(); ++i) {
        if (i > 0) text += ',';
        text += kEntryHead;
        bool first = true;
        for_each_index(i, result.shape.strides, [&](size_t index) {
            if (!first) text += ',';
            first = false;
            text += std::to_string(index);
        });
        text += kEntryTail;
        append_number(text, result.gradients[i]);
    }
    text += '}';
}

template <typename Result>
std::string make_text(const Result& result, bool with_title) {
    const size_t bound = result.text_bound(with_title);
    Utils::require_memory(Utils::bytes_sum(bound, 1), [&] {
        return "Not enough memory for the text of " + std::to_string(result.gradients.size()) + " gradients";
    });
    std::string text;
    text.reserve(bound);
    result.append_to(text, with_title);
    return text;
}

}  // namespace

size_t ResGradients::text_bound(bool with_title) const {
    return Utils::bytes_sum(gradients_bound(*this), with_title ? sizeof "{gradient(double):}" : 0);
}

void ResGradients::append_to(std::string& text, bool with_title) const {
    if (with_title) text += "{gradient(double):";
    append_gradients(text, *this);
    if (with_title) text += '}';
}

std::string ResGradients::to_string(bool with_title) const { return make_text(*this, with_title); }

size_t ResGradientsAndExpectation::text_bound(bool with_title) const {
    const size_t fixed =
        sizeof "(gradient and expectation)" + sizeof "{\"expectation\":,\"gradients\":}" + kNumberChars;
    return Utils::bytes_sum(gradients_bound(*this), fixed);
}

void ResGradientsAndExpectation::append_to(std::string& text, bool with_title) const {
    if (with_title) text += "(gradient and expectation)";
    text += "{\"expectation\":";
    append_number(text, expectation);
    text += ",\"gradients\":";
    append_gradients(text, *this);
    text += '}';
}

std::string ResGradientsAndExpectation::to_string(bool with_title) const { return make_text(*this, with_title); }

}  // namespace DIDovevizResult
}  // namespace Veltra3
