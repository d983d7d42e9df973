#include "IndexMemory.h"

#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli::detail {

namespace {

constexpr size_t kAlone = size_t{1} << 20;

}  // namespace

void require_index_memory(size_t bytes, const std::function<std::string()>& what) {
    thread_local size_t unchecked = 0;
    if (bytes < kAlone && bytes < kAlone - unchecked) {
        unchecked += bytes;
        return;
    }
    unchecked = 0;
    Utils::require_memory(bytes, what);
}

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
