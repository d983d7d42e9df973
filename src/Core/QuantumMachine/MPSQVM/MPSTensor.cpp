/*
 * Does the arithmetic on the site tensors of a matrix-product state, whose slices are matrices
 * indexed by the physical bits. A two-site gate can follow the path contract, apply_matrix,
 * decompose: two sites and the weights between them become a block of four slices, the gate mixes
 * the slices, and an SVD cuts the block back into two sites and new weights. The slice order 2 *
 * left bit + right bit ties these steps together, so it can't change in one of them alone. The
 * matrix products beneath go to BLAS or, when small or too large for its int sizes, to Eigen.
 */
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"

namespace Veltra3 {

using Eigen::Index;
using cd = std::complex<double>;

// New slice i is the sum over l of m(i, l) times old slice l, so the tensor needs as many slices
// as m has columns. A matrix within 1e-12 of the identity leaves the slices untouched. `reversed`
// matters only on the general path, where it exchanges the roles of the two sites of a block; a 2
// x 2 matrix ignores it.
void MPS_Tensor::apply_matrix(const MPSMatrix& m, bool reversed) {
    if (m.isIdentity(1e-12)) return;
    if (m.rows() == 2) {
        // A site: entry by entry in place, with the sums of the general
        // path below in the same order, so no slice is allocated.
        const cd a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
        // Both slices have the same shape, so one flat index e names the same bond entry in each.
        cd* x = slices[0].data();
        cd* y = slices[1].data();
        for (Index e = 0; e < slices[0].size(); ++e) {
            // Both old values are read before either is overwritten, since each new entry depends
            // on both.
            const cd u = x[e], v = y[e];
            cd first = a * u, second = c * u;
            if (b != cd(0.0)) first += b * v;
            if (d != cd(0.0)) second += d * v;
            x[e] = first;
            y[e] = second;
        }
        return;
    }
    // Slices 1 and 2 are the bit pairs 01 and 10, so this swap and the one at the end renumber the
    // block for a gate whose first qubit is the right site. With m(3, 2) = 1, slice 3 normally
    // receives old slice 2 (10 to 11); reversed, it receives old slice 1 (01 to 11).
    if (reversed) std::swap(slices[1], slices[2]);
    std::vector<MPSMatrix> out(static_cast<size_t>(m.rows()));
    for (Index i = 0; i < m.rows(); ++i) {
        MPSMatrix& s = out[static_cast<size_t>(i)];
        // Assigned even when m(i, 0) is zero, because this gives s its shape for the additions
        // below.
        s = m(i, 0) * slices[0];
        // A zero coefficient adds nothing: skipping it saves a pass over the
        // slice for the sparse gate matrices (CNOT, controlled blocks).
        for (Index l = 1; l < m.cols(); ++l)
            if (m(i, l) != cd(0.0)) s.noalias() += m(i, l) * slices[static_cast<size_t>(l)];
    }
    // The results replace the slices only now, as each row of m reads the old ones.
    slices = std::move(out);
    if (reversed) std::swap(slices[1], slices[2]);
}

// Works in place on slices 0 and 1 without a matrix product, so it is meant for a single site; X
// only exchanges the two slices.
void MPS_Tensor::apply_pauli(GateType kind) {
    switch (kind) {
        case GateType::I: return;
        case GateType::X: std::swap(slices[0], slices[1]); return;
        case GateType::Y:
            // new 0 = -i * old 1, new 1 = i * old 0
            slices[0] *= cd(0.0, 1.0);
            // The factors go on before the swap: i times old slice 0 ends up as slice 1, and -i
            // times old slice 1 as slice 0.
            slices[1] *= cd(0.0, -1.0);
            std::swap(slices[0], slices[1]);
            return;
        case GateType::Z: slices[1] *= -1.0; return;
        default: throw std::invalid_argument("illegal gate for contract_with_self");
    }
}

// With right_side each slice becomes slice * diag(lambda), so lambda needs one entry per column;
// otherwise diag(lambda) * slice, with one entry per row. Without `multiply` the weights are
// divided out, which needs nonzero entries; decompose hands on only values above kMPSCut.
void MPS_Tensor::handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool right_side, bool multiply) {
    if (detail::is_trivial_bond(lambda)) return;
    const Index rows = slices[0].rows(), cols = slices[0].cols();
    // Row by row, along the row-major storage.
    for (MPSMatrix& s : slices)
        for (Index r = 0; r < rows; ++r) {
            cd* row = s.data() + r * cols;
            if (right_side) {
                if (multiply)
                    for (Index c = 0; c < cols; ++c) row[c] *= lambda(c);
                else
                    for (Index c = 0; c < cols; ++c) row[c] /= lambda(c);
            } else {
                const double l = lambda(r);
                if (multiply)
                    for (Index c = 0; c < cols; ++c) row[c] *= l;
                else
                    for (Index c = 0; c < cols; ++c) row[c] /= l;
            }
        }
}

