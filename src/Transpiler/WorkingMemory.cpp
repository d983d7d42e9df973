#include "WorkingMemory.h"

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

namespace {
// Blocks stay small: the room asked for covers a block of every thread.
constexpr size_t first_block = size_t{1} << 10;
constexpr size_t largest_block = size_t{1} << 12;
}  // namespace

void GrowthCheck::grant() {
    const size_t made = m_made - 1;
    const size_t block = std::clamp(made, first_block, largest_block);
    Utils::require_memory(Utils::bytes_of(Utils::bytes_of(block, m_item_bytes), m_sharers), [&] {
        return fmt::format("{}, {} more after {}", m_what, block, made);
    });
    m_granted += block;
}

}  // namespace Veltra3::detail
