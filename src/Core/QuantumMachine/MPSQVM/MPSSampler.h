#pragma once
// Shots of a matrix-product state drawn without copying or changing it.
//
// In the Vidal form the states of the sites right of bond b,
//   |R_a> = sum over their bits of row a of Gamma[b+1] Lambda[b+1] ... Gamma[n-1],
// are orthonormal, and the sites left of it reduce to the weights
// lambda[b]_a^2. A shot walks the positions first .. last that the listed
// qubits span. It picks a right state a of bond first - 1 with probability
// lambda_a^2 / sum lambda^2 (nothing to pick at the left end of the chain or
// at a bond of one value), so that the sites left of the walk are summed
// over; the sites right of it need nothing, their states being orthonormal.
// Then, position by position, it carries the row vector u of the outcomes
// drawn so far (u = e_a at the start):
//   w_s = u Gamma[p][s] Lambda[p],   P(s | earlier outcomes) = |w_s|^2 / (|w_0|^2 + |w_1|^2),
// draws r and takes s = 0 when P(0) > r (as a collapsing measurement does),
// and goes on with u = w_s / |w_s|. Positions inside the walk that no listed
// qubit holds are drawn too and their outcomes dropped: drawing them sums
// them over, at O(chi^2) per position instead of the O(chi^3) of carrying a
// density matrix. A shot costs O(L chi^2) for a walk of L positions, with
// no decomposition.
//
// Shots go in batches: the vectors of a batch form the rows of one matrix,
// so a step is two matrix products (one per bit) over the whole batch; the
// batches are shared among the pool's threads. Each batch takes its draws
// from random_generator19937 under one hold of its lock.
#include <cstddef>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

// The memory request of the batches' work space that sample_rows takes for
// `shots` shots of `qubits` (0 bytes for no shots), to be asked together with
// the rows it fills, before they are built.
Utils::MemoryRequest sample_workspace_request(const QStateMPS& state, const std::vector<size_t>& qubits,
                                              size_t shots);

// rows[s][j] = the outcome (0 or 1) of qubits[j] in shot s, for every row of
// `rows`, each already holding qubits.size() entries. The state must be
// built and the qubits below its count (they may repeat: a repeated qubit
// gets one outcome per shot); the caller has asked for the work space
// (sample_workspace_request). The state is only read.
void sample_rows(const QStateMPS& state, const std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& rows);

}  // namespace Veltra3::detail
