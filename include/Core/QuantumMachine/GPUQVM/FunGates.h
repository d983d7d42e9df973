#pragma once
// Device-side gate functors of the GPU engine: plain structs of masks,
// target positions and raw pointers, copied by value into the kernels.
//
// Every body here is marked VELTRA_HD: `__host__ __device__` under nvcc,
// nothing under a host compiler, so the same code runs in the CUDA kernels
// and in the host harness of the fake runtime (and in host tests).
//
// Conventions:
// - Qubit q is bit q of the amplitude index; indices are 64-bit throughout.
// - A gate on k targets splits 2^n amplitudes into 2^(n-k) groups; the base
//   index of group g is g with zero bits inserted at the target positions.
// - A group is acted on only when (base & control_mask) == control_mask.
// - Matrices are row-major in device memory (`matrix`), already daggered
//   on the host where the functor reads them.
// - Two-qubit orders: `DoubleOp` reads index 2 b(t1) + b(t0) (first target
//   low); CNOT, CZ, CP, SWAP, ISWAP, ISWAP-theta and CU read 2 b(t0) + b(t1)
//   (first target high, the control for CNOT, CZ, CP and CU).
// - Dense ops: targets strictly ascending in `qubits`; bit j of the local
//   index is qubits[j].
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__CUDACC__)
#define VELTRA_HD __host__ __device__
#else
#define VELTRA_HD
#endif

namespace QCuda {

// Layout-compatible with std::complex<double> and thrust::complex<double>;
// the 16-byte alignment lets the device load an amplitude in one access.
struct alignas(16) amplitude {
    double re;
    double im;
};

VELTRA_HD inline amplitude cmul(amplitude a, amplitude b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
VELTRA_HD inline amplitude cadd(amplitude a, amplitude b) { return {a.re + b.re, a.im + b.im}; }

// One record of a GPU's table of all slices of a state spread over several
// GPUs, chained through `next` inside the same table, in amplitude order.
struct device_data_ptr {
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
    amplitude* data = nullptr;
    device_data_ptr* next = nullptr;
};

// Amplitude i of a state held whole in one array.
struct FlatAccess {
    amplitude* state;
    VELTRA_HD amplitude& operator()(std::uint64_t i) const { return state[i]; }
};

// Amplitude i of a state spread over slices: walk the chain, subtracting
// each slice's count until i falls inside one. i must be below the total.
struct ChunkAccess {
    const device_data_ptr* chunks;
    VELTRA_HD amplitude& operator()(std::uint64_t i) const {
        const device_data_ptr* c = chunks;
        while (i >= c->count) {
            i -= c->count;
            c = c->next;
        }
        return c->data[i];
    }
};

// i with a zero bit inserted at position q (bits at q and above move up).
VELTRA_HD inline std::uint64_t insert_zero(std::uint64_t i, std::uint32_t q) {
    const std::uint64_t low = (std::uint64_t{1} << q) - 1;
    return ((i & ~low) << 1) | (i & low);
}

constexpr std::uint32_t kMaxDenseTargets = 5;
constexpr std::size_t kMatrixBufferEntries = 1024;

// The state every functor carries. Every functor type below derives from it
// and adds no field, so one record describes any of them.
struct GateFields {
    std::uint64_t control_mask = 0;
    std::uint64_t target_mask = 0;   // 1 << first target
    std::uint64_t target_mask2 = 0;  // 1 << second target (two-qubit functors)
    const amplitude* matrix = nullptr;
    amplitude* state = nullptr;               // slice of a state held by one GPU
    const device_data_ptr* chunks = nullptr;  // chunk table of a spread state
    double norm_factor = 0.0;                 // normalisation after a measurement
    std::uint32_t target_count = 0;
    std::uint32_t qubits[kMaxDenseTargets] = {};  // target positions
    bool dagger = false;
    bool measure_out = false;  // outcome kept by the normalisation
};

VELTRA_HD inline bool controls_set(const GateFields& f, std::uint64_t base) {
    return (base & f.control_mask) == f.control_mask;
}

// Runs f(a0, a1) on the pair of group `base` (target bit clear, set) when
// the group's controls are set; f computes both new values from the old
// ones before it writes either.
template <class A, class F>
VELTRA_HD inline void on_pair(const GateFields& g, const A& at, std::uint64_t base, F f) {
    if (controls_set(g, base)) f(at(base), at(base | g.target_mask));
}

// Runs f(A, B, C, D) on the four amplitudes of group `base` (A = base,
// B = base | t0, C = base | t1, D = both) when its controls are set.
template <class A, class F>
VELTRA_HD inline void on_quad(const GateFields& g, const A& at, std::uint64_t base, F f) {
    if (controls_set(g, base))
        f(at(base), at(base | g.target_mask), at(base | g.target_mask2), at(base | g.target_mask | g.target_mask2));
}

// ---- single-qubit functors: group = pair (base, base | target_mask) -----

struct SingleOp : GateFields {
    VELTRA_HD std::uint64_t insert(std::uint64_t g) const { return insert_zero(g, qubits[0]); }
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude* m = matrix;
        on_pair(*this, at, base, [m](amplitude& r0, amplitude& r1) {
            const amplitude a0 = r0, a1 = r1;
            r0 = cadd(cmul(m[0], a0), cmul(m[1], a1));
            r1 = cadd(cmul(m[2], a0), cmul(m[3], a1));
        });
    }
};

struct XOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_pair(*this, at, base, [](amplitude& r0, amplitude& r1) {
            const amplitude a0 = r0;
            r0 = r1;
            r1 = a0;
        });
    }
};

