#pragma once
// The memory floor the kernel benchmarks are judged against: one in-place
// streaming pass that reads and writes every amplitude of the state (a sign
// flip), run by the thread pool's loop rule like the kernels themselves.
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace bench {

// Every amplitude a(1 + i/2) with a = 2^(-n/2): nonzero everywhere, so no
// kernel meets a run of zeros.
template <typename T>
void fill_flat(std::vector<std::complex<T>>& amps, size_t n) {
    std::complex<T>* p = amps.data();
    const T a = static_cast<T>(std::pow(2.0, -0.5 * static_cast<double>(n)));
    Veltra3::parallel_for(static_cast<long>(amps.size()), [=](long i) { p[i] = {a, a / 2}; });
}

// The floor pass over `amps`, which must keep its storage while the pass is used.
template <typename T>
std::function<void()> floor_pass(std::vector<std::complex<T>>& amps) {
    std::complex<T>* p = amps.data();
    const long count = static_cast<long>(amps.size());
    return [=] { Veltra3::parallel_for(count, [=](long i) { p[i] = {-p[i].real(), -p[i].imag()}; }); };
}

}  // namespace bench
