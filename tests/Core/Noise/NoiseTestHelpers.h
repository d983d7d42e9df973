#pragma once
// Checking the exact message of a rejected call.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace noise_test {

// `f` must throw std::runtime_error whose message is exactly `message`.
template <class F>
void expect_runtime_error(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace noise_test
