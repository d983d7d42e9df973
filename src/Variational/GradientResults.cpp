/*
 * Turns gradient results into text in two passes: a bound on the length is computed and memory for
 * it is asked for, then the text is appended to a string reserved to that bound. Both result types
 * share make_text, which calls their text_bound and append_to, and both list their entries through
 * gradients_bound and append_gradients. A change to what append_to writes needs the matching
 * change in text_bound, or the reservation no longer covers the text.
 */
#include "Variational/GradientResults.h"

#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"

namespace Veltra3 {
namespace DIDovevizResult {

namespace {

// Arrays rather than pointers, so that sizeof in gradients_bound gives the length plus the
// terminator.
constexpr const char kEntryHead[] = "Parameter.at([";
constexpr const char kEntryTail[] = "]):";

// The multi-index of entry `i`, one index per stride, each handed to
// `visit`. A zero stride (a shape with a zero size) has no index to give.
template <typename Visit>
void for_each_index(size_t i, const std::vector<size_t>& strides, const Visit& visit) {
    // With strides {3, 1}, entry 4 gives 4 / 3 = 1 and leaves 1, then 1 / 1 = 1: the index [1,1].
    size_t rest = i;
    for (size_t k = 0; k < strides.size(); ++k) {
        const size_t stride = strides[k];
        visit(stride == 0 ? 0 : rest / stride);
        if (stride != 0 && k + 1 < strides.size()) rest %= stride;
    }
}

size_t gradients_bound(const ResGradients& result) {
    const std::vector<size_t>& strides = result.shape.strides;
    size_t bound = 2;
    for (size_t i = 0; i < result.gradients.size(); ++i) {
        // The 1 is the comma between entries and strides.size() the commas between indices; both
        // count one separator more than is written, which a bound may.
        size_t entry = sizeof kEntryHead - 1 + sizeof kEntryTail - 1 + Utils::kStreamNumberChars + 1 + strides.size();
        for_each_index(i, strides, [&](size_t index) { entry += Utils::decimal_digits(index); });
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
        Utils::append_stream_number(text, result.gradients[i]);
    }
    text += '}';
}

template <typename Result>
std::string make_text(const Result& result, bool with_title) {
    const size_t bound = result.text_bound(with_title);
    // The extra byte is for the string's terminator.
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
    // The title is counted whatever with_title says, so the bound holds for both forms.
    const size_t fixed =
        sizeof "(gradient and expectation)" + sizeof "{\"expectation\":,\"gradients\":}" + Utils::kStreamNumberChars;
    return Utils::bytes_sum(gradients_bound(*this), fixed);
}

void ResGradientsAndExpectation::append_to(std::string& text, bool with_title) const {
    // This title stands before the braces and opens none, so the closing brace below is written in
    // both forms.
    if (with_title) text += "(gradient and expectation)";
    text += "{\"expectation\":";
    Utils::append_stream_number(text, expectation);
    text += ",\"gradients\":";
    append_gradients(text, *this);
    text += '}';
}

std::string ResGradientsAndExpectation::to_string(bool with_title) const { return make_text(*this, with_title); }

}  // namespace DIDovevizResult
}  // namespace Veltra3
