#pragma once
// Marginals of listed sites of a matrix-product state in Vidal form, by
// contracting the chain with the listed sites' indices open and the others
// summed over; the state is only read.
//
// With B_p[s] = Gamma_p[s] diag(lambda_p) (Gamma_p[s] alone at the right end
// of the chain), the sites right of bond b form orthonormal states and the
// sites left of it reduce to the weights lambda_b^2. For the listed
// positions first < ... < last, a left environment at a bond is
//   L_(a,b) = sum over the unlisted bits left of it of X_b^H X_a,
// X_a the row vectors diag(lambda_(first-1)) B_first[.] ... of the ket
// outcomes a of the listed sites passed (bra outcomes b), starting from
// diag(lambda_(first-1)^2); a right environment
//   R_(a',b') = Y_a' Y_b'^H,   Y_a' = B[.] ... B_last[.],
// starts from the identity right of `last`. A site passes an environment on
// by L -> B_t^H L B_s (right: R -> B_s R B_t^H) for ket bit s and bra bit t,
// summed over s = t where the site is not listed. The answer at a bond where
// the two sweeps meet is
//   rho[(a a'), (b b')] = tr(L_(a,b) R_(a',b')),
// the probabilities being its diagonal (only environments with a = b are
// kept, 2 per listed site instead of 4).
//
// A sweep passes blocks of up to three sites at once, as the product
// B_x = B_p[x_0] B_(p+1)[x_1] ... for each pattern x of the block: a
// passing environment costs 2^m din dout (din + dout) multiply-adds for a
// block of m sites between bonds din and dout, so a block pays where its
// inner bonds are wider than its outer ones (a brickwork's bonds alternate
// chi and chi/2: blocks of two cost a third of two single sites). The
// blocks of each sweep and the meeting bond are chosen together, for the
// least total cost (the blocks' builds, each block's cost times the
// environments that pass it, and the final traces): each side carries at
// most about the square root of the answer's environments over the longer
// gaps. The right sweep runs the left sweep's steps on the transposed
// blocks and holds R^T.
//
// Memory: the environments of two neighbouring bonds on each side (at most
// the answer's count, of bond x bond entries), asked for before anything is
// built.
#include <cstddef>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

namespace Veltra3::detail {

struct MarginalPlan {
    // Sites that the left sweep covers, counted from the first position;
    // the right sweep covers the rest up to the last.
    size_t split = 0;
    // The sweeps' steps: the lengths of the blocks of consecutive sites
    // that each passes at once, in position order (the right sweep passes
    // them from the last).
    std::vector<size_t> left_blocks, right_blocks;
    // Complex multiply-adds of the contraction and of the dense block of
    // the sites (the positions consecutive; infinity otherwise).
    double cost = 0, dense_cost = 0;
    // Bytes the contraction holds at its peak, the answer excluded, on as
    // many threads as the caller allows.
    size_t bytes = 0;
};

// The cheapest meeting bond for the sorted, distinct `positions` of a built
// state; `density`: the whole reduced density matrix, else its diagonal.
MarginalPlan plan_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density);

// Writes the 2^k probabilities of the k sorted positions (density false:
// `out` holds 2^k doubles) or their 2^k x 2^k reduced density matrix
// (density true: `out` holds 4^k complex entries, row-major; ket index the
// row). The outcome of positions[r] is bit out_bit[r] of an index (a
// permutation of 0 .. k-1). The caller has asked for plan.bytes.
void contract_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density,
                       const MarginalPlan& plan, const std::vector<size_t>& out_bit, void* out);

}  // namespace Veltra3::detail
