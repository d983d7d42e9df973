#pragma once
// Dense 3-, 4- and 5-qubit gate drivers built for AVX-512 (F, DQ, BW, VL):
// the same contract as the AVX2 drivers of CPUAvx2.h with 512-bit registers,
// so a group holds 2^L amplitudes with L = 3 for double and 4 for float. The
// bodies live in an AVX-512-only translation unit: nothing declared here may
// be called unless is_supported_avx512() (CpuFeatures.h) holds.
//
// Results agree with the portable kernels to rounding (fused multiply-adds,
// another summation order), not bit for bit.
#include <complex>
#include <cstddef>
#include <vector>

namespace Veltra3 {

// Instantiated for V = std::vector<std::complex<double>>, T = double and
// V = std::vector<std::complex<float>>, T = float. Arguments and
// preconditions as for CPUAvx2's drivers, with AVX-512 in place of AVX2.
template <typename V, typename T>
class CPUAvx512 {
public:
    void _three_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                                bool dagger, size_t n, std::vector<size_t>& qubits);
    void _four_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                               bool dagger, size_t n, std::vector<size_t>& qubits);
    void _five_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                               bool dagger, size_t n, std::vector<size_t>& qubits);

    // log2 of the lanes of one 512-bit register of T.
    static constexpr int lane_bits = sizeof(T) == 4 ? 4 : 3;
};

}  // namespace Veltra3
