#pragma once
// The one singular value decomposition of the library, for complex matrices
// of any shape and rank. Every result is checked before it is returned, so a
// wrong factorisation is never handed on silently.
#include <complex>
#include <cstddef>
#include <span>
#include <utility>

#include <Eigen/Dense>

namespace Utils {

// A = u * diag(sigma) * v^H with k = min(m, n) columns in u (m x k) and v
// (n x k), orthonormal; sigma holds k non-negative values in decreasing order.
struct ThinSvd {
    Eigen::MatrixXcd u;
    Eigen::VectorXd sigma;
    Eigen::MatrixXcd v;
};

using RowMatrixXcd = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The same factors of a row-major matrix, row-major, with the right ones as
// their adjoint: a = u * diag(sigma) * w, w = v^H (k x n).
struct ThinSvdRows {
    RowMatrixXcd u;
    Eigen::VectorXd sigma;
    RowMatrixXcd w;
};

// The routines tried, in this order; `Failed` when none gave sound factors.
enum class SvdMethod {
    DivideAndConquer,  // LAPACK zgesdd: the fastest on large blocks
    QRIteration,       // LAPACK zgesvd: LAPACK's own fallback when zgesdd fails
    Jacobi,            // Eigen's two-sided Jacobi with column-pivoting QR
    Failed,
};

// The routine's name for messages: "LAPACK zgesdd", "LAPACK zgesvd",
// "Eigen's two-sided Jacobi SVD"; "no routine" for `Failed`.
const char* svd_method_name(SvdMethod method);

// Thin SVD of `a`, starting with `first` and moving down the list while a
// routine reports a failure or its factors are not sound (svd_is_sound).
// A matrix with a non-finite entry gives `Failed` at once. A matrix whose
// largest entry lies outside [2^-256, 2^256] (about 1e-77 to 1e77) is
// decomposed scaled by a power of two, which is exact, and its singular
// values scaled back; singular values beyond the range of double give
// `Failed`. On `Failed` the content of `out` is unspecified.
//
// LAPACK runs on the calling thread, and may be called from several
// threads at once: the BLAS behind it (OpenBLAS's threaded build, which is
// safe for concurrent callers) is set to one thread when the library loads.
SvdMethod thin_svd(const Eigen::Ref<const Eigen::MatrixXcd>& a, ThinSvd& out,
                   SvdMethod first = SvdMethod::DivideAndConquer);
// The same for a row-major matrix: LAPACK reads it as its transpose and
// writes u and w in place, with no transposed copy of either.
SvdMethod thin_svd(const Eigen::Ref<const RowMatrixXcd>& a, ThinSvdRows& out,
                   SvdMethod first = SvdMethod::DivideAndConquer);

// The most bytes thin_svd of a row-major m x n matrix takes at once beyond
// the matrix: the factors it returns, LAPACK's buffers (kept by each thread
// between calls and grown to the largest matrix so far), the copies of the
// fallback routine (which runs after those buffers and any factors are
// freed), and the scaled copy of a matrix far from 1 in magnitude. With
// `this_thread`, for a call on the calling thread: the buffers it already
// holds count only for their growth, and the fallback's copies less the
// buffers it frees. SIZE_MAX when it does not fit.
std::size_t thin_svd_bytes(Eigen::Index m, Eigen::Index n, bool this_thread = false);
// The same for a series of calls on one thread, on matrices of the given
// (m, n) shapes: each LAPACK buffer ends at the largest size any call grows
// it to, so the buffers together can pass what any one call holds.
std::size_t thin_svd_series_bytes(std::span<const std::pair<Eigen::Index, Eigen::Index>> shapes,
                                  bool this_thread = false);
// Bytes of the LAPACK buffers the calling thread holds.
std::size_t thin_svd_workspace_bytes();

// The checks of every result, O(m n): shapes; finite entries; sigma
// non-negative and decreasing; the sum of sigma^2 equal to the squared
// Frobenius norm of `a`; and, on fixed pseudo-random probe vectors x, y, z,
// a x = u (sigma .* (v^H x)), u^H u y = y and v^H v z = z. Each within
// 1e-10 relative to the norms involved; a correct routine stays below
// 1e-13 on the blocks this library makes, the faults seen were above 1e-5.
// Outside the magnitudes above, `a` and `sigma` are checked scaled alike,
// so that no square overflows or underflows.
bool svd_is_sound(const Eigen::Ref<const Eigen::MatrixXcd>& a, const ThinSvd& f);
bool svd_is_sound(const Eigen::Ref<const RowMatrixXcd>& a, const ThinSvdRows& f);

}  // namespace Utils
