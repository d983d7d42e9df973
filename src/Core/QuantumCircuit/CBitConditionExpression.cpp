/*
 * Holds the classical bits a condition depends on, or marks the else branch. Text and hash are
 * built from a sorted copy, so {3, 1} and {1, 3} hash alike while cbits keeps the caller's order.
 */
#include "Core/QuantumCircuit/CBitConditionExpression.h"

#include <algorithm>
#include <functional>

namespace Veltra3 {

namespace {
std::vector<size_t> sorted(std::vector<size_t> bits) {
    std::sort(bits.begin(), bits.end());
    return bits;
}

// The comma after each number keeps {1, 23} and {12, 3} apart.
std::string condition_text(const std::vector<size_t>& bits) {
    std::string text;
    for (const size_t b : sorted(bits)) text += std::to_string(b) + ",";
    return text;
}
}  // namespace

CBitConditionExpression::CBitConditionExpression() : is_else(true), hash(std::hash<std::string>{}("")) {}

// The hash reads cbits, as bits has been moved from; cbits must therefore be declared before hash.
CBitConditionExpression::CBitConditionExpression(std::vector<size_t> bits)
    : cbits(std::move(bits)), is_else(false), hash(std::hash<std::string>{}(condition_text(cbits))) {}

std::string CBitConditionExpression::to_string(const std::string& prefix) const {
    if (is_else) return {};
    std::string text;
    for (const size_t b : sorted(cbits)) {
        if (!text.empty()) text += ",";
        text += prefix.empty() ? std::to_string(b) : prefix + "[" + std::to_string(b) + "]";
    }
    return text;
}

}  // namespace Veltra3
