#pragma once
// The dense 3- to 5-qubit gate drivers of each instruction-set family on raw
// amplitudes: what the members of CPUAvx2 and CPUAvx512 run on their state
// vector's storage, here for any 16-byte aligned (or less aligned) storage.
// Contract and preconditions as for those members, with K = targets.size()
// (3, 4 or 5) and `state` pointing at 2^n amplitudes; avx512 may be called
// only when is_supported_avx512() holds, avx2 only when is_supported_avx2()
// does.
#include <complex>
#include <cstddef>
#include <vector>

namespace Veltra3::dense_block_drivers {

template <typename T>
void avx2(std::complex<T>* state, std::vector<size_t>& targets, const std::vector<std::complex<double>>& matrix,
          size_t n, const std::vector<size_t>& qubits);
template <typename T>
void avx512(std::complex<T>* state, std::vector<size_t>& targets, const std::vector<std::complex<double>>& matrix,
            size_t n, const std::vector<size_t>& qubits);

template <>
void avx2<double>(std::complex<double>*, std::vector<size_t>&, const std::vector<std::complex<double>>&, size_t,
                  const std::vector<size_t>&);
template <>
void avx2<float>(std::complex<float>*, std::vector<size_t>&, const std::vector<std::complex<double>>&, size_t,
                 const std::vector<size_t>&);
template <>
void avx512<double>(std::complex<double>*, std::vector<size_t>&, const std::vector<std::complex<double>>&, size_t,
                    const std::vector<size_t>&);
template <>
void avx512<float>(std::complex<float>*, std::vector<size_t>&, const std::vector<std::complex<double>>&, size_t,
                   const std::vector<size_t>&);

}  // namespace Veltra3::dense_block_drivers
