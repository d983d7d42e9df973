#pragma once
// General one- and two-qubit products, built for AVX2 and
// FMA (StateKernels_avx2.cpp). Call only when use_avx2_kernels() is true.
// Same loops, conventions and assumptions as StateKernels.h: m is the
// converted row-major matrix (4 or 16 entries, dagger already applied),
// `mask` the control mask (0: no controls), `threads` the team size.
#include <complex>
#include <cstddef>

namespace Veltra3::state_kernels_avx2 {

void matrix2(std::complex<double>* a, size_t n, size_t t, long mask, int threads, const std::complex<double>* m);
void matrix4(std::complex<double>* a, size_t n, size_t qa, size_t qb, long mask, int threads,
             const std::complex<double>* m);
void matrix2(std::complex<float>* a, size_t n, size_t t, long mask, int threads, const std::complex<float>* m);
void matrix4(std::complex<float>* a, size_t n, size_t qa, size_t qb, long mask, int threads,
             const std::complex<float>* m);

}  // namespace Veltra3::state_kernels_avx2
