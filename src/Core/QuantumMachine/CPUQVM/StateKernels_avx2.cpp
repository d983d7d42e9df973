// Built with -mavx2 -mfma and entered only after the run-time check.
// Neighbouring pairs (or groups) share one 256-bit vector, amplitudes
// interleaved as in memory: two complex<double> or four complex<float>. Products are fused
// multiply-adds, so results agree with the portable kernels up to rounding.
#define VELTRA_KERNEL_ISA avx2
#include "StateKernels.h"

#include "StateKernelsAvx2.h"

namespace Veltra3::state_kernels_avx2 {

namespace {

using state_kernels::Entry2;
using state_kernels::v2d;
using v4d = double __attribute__((vector_size(32)));

v4d load4d(const std::complex<double>* p) {
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store4d(std::complex<double>* p, v4d v) { std::memcpy(p, &v, sizeof v); }
v4d swap4d(v4d v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }

// An entry as (re, re, re, re) and (-im, im, -im, im).
struct Entry4d {
    v4d re, im;
    Entry4d() = default;
    explicit Entry4d(const std::complex<double>& m)
        : re{m.real(), m.real(), m.real(), m.real()}, im{-m.imag(), m.imag(), -m.imag(), m.imag()} {}
    v4d times(v4d x, v4d sx) const { return re * x + im * sx; }
};

struct Matrix2Wide : state_kernels::Matrix2<double> {
    Entry4d w00, w01, w10, w11;
    explicit Matrix2Wide(const std::complex<double>* m)
        : state_kernels::Matrix2<double>(m[0], m[1], m[2], m[3]), w00(m[0]), w01(m[1]), w10(m[2]), w11(m[3]) {}
    void block(std::complex<double>* p0, std::complex<double>* p1) const {
        const v4d x0 = load4d(p0), x1 = load4d(p1);
        const v4d s0 = swap4d(x0), s1 = swap4d(x1);
        store4d(p0, w00.times(x0, s0) + w01.times(x1, s1));
        store4d(p1, w10.times(x0, s0) + w11.times(x1, s1));
    }
};

struct Matrix4Wide : state_kernels::Matrix4<double> {
    Entry4d w[16];
    explicit Matrix4Wide(const std::complex<double>* m) : state_kernels::Matrix4<double>(m) {
        for (int k = 0; k < 16; ++k) w[k] = Entry4d(m[k]);
    }
    void block(std::complex<double>* p00, std::complex<double>* pa, std::complex<double>* pb,
             std::complex<double>* pab) const {
        const v4d y[4] = {load4d(p00), load4d(pa), load4d(pb), load4d(pab)};
        const v4d sy[4] = {swap4d(y[0]), swap4d(y[1]), swap4d(y[2]), swap4d(y[3])};
        v4d out[4];
        for (int r = 0; r < 4; ++r) {
            const Entry4d* row = &w[4 * r];
            out[r] = ((row[0].times(y[0], sy[0]) + row[1].times(y[1], sy[1])) + row[2].times(y[2], sy[2])) +
                     row[3].times(y[3], sy[3]);
        }
        store4d(p00, out[0]);
        store4d(pa, out[1]);
        store4d(pb, out[2]);
        store4d(pab, out[3]);
    }
};

// Single precision: four neighbouring pairs (or groups) per 256-bit vector.
using v8f = float __attribute__((vector_size(32)));

v8f load8f(const std::complex<float>* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store8f(std::complex<float>* p, v8f v) { std::memcpy(p, &v, sizeof v); }
v8f swap8f(v8f v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6); }

struct Entry8f {
    v8f re, im;
    Entry8f() = default;
    explicit Entry8f(const std::complex<float>& m) {
        for (int l = 0; l < 8; l += 2) {
            re[l] = re[l + 1] = m.real();
            im[l] = -m.imag();
            im[l + 1] = m.imag();
        }
    }
    v8f times(v8f x, v8f sx) const { return re * x + im * sx; }
};

struct Matrix2WideF : state_kernels::Matrix2<float> {
    static constexpr long width = 4;
    Entry8f w00, w01, w10, w11;
    explicit Matrix2WideF(const std::complex<float>* m)
        : state_kernels::Matrix2<float>(m[0], m[1], m[2], m[3]), w00(m[0]), w01(m[1]), w10(m[2]), w11(m[3]) {}
    void block(std::complex<float>* p0, std::complex<float>* p1) const {
        const v8f x0 = load8f(p0), x1 = load8f(p1);
        const v8f s0 = swap8f(x0), s1 = swap8f(x1);
        store8f(p0, w00.times(x0, s0) + w01.times(x1, s1));
        store8f(p1, w10.times(x0, s0) + w11.times(x1, s1));
    }
};

struct Matrix4WideF : state_kernels::Matrix4<float> {
    static constexpr long width = 4;
    Entry8f w[16];
    explicit Matrix4WideF(const std::complex<float>* m) : state_kernels::Matrix4<float>(m) {
        for (int k = 0; k < 16; ++k) w[k] = Entry8f(m[k]);
    }
    void block(std::complex<float>* p00, std::complex<float>* pa, std::complex<float>* pb,
               std::complex<float>* pab) const {
        const v8f y[4] = {load8f(p00), load8f(pa), load8f(pb), load8f(pab)};
        const v8f sy[4] = {swap8f(y[0]), swap8f(y[1]), swap8f(y[2]), swap8f(y[3])};
        v8f out[4];
        for (int r = 0; r < 4; ++r) {
            const Entry8f* row = &w[4 * r];
            out[r] = ((row[0].times(y[0], sy[0]) + row[1].times(y[1], sy[1])) + row[2].times(y[2], sy[2])) +
                     row[3].times(y[3], sy[3]);
        }
        store8f(p00, out[0]);
        store8f(pa, out[1]);
        store8f(pb, out[2]);
        store8f(pab, out[3]);
    }
};

template <typename Op, typename T>
void run_pairs(std::complex<T>* a, size_t n, size_t t, long mask, int threads, const Op& op) {
    if (mask != 0)
        state_kernels::for_each_pair<true>(a, n, t, mask, threads, op);
    else
        state_kernels::for_each_pair<false>(a, n, t, mask, threads, op);
}

template <typename Op, typename T>
void run_quads(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, int threads, const Op& op) {
    if (mask != 0)
        state_kernels::for_each_quad<true>(a, n, qa, qb, mask, threads, op);
    else
        state_kernels::for_each_quad<false>(a, n, qa, qb, mask, threads, op);
}

}  // namespace

void matrix2(std::complex<float>* a, size_t n, size_t t, long mask, int threads, const std::complex<float>* m) {
    run_pairs(a, n, t, mask, threads, Matrix2WideF(m));
}

void matrix4(std::complex<float>* a, size_t n, size_t qa, size_t qb, long mask, int threads,
             const std::complex<float>* m) {
    run_quads(a, n, qa, qb, mask, threads, Matrix4WideF(m));
}

void matrix2(std::complex<double>* a, size_t n, size_t t, long mask, int threads, const std::complex<double>* m) {
    run_pairs(a, n, t, mask, threads, Matrix2Wide(m));
}

void matrix4(std::complex<double>* a, size_t n, size_t qa, size_t qb, long mask, int threads,
             const std::complex<double>* m) {
    run_quads(a, n, qa, qb, mask, threads, Matrix4Wide(m));
}

}  // namespace Veltra3::state_kernels_avx2