struct YOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_pair(*this, at, base, [](amplitude& r0, amplitude& r1) {
            const amplitude a0 = r0, a1 = r1;
            r0 = {a1.im, -a1.re};  // -i a1
            r1 = {-a0.im, a0.re};  // i a0
        });
    }
};

struct ZOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_pair(*this, at, base, [](amplitude&, amplitude& r1) { r1 = {-r1.re, -r1.im}; });
    }
};

struct SOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const bool inverse = dagger;
        on_pair(*this, at, base, [inverse](amplitude&, amplitude& r1) {
            const amplitude a1 = r1;
            r1 = inverse ? amplitude{a1.im, -a1.re} : amplitude{-a1.im, a1.re};
        });
    }
};

struct HOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_pair(*this, at, base, [](amplitude& r0, amplitude& r1) {
            constexpr double kSqrt2 = 0.7071067811865476;
            const amplitude a0 = r0, a1 = r1;
            r0 = {(a0.re + a1.re) * kSqrt2, (a0.im + a1.im) * kSqrt2};
            r1 = {(a0.re - a1.re) * kSqrt2, (a0.im - a1.im) * kSqrt2};
        });
    }
};

// T, U1 and P: a1 = m11 a1; m00 is not read.
struct PhaseOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude m11 = matrix[3];
        on_pair(*this, at, base, [m11](amplitude&, amplitude& r1) { r1 = cmul(m11, r1); });
    }
};

// Z1 and RZ: a0 = m00 a0, a1 = m11 a1.
struct RZOp : SingleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude m00 = matrix[0], m11 = matrix[3];
        on_pair(*this, at, base, [m00, m11](amplitude& r0, amplitude& r1) {
            r0 = cmul(m00, r0);
            r1 = cmul(m11, r1);
        });
    }
};

// ---- two-qubit functors -------------------------------------------------

struct DoubleOp : GateFields {
    // Zero bits at both positions, whichever order they are listed in.
    VELTRA_HD std::uint64_t insert(std::uint64_t g) const {
        const std::uint32_t lo = qubits[0] < qubits[1] ? qubits[0] : qubits[1];
        const std::uint32_t hi = qubits[0] < qubits[1] ? qubits[1] : qubits[0];
        return insert_zero(insert_zero(g, lo), hi);
    }
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude* m = matrix;
        on_quad(*this, at, base, [m](amplitude& a, amplitude& b, amplitude& c, amplitude& d) {
            amplitude* r[4] = {&a, &b, &c, &d};
            const amplitude old[4] = {a, b, c, d};
            for (int i = 0; i < 4; ++i) {
                amplitude s = cmul(m[4 * i], old[0]);
                for (int j = 1; j < 4; ++j) s = cadd(s, cmul(m[4 * i + j], old[j]));
                *r[i] = s;
            }
        });
    }
};

struct CNOTOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_quad(*this, at, base, [](amplitude&, amplitude& b, amplitude&, amplitude& d) {
            const amplitude t = b;
            b = d;
            d = t;
        });
    }
};

