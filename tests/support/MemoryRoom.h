#pragma once
// An injected amount of available memory for the lifetime of the object, and
// the text of the memory refusal an action meets.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Utils/MemoryCheck.h"

namespace veltra_test {

class MemoryRoom {
public:
    explicit MemoryRoom(size_t bytes) { Utils::set_available_memory(bytes); }
    ~MemoryRoom() { Utils::set_available_memory(std::nullopt); }
    MemoryRoom(const MemoryRoom&) = delete;
    MemoryRoom& operator=(const MemoryRoom&) = delete;
};

// The message of the Utils::MemoryLimitError that `f` throws, or "accepted".
inline std::string memory_refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Utils::MemoryLimitError& e) {
        return e.what();
    }
    return "accepted";
}

}  // namespace veltra_test
