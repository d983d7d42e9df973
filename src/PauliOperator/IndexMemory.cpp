/*
 * Holds the byte counter shared by all instances of require_index_memory, the call into the memory
 * check, and the shortening of texts for messages.
 */
#include "IndexMemory.h"

#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli::detail {

std::atomic<size_t>& unchecked_bytes() {
    static std::atomic<size_t> bytes{0};
    return bytes;
}

void check_index_memory(size_t bytes, const std::function<std::string()>& what) {
    Utils::require_memory(bytes, what);
}

// Counts bytes: 60 pass unchanged, 61 become 63 with the dots.
std::string readable(const std::string& text) {
    constexpr size_t kShown = 60;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

std::string quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    out += readable(text);
    out += quote;
    return out;
}

}  // namespace Veltra3::HamiltonianPauli::detail
