#pragma once
// Registers that start on a register boundary of memory, for kernels whose
// state starts off one.
//
// A kernel that treats every lane of a register alike may walk a run of
// contiguous amplitudes in any register-sized windows. The state vector's
// storage (the standard allocator's) is 16-byte aligned but usually not
// 32- or 64-byte aligned, so windows taken from the run's first amplitude
// make every other 256-bit access, and every 512-bit one, span two cache
// lines. Such a kernel instead starts its windows at the run's first register
// boundary and gathers the run's first amplitudes (its head, before that
// boundary) and its last ones (its tail, after the last full window) into one
// register: tail in the low lanes, head in the high ones. With a 16-byte
// aligned state every access below is a 16-byte piece or a full register on
// a register boundary, so none spans two cache lines.
//
// A register of `Bytes` bytes is P = Bytes / 16 pieces; HP of them (1 to
// P - 1) come from the head. Included only by units built for one
// instruction-set family: internal linkage keeps each family's copy apart.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {
namespace register_pieces {

// Registers (per stream) a run must span before its walk starts at a register
// boundary: in shorter runs the head-and-tail register costs about what the
// line splits it saves do (measured on one- to three-qubit kernels).
constexpr long kMinShiftedRegisters = 4;

typedef long piece __attribute__((vector_size(16)));

template <int Bytes>
struct Raw {
    typedef long type __attribute__((vector_size(Bytes)));
};

// Pieces from the head when windows of `bytes` bytes start at the first
// register boundary at or after `base`: 0 when `base` lies on one, and 0 when
// `base` is not 16-byte aligned (no window start avoids every line split then,
// so the kernels keep their unshifted walk).
inline int head_pieces(const void* base, int bytes) {
    const auto a = reinterpret_cast<std::uintptr_t>(base);
    if (a % 16 != 0) return 0;
    const auto b = static_cast<std::uintptr_t>(bytes);
    return static_cast<int>((b - a % b) % b / 16);
}

// Piece k of the register: the tail's k-th, or the head's (k - (P - HP))-th.
template <int Bytes, int HP>
inline const char* piece_address(const void* tail, const void* head, int k) {
    constexpr int P = Bytes / 16;
    return k < P - HP ? static_cast<const char*>(tail) + 16 * k : static_cast<const char*>(head) + 16 * (k - (P - HP));
}

template <int Bytes, int HP>
inline piece load_piece(const void* tail, const void* head, int k) {
    piece v;
    std::memcpy(&v, piece_address<Bytes, HP>(tail, head, k), sizeof v);
    return v;
}

// The register of Bytes bytes (any vector type V of that size).
template <int Bytes, int HP, typename V>
inline V load(const void* tail, const void* head) {
    static_assert(sizeof(V) == Bytes && (Bytes == 32 || Bytes == 64) && HP > 0 && HP < Bytes / 16);
    const piece p0 = load_piece<Bytes, HP>(tail, head, 0);
    const piece p1 = load_piece<Bytes, HP>(tail, head, 1);
    if constexpr (Bytes == 32) {
        return (V)__builtin_shufflevector(p0, p1, 0, 1, 2, 3);
    } else {
        typedef long half __attribute__((vector_size(32)));
        const half lo = __builtin_shufflevector(p0, p1, 0, 1, 2, 3);
        const half hi = __builtin_shufflevector(load_piece<Bytes, HP>(tail, head, 2),
                                                load_piece<Bytes, HP>(tail, head, 3), 0, 1, 2, 3);
        return (V)__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

template <int Bytes, int HP, int K, typename V>
inline void store_piece(void* tail, void* head, V v) {
    using R = typename Raw<Bytes>::type;
    const piece x = __builtin_shufflevector((R)v, (R)v, 2 * K, 2 * K + 1);
    std::memcpy(const_cast<char*>(piece_address<Bytes, HP>(tail, head, K)), &x, sizeof x);
}

// The exact inverse of load: piece k back where load took it.
template <int Bytes, int HP, typename V>
inline void store(void* tail, void* head, V v) {
    static_assert(sizeof(V) == Bytes && (Bytes == 32 || Bytes == 64) && HP > 0 && HP < Bytes / 16);
    store_piece<Bytes, HP, 0>(tail, head, v);
    store_piece<Bytes, HP, 1>(tail, head, v);
    if constexpr (Bytes == 64) {
        store_piece<Bytes, HP, 2>(tail, head, v);
        store_piece<Bytes, HP, 3>(tail, head, v);
    }
}

// Calls body(std::integral_constant<int, HP>{}) for the run-time `hp`
// (0 to Bytes / 16 - 1), so that the walk is compiled once per value.
template <int Bytes, typename Body>
inline void with_head_pieces(int hp, Body&& body) {
    switch (hp) {
        case 1: body(std::integral_constant<int, 1>{}); return;
        case 2:
            if constexpr (Bytes == 64) {
                body(std::integral_constant<int, 2>{});
                return;
            }
            break;
        case 3:
            if constexpr (Bytes == 64) {
                body(std::integral_constant<int, 3>{});
                return;
            }
            break;
        default: break;
    }
    body(std::integral_constant<int, 0>{});
}

}  // namespace register_pieces
}  // namespace