struct CZOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_quad(*this, at, base, [](amplitude&, amplitude&, amplitude&, amplitude& d) { d = {-d.re, -d.im}; });
    }
};

// CP (and its multi-GPU twin CR): D = m33 D.
struct CPOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude m33 = matrix[15];
        on_quad(*this, at, base, [m33](amplitude&, amplitude&, amplitude&, amplitude& d) { d = cmul(m33, d); });
    }
};

struct SWAPOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        on_quad(*this, at, base, [](amplitude&, amplitude& b, amplitude& c, amplitude&) {
            const amplitude t = b;
            b = c;
            c = t;
        });
    }
};

// ISWAP: C = m12 B, B = m21 C.
struct ISWAPOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude m12 = matrix[6], m21 = matrix[9];
        on_quad(*this, at, base, [m12, m21](amplitude&, amplitude& b, amplitude& c, amplitude&) {
            const amplitude ob = b, oc = c;
            c = cmul(m12, ob);
            b = cmul(m21, oc);
        });
    }
};

// SQISWAP: the middle block, C = m11 C + m12 B, B = m21 C + m22 B.
struct ISWAPThetaOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude* m = matrix;
        on_quad(*this, at, base, [m](amplitude&, amplitude& b, amplitude& c, amplitude&) {
            const amplitude ob = b, oc = c;
            c = cadd(cmul(m[5], oc), cmul(m[6], ob));
            b = cadd(cmul(m[9], oc), cmul(m[10], ob));
        });
    }
};

// CU: the lower-right block on B and D.
struct CUOp : DoubleOp {
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        const amplitude* m = matrix;
        on_quad(*this, at, base, [m](amplitude&, amplitude& b, amplitude&, amplitude& d) {
            const amplitude ob = b, od = d;
            b = cadd(cmul(m[10], ob), cmul(m[11], od));
            d = cadd(cmul(m[14], ob), cmul(m[15], od));
        });
    }
};

// ---- dense functor on k <= 5 ascending targets, with or without controls --

struct OracleOp : GateFields {
    // Precondition: qubits[0] < qubits[1] < ... < qubits[k-1]; successive
    // insertion at ascending positions leaves every one of them zero.
    VELTRA_HD std::uint64_t insert(std::uint64_t g) const {
        for (std::uint32_t j = 0; j < target_count; ++j) g = insert_zero(g, qubits[j]);
        return g;
    }
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t base) const {
        if (!controls_set(*this, base)) return;
        constexpr std::uint32_t kMaxDim = 1U << kMaxDenseTargets;
        const std::uint32_t d = 1U << target_count;
        amplitude* r[kMaxDim];
        amplitude old[kMaxDim];
        for (std::uint32_t i = 0; i < d; ++i) {
            std::uint64_t idx = base;
            for (std::uint32_t j = 0; j < target_count; ++j)
                if ((i >> j) & 1U) idx |= std::uint64_t{1} << qubits[j];
            r[i] = &at(idx);
            old[i] = *r[i];
        }
        for (std::uint32_t i = 0; i < d; ++i) {
            amplitude s{0.0, 0.0};
            for (std::uint32_t j = 0; j < d; ++j) s = cadd(s, cmul(matrix[i * d + j], old[j]));
            *r[i] = s;
        }
    }
};

// ---- measurement: pair i of qubit qubits[0] --------------------------------

struct MeasureOp : SingleOp {
    // |amplitude with the qubit 0|^2, as one fused multiply-add.
    template <class A>
    VELTRA_HD double probability(const A& at, std::uint64_t i) const {
        const amplitude a = at(insert(i));
        return fma(a.re, a.re, a.im * a.im);
    }
};

struct NormalizeOp : SingleOp {
    // Keeps the half of outcome `measure_out` scaled by norm_factor and
    // zeroes the other.
    template <class A>
    VELTRA_HD void update(const A& at, std::uint64_t i) const {
        const std::uint64_t base = insert(i);
        amplitude& r0 = at(base);
        amplitude& r1 = at(base | target_mask);
        if (measure_out) {
            r0 = {0.0, 0.0};
            r1 = {r1.re * norm_factor, r1.im * norm_factor};
        } else {
            r0 = {r0.re * norm_factor, r0.im * norm_factor};
            r1 = {0.0, 0.0};
        }
    }
};

