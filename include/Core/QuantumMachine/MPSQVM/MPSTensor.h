#pragma once
// The tensor of the matrix-product-state engine: one dense row-major complex
// matrix per physical basis value.
//
// A site tensor has 2 slices (basis value 0 and 1) of D_left x D_right, the
// dimensions of the bonds on either side (1 at the ends of the chain). A
// block of k adjacent sites has 2^k slices of the outer bond dimensions;
// slice index bit k-1-t is the site t places right of the block's left end
// (the leftmost site is the most significant bit: 2a + b for sites a, b).
// All slices of one tensor share one shape; the operations read it from
// slice 0 and do not check it.
//
// Bond values are real, positive and decreasing; the one-element vector
// [1.0] stands for a trivial bond and scaling by it is skipped.
#include <complex>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Utils/SingularValueDecomposition.h"

namespace Veltra3 {

using MPSMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

namespace detail {
// The checked thin SVD of a split (Utils::thin_svd) and the number of
// singular values above the cut, at least 1. Without a usable split (a
// non-finite entry, no routine giving sound factors, or no value above the
// cut) it throws std::runtime_error "<failure>: " followed by the reason,
// the block's shape and the routines tried; `factors` is then unspecified.
Eigen::Index split_svd(const MPSMatrix& block, Utils::ThinSvdRows& factors, const char* failure);
}  // namespace detail

// Singular values at or below this are dropped at every split; nothing is
// renormalised after the cut.
inline constexpr double kMPSCut = 1e-9;

class MPS_Tensor {
public:
    std::vector<MPSMatrix> slices;

    MPS_Tensor() = default;
    MPS_Tensor(const MPSMatrix& slice0, const MPSMatrix& slice1) : slices{slice0, slice1} {}

    // New slice i = sum_l M(i, l) * slice l (M square, one column per slice).
    // A matrix within 1e-12 of the identity changes nothing. With `reversed`
    // (4-slice blocks only) M reads the right site as the high bit. On a
    // site (2 x 2) it works in place and allocates nothing.
    void apply_matrix(const MPSMatrix& m, bool reversed);

    // I, X, Y or Z on a site tensor; any other kind throws
    // std::invalid_argument "illegal gate for contract_with_self" and leaves
    // the tensor unchanged.
    void apply_pauli(GateType kind);

    // Scales every slice by the bond values: `right_side` picks columns
    // (slice * diag(lambda)) over rows (diag(lambda) * slice), `multiply`
    // multiplication over division. The vector [1.0] is a no-op.
    void handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool right_side, bool multiply);

    // Slice i * |right| + j = left.slice i * diag(lambda) * right.slice j.
    static MPS_Tensor contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right);

    // out = sum_s a.slice s * b.slice s. Throws "left_columns != right_rows"
    // (checked first) or "left_size != right_size" with `out` untouched.
    // Each entry is summed in a fixed order by one thread, so the result is
    // the same for every thread count.
    static void contract_2_dimensions(const MPS_Tensor& a, const MPS_Tensor& b, MPSMatrix& out);

    // Splits a 4-slice block T (r x c slices) by the thin SVD of
    // [[T0, T1], [T2, T3]] into left (2 slices r x k), lambda (k values above
    // the cut) and right (2 slices k x c), so that
    // left.slice a * diag(lambda) * right.slice b = T(2a + b) up to the cut.
    // No kept value, or no routine giving checked factors (a block with NaN
    // among them), throws std::runtime_error "svd  error: " and the reason
    // (detail::split_svd) with the outputs untouched; nothing is written to
    // the process's streams.
    static void decompose(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right);
};

namespace detail {
// True for the one-element bond [1.0], by which scaling is skipped.
inline bool is_trivial_bond(const Eigen::VectorXd& lambda) { return lambda.size() == 1 && lambda(0) == 1.0; }
}  // namespace detail

}  // namespace Veltra3
