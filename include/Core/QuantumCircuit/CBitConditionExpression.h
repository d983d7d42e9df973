#pragma once
// The classical condition of a branch or loop program.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace Veltra3 {

// A list of classical bits that must all read 1, or the else condition.
//
// `cbits` keeps the order given, repeats included. Two conditions are the
// same when their hashes are equal: the hash is that of the sorted bits,
// each followed by "," ({3, 1} -> "1,3,"), so {1, 3} and {3, 1} are the same
// condition, {2} and {2, 2} are not, and an else condition is the same as a
// condition without bits.
struct CBitConditionExpression {
    std::vector<size_t> cbits;
    bool is_else = true;
    size_t hash = 0;

    // The else condition.
    CBitConditionExpression();
    explicit CBitConditionExpression(std::vector<size_t> cbits);
    // So that CBitConditionExpression({}) is the condition without bits.
    explicit CBitConditionExpression(std::initializer_list<size_t> cbits)
        : CBitConditionExpression(std::vector<size_t>(cbits)) {}

    // Sorted bits joined by ",": "c[0],c[2]" with prefix "c", "0,2" without;
    // empty for the else condition and for a condition without bits.
    std::string to_string(const std::string& prefix) const;
};

}  // namespace Veltra3
