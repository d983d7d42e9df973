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
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace Veltra3::state_kernels {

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

// op(a0, a1) on every pair of amplitudes that differ only in bit t (a0 with
// the bit clear); with Controlled, only pairs whose a0 index has every bit
// of `mask` set. 2^(n-1) pairs.
template <bool Controlled, typename T, typename Op>
inline void for_each_pair(std::complex<T>* a, size_t n, size_t t, long mask, int threads, Op op) {
    const long pairs = 1L << (n - 1);
    const long low = (1L << t) - 1;
    const long bit = 1L << t;
    parallel_for(pairs, threads, [=](long i) {
        const long i0 = (i & low) | ((i & ~low) << 1);
        if constexpr (Controlled) {
            if ((i0 & mask) != mask) return;
        }
        op(a[i0], a[i0 | bit]);
    });
}

template <typename T, typename Op>
inline void pairs(std::complex<T>* a, size_t n, size_t t, long mask, Op op) {
    const int threads = _omp_thread_num(size_t{1} << (n - 1));
    if (mask != 0)
        for_each_pair<true>(a, n, t, mask, threads, op);
    else
        for_each_pair<false>(a, n, t, mask, threads, op);
}

// op(x00, xa, xb, xab) on every group of four amplitudes that differ only in
// bits qa and qb: xa has bit qa set, xb bit qb, xab both. 2^(n-2) groups.
template <bool Controlled, typename T, typename Op>
inline void for_each_quad(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, int threads, Op op) {
    const long groups = 1L << (n - 2);
    const size_t lo = std::min(qa, qb);
    const size_t hi = std::max(qa, qb);
    const long low = (1L << lo) - 1;
    const long mid = (1L << (hi - 1)) - 1;
    const long fa = 1L << qa;
    const long fb = 1L << qb;
    parallel_for(groups, threads, [=](long i) {
        const long base = (i & low) | ((i & ~low & mid) << 1) | ((i & ~mid) << 2);
        if constexpr (Controlled) {
            if ((base & mask) != mask) return;
        }
        op(a[base], a[base | fa], a[base | fb], a[base | fa | fb]);
    });
}

template <typename T, typename Op>
inline void quads(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, Op op) {
    const int threads = _omp_thread_num(size_t{1} << (n - 2));
    if (mask != 0)
        for_each_quad<true>(a, n, qa, qb, mask, threads, op);
    else
        for_each_quad<false>(a, n, qa, qb, mask, threads, op);
}

// General 2x2 product, m row-major.
template <typename T>
struct Matrix2 {
    std::complex<T> m00, m01, m10, m11;
    void operator()(std::complex<T>& a0, std::complex<T>& a1) const {
        const std::complex<T> x0 = a0, x1 = a1;
        a0 = mul(m00, x0) + mul(m01, x1);
        a1 = mul(m10, x0) + mul(m11, x1);
    }
};

// General 4x4 product on (y0, y1, y2, y3) = (x00, xa, xb, xab), m row-major,
// each row summed left to right.
template <typename T>
struct Matrix4 {
    std::array<std::complex<T>, 16> m;
    void operator()(std::complex<T>& x00, std::complex<T>& xa, std::complex<T>& xb, std::complex<T>& xab) const {
        const std::complex<T> y[4] = {x00, xa, xb, xab};
        std::complex<T>* out[4] = {&x00, &xa, &xb, &xab};
        for (int r = 0; r < 4; ++r) {
            const std::complex<T>* row = &m[static_cast<size_t>(4 * r)];
            *out[r] = ((mul(row[0], y[0]) + mul(row[1], y[1])) + mul(row[2], y[2])) + mul(row[3], y[3]);
        }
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

// K targets known at compile time (3, 4, 5): scratch lives on the stack.
template <int K, bool Controlled, typename T>
inline void dense_fixed(std::complex<T>* a, size_t n, const std::vector<size_t>& t, long mask,
                        const SplitMatrix<T>& w) {
    constexpr size_t D = size_t{1} << K;
    std::array<long, D> off{};
    {
        const auto v = block_offsets(t);
        std::copy(v.begin(), v.end(), off.begin());
    }
    std::array<size_t, K> pos{};
    for (int s = 0; s < K; ++s) pos[static_cast<size_t>(s)] = t[static_cast<size_t>(s)];
    const long blocks = 1L << (n - K);
    const T* wr = w.wr.data();
    const T* wi = w.wi.data();
    parallel_for(blocks, _omp_thread_num(static_cast<size_t>(blocks)), [&](long b) {
        long base = b;
        for (int s = 0; s < K; ++s) {
            const size_t q = pos[static_cast<size_t>(s)];
            base = (base & ((1L << q) - 1)) | ((base >> q) << (q + 1));
        }
        if constexpr (Controlled) {
            if ((base & mask) != mask) return;
        }
        alignas(32) T xr[D], xi[D], yr[D], yi[D];
        block_product(a, base, off.data(), wr, wi, D, xr, xi, yr, yi);
    });
}

// Any number of targets; per-thread scratch allocated once per call.
template <bool Controlled, typename T>
inline void dense_any(std::complex<T>* a, size_t n, const std::vector<size_t>& t, long mask,
                      const SplitMatrix<T>& w) {
    const size_t k = t.size();
    const size_t d = size_t{1} << k;
    const std::vector<long> off = block_offsets(t);
    const long blocks = 1L << (n - k);
    parallel_ranges(blocks, _omp_thread_num(static_cast<size_t>(blocks)), [&](int, long begin, long end) {
        std::vector<T> scratch(4 * d);
        T* xr = scratch.data();
        T* xi = xr + d;
        T* yr = xi + d;
        T* yi = yr + d;
        for (long b = begin; b < end; ++b) {
            long base = b;
            for (size_t q : t) base = (base & ((1L << q) - 1)) | ((base >> q) << (q + 1));
            if constexpr (Controlled) {
                if ((base & mask) != mask) continue;
            }
            block_product(a, base, off.data(), w.wr.data(), w.wi.data(), d, xr, xi, yr, yi);
        }
    });
}

template <bool Controlled, typename T>
inline void dense_by_k(std::complex<T>* a, size_t n, const std::vector<size_t>& t, long mask,
                       const SplitMatrix<T>& w) {
    switch (t.size()) {
        case 3: dense_fixed<3, Controlled>(a, n, t, mask, w); break;
        case 4: dense_fixed<4, Controlled>(a, n, t, mask, w); break;
        case 5: dense_fixed<5, Controlled>(a, n, t, mask, w); break;
        default: dense_any<Controlled>(a, n, t, mask, w); break;
    }
}

template <typename T>
inline void dense(std::complex<T>* a, size_t n, const std::vector<size_t>& sorted_targets, long mask,
                  const std::vector<std::complex<T>>& w) {
    const SplitMatrix<T> split(w, size_t{1} << sorted_targets.size());
    if (mask != 0)
        dense_by_k<true>(a, n, sorted_targets, mask, split);
    else
        dense_by_k<false>(a, n, sorted_targets, mask, split);
}

}  // namespace Veltra3::state_kernels