// Slice k of the result is left[s] diag(lambda) right[t] with k = s * (number of right slices) +
// t; for two sites, slice 2 is left bit 1 and right bit 0. The weights go into a copy, so `left`
// keeps its own form.
MPS_Tensor MPS_Tensor::contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right) {
    MPS_Tensor scaled = left;
    scaled.handle_gamma_by_lambda(lambda, true, true);
    MPS_Tensor out;
    out.slices.resize(scaled.slices.size() * right.slices.size());
    size_t k = 0;
    for (const MPSMatrix& a : scaled.slices)
        for (const MPSMatrix& b : right.slices) detail::product(a, b, out.slices[k++]);
    return out;
}

// Sums a[s] b[s] over s, closing both the physical index and the shared bond. The sum is built in
// a separate matrix and moved at the end, so `out` may be one of the input slices.
void MPS_Tensor::contract_2_dimensions(const MPS_Tensor& a, const MPS_Tensor& b, MPSMatrix& out) {
    if (a.slices[0].cols() != b.slices[0].rows()) throw std::runtime_error("left_columns != right_rows");
    if (a.slices.size() != b.slices.size()) throw std::runtime_error("left_size != right_size");
    const Index rows = a.slices[0].rows(), inner = a.slices[0].cols(), cols = b.slices[0].cols();
    MPSMatrix result(rows, cols);
    // Counts the products of all slices together, so the choice to use the pool rests on the whole
    // sum.
    const std::int64_t work = static_cast<std::int64_t>(a.slices.size()) * rows * inner * cols;
    // The rows of a block accumulate slice by slice, in slice order.
    detail::row_blocks(rows, work, [&](Index r0, Index count) {
        // `result` starts uninitialised: slice 0 overwrites the block's rows and the later slices
        // add to them.
        for (size_t s = 0; s < a.slices.size(); ++s)
            detail::gemm_rows(count, cols, inner, a.slices[s].data() + r0 * inner, inner, b.slices[s].data(), cols,
                              s > 0, result.data() + r0 * cols, cols);
    });
    out = std::move(result);
}

// Fortran calling convention: arguments go by pointer, and the lengths of the character arguments
// follow at the end by value.
extern "C" void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const cd* alpha, const cd* a, const int* lda, const cd* b, const int* ldb, const cd* beta,
                       cd* c, const int* ldc, size_t transa_len, size_t transb_len);
extern "C" void zherk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                       const cd* a, const int* lda, const double* beta, cd* c, const int* ldc, size_t uplo_len,
                       size_t trans_len);
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc, size_t transa_len, size_t transb_len);

namespace {
// Multiply-adds from which a product goes to BLAS, for example 16 x 16 x 16.
constexpr Index kBlasWork = 4096;
bool blas_sizes(std::initializer_list<Index> sizes) { return std::max(sizes) <= INT_MAX; }
}  // namespace

