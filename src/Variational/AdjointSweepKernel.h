#pragma once
// The block sweep of AdjointSweep.h, written once and compiled once per
// instruction set: AdjointSweep.cpp includes it with the portable flags,
// AdjointSweep_avx2.cpp with AVX2/FMA and VELTRA_SWEEP_ISA = sweep_avx2, so
// that each build's functions carry their own names.
//
// Layout: W neighbouring groups are processed together, each local
// amplitude held as one vector of real parts and one of imaginary parts (a
// lane per group), so every step is plain vector arithmetic of the
// translation unit's width.
//
// Assumptions (checked where the blocks are made, trusted here): 1 <= k <=
// kSweepQubits, qubits ascending and below n, every op's indices below 2^k,
// `partial` holds parallel_parts(chunks, threads) * slots * W zeros, chunks
// = ceil(2^(n-k) / W).
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AdjointSweep.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

#ifndef VELTRA_SWEEP_ISA
#define VELTRA_SWEEP_ISA sweep_portable
#endif
#ifndef VELTRA_SWEEP_LANES
#define VELTRA_SWEEP_LANES 4
#endif

namespace Veltra3::detail::VELTRA_SWEEP_ISA {

namespace {

constexpr size_t L = kSweepLocal;
constexpr int W = VELTRA_SWEEP_LANES;
using V = double __attribute__((vector_size(VELTRA_SWEEP_LANES * sizeof(double))));
static_assert(W == 4 || W == 8, "the loads below split two vectors of W / 2 amplitudes");

struct Local {
    V r[L];
    V i[L];
};

void apply_dense(const SweepOp& op, const double* entries, Local& __restrict v) {
    const uint32_t d = op.dim;
    const double* re = entries + op.entry;
    const double* im = re + d * d;
    V xr[L], xi[L];
    for (uint32_t b = 0; b < op.base_count; ++b) {
        const uint32_t j = op.bases[b];
        for (uint32_t c = 0; c < d; ++c) {
            xr[c] = v.r[j + op.offset[c]];
            xi[c] = v.i[j + op.offset[c]];
        }
        for (uint32_t r = 0; r < d; ++r) {
            const double* mr = re + r * d;
            const double* mi = im + r * d;
            V sr = mr[0] * xr[0] - mi[0] * xi[0];
            V si = mr[0] * xi[0] + mi[0] * xr[0];
            for (uint32_t c = 1; c < d; ++c) {
                sr += mr[c] * xr[c] - mi[c] * xi[c];
                si += mr[c] * xi[c] + mi[c] * xr[c];
            }
            v.r[j + op.offset[r]] = sr;
            v.i[j + op.offset[r]] = si;
        }
    }
}

void apply_monomial(const SweepOp& op, const double* entries, uint32_t dim, Local& __restrict v) {
    const double* re = entries + op.entry;
    const double* im = re + dim;
    Local t;
    if (op.unit) {
        for (uint32_t r = 0; r < dim; ++r) {
            t.r[r] = v.r[op.perm[r]];
            t.i[r] = v.i[op.perm[r]];
        }
    } else {
        for (uint32_t r = 0; r < dim; ++r) {
            const V ar = v.r[op.perm[r]], ai = v.i[op.perm[r]];
            t.r[r] = re[r] * ar - im[r] * ai;
            t.i[r] = re[r] * ai + im[r] * ar;
        }
    }
    for (uint32_t r = 0; r < dim; ++r) {
        v.r[r] = t.r[r];
        v.i[r] = t.i[r];
    }
}

// One pair (amplitudes a and a | target) of one copy, and of both copies.
struct Half {
    V r0, i0, r1, i1;
};
struct Pair {
    Half p, l;
};

// R_X = [[c, -is], [-is, c]], R_Y = [[c, -s], [s, c]], R_Z = diag(c - is, c + is).
template <int Letter>
inline __attribute__((always_inline)) void rotate(double c, double s, Half& x) {
    const V r0 = x.r0, i0 = x.i0, r1 = x.r1, i1 = x.i1;
    if constexpr (Letter == 1) {
        x = {c * r0 + s * i1, c * i0 - s * r1, c * r1 + s * i0, c * i1 - s * r0};
    } else if constexpr (Letter == 2) {
        x = {c * r0 - s * r1, c * i0 - s * i1, s * r0 + c * r1, s * i0 + c * i1};
    } else {
        x = {c * r0 + s * i0, c * i0 - s * r0, c * r1 - s * i1, c * i1 + s * r1};
    }
}

// The rotation's overlap Im <l| P |p> on the pair added to acc, then the
// rotation applied to both copies. Im(conj(x) y) = xr yi - xi yr.
template <int Letter>
inline __attribute__((always_inline)) void step(double c, double s, Pair& x, V& acc) {
    const Half& p = x.p;
    const Half& l = x.l;
    if constexpr (Letter == 1)
        acc += (l.r0 * p.i1 - l.i0 * p.r1) + (l.r1 * p.i0 - l.i1 * p.r0);
    else if constexpr (Letter == 2)
        acc += (l.r1 * p.r0 + l.i1 * p.i0) - (l.r0 * p.r1 + l.i0 * p.i1);
    else
        acc += (l.r0 * p.i0 - l.i0 * p.r0) - (l.r1 * p.i1 - l.i1 * p.r1);
    rotate<Letter>(c, s, x.p);
    rotate<Letter>(c, s, x.l);
}

inline __attribute__((always_inline)) Pair load_pair(const Local& p, const Local& l, uint32_t a, uint32_t b) {
    return {{p.r[a], p.i[a], p.r[b], p.i[b]}, {l.r[a], l.i[a], l.r[b], l.i[b]}};
}

inline __attribute__((always_inline)) void store_pair(Local& p, Local& l, uint32_t a, uint32_t b, const Pair& x) {
    p.r[a] = x.p.r0;
    p.i[a] = x.p.i0;
    p.r[b] = x.p.r1;
    p.i[b] = x.p.i1;
    l.r[a] = x.l.r0;
    l.i[a] = x.l.i0;
    l.r[b] = x.l.r1;
    l.i[b] = x.l.i1;
}

// A rotation: its overlap into sum, then the rotation on both copies.
template <int Letter>
void apply_rotation(const SweepOp& op, Local& __restrict p, Local& __restrict l, V& sum) {
    const uint32_t t = 1U << op.target;
    V acc = {};
    for (uint32_t k = 0; k < op.base_count; ++k) {
        const uint32_t a = op.bases[k], b = a | t;
        Pair x = load_pair(p, l, a, b);
        step<Letter>(op.c, op.s, x, acc);
        store_pair(p, l, a, b, x);
    }
    sum = acc;
}

// Two rotations on the same pairs (op first, then next) with one load and
// one store of each pair.
template <int First, int Second>
void apply_rotation_pair(const SweepOp& op, const SweepOp& next, Local& __restrict p, Local& __restrict l, V& sum,
                         V& next_sum) {
    const uint32_t t = 1U << op.target;
    V acc = {}, next_acc = {};
    for (uint32_t k = 0; k < op.base_count; ++k) {
        const uint32_t a = op.bases[k], b = a | t;
        Pair x = load_pair(p, l, a, b);
        step<First>(op.c, op.s, x, acc);
        step<Second>(next.c, next.s, x, next_acc);
        store_pair(p, l, a, b, x);
    }
    sum = acc;
    next_sum = next_acc;
}

template <int First>
void dispatch_pair(const SweepOp& op, const SweepOp& next, Local& p, Local& l, V& sum, V& next_sum) {
    if (next.letter == 1)
        apply_rotation_pair<First, 1>(op, next, p, l, sum, next_sum);
    else if (next.letter == 2)
        apply_rotation_pair<First, 2>(op, next, p, l, sum, next_sum);
    else
        apply_rotation_pair<First, 3>(op, next, p, l, sum, next_sum);
}

// Base index of group g: a zero bit inserted at each block qubit, ascending.
inline uint64_t group_base(uint64_t g, const size_t* qubits, size_t k) {
    for (size_t s = 0; s < k; ++s) {
        const uint64_t low = (uint64_t{1} << qubits[s]) - 1;
        g = (g & low) | ((g >> qubits[s]) << (qubits[s] + 1));
    }
    return g;
}

// W neighbouring amplitudes (re, im interleaved) as real and imaginary
// vectors, and back.
inline void load_lanes(const std::complex<double>* x, V& re, V& im) {
    V a, b;
    std::memcpy(&a, x, sizeof a);
    std::memcpy(&b, x + W / 2, sizeof b);
#if VELTRA_SWEEP_LANES == 4
    re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
    re = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    im = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
#endif
}

inline void store_lanes(std::complex<double>* x, const V& re, const V& im) {
#if VELTRA_SWEEP_LANES == 4
    const V a = __builtin_shufflevector(re, im, 0, 4, 1, 5);
    const V b = __builtin_shufflevector(re, im, 2, 6, 3, 7);
#else
    const V a = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11);
    const V b = __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15);
#endif
    std::memcpy(static_cast<void*>(x), &a, sizeof a);
    std::memcpy(static_cast<void*>(x + W / 2), &b, sizeof b);
}

}  // namespace

