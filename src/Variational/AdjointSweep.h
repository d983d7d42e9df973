#pragma once
// The backward half of the adjoint gradient on one dense block: a single pass
// over both vectors (the state psi and the co-state lambda) that, for every
// group of 2^k amplitudes the block touches, walks the block's gates from the
// last to the first on the group's local copies: each trainable rotation
// first adds Im <lambda| Pi_C P |psi> of the group to its sum, then every gate
// is un-applied from both copies. Sums over groups are sums over the whole
// vectors because a block's gates never mix two groups.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Veltra3::detail {

// Widest block the sweep takes: local copies of 2^kSweepQubits amplitudes.
// The sweep applies gates one by one on the copies, so its cost per
// amplitude does not grow with the width, while every extra qubit saves
// passes over memory; six keeps both copies of four groups (16 KiB) in the
// first-level cache.
inline constexpr size_t kSweepQubits = 6;
inline constexpr size_t kSweepLocal = size_t{1} << kSweepQubits;
// Neighbouring groups processed side by side, one per vector lane: four in
// the portable and AVX2 builds, eight in the AVX-512 one.
inline constexpr size_t kSweepLanes = 4;
inline constexpr size_t kSweepLanesWide = 8;

// One step of a block sweep, on local indices (bit s of a local index is the
// block's s-th smallest qubit).
struct SweepOp {
    enum Kind { Dense, Monomial, Rotation };
    Kind kind = Dense;
    // Dense: v[offset[r]] := sum_c m[r][c] v[offset[c]] for every local base
    // index j with no bit of `mask`, offsets added to j; `dim` = 2^(bits).
    // Monomial: v[r] := m[r] v[perm[r]] over the whole block, m one entry per
    // row (`unit` when every entry is exactly 1).
    uint32_t mask = 0;
    uint32_t dim = 0;
    // Dense: the local base indices j; Rotation: the local indices with the
    // target bit 0 and every control bit 1. Filled by make_sweep.
    uint32_t bases[kSweepLocal] = {};
    uint32_t base_count = 0;
    uint32_t offset[kSweepLocal] = {};
    uint32_t perm[kSweepLocal] = {};
    bool unit = false;
    // Entries: from `entry` in the block's `entries`, dim x dim real parts
    // then dim x dim imaginary parts row-major (Dense), or dim real parts
    // then dim imaginary parts, one per row (Monomial).
    size_t entry = 0;
    // Rotation R_P(angle) with P the letter (1 X, 2 Y, 3 Z) on local bit
    // `target`, applied where every local bit of `controls` is 1; before it
    // the overlap is added to sums[slot]. c = cos(angle/2), s = sin(angle/2)
    // of the rotation being applied (the inverse of the circuit's gate).
    int letter = 0;
    uint32_t target = 0;
    uint32_t controls = 0;
    double c = 1.0, s = 0.0;
    size_t slot = 0;
    // Rotation: the next step is a rotation on the same pairs, run in the
    // same visit of each pair.
    bool paired = false;
    // Local bits whose values the step reads or changes.
    uint32_t support = 0;
};

// A block: its qubits ascending (k of them, k <= kSweepQubits) and the steps
// in the order they run (circuit order reversed).
struct SweepBlock {
    std::vector<size_t> qubits;
    std::vector<SweepOp> ops;
    std::vector<double> entries;
    size_t slots = 0;
    std::vector<size_t> owners;  // per slot, the position of its rotation among the gates
};

// Runs the block over vectors of 2^n amplitudes (n >= k, no qubit of the
// block at or above n) on `threads` threads; sums[slot] receives each
// rotation's overlap (overwritten). Sums are added lane by lane and part by
// part in a fixed order, so a thread count and a kernel family give one
// result. Takes the widest build of the pass the kernel family allows.
void sweep_block(const SweepBlock& block, std::complex<double>* psi, std::complex<double>* lambda, size_t n,
                 int threads, double* sums);

// The pass itself, once per instruction set (AdjointSweepKernel.h).
namespace sweep_portable {
void run(const SweepOp* ops, size_t count, const double* entries, const size_t* qubits, size_t k,
         std::complex<double>* psi, std::complex<double>* lambda, size_t n, int threads, size_t slots, double* partial);
}
namespace sweep_avx512 {
void run(const SweepOp* ops, size_t count, const double* entries, const size_t* qubits, size_t k,
         std::complex<double>* psi, std::complex<double>* lambda, size_t n, int threads, size_t slots, double* partial);
}
namespace sweep_avx2 {
void run(const SweepOp* ops, size_t count, const double* entries, const size_t* qubits, size_t k,
         std::complex<double>* psi, std::complex<double>* lambda, size_t n, int threads, size_t slots, double* partial);
}

}  // namespace Veltra3::detail