// C must not overlap A or B, as both paths write it while reading them. An empty inner dimension
// takes the Eigen path, which sets C to zero, or leaves it as it is when accumulating; BLAS would
// reject a stride of 0.
void detail::gemm_op(char op_a, char op_b, Index m, Index n, Index k, const cd* a, Index lda, const cd* b,
                     Index ldb, bool accumulate, cd* c, Index ldc) {
    using RowMajorMap = Eigen::Map<MPSMatrix, 0, Eigen::OuterStride<>>;
    using ConstRowMajorMap = Eigen::Map<const MPSMatrix, 0, Eigen::OuterStride<>>;
    if (m == 0 || n == 0) return;
    if (k == 0 || m * n * k < kBlasWork || !blas_sizes({m, n, k, lda, ldb, ldc})) {
        RowMajorMap out(c, m, n, Eigen::OuterStride<>(ldc));
        // The maps describe the matrices as stored, so under 'T' or 'C' the dimensions are those
        // of op(A) exchanged.
        const ConstRowMajorMap x(a, op_a == 'N' ? m : k, op_a == 'N' ? k : m, Eigen::OuterStride<>(lda));
        const ConstRowMajorMap y(b, op_b == 'N' ? k : n, op_b == 'N' ? n : k, Eigen::OuterStride<>(ldb));
        const SerialEigen serial;
        // Plain, transposed and adjoint operands have different Eigen types, so nested generic
        // lambdas choose them instead of a variable.
        auto run = [&](const auto& p, const auto& q) {
            if (!accumulate)
                out.noalias() = p * q;
            else
                out.noalias() += p * q;
        };
        auto with = [&](const auto& p) {
            if (op_b == 'N')
                run(p, y);
            else if (op_b == 'T')
                run(p, y.transpose());
            else
                run(p, y.adjoint());
        };
        if (op_a == 'N')
            with(x);
        else if (op_a == 'T')
            with(x.transpose());
        else
            with(x.adjoint());
        return;
    }
    // Row-major C = op(A) op(B) is column-major C^T = op(B)^T op(A)^T on the
    // same memory, and the column-major view of a stored row-major matrix is
    // its transpose, so each operation keeps its letter.
    const int mi = static_cast<int>(n), ni = static_cast<int>(m), ki = static_cast<int>(k);
    // The operands trade places, so the first stride is that of b. For m = 2, n = 300, k = 50,
    // BLAS computes a 300 x 2 column-major result, which is the 2 x 300 row-major C.
    const int la = static_cast<int>(ldb), lb = static_cast<int>(lda), lc = static_cast<int>(ldc);
    // With a beta of zero BLAS does not read C, so its memory may be uninitialised.
    const cd one(1.0), b2(accumulate ? 1.0 : 0.0);
    zgemm_(&op_b, &op_a, &mi, &ni, &ki, &one, b, &la, a, &lb, &b2, c, &lc, 1, 1);
}

void detail::hermitian_product(Index m, Index k, const cd* a, Index lda, cd* c, Index ldc) {
    if (m == 0) return;
    // The bound is doubled because zherk does about half the work of a full product.
    if (k == 0 || m * m * k < 2 * kBlasWork || !blas_sizes({m, k, lda, ldc})) {
        gemm_op('N', 'C', m, m, k, a, lda, a, lda, false, c, ldc);
    } else {
        // The column-major view of the row-major A is A^T, and that of the
        // row-major C is C^T = (A^T)^H A^T, whose lower triangle is C's
        // upper one: half the multiply-adds of the whole product.
        const int n = static_cast<int>(m), kk = static_cast<int>(k), la = static_cast<int>(lda),
                  lc = static_cast<int>(ldc);
        const double one = 1.0, zero = 0.0;
        zherk_("L", "C", &n, &kk, &one, a, &la, &zero, c, &lc, 1, 1);
    }
    // The lower triangle from the upper one, in tiles, so that the column
    // walk of the mirror stays in cache.
    constexpr Index tile = 64;
    // Visits only tiles on or above the diagonal: for m = 100 these start at (0, 0), (0, 64) and
    // (64, 64). Both branches above need this pass: after zherk the lower triangle is still unset,
    // and after gemm_op it holds separately rounded values.
    for (Index i0 = 0; i0 < m; i0 += tile)
        for (Index j0 = i0; j0 < m; j0 += tile)
            for (Index i = i0; i < std::min(i0 + tile, m); ++i) {
                // Only the diagonal tile holds entry (i, i), so the test handles each one once.
                if (j0 == i0) c[i * ldc + i] = std::max(c[i * ldc + i].real(), 0.0);
                for (Index j = std::max(j0, i + 1); j < std::min(j0 + tile, m); ++j)
                    c[j * ldc + i] = std::conj(c[i * ldc + j]);
            }
}

void detail::gemm_rows(Index m, Index n, Index k, const cd* a, Index lda, const cd* b, Index ldb, bool accumulate,
                       cd* c, Index ldc) {
    gemm_op('N', 'N', m, n, k, a, lda, b, ldb, accumulate, c, ldc);
}