// Which body a launch runs. Kinds that share a body share an enumerator
// (T, U1 and P: Phase; CP and its multi-GPU twin CR: CPhase; the dense
// matrix with and without controls: Oracle).
enum class FunKind : int {
    Single,
    X,
    Y,
    Z,
    S,
    H,
    Phase,
    RZ,
    Double,
    CNOT,
    CZ,
    CPhase,
    SWAP,
    ISWAP,
    ISWAPTheta,
    CU,
    Oracle,
};

// Calls f.template operator()<Op>() for the functor type of `kind`.
template <class F>
decltype(auto) visit_kind(FunKind kind, F&& f) {
    switch (kind) {
        case FunKind::Single: return f.template operator()<SingleOp>();
        case FunKind::X: return f.template operator()<XOp>();
        case FunKind::Y: return f.template operator()<YOp>();
        case FunKind::Z: return f.template operator()<ZOp>();
        case FunKind::S: return f.template operator()<SOp>();
        case FunKind::H: return f.template operator()<HOp>();
        case FunKind::Phase: return f.template operator()<PhaseOp>();
        case FunKind::RZ: return f.template operator()<RZOp>();
        case FunKind::Double: return f.template operator()<DoubleOp>();
        case FunKind::CNOT: return f.template operator()<CNOTOp>();
        case FunKind::CZ: return f.template operator()<CZOp>();
        case FunKind::CPhase: return f.template operator()<CPOp>();
        case FunKind::SWAP: return f.template operator()<SWAPOp>();
        case FunKind::ISWAP: return f.template operator()<ISWAPOp>();
        case FunKind::ISWAPTheta: return f.template operator()<ISWAPThetaOp>();
        case FunKind::CU: return f.template operator()<CUOp>();
        case FunKind::Oracle: break;
    }
    return f.template operator()<OracleOp>();
}

// The functor type `Op` viewing the fields `f` (every Op adds no field).
template <class Op>
VELTRA_HD inline Op as_op(const GateFields& f) {
    Op op;
    static_cast<GateFields&>(op) = f;
    return op;
}

// One kernel thread's work, shared by both kernels and the host harness:
// group g = offset + i when it lies below total.
template <class Op, class A>
VELTRA_HD inline void run_group(const Op& op, const A& at, std::uint64_t g) {
    op.update(at, op.insert(g));
}

// Launch geometry of a gate of N groups: block = 1024 above 1024 groups,
// else ceil(N / 32) computed in single precision; grid = ceil(N / block),
// capped at the runtime's limit (the kernels stride over what is left).
struct Geometry {
    unsigned block;
    unsigned grid;
};
inline Geometry launch_geometry(std::uint64_t groups) {
    unsigned block = 1024;
    if (groups <= 1024) block = static_cast<unsigned>(std::ceil(static_cast<float>(static_cast<double>(groups) * 0.03125)));
    if (block == 0) block = 1;
    std::uint64_t grid = groups / block + (groups % block != 0 ? 1 : 0);
    constexpr std::uint64_t kMaxGrid = 0x7fffffffULL;
    if (grid > kMaxGrid) grid = kMaxGrid;
    if (grid == 0) grid = 1;
    return {block, static_cast<unsigned>(grid)};
}

// The groups a slice [slice_offset, slice_offset + slice_count) handles for
// a gate of k targets: [ceil(slice_offset / 2^k), ceil(end / 2^k)), cut at
// `total`. Neighbouring slices meet exactly, so every group is handled once
// whatever the slice sizes; the allocation keeps every slice but the last a
// multiple of 32 amplitudes, so a group (at most 32 amplitudes) also lies
// whole on one GPU wherever possible.
struct GroupRange {
    std::uint64_t offset;
    std::uint64_t count;
};
inline GroupRange group_range(std::uint64_t slice_offset, std::uint64_t slice_count, std::uint32_t k,
                              std::uint64_t total) {
    auto ceil_shift = [k](std::uint64_t x) {
        return (x >> k) + ((x & ((std::uint64_t{1} << k) - 1)) != 0 ? 1 : 0);
    };
    std::uint64_t first = ceil_shift(slice_offset);
    std::uint64_t end = ceil_shift(slice_offset + slice_count);
    if (end > total) end = total;
    if (first > end) first = end;
    return {first, end - first};
}

}  // namespace QCuda
