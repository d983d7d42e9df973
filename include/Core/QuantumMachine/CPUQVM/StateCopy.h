#pragma once
// Copies of a CPU engine's amplitudes kept beside it, for runs that come
// back to a state they passed (noisy runs whose shots share a prefix).
#include <complex>
#include <cstddef>
#include <vector>

namespace Veltra3 {

// `to` becomes a copy of `from`. Storage of `to` that is large enough is
// reused; otherwise the new storage is asked of the memory check first
// (Utils::MemoryLimitError, `to` left as it was) and made resident by the
// threads that copy into it. The copy runs on the threads of the rule of
// ThreadTeam.h for its size.
template <typename T>
void copy_amplitudes(const std::vector<std::complex<T>>& from, std::vector<std::complex<T>>& to);

extern template void copy_amplitudes<double>(const std::vector<std::complex<double>>&,
                                             std::vector<std::complex<double>>&);
extern template void copy_amplitudes<float>(const std::vector<std::complex<float>>&,
                                            std::vector<std::complex<float>>&);

}  // namespace Veltra3
