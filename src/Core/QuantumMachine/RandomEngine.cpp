#include "Core/QuantumMachine/RandomEngine.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace Veltra3 {

double random_generator19937(double a, double b) {
    static std::mt19937_64 rng(
        static_cast<std::mt19937_64::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    static std::mutex draw_mutex;
    std::uint64_t x;
    {
        std::lock_guard<std::mutex> lock(draw_mutex);
        x = rng();
    }
    // 2^-64; the product rounds to 1.0 for x close to 2^64.
    double u = static_cast<double>(x) * 0x1p-64;
    if (u >= 1.0) u = std::nextafter(1.0, 0.0);
    return std::fma(b - a, u, a);
}

}  // namespace Veltra3
