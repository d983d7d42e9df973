#include "FreshSeed.h"

#include <unistd.h>

#include <chrono>

namespace Veltra3::detail {

void fresh_seed(std::mt19937_64& engine, std::uint32_t generation) {
    const auto clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    if (generation == 0) {
        engine.seed(static_cast<std::mt19937_64::result_type>(clock));
        return;
    }
    // Children forked at once may read the same clock count: the process id
    // sets them apart.
    const auto pid = static_cast<std::uint64_t>(::getpid());
    std::seed_seq seq{static_cast<std::uint32_t>(clock), static_cast<std::uint32_t>(clock >> 32),
                      static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(pid >> 32), generation};
    engine.seed(seq);
}

}  // namespace Veltra3::detail
