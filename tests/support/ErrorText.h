#pragma once
#include <exception>
#include <functional>
#include <string>

namespace veltra_test {

// The message of the exception `f` throws, or "no exception", so that a
// table of cases can compare refusals as text.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace veltra_test
