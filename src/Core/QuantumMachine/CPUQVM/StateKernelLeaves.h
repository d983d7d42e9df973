#pragma once
// The one- and two-qubit kernels of one instruction-set family ("leaf"),
// as a table of plain functions. The bodies live in files *_avx2.cpp and
// *_avx512.cpp built for that family; a table may only be used when
// kernel_leaf() (CpuFeatures.h) allows its family.
//
// Every kernel computes each amplitude with the same operations, in the same
// order, as the portable kernels of StateKernels.h (and the leaf files are
// built without contraction into fused multiply-adds), so the amplitudes are
// identical bit for bit whichever family runs.
//
// Common assumptions (checked by QStateCPU's public members): the state holds
// 2^n amplitudes with n >= lane_bits, every qubit is below n, targets are
// distinct, and `mask` is the control mask (bit q set: qubit q must read 1;
// 0: no controls). A mask that contains a target leaves the state alone.
// `threads` is the team size of the loop.
#include <complex>
#include <cstddef>

namespace Veltra3::state_kernels {

// Operations on every amplitude whose index has all bits of a mask set.
enum class Scale {
    Negate,      // -a
    TimesI,      // i a
    TimesMinusI, // -i a
    Phase,       // p a (complex product)
};

// A two-target gate with few entries per row (SWAP, iSWAP and its square
// root). Row r of the local index (bit 0: qa, bit 1: qb) is a copy of column
// col[r][0] when terms[r] is 0, otherwise the sum, in slot order, of the
// products m[r][s] * column col[r][s] for s < terms[r]. Every row with
// products has the same number of terms, 1 or 2.
template <typename T>
struct SparseRows {
    int terms[4];
    int col[4][2];
    std::complex<T> m[4][2];
};

template <typename T>
struct LeafKernels {
    using amp = std::complex<T>;
    // log2 of the amplitudes in one vector register.
    int lane_bits;
    // Row-major 2x2 m on target t: (a0, a1) -> (m00 a0 + m01 a1, m10 a0 + m11 a1).
    void (*matrix2)(amp* a, size_t n, size_t t, long mask, int threads, const amp* m);
    // Row-major 4x4 m on (x00, xa, xb, xab), xa having bit qa set and xb bit qb.
    void (*matrix4)(amp* a, size_t n, size_t qa, size_t qb, long mask, int threads, const amp* m);
    // ((a0 + a1) c, (a0 - a1) c).
    void (*hadamard)(amp* a, size_t n, size_t t, long mask, int threads, T c);
    // (a1, a0): X, and CNOT with the control in the mask.
    void (*exchange)(amp* a, size_t n, size_t t, long mask, int threads);
    // (-i a1, i a0).
    void (*pauli_y)(amp* a, size_t n, size_t t, long mask, int threads);
    // (d0 a0, d1 a1).
    void (*diagonal)(amp* a, size_t n, size_t t, long mask, int threads, amp d0, amp d1);
    // `op` on every amplitude whose index has every bit of `set`.
    void (*scale)(amp* a, size_t n, long set, int threads, Scale op, amp p);
    // `rows` on (x00, xa, xb, xab) as for matrix4.
    void (*sparse4)(amp* a, size_t n, size_t qa, size_t qb, long mask, int threads, const SparseRows<T>& rows);
};

template <typename T>
const LeafKernels<T>& avx2_kernels();
template <typename T>
const LeafKernels<T>& avx512_kernels();

template <>
const LeafKernels<double>& avx2_kernels<double>();
template <>
const LeafKernels<float>& avx2_kernels<float>();
template <>
const LeafKernels<double>& avx512_kernels<double>();
template <>
const LeafKernels<float>& avx512_kernels<float>();

}  // namespace Veltra3::state_kernels
