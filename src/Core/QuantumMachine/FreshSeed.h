#pragma once
#include <cstdint>
#include <random>

namespace Veltra3::detail {

// Seeds `engine` for the process of fork generation `generation`: with the
// system clock's count since the epoch in the first process (as every
// engine of the library is seeded), with that count and the process id in a
// forked child, whose engines would otherwise repeat their parent's next
// outputs in every sibling.
void fresh_seed(std::mt19937_64& engine, std::uint32_t generation);

}  // namespace Veltra3::detail