void detail::gemm_real_abt(Index m, Index n, Index k, const double* a, Index lda, const double* b, Index ldb,
                           double* c, Index ldc) {
    if (m == 0 || n == 0) return;
    if (k == 0 || m * n * k < kBlasWork || !blas_sizes({m, n, k, lda, ldb, ldc})) {
        using Rows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        Eigen::Map<Rows, 0, Eigen::OuterStride<>> out(c, m, n, Eigen::OuterStride<>(ldc));
        const Eigen::Map<const Rows, 0, Eigen::OuterStride<>> x(a, m, k, Eigen::OuterStride<>(lda));
        const Eigen::Map<const Rows, 0, Eigen::OuterStride<>> y(b, n, k, Eigen::OuterStride<>(ldb));
        const SerialEigen serial;
        out.noalias() = x * y.transpose();
        return;
    }
    const int mi = static_cast<int>(n), ni = static_cast<int>(m), ki = static_cast<int>(k);
    const int la = static_cast<int>(ldb), lb = static_cast<int>(lda), lc = static_cast<int>(ldc);
    const double one = 1.0, zero = 0.0;
    // Seen column-major, b is B^T and a is A^T, so C^T = B A^T needs 'T' on the first operand and
    // 'N' on the second.
    dgemm_("T", "N", &mi, &ni, &ki, &one, b, &la, a, &lb, &zero, c, &lc, 1, 1);
}

// Returns how many leading singular values exceed kMPSCut, at least 1, or throws with `failure` as
// the message's prefix. The count stops at the first value not above the cut, so it relies on
// descending order. The factors are not truncated: the caller takes the first k columns of u and
// rows of w.
Eigen::Index detail::split_svd(const MPSMatrix& block, Utils::ThinSvdRows& factors, const char* failure) {
    const Utils::SvdMethod used = Utils::thin_svd(block, factors);
    Index k = 0;
    if (used != Utils::SvdMethod::Failed)
        while (k < factors.sigma.size() && factors.sigma(k) > kMPSCut) ++k;
    if (k > 0) return k;

    const std::string shape = fmt::format("{} x {} block", block.rows(), block.cols());
    if (used != Utils::SvdMethod::Failed) {
        // A zero singular value may come with its sign bit set.
        const double largest = factors.sigma.size() > 0 ? std::abs(factors.sigma(0)) : 0.0;
        throw std::runtime_error(fmt::format("{}: the {} has no singular value above {:g} (the largest is {:g}; "
                                             "factors by {})",
                                             failure, shape, kMPSCut, largest, Utils::svd_method_name(used)));
    }
    if (!block.allFinite())
        throw std::runtime_error(
            fmt::format("{}: the {} has a non-finite entry; no SVD routine was tried", failure, shape));
    std::vector<std::string> tried;
    // Lists the enumerators below Failed as the routines, so Failed has to stay the last one.
    for (int m = 0; m < static_cast<int>(Utils::SvdMethod::Failed); ++m)
        tried.emplace_back(Utils::svd_method_name(static_cast<Utils::SvdMethod>(m)));
    throw std::runtime_error(fmt::format("{}: no sound factors of the {} from {}", failure, shape,
                                         fmt::join(tried, ", ")));
}

// Lays the four r x c slices out as one 2r x 2c matrix, the left bit choosing the row half and the
// right bit the column half. For r = c = 4 the matrix is 8 x 8, k is at most 8, the left slices
// are 4 x k and the right ones k x 4. The weights stay in lambda alone and are not rescaled after
// the cut.
void MPS_Tensor::decompose(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right) {
    const Index r = block.slices[0].rows(), c = block.slices[0].cols();
    MPSMatrix m(2 * r, 2 * c);
    m.topLeftCorner(r, c) = block.slices[0];
    m.topRightCorner(r, c) = block.slices[1];
    m.bottomLeftCorner(r, c) = block.slices[2];
    m.bottomRightCorner(r, c) = block.slices[3];

    Utils::ThinSvdRows f;
    const Index k = detail::split_svd(m, f, "svd  error");

    // Slice by slice: a braced list would copy each slice once more.
    left.slices.resize(2);
    left.slices[0] = f.u.topLeftCorner(r, k);
    left.slices[1] = f.u.bottomLeftCorner(r, k);
    lambda = f.sigma.head(k);
    right.slices.resize(2);
    // The right bit chose the column half, so the right slices are the left and right halves of
    // the first k rows of w.
    right.slices[0] = f.w.topLeftCorner(k, c);
    right.slices[1] = f.w.topRightCorner(k, c);
}

}  // namespace Veltra3
