#pragma once
// Vectorised kernels for dense 3-, 4- and 5-qubit gates on the CPU engine's
// amplitude vector. This header is portable: it declares the drivers and the
// block kernels only. Their bodies use AVX2 and FMA and live in an AVX2-only
// translation unit, so nothing declared here may be called unless the
// processor (and operating system) support AVX2 and FMA.
//
// Conventions (shared with the portable kernels): targets sorted ascending
// t_0 < ... < t_(k-1); local index j in [0, 2^k) has bit i = qubit t_i; the
// matrix is row-major over local indices; a block is the 2^k amplitudes that
// agree in every non-target bit, and block b has the base index
// _insert(targets, k, b).
//
// A 256-bit register holds 2^L values of T (L = 2 for double, 3 for float);
// a group is 2^L consecutive amplitudes starting at a multiple of 2^L, held as
// one register of real parts and one of imaginary parts. The block kernel for
// a gate is chosen by c, the number of targets below position L: one kernel
// call then covers s = 2^(L-c) consecutive blocks, which together fill whole
// groups.
#include <complex>
#include <cstddef>
#include <vector>

// Both point at amplitude 0 of the state. A block kernel moves the first half
// of every group through RealStat and the second half through ImagStat.
template <typename T>
struct RealStat {
    std::complex<T>* state = nullptr;
};

template <typename T>
struct ImagStat {
    std::complex<T>* state = nullptr;
};

// Block kernels. Each applies the gate to the s blocks starting at block base
// index `base` (which must be the base of a block whose number is a multiple
// of s). `matrix` is the coefficient array the driver prepares:
//   - with no target below L (calc3_double, calc4_float): the 2^K x 2^K
//     matrix, row-major, real and imaginary parts interleaved;
//   - otherwise: the per-lane coefficient table built by the driver from that
//     matrix (see CPUAvx2_avx2.cpp), so that every lane of every product is
//     useful work.
// Member          targets below L   blocks per call
// calc1_double    2                 1
// calc2_double    1                 2
// calc3_double    0                 4
// calc1_float     3                 1
// calc2_float     2                 2
// calc3_float     1                 4
// calc4_float     0                 8
template <int K>
void _qoracle_internal_calc1_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int K>
void _qoracle_internal_calc2_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int K>
void _qoracle_internal_calc3_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int K>
void _qoracle_internal_calc1_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int K>
void _qoracle_internal_calc2_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int K>
void _qoracle_internal_calc3_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int K>
void _qoracle_internal_calc4_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);

namespace Veltra3 {

// Drivers for dense k-qubit gates, k = 3, 4, 5. Instantiated for
// V = std::vector<std::complex<double>>, T = double and
// V = std::vector<std::complex<float>>, T = float.
//
// Each driver sorts `targets` ascending in place, copies the first 4^k entries
// of the row-major `matrix` (converted to T, round to nearest) and applies it
// to every block of the n-qubit `state`. `dagger` is not applied: callers pass
// a matrix already conjugate-transposed for a daggered gate. `qubits` is read
// like a gate's qubit list (controls, then the k targets); with more than k
// entries, only blocks whose base index has every leading qubit set change.
// Controls at position L and above are checked once per kernel call; a
// control below L sends the gate through a one-block-at-a-time loop instead.
// With no control and no target below L every lane meets the same
// arithmetic, and the drivers start their groups at the state's register
// boundaries rather than at multiples of 2^L (the results are the same bit
// for bit).
//
// Preconditions (not checked): n >= k, targets distinct and below n, state
// holds 2^n amplitudes, matrix holds at least 4^k entries, the processor and
// operating system support AVX2 and FMA.
template <typename V, typename T>
class CPUAvx2 {
public:
    void _three_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                                bool dagger, size_t n, std::vector<size_t>& qubits);
    void _four_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                               bool dagger, size_t n, std::vector<size_t>& qubits);
    void _five_qubit_gate_simd(V& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix,
                               bool dagger, size_t n, std::vector<size_t>& qubits);

    // log2 of the lanes of one 256-bit register of T.
    static constexpr int lane_bits = sizeof(T) == 4 ? 3 : 2;

    // Which block kernel the drivers use for these ascending targets: 1 for
    // calc1_*, 2 for calc2_*, and so on (see the table above), i.e.
    // L - c + 1 with c the number of targets below position L.
    static int block_kernel_member(const std::vector<size_t>& sorted_targets) {
        int low = 0;
        for (size_t t : sorted_targets) low += t < static_cast<size_t>(lane_bits) ? 1 : 0;
        return lane_bits - low + 1;
    }
};

}  // namespace Veltra3
