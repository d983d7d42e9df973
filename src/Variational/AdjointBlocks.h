#pragma once
// Dense blocks of the adjoint sweep: runs of consecutive gates regrouped into
// blocks of at most kBlockQubits qubits, so that the forward pass and the
// un-applying of the fixed gates between trainable ones take one dense
// matrix per block instead of one pass per gate.
#include <complex>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "AdjointSweep.h"

namespace Veltra3::detail {

using amplitude = std::complex<double>;

// Qubits of one block: the engine's vectorised dense kernels apply a 4-qubit
// matrix in about the time of a pass over memory.
inline constexpr size_t kBlockQubits = 4;
static_assert(kBlockQubits <= kSweepQubits, "the backward sweep takes every block");

// One gate of a block: its full matrix (controls and dagger included; index
// bit s is local bit bits[s], bits ascending), row-major.
struct BlockOp {
    size_t index = 0;  // position of the gate in the list the blocks were made from
    std::vector<size_t> bits;
    std::vector<amplitude> matrix;
};

// Local bits: a block on sorted qubits q_0 < ... < q_(k-1) has local bit s
// for qubit q_s, as the engine's dense kernels index their matrices.
struct Block {
    std::vector<size_t> qubits;  // ascending
    std::vector<BlockOp> ops;    // in circuit order
    // A gate the blocks cannot hold (too wide, or without a matrix): the
    // engine applies it, and its dagger un-applies it, alone.
    bool alone = false;
    size_t index = 0;  // the lone gate's position
};

// At least the bytes that the blocks of make_blocks hold for a gate on
// `qubits` qubits (its share of a block, its matrix when it joins one), for
// any width up to kSweepQubits.
size_t block_bytes_bound(size_t qubits);

// Regroups the gates into blocks, in an order that respects every pair of
// gates sharing a qubit: a gate joins the open block when no gate left out
// before it shares a qubit with it and the block stays within `width`
// qubits (at most kSweepQubits). The forward pass takes kBlockQubits, whose
// dense products the engine applies fastest; the backward sweep takes
// kSweepQubits.
std::vector<Block> make_blocks(const std::vector<QGate>& gates, size_t width = kBlockQubits);

// The block's product as a dense row-major matrix over its qubits.
std::vector<amplitude> block_matrix(const Block& block);

// The backward sweep of a block that is not alone: its gates un-applied last
// to first, each trainable gate (letters[index] != 0: its generator letter,
// 1 X, 2 Y, 3 Z; the gate is the rotation of that letter, possibly daggered
// and controlled) preceded by its overlap in a slot of its own. Runs of fixed
// gates between trainable ones are taken as one permutation-with-phases when
// their product is one, otherwise as one dense matrix over the block or gate
// by gate, whichever multiplies less.
SweepBlock make_sweep(const Block& block, const std::vector<QGate>& gates, const std::vector<int>& letters);

// Conjugate transpose of a square row-major matrix.
std::vector<amplitude> adjoint(const std::vector<amplitude>& m);

}  // namespace Veltra3::detail