void run(const SweepOp* ops, size_t count, const double* entries, const size_t* qubits, size_t k,
         std::complex<double>* psi, std::complex<double>* lambda, size_t n, int threads, size_t slots, double* partial) {
    const auto dim = static_cast<uint32_t>(1U << k);
    uint64_t offset[L] = {};
    for (uint32_t c = 0; c < dim; ++c)
        for (size_t s = 0; s < k; ++s)
            if ((c >> s) & 1U) offset[c] |= uint64_t{1} << qubits[s];
    const uint64_t groups = uint64_t{1} << (n - k);
    const auto chunks = static_cast<long>((groups + W - 1) / W);
    // Lanes are neighbouring amplitudes when the block leaves the W lowest
    // index bits alone.
    const bool contiguous = groups >= static_cast<uint64_t>(W) && (uint64_t{1} << qubits[0]) >= static_cast<uint64_t>(W);
    parallel_ranges(chunks, threads, [&](int part, long begin, long end) {
        double* acc = partial + static_cast<size_t>(part) * slots * W;
        Local p, l;
        for (long chunk = begin; chunk < end; ++chunk) {
            const uint64_t first = static_cast<uint64_t>(chunk) * W;
            uint64_t base[W];
            bool valid[W];
            if (contiguous) {
                const uint64_t b = group_base(first, qubits, k);
                for (uint32_t c = 0; c < dim; ++c) {
                    load_lanes(psi + b + offset[c], p.r[c], p.i[c]);
                    load_lanes(lambda + b + offset[c], l.r[c], l.i[c]);
                }
            } else {
                for (int w = 0; w < W; ++w) {
                    valid[w] = first + static_cast<uint64_t>(w) < groups;
                    base[w] = valid[w] ? group_base(first + static_cast<uint64_t>(w), qubits, k) : 0;
                }
                for (uint32_t c = 0; c < dim; ++c)
                    for (int w = 0; w < W; ++w) {
                        const std::complex<double> x = valid[w] ? psi[base[w] + offset[c]] : 0.0;
                        const std::complex<double> y = valid[w] ? lambda[base[w] + offset[c]] : 0.0;
                        p.r[c][w] = x.real();
                        p.i[c][w] = x.imag();
                        l.r[c][w] = y.real();
                        l.i[c][w] = y.imag();
                    }
            }
            for (size_t o = 0; o < count; ++o) {
                const SweepOp& op = ops[o];
                switch (op.kind) {
                    case SweepOp::Dense:
                        apply_dense(op, entries, p);
                        apply_dense(op, entries, l);
                        break;
                    case SweepOp::Monomial:
                        apply_monomial(op, entries, dim, p);
                        apply_monomial(op, entries, dim, l);
                        break;
                    case SweepOp::Rotation: {
                        V sum;
                        if (op.paired) {
                            const SweepOp& next = ops[++o];
                            V next_sum;
                            if (op.letter == 1)
                                dispatch_pair<1>(op, next, p, l, sum, next_sum);
                            else if (op.letter == 2)
                                dispatch_pair<2>(op, next, p, l, sum, next_sum);
                            else
                                dispatch_pair<3>(op, next, p, l, sum, next_sum);
                            double* a = acc + next.slot * W;
                            for (int w = 0; w < W; ++w) a[w] += next_sum[w];
                        } else if (op.letter == 1) {
                            apply_rotation<1>(op, p, l, sum);
                        } else if (op.letter == 2) {
                            apply_rotation<2>(op, p, l, sum);
                        } else {
                            apply_rotation<3>(op, p, l, sum);
                        }
                        double* a = acc + op.slot * W;
                        for (int w = 0; w < W; ++w) a[w] += sum[w];
                        break;
                    }
                }
            }
            if (contiguous) {
                const uint64_t b = group_base(first, qubits, k);
                for (uint32_t c = 0; c < dim; ++c) {
                    store_lanes(psi + b + offset[c], p.r[c], p.i[c]);
                    store_lanes(lambda + b + offset[c], l.r[c], l.i[c]);
                }
            } else {
                for (uint32_t c = 0; c < dim; ++c)
                    for (int w = 0; w < W; ++w) {
                        if (!valid[w]) continue;
                        psi[base[w] + offset[c]] = {p.r[c][w], p.i[c][w]};
                        lambda[base[w] + offset[c]] = {l.r[c][w], l.i[c][w]};
                    }
            }
        }
    });
}

}  // namespace Veltra3::detail::VELTRA_SWEEP_ISA
