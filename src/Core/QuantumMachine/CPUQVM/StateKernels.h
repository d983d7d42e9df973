#pragma once
// The generic loops behind QStateCPU's kernels, written once over the
// precision T, the number of targets and the presence of controls. Each
// loop runs one region of ThreadTeam.h over disjoint amplitude sets.
//
// Assumptions (checked by the public members, trusted here): the state holds
// 2^n amplitudes, every qubit is below n, targets are distinct, n >= the
// number of targets, and matrices have the size their loop reads.
#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

// Translation units built for another instruction set (files *_avx2.cpp)
// include this header with VELTRA_KERNEL_ISA defined, so that their copies of
// the inline functions below carry other names and the linker can never pick
// one of them for code that runs on every processor.
#ifndef VELTRA_KERNEL_ISA
#define VELTRA_KERNEL_ISA portable
#endif

namespace Veltra3::state_kernels {
inline namespace VELTRA_KERNEL_ISA {

// Plain complex product. std::complex's operator* adds a NaN-recovery branch
// that blocks vectorisation; for finite inputs the result is the same.
template <typename T>
inline std::complex<T> mul(const std::complex<T>& a, const std::complex<T>& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline long control_mask(const std::vector<size_t>& controls) {
    long mask = 0;
    for (size_t c : controls) mask |= 1L << c;
    return mask;
}

// Enumerates the indices that have every bit of `fixed` clear and then sets
// the bits of `set` (a subset of `fixed`): item i gets a zero bit inserted at
// each position of `fixed`, lowest first. Controlled loops use it to visit
// only the controlled subspace, so threads get equal shares of real work.
struct SubspaceIndex {
    std::array<long, 64> low{};
    int count = 0;
    long set = 0;
    SubspaceIndex(long fixed, long set_bits) : set(set_bits) {
        for (int q = 0; q < 63; ++q)
            if ((fixed >> q) & 1L) low[static_cast<size_t>(count++)] = (1L << q) - 1;
    }
    long operator()(long i) const {
        for (int k = 0; k < count; ++k) {
            const long l = low[static_cast<size_t>(k)];
            i = (i & l) | ((i & ~l) << 1);
        }
        return i | set;
    }
};

// Ops may also offer block(p...) for `width` consecutive items whose
// indices are consecutive (the low log2(width) bits are no fixed position):
// two complex<float> then fill one 128-bit vector, or four one 256-bit vector.
template <typename Op, typename T>
concept PairBatch = requires(const Op& op, std::complex<T>* p) { op.block(p, p); };
template <typename Op, typename T>
concept QuadBatch = requires(const Op& op, std::complex<T>* p) { op.block(p, p, p, p); };

template <typename Op>
constexpr long batch_width() {
    if constexpr (requires { Op::width; })
        return Op::width;
    else
        return 2;
}

// Runs item(i) for i in [begin, end), or batch(i) on aligned runs of W items
// (i a multiple of W) when `adjacent`.
template <bool Batched, long W, typename Item, typename Batch>
inline void run_items(long begin, long end, bool adjacent, Item item, Batch batch) {
    long i = begin;
    if constexpr (Batched) {
        if (adjacent) {
            while (i < end && (i & (W - 1))) item(i++);
            for (; i + W <= end; i += W) batch(i);
        }
    }
    for (; i < end; ++i) item(i);
}

// op(a0, a1) on every pair of amplitudes that differ only in bit t (a0 with
// the bit clear); with Controlled, only pairs whose indices have every bit of
// `mask` set (none when the mask contains t). Each thread works on its own
// copy of `op` and of the loop constants, so the compiler knows that storing
// an amplitude cannot change a matrix entry and keeps the entries in registers.
template <bool Controlled, typename T, typename Op>
inline void for_each_pair(std::complex<T>* a, size_t n, size_t t, long mask, int threads, const Op& op) {
    constexpr bool batched = PairBatch<Op, T>;
    constexpr long W = batch_width<Op>();
    const long bit = 1L << t;
    if constexpr (Controlled) {
        if (mask & bit) return;
        const SubspaceIndex index(mask | bit, mask);
        const long items = 1L << (static_cast<int>(n) - index.count);
        const bool adjacent = ((mask | bit) & (W - 1)) == 0;
        parallel_ranges(items, threads, [&](int, long begin, long end) {
            const Op local = op;
            const SubspaceIndex idx = index;
            std::complex<T>* const amp = a;
            run_items<batched, W>(
                begin, end, adjacent,
                [&](long i) {
                    const long i0 = idx(i);
                    local(amp[i0], amp[i0 | bit]);
                },
                [&](long i) {
                    if constexpr (batched) {
                        const long i0 = idx(i);
                        local.block(amp + i0, amp + (i0 | bit));
                    }
                });
        });
    } else {
        const long pairs = 1L << (n - 1);
        parallel_ranges(pairs, threads, [&](int, long begin, long end) {
            const Op local = op;
            std::complex<T>* const amp = a;
            const long low = bit - 1;
            const long step = bit;
            run_items<batched, W>(
                begin, end, (bit & (W - 1)) == 0,
                [&](long i) {
                    const long i0 = (i & low) | ((i & ~low) << 1);
                    local(amp[i0], amp[i0 | step]);
                },
                [&](long i) {
                    if constexpr (batched) {
                        const long i0 = (i & low) | ((i & ~low) << 1);
                        local.block(amp + i0, amp + (i0 | step));
                    }
                });
        });
    }
}

// Items of a loop over the pairs of target t under `mask`.
inline long pair_items(size_t n, size_t t, long mask) {
    return 1L << (static_cast<int>(n) - 1 - __builtin_popcountl(static_cast<unsigned long>(mask & ~(1L << t))));
}

template <typename T, typename Op>
inline void pairs(std::complex<T>* a, size_t n, size_t t, long mask, Op op) {
    const int threads = _omp_thread_num(2 * static_cast<size_t>(pair_items(n, t, mask)));
    if (mask != 0)
        for_each_pair<true>(a, n, t, mask, threads, op);
    else
        for_each_pair<false>(a, n, t, mask, threads, op);
}

// op(a[i]) for every index i that has every bit of `set`: a quarter of the
// state for a two-qubit phase, half for a one-qubit one. Consecutive indices
// below the lowest bit of `set` form runs that the inner loop walks in order.
template <typename T, typename Op>
inline void for_each_in_subspace(std::complex<T>* a, size_t n, long set, int threads, const Op& op) {
    const SubspaceIndex index(set, set);
    const int low = set ? __builtin_ctzl(static_cast<unsigned long>(set)) : static_cast<int>(n);
    const long items = 1L << (static_cast<int>(n) - index.count);
    const long run = 1L << low;
    parallel_ranges(items >> low, threads, [&](int, long begin, long end) {
        const Op local = op;
        const SubspaceIndex idx = index;
        for (long r = begin; r < end; ++r) {
            std::complex<T>* const p = a + idx(r << low);
            for (long j = 0; j < run; ++j) local(p[j]);
        }
    });
}

// a[i] times d0 where bit t of i is clear and d1 where it is set, for every
// index i that has every bit of `mask`: one pass in address order, with no
// pairing of the two halves. Runs hold at most 2^kDiagonalRunBits amplitudes,
// so that a state with no (or only high) controls still has runs for every
// thread.
constexpr int kDiagonalRunBits = 12;

template <typename T>
inline void diagonal_pass(std::complex<T>* a, size_t n, size_t t, long mask, std::complex<T> d0, std::complex<T> d1) {
    const SubspaceIndex index(mask, mask);
    const int low = std::min({mask ? __builtin_ctzl(static_cast<unsigned long>(mask)) : static_cast<int>(n),
                              static_cast<int>(n), kDiagonalRunBits});
    const long items = 1L << (static_cast<int>(n) - index.count);
    const long run = 1L << low;
    const long bit = 1L << t;
    parallel_ranges(items >> low, ::_omp_thread_num(static_cast<size_t>(items)), [&](int, long begin, long end) {
        const SubspaceIndex idx = index;
        const std::complex<T> f0 = d0, f1 = d1;
        for (long r = begin; r < end; ++r) {
            const long base = idx(r << low);
            std::complex<T>* const p = a + base;
            for (long j = 0; j < run; ++j) p[j] = mul(((base + j) & bit) ? f1 : f0, p[j]);
        }
    });
}

// op(x00, xa, xb, xab) on every group of four amplitudes that differ only in
// bits qa and qb: xa has bit qa set, xb bit qb, xab both. 2^(n-2) groups, or
// with Controlled those whose indices have every bit of `mask` set.
template <bool Controlled, typename T, typename Op>
inline void for_each_quad(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, int threads, const Op& op) {
    constexpr bool batched = QuadBatch<Op, T>;
    constexpr long W = batch_width<Op>();
    const long fa = 1L << qa;
    const long fb = 1L << qb;
    auto run = [&](long items, bool adjacent, auto index_of) {
        parallel_ranges(items, threads, [&](int, long begin, long end) {
            const Op local = op;
            const auto idx = index_of;
            std::complex<T>* const amp = a;
            const long ma = fa, mb = fb;
            run_items<batched, W>(
                begin, end, adjacent,
                [&](long i) {
                    const long base = idx(i);
                    local(amp[base], amp[base | ma], amp[base | mb], amp[base | ma | mb]);
                },
                [&](long i) {
                    if constexpr (batched) {
                        const long base = idx(i);
                        local.block(amp + base, amp + (base | ma), amp + (base | mb), amp + (base | ma | mb));
                    }
                });
        });
    };
    if constexpr (Controlled) {
        if (mask & (fa | fb)) return;
        const SubspaceIndex index(mask | fa | fb, mask);
        run(1L << (static_cast<int>(n) - index.count), ((mask | fa | fb) & (W - 1)) == 0,
            [index](long i) { return index(i); });
    } else {
        const long low = (1L << std::min(qa, qb)) - 1;
        const long mid = (1L << (std::max(qa, qb) - 1)) - 1;
        run(1L << (n - 2), ((fa | fb) & (W - 1)) == 0,
            [low, mid](long i) { return (i & low) | ((i & ~low & mid) << 1) | ((i & ~mid) << 2); });
    }
}

// Items of a loop over the groups of qa, qb under `mask`.
inline long quad_items(size_t n, size_t qa, size_t qb, long mask) {
    const long others = mask & ~((1L << qa) | (1L << qb));
    return 1L << (static_cast<int>(n) - 2 - __builtin_popcountl(static_cast<unsigned long>(others)));
}

template <typename T, typename Op>
inline void quads(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, Op op) {
    const int threads = _omp_thread_num(4 * static_cast<size_t>(quad_items(n, qa, qb, mask)));
    if (mask != 0)
        for_each_quad<true>(a, n, qa, qb, mask, threads, op);
    else
        for_each_quad<false>(a, n, qa, qb, mask, threads, op);
}

// General 2x2 product, m row-major, in real arithmetic.
template <typename T>
struct Matrix2 {
    T r00, i00, r01, i01, r10, i10, r11, i11;
    Matrix2(const std::complex<T>& m00, const std::complex<T>& m01, const std::complex<T>& m10,
            const std::complex<T>& m11)
        : r00(m00.real()), i00(m00.imag()), r01(m01.real()), i01(m01.imag()),
          r10(m10.real()), i10(m10.imag()), r11(m11.real()), i11(m11.imag()) {}
    void operator()(std::complex<T>& a0, std::complex<T>& a1) const {
        const T x0r = a0.real(), x0i = a0.imag(), x1r = a1.real(), x1i = a1.imag();
        a0 = {(r00 * x0r - i00 * x0i) + (r01 * x1r - i01 * x1i), (r00 * x0i + i00 * x0r) + (r01 * x1i + i01 * x1r)};
        a1 = {(r10 * x0r - i10 * x0i) + (r11 * x1r - i11 * x1i), (r10 * x0i + i10 * x0r) + (r11 * x1i + i11 * x1r)};
    }
};

// General 4x4 product on (y0, y1, y2, y3) = (x00, xa, xb, xab), m row-major,
// each row summed left to right: ((m_r0 y0 + m_r1 y1) + m_r2 y2) + m_r3 y3.
template <typename T>
struct Matrix4 {
    T re[16], im[16];
    Matrix4() = default;
    explicit Matrix4(const std::complex<T>* m) {
        for (int k = 0; k < 16; ++k) {
            re[k] = m[k].real();
            im[k] = m[k].imag();
        }
    }
    void operator()(std::complex<T>& x00, std::complex<T>& xa, std::complex<T>& xb, std::complex<T>& xab) const {
        const T yr[4] = {x00.real(), xa.real(), xb.real(), xab.real()};
        const T yi[4] = {x00.imag(), xa.imag(), xb.imag(), xab.imag()};
        T outr[4], outi[4];
        for (int r = 0; r < 4; ++r) {
            T sr = re[4 * r] * yr[0] - im[4 * r] * yi[0];
            T si = re[4 * r] * yi[0] + im[4 * r] * yr[0];
            for (int j = 1; j < 4; ++j) {
                sr += re[4 * r + j] * yr[j] - im[4 * r + j] * yi[j];
                si += re[4 * r + j] * yi[j] + im[4 * r + j] * yr[j];
            }
            outr[r] = sr;
            outi[r] = si;
        }
        x00 = {outr[0], outi[0]};
        xa = {outr[1], outi[1]};
        xb = {outr[2], outi[2]};
        xab = {outr[3], outi[3]};
    }
};

// Double precision: a complex<double> fills one 128-bit vector (the
// x86-64 baseline), so the products run on (re, im) pairs. An entry m is
// held as (re, re) and (-im, im); m x = (re, re) x + (-im, im) swap(x), the
// same operations and roundings as the scalar product above.
using v2d = double __attribute__((vector_size(16)));
using v2l = long __attribute__((vector_size(16)));

inline v2d load2(const std::complex<double>& c) {
    v2d v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}
inline void store2(std::complex<double>& c, v2d v) { std::memcpy(static_cast<void*>(&c), &v, sizeof v); }
inline v2d swap2(v2d v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, v, 1, 0);
#else
    return __builtin_shuffle(v, v2l{1, 0});
#endif
}

struct Entry2 {
    v2d re, im;
    Entry2() = default;
    explicit Entry2(const std::complex<double>& m) : re{m.real(), m.real()}, im{-m.imag(), m.imag()} {}
    v2d times(v2d x, v2d swapped_x) const { return re * x + im * swapped_x; }
};

template <>
struct Matrix2<double> {
    Entry2 m00, m01, m10, m11;
    Matrix2(const std::complex<double>& a, const std::complex<double>& b, const std::complex<double>& c,
            const std::complex<double>& d)
        : m00(a), m01(b), m10(c), m11(d) {}
    void operator()(std::complex<double>& a0, std::complex<double>& a1) const {
        const v2d x0 = load2(a0), x1 = load2(a1);
        const v2d s0 = swap2(x0), s1 = swap2(x1);
        store2(a0, m00.times(x0, s0) + m01.times(x1, s1));
        store2(a1, m10.times(x0, s0) + m11.times(x1, s1));
    }
};

template <>
struct Matrix4<double> {
    Entry2 m[16];
    Matrix4() = default;
    explicit Matrix4(const std::complex<double>* w) {
        for (int k = 0; k < 16; ++k) m[k] = Entry2(w[k]);
    }
    void operator()(std::complex<double>& x00, std::complex<double>& xa, std::complex<double>& xb,
                    std::complex<double>& xab) const {
        const v2d y[4] = {load2(x00), load2(xa), load2(xb), load2(xab)};
        const v2d sy[4] = {swap2(y[0]), swap2(y[1]), swap2(y[2]), swap2(y[3])};
        v2d out[4];
        for (int r = 0; r < 4; ++r) {
            const Entry2* row = &m[4 * r];
            out[r] = ((row[0].times(y[0], sy[0]) + row[1].times(y[1], sy[1])) + row[2].times(y[2], sy[2])) +
                     row[3].times(y[3], sy[3]);
        }
        store2(x00, out[0]);
        store2(xa, out[1]);
        store2(xb, out[2]);
        store2(xab, out[3]);
    }
};

// Single precision: two complex<float> fill one 128-bit vector, so the
// batched forms handle two neighbouring pairs or groups at once with the
// same operations and roundings as the scalar forms.
using v4f = float __attribute__((vector_size(16)));
using v4i = int __attribute__((vector_size(16)));

inline v4f load4(const std::complex<float>* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(std::complex<float>* p, v4f v) { std::memcpy(static_cast<void*>(p), &v, sizeof v); }
inline v4f swap4(v4f v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
#else
    return __builtin_shuffle(v, v4i{1, 0, 3, 2});
#endif
}

struct Entry4 {
    v4f re, im;
    Entry4() = default;
    explicit Entry4(const std::complex<float>& m)
        : re{m.real(), m.real(), m.real(), m.real()}, im{-m.imag(), m.imag(), -m.imag(), m.imag()} {}
    v4f times(v4f x, v4f swapped_x) const { return re * x + im * swapped_x; }
};

template <>
struct Matrix2<float> {
    float r00, i00, r01, i01, r10, i10, r11, i11;
    Entry4 m00, m01, m10, m11;
    Matrix2(const std::complex<float>& a, const std::complex<float>& b, const std::complex<float>& c,
            const std::complex<float>& d)
        : r00(a.real()), i00(a.imag()), r01(b.real()), i01(b.imag()), r10(c.real()), i10(c.imag()),
          r11(d.real()), i11(d.imag()), m00(a), m01(b), m10(c), m11(d) {}
    void operator()(std::complex<float>& a0, std::complex<float>& a1) const {
        const float x0r = a0.real(), x0i = a0.imag(), x1r = a1.real(), x1i = a1.imag();
        a0 = {(r00 * x0r + -i00 * x0i) + (r01 * x1r + -i01 * x1i), (r00 * x0i + i00 * x0r) + (r01 * x1i + i01 * x1r)};
        a1 = {(r10 * x0r + -i10 * x0i) + (r11 * x1r + -i11 * x1i), (r10 * x0i + i10 * x0r) + (r11 * x1i + i11 * x1r)};
    }
    void block(std::complex<float>* p0, std::complex<float>* p1) const {
        const v4f x0 = load4(p0), x1 = load4(p1);
        const v4f s0 = swap4(x0), s1 = swap4(x1);
        store4(p0, m00.times(x0, s0) + m01.times(x1, s1));
        store4(p1, m10.times(x0, s0) + m11.times(x1, s1));
    }
};

template <>
struct Matrix4<float> {
    float re[16], im[16];
    Entry4 m[16];
    Matrix4() = default;
    explicit Matrix4(const std::complex<float>* w) {
        for (int k = 0; k < 16; ++k) {
            re[k] = w[k].real();
            im[k] = w[k].imag();
            m[k] = Entry4(w[k]);
        }
    }
    void operator()(std::complex<float>& x00, std::complex<float>& xa, std::complex<float>& xb,
                    std::complex<float>& xab) const {
        const float yr[4] = {x00.real(), xa.real(), xb.real(), xab.real()};
        const float yi[4] = {x00.imag(), xa.imag(), xb.imag(), xab.imag()};
        float outr[4], outi[4];
        for (int r = 0; r < 4; ++r) {
            float sr = re[4 * r] * yr[0] + -im[4 * r] * yi[0];
            float si = re[4 * r] * yi[0] + im[4 * r] * yr[0];
            for (int j = 1; j < 4; ++j) {
                sr += re[4 * r + j] * yr[j] + -im[4 * r + j] * yi[j];
                si += re[4 * r + j] * yi[j] + im[4 * r + j] * yr[j];
            }
            outr[r] = sr;
            outi[r] = si;
        }
        x00 = {outr[0], outi[0]};
        xa = {outr[1], outi[1]};
        xb = {outr[2], outi[2]};
        xab = {outr[3], outi[3]};
    }
    void block(std::complex<float>* p00, std::complex<float>* pa, std::complex<float>* pb,
             std::complex<float>* pab) const {
        const v4f y[4] = {load4(p00), load4(pa), load4(pb), load4(pab)};
        const v4f sy[4] = {swap4(y[0]), swap4(y[1]), swap4(y[2]), swap4(y[3])};
        v4f out[4];
        for (int r = 0; r < 4; ++r) {
            const Entry4* row = &m[4 * r];
            out[r] = ((row[0].times(y[0], sy[0]) + row[1].times(y[1], sy[1])) + row[2].times(y[2], sy[2])) +
                     row[3].times(y[3], sy[3]);
        }
        store4(p00, out[0]);
        store4(pa, out[1]);
        store4(pb, out[2]);
        store4(pab, out[3]);
    }
};

// Exchanges a0 and a1 (X, CNOT); block() exchanges two neighbouring pairs.
template <typename T>
struct SwapPair {
    void operator()(std::complex<T>& a0, std::complex<T>& a1) const { std::swap(a0, a1); }
    void block(std::complex<T>* p0, std::complex<T>* p1) const {
        std::complex<T> t[2];
        std::memcpy(t, p0, sizeof t);
        std::memcpy(p0, p1, sizeof t);
        std::memcpy(p1, t, sizeof t);
    }
};

// (a0 + a1) c, (a0 - a1) c: sum or difference first, then the real factor.
template <typename T>
struct Hadamard {
    T c;
    void operator()(std::complex<T>& a0, std::complex<T>& a1) const {
        const T r0 = a0.real(), i0 = a0.imag(), r1 = a1.real(), i1 = a1.imag();
        a0 = {(r0 + r1) * c, (i0 + i1) * c};
        a1 = {(r0 - r1) * c, (i0 - i1) * c};
    }
    // Two neighbouring pairs (single precision), same roundings.
    void block(std::complex<T>* p0, std::complex<T>* p1) const
        requires std::is_same_v<T, float>
    {
        const v4f x0 = load4(p0), x1 = load4(p1);
        const v4f k{c, c, c, c};
        store4(p0, (x0 + x1) * k);
        store4(p1, (x0 - x1) * k);
    }
};

// Dense product on blocks of 2^k amplitudes. The matrix is given split and
// transposed (wr[j * D + r] = Re W(r, j)), so the row sums run over j in
// ascending order while the inner loop over rows vectorises.
template <typename T>
struct SplitMatrix {
    std::vector<T> wr, wi;
    SplitMatrix(const std::vector<std::complex<T>>& w, size_t d) : wr(d * d), wi(d * d) {
        for (size_t r = 0; r < d; ++r)
            for (size_t j = 0; j < d; ++j) {
                wr[j * d + r] = w[r * d + j].real();
                wi[j * d + r] = w[r * d + j].imag();
            }
    }
};

// Offset of local index j inside a block: the OR of 2^(t_s) over the set bits s of j.
inline std::vector<long> block_offsets(const std::vector<size_t>& sorted_targets) {
    const size_t d = size_t{1} << sorted_targets.size();
    std::vector<long> off(d, 0);
    for (size_t j = 1; j < d; ++j) {
        const size_t s = static_cast<size_t>(__builtin_ctzl(j));
        off[j] = off[j & (j - 1)] | (1L << sorted_targets[s]);
    }
    return off;
}

template <typename T>
inline void block_product(std::complex<T>* a, long base, const long* off, const T* wr, const T* wi, size_t d,
                          T* xr, T* xi, T* yr, T* yi) {
    for (size_t j = 0; j < d; ++j) {
        const std::complex<T> v = a[base + off[j]];
        xr[j] = v.real();
        xi[j] = v.imag();
        yr[j] = T(0);
        yi[j] = T(0);
    }
    for (size_t j = 0; j < d; ++j) {
        const T vr = xr[j], vi = xi[j];
        const T* cr = wr + j * d;
        const T* ci = wi + j * d;
        for (size_t r = 0; r < d; ++r) {
            yr[r] += cr[r] * vr - ci[r] * vi;
            yi[r] += cr[r] * vi + ci[r] * vr;
        }
    }
    for (size_t r = 0; r < d; ++r) a[base + off[r]] = {yr[r], yi[r]};
}

// Blocks: the 2^k amplitudes that agree outside the targets, visited only
// inside the controlled subspace (every bit of `mask` set). No block when a
// control is also a target.
inline bool block_index(const std::vector<size_t>& t, long mask, size_t n, SubspaceIndex& index, long& blocks) {
    long targets = 0;
    for (size_t q : t) targets |= 1L << q;
    if (mask & targets) return false;
    index = SubspaceIndex(targets | mask, mask);
    blocks = 1L << (static_cast<int>(n) - index.count);
    return true;
}

// K targets known at compile time (3, 4, 5): scratch lives on the stack.
template <int K, typename T>
inline void dense_fixed(std::complex<T>* a, size_t n, const std::vector<size_t>& t, long mask,
                        const SplitMatrix<T>& w) {
    constexpr size_t D = size_t{1} << K;
    SubspaceIndex index(0, 0);
    long blocks = 0;
    if (!block_index(t, mask, n, index, blocks)) return;
    std::array<long, D> off{};
    {
        const auto v = block_offsets(t);
        std::copy(v.begin(), v.end(), off.begin());
    }
    parallel_ranges(blocks, _omp_thread_num(static_cast<size_t>(blocks) * D), [&](int, long begin, long end) {
        const SubspaceIndex idx = index;
        const std::array<long, D> o = off;
        alignas(32) T xr[D], xi[D], yr[D], yi[D];
        for (long b = begin; b < end; ++b)
            block_product(a, idx(b), o.data(), w.wr.data(), w.wi.data(), D, xr, xi, yr, yi);
    });
}

// Any number of targets; per-thread scratch allocated once per call.
template <typename T>
inline void dense_any(std::complex<T>* a, size_t n, const std::vector<size_t>& t, long mask,
                      const SplitMatrix<T>& w) {
    const size_t d = size_t{1} << t.size();
    SubspaceIndex index(0, 0);
    long blocks = 0;
    if (!block_index(t, mask, n, index, blocks)) return;
    const std::vector<long> off = block_offsets(t);
    parallel_ranges(blocks, _omp_thread_num(static_cast<size_t>(blocks) * d), [&](int, long begin, long end) {
        const SubspaceIndex idx = index;
        std::vector<T> scratch(4 * d);
        T* xr = scratch.data();
        T* xi = xr + d;
        T* yr = xi + d;
        T* yi = yr + d;
        for (long b = begin; b < end; ++b)
            block_product(a, idx(b), off.data(), w.wr.data(), w.wi.data(), d, xr, xi, yr, yi);
    });
}

template <typename T>
inline void dense(std::complex<T>* a, size_t n, const std::vector<size_t>& sorted_targets, long mask,
                  const std::vector<std::complex<T>>& w) {
    const SplitMatrix<T> split(w, size_t{1} << sorted_targets.size());
    switch (sorted_targets.size()) {
        case 3: dense_fixed<3>(a, n, sorted_targets, mask, split); break;
        case 4: dense_fixed<4>(a, n, sorted_targets, mask, split); break;
        case 5: dense_fixed<5>(a, n, sorted_targets, mask, split); break;
        default: dense_any(a, n, sorted_targets, mask, split); break;
    }
}

}  // namespace VELTRA_KERNEL_ISA
}  // namespace Veltra3::state_kernels
