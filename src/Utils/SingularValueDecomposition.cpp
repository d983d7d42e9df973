#include "Utils/SingularValueDecomposition.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/SVD>

#include "Utils/MemoryCheck.h"
#include "Utils/SerialEigenScope.h"

using cd = std::complex<double>;

// LAPACK through the Fortran interface (32-bit integers; each character
// argument is followed by its length at the end of the list).
extern "C" {
void zgesdd_(const char* jobz, const int* m, const int* n, cd* a, const int* lda, double* s, cd* u, const int* ldu,
             cd* vt, const int* ldvt, cd* work, const int* lwork, double* rwork, int* iwork, int* info,
             std::size_t jobz_len);
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, cd* a, const int* lda, double* s, cd* u,
             const int* ldu, cd* vt, const int* ldvt, cd* work, const int* lwork, double* rwork, int* info,
             std::size_t jobu_len, std::size_t jobvt_len);
}

namespace Utils {

namespace {

using Eigen::Index;

constexpr double kSoundTolerance = 1e-10;

// Buffers of one thread, kept between calls: the large splits would
// otherwise map and fault in fresh pages for every decomposition. Every
// buffer LAPACK sees is followed by room of its own: OpenBLAS's
// matrix-vector kernels read past the end of their operands (up to a group
// of four columns of a matrix), which faults when the read crosses into an
// unmapped page.
constexpr std::size_t kPad = 8;
constexpr std::size_t kPadColumns = 4;

struct Workspace {
    std::vector<cd> a, u, vt, work;
    std::vector<double> sigma, rwork;
    std::vector<int> iwork;
};

Workspace& workspace() {
    thread_local Workspace w;
    return w;
}

const Workspace kNoWorkspace;

// The BLAS behind the LAPACK symbols is OpenBLAS's threaded build (its
// one-thread build is not safe to call from several threads at once, and
// the engines call it from the threads of their own loops). Set to one
// thread when the library loads, every BLAS and LAPACK call runs on its
// caller's thread, and the callers' thread rules decide the parallelism.
const bool kBlasPinned = [] {
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(1);
    return true;
}();

// Elements of a buffer for `size` elements and the room behind them:
// kPadColumns columns of `leading` elements for a matrix, kPad elements in
// any case.
std::size_t padded(std::size_t size, std::size_t leading = 0) { return size + kPadColumns * leading + kPad; }

// The buffer at that size at least. Its content is not kept: every caller
// writes it before reading, and a buffer that grows is freed before the
// larger one is taken, so that the two are never held at once.
template <typename T>
T* grown(std::vector<T>& v, std::size_t size, std::size_t leading = 0) {
    const std::size_t room = padded(size, leading);
    if (v.size() < room) {
        std::vector<T>().swap(v);
        v.resize(room);
    }
    return v.data();
}

// LAPACK's sizes are 32-bit; larger matrices go to the Eigen routine.
bool lapack_sized(Index m, Index n) { return m <= INT_MAX && n <= INT_MAX && m * n <= INT_MAX; }

// Optimal workspace size reported by a query, or 0 when it does not fit an int.
int queried_size(cd answer) {
    const double size = std::ceil(answer.real());
    return size >= 1.0 && size <= static_cast<double>(INT_MAX) ? static_cast<int>(size) : 0;
}

// One LAPACK run on the column-major m x n matrix in w.a (overwritten):
// w.u gets the m x k left vectors (leading dimension m), w.vt the k x n
// adjoint of the right ones (leading dimension k), w.sigma the values.
// False when LAPACK reports a failure.
bool lapack_svd(Workspace& w, int m, int n, bool divide_and_conquer) {
    const int k = std::min(m, n), lda = std::max(m, 1), ldvt = std::max(k, 1);
    const auto mn = static_cast<std::size_t>(k), mx = static_cast<std::size_t>(std::max(m, n));
    cd* u = grown(w.u, static_cast<std::size_t>(m) * mn, static_cast<std::size_t>(lda));
    cd* vt = grown(w.vt, mn * static_cast<std::size_t>(n), static_cast<std::size_t>(ldvt));
    double* sigma = grown(w.sigma, mn);
    int info = 0, lwork = -1;
    cd query;
    if (divide_and_conquer) {
        // LAPACK 3.7 and later: LRWORK >= min(M,N) * max(5 min(M,N) + 7, 2 max(M,N) + 2 min(M,N) + 1).
        double* rwork = grown(w.rwork, std::max<std::size_t>(1, mn * std::max(5 * mn + 7, 2 * mx + 2 * mn + 1)));
        int* iwork = grown(w.iwork, 8 * mn);
        zgesdd_("S", &m, &n, w.a.data(), &lda, sigma, u, &lda, vt, &ldvt, &query, &lwork, rwork, iwork, &info, 1);
        if (info != 0 || (lwork = queried_size(query)) == 0) return false;
        zgesdd_("S", &m, &n, w.a.data(), &lda, sigma, u, &lda, vt, &ldvt,
                grown(w.work, static_cast<std::size_t>(lwork), mx), &lwork, rwork, iwork, &info, 1);
    } else {
        double* rwork = grown(w.rwork, 5 * mn);
        zgesvd_("S", "S", &m, &n, w.a.data(), &lda, sigma, u, &lda, vt, &ldvt, &query, &lwork, rwork, &info, 1, 1);
        if (info != 0 || (lwork = queried_size(query)) == 0) return false;
        zgesvd_("S", "S", &m, &n, w.a.data(), &lda, sigma, u, &lda, vt, &ldvt,
                grown(w.work, static_cast<std::size_t>(lwork), mx), &lwork, rwork, &info, 1, 1);
    }
    return info == 0;
}

using ColumnMap = Eigen::Map<Eigen::MatrixXcd>;
using RowMap = Eigen::Map<RowMatrixXcd>;

bool lapack_svd(const Eigen::Ref<const Eigen::MatrixXcd>& a, ThinSvd& out, bool divide_and_conquer) {
    if (!lapack_sized(a.rows(), a.cols())) return false;
    Workspace& w = workspace();
    const Index m = a.rows(), n = a.cols(), k = std::min(m, n);
    ColumnMap(grown(w.a, static_cast<std::size_t>(m * n), static_cast<std::size_t>(m)), m, n) = a;
    if (!lapack_svd(w, static_cast<int>(m), static_cast<int>(n), divide_and_conquer)) return false;
    out.u = ColumnMap(w.u.data(), m, k);
    out.sigma = Eigen::Map<Eigen::VectorXd>(w.sigma.data(), k);
    out.v = ColumnMap(w.vt.data(), k, n).adjoint();
    return true;
}

// A row-major A (m x n) is in memory the column-major B = A^T (n x m). With
// B = P S Q^H, A = conj(Q) S P^T: u = conj(Q) = (Q^H)^T and w = v^H = P^T,
// whose row-major layouts are those of LAPACK's column-major Q^H (k x m)
// and P (n x k): both factors come out untransposed.
bool lapack_svd(const Eigen::Ref<const RowMatrixXcd>& a, ThinSvdRows& out, bool divide_and_conquer) {
    if (!lapack_sized(a.rows(), a.cols())) return false;
    Workspace& w = workspace();
    const Index m = a.rows(), n = a.cols(), k = std::min(m, n);
    RowMap(grown(w.a, static_cast<std::size_t>(m * n), static_cast<std::size_t>(n)), m, n) = a;
    if (!lapack_svd(w, static_cast<int>(n), static_cast<int>(m), divide_and_conquer)) return false;
    out.u = RowMap(w.vt.data(), m, k);
    out.sigma = Eigen::Map<Eigen::VectorXd>(w.sigma.data(), k);
    out.w = RowMap(w.u.data(), k, n);
    return true;
}

bool jacobi_svd(const Eigen::Ref<const Eigen::MatrixXcd>& a, ThinSvd& out) {
    const Veltra3::detail::SerialEigenScope serial;
    const Eigen::JacobiSVD<Eigen::MatrixXcd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success) return false;
    out.u = svd.matrixU();
    out.sigma = svd.singularValues();
    out.v = svd.matrixV();
    return true;
}

// A fixed pseudo-random vector of entries in [-0.5, 0.5) + i [-0.5, 0.5).
Eigen::VectorXcd probe(Index size, std::uint64_t seed) {
    Eigen::VectorXcd x(size);
    std::uint64_t s = seed;
    for (Index i = 0; i < size; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x(i) = cd(static_cast<double>(s >> 40) / 16777216.0 - 0.5,
                  static_cast<double>((s >> 16) & 0xFFFFFF) / 16777216.0 - 0.5);
    }
    return x;
}

// ||q^H q y - y|| <= tolerance ||y||: the columns of q are orthonormal.
template <typename Q>
bool orthonormal_on_probe(const Q& q, std::uint64_t seed) {
    if (q.cols() == 0) return true;
    const Eigen::VectorXcd y = probe(q.cols(), seed);
    const Eigen::VectorXcd qy = q * y;
    return (q.adjoint() * qy - y).norm() <= kSoundTolerance * y.norm();
}

}  // namespace

namespace {

// The checks of svd_is_sound on a (m x n), u (m x k), sigma and v (n x k),
// v possibly an adjoint expression of a stored w.
template <typename A, typename U, typename V>
bool sound(const A& a, const U& u, const Eigen::VectorXd& sigma, const V& v) {
    const Index m = a.rows(), n = a.cols(), k = std::min(m, n);
    if (u.rows() != m || u.cols() != k || v.rows() != n || v.cols() != k || sigma.size() != k) return false;
    if (!u.allFinite() || !v.allFinite() || !sigma.allFinite()) return false;
    for (Index i = 0; i < k; ++i)
        if (sigma(i) < 0.0 || (i > 0 && sigma(i) > sigma(i - 1))) return false;
    if (k == 0) return true;

    const double frobenius2 = a.squaredNorm();
    if (!std::isfinite(frobenius2)) return false;
    if (std::abs(sigma.squaredNorm() - frobenius2) > kSoundTolerance * frobenius2) return false;

    const Eigen::VectorXcd x = probe(n, 0x9E3779B97F4A7C15ULL);
    const Eigen::VectorXcd vx = (v.adjoint() * x).cwiseProduct(sigma.cast<cd>());
    if ((a * x - u * vx).norm() > kSoundTolerance * std::sqrt(frobenius2) * x.norm()) return false;
    return orthonormal_on_probe(u, 0xD1B54A32D192ED03ULL) && orthonormal_on_probe(v, 0x8CB92BA72F3D8DD7ULL);
}

// Largest entries whose squares, summed over any matrix, stay finite and
// normal: the check squares the entries, and LAPACK's own products lose
// precision far from 1 in magnitude.
constexpr int kScaleBand = 256;

// The exponent e such that the largest real or imaginary part of `a`,
// scaled by 2^-e, lies in [0.5, 1); 0 when that part already lies in
// [2^-kScaleBand, 2^kScaleBand] (or `a` is zero or empty). `a` is finite.
template <typename A>
int scale_exponent(const A& a) {
    if (a.size() == 0) return 0;
    const double largest = std::max(a.real().cwiseAbs().maxCoeff(), a.imag().cwiseAbs().maxCoeff());
    if (largest == 0.0) return 0;
    int e = 0;
    (void)std::frexp(largest, &e);
    return e > -kScaleBand && e <= kScaleBand ? 0 : e;
}

// `a` times 2^-e, entry by entry: exact, apart from parts so far below the
// largest that they fall under the smallest double, which no routine could
// have resolved beside it either.
template <typename Matrix, typename A>
Matrix scaled_down(const A& a, int e) {
    return a.unaryExpr([e](const cd& z) { return cd(std::ldexp(z.real(), -e), std::ldexp(z.imag(), -e)); });
}

Eigen::VectorXd scaled_up(const Eigen::VectorXd& sigma, int e) {
    return sigma.unaryExpr([e](double s) { return std::ldexp(s, e); });
}

// One routine on `a`; false on a reported failure.
bool run(const Eigen::Ref<const Eigen::MatrixXcd>& a, ThinSvd& out, SvdMethod m) {
    return m == SvdMethod::Jacobi ? jacobi_svd(a, out) : lapack_svd(a, out, m == SvdMethod::DivideAndConquer);
}

bool run(const Eigen::Ref<const RowMatrixXcd>& a, ThinSvdRows& out, SvdMethod m) {
    if (m != SvdMethod::Jacobi) return lapack_svd(a, out, m == SvdMethod::DivideAndConquer);
    ThinSvd f;
    if (!jacobi_svd(a, f)) return false;
    out.u = f.u;
    out.sigma = std::move(f.sigma);
    out.w = f.v.adjoint();
    return true;
}

bool sound_factors(const Eigen::Ref<const Eigen::MatrixXcd>& a, const ThinSvd& f) {
    return sound(a, f.u, f.sigma, f.v);
}

bool sound_factors(const Eigen::Ref<const RowMatrixXcd>& a, const ThinSvdRows& f) {
    return sound(a, f.u, f.sigma, f.w.adjoint());
}

// The routines in order from `first` on a matrix of moderate magnitude,
// each result checked.
template <typename Matrix, typename Factors>
SvdMethod first_sound(const Eigen::Ref<const Matrix>& a, Factors& out, SvdMethod first) {
    for (auto method = static_cast<int>(first); method < static_cast<int>(SvdMethod::Failed); ++method) {
        const auto which = static_cast<SvdMethod>(method);
        // The fallback makes copies of its own: the factors LAPACK left
        // and its buffers go first (thin_svd_bytes counts on it).
        if (which == SvdMethod::Jacobi) {
            out = Factors();
            workspace() = Workspace();
        }
        if (run(a, out, which) && sound_factors(a, out)) return which;
    }
    return SvdMethod::Failed;
}

// A matrix far from 1 in magnitude is decomposed scaled by a power of two,
// and its singular values scaled back: the singular vectors are those of
// the scaled matrix. Values beyond the range of double fail.
template <typename Matrix, typename Factors>
SvdMethod checked_svd(const Eigen::Ref<const Matrix>& a, Factors& out, SvdMethod first) {
    // No routine gives sound factors of a matrix with NaN or infinity, and
    // some iterate long on one.
    if (!a.allFinite()) return SvdMethod::Failed;
    const int e = scale_exponent(a);
    if (e == 0) return first_sound<Matrix>(a, out, first);
    const Matrix scaled = scaled_down<Matrix>(a, e);
    const SvdMethod used = first_sound<Matrix>(scaled, out, first);
    if (used == SvdMethod::Failed) return used;
    out.sigma = scaled_up(out.sigma, e);
    return out.sigma.allFinite() ? used : SvdMethod::Failed;
}

// The check of factors of a matrix far from 1 in magnitude, on the matrix
// and the singular values scaled alike.
template <typename Matrix, typename Factors>
bool checked_soundness(const Eigen::Ref<const Matrix>& a, const Factors& f) {
    if (!a.allFinite() || !f.sigma.allFinite()) return false;
    const int e = scale_exponent(a);
    if (e == 0) return sound_factors(a, f);
    Factors scaled = f;
    scaled.sigma = scaled_up(f.sigma, -e);
    return sound_factors(Matrix(scaled_down<Matrix>(a, e)), scaled);
}

// Bound of the complex work that zgesdd (JOBZ = 'S') and zgesvd (JOBU =
// JOBVT = 'S') ask for on an m x n matrix, k = min(m, n), nb being 32 in
// LAPACK's tables (64 counted). When the longer side is at least 17/9
// (zgesdd) or 1.6 (zgesvd) times the shorter, they reduce a k x k copy of
// the triangle of a QR or LQ factorisation: k^2 + 2k + 2k nb, counted from
// 1.5 times; below those ratios, they reduce the matrix itself:
// 2k + (m + n) nb. zgesvd's least work adds the longer side. (Checked
// against both routines' workspace queries on shapes up to 3000 x 3000.)
std::size_t work_bound(std::size_t m, std::size_t n) {
    const std::size_t k = std::min(m, n), longer = std::max(m, n);
    constexpr std::size_t kBlock = 64;
    const std::size_t copied = longer >= k + k / 2 ? bytes_sum(bytes_of(k, k), bytes_of(2 * k, kBlock + 1)) : 0;
    const std::size_t direct =
        bytes_of(longer, 9) < bytes_sum(bytes_of(k, 17), 9) ? bytes_sum(2 * k, bytes_of(bytes_sum(m, n), kBlock)) : 0;
    return bytes_sum(std::max(copied, direct), longer);
}

// Bytes that growing `have` elements of T to `need` takes beyond them.
template <typename T>
std::size_t growth(std::size_t need, std::size_t have) {
    return need > have ? bytes_of(need - have, sizeof(T)) : 0;
}

}  // namespace

namespace {

// What a call on a row-major rows x cols matrix takes: the sizes of the
// buffers lapack_svd grows (elements), and its other bytes.
struct SvdNeeds {
    std::size_t a = 0, u = 0, vt = 0, work = 0, sigma = 0, rwork = 0, iwork = 0;
    std::size_t factors = 0, jacobi = 0, extra = 0;
};

SvdNeeds svd_needs(std::size_t rows, std::size_t cols) {
    SvdNeeds n;
    const std::size_t k = std::min(rows, cols), longer = std::max(rows, cols), entries = bytes_of(rows, cols);
    // The buffers as lapack_svd grows them for the transpose LAPACK reads
    // (cols x rows): its u is cols x k, its vt k x rows.
    n.a = padded(entries, longer);
    n.u = padded(bytes_of(cols, k), cols);
    n.vt = padded(bytes_of(k, rows), k);
    n.work = padded(work_bound(rows, cols), longer);
    n.sigma = padded(k);
    n.rwork = padded(std::max<std::size_t>(
        1, bytes_of(k, std::max(bytes_sum(5 * k, 7), bytes_sum(bytes_sum(2 * longer, 2 * k), 1)))));
    n.iwork = padded(8 * k);
    // The factors returned, u (m x k), w (k x n) and sigma.
    n.factors = bytes_sum(bytes_of(bytes_of(bytes_sum(rows, cols), k), sizeof(cd)), bytes_of(k, sizeof(double)));
    // The fallback: a column-major copy of the matrix, the preconditioner's
    // QR (of the adjoint, copied, when m < n), its k x k work matrix, its U
    // and V, and the factors copied out of them twice. It runs after the
    // buffers held are freed.
    n.jacobi = bytes_of(
        bytes_sum(bytes_sum(bytes_of(entries, 3), bytes_of(k, k)), bytes_of(bytes_of(bytes_sum(rows, cols), k), 2)),
        sizeof(cd));
    // A matrix far from 1 in magnitude is decomposed scaled, as a copy; the
    // checks take probe vectors of the sides' lengths.
    n.extra = bytes_sum(bytes_of(entries, sizeof(cd)), bytes_of(bytes_of(bytes_sum(rows, cols), 4), sizeof(cd)));
    return n;
}

}  // namespace

std::size_t thin_svd_series_bytes(std::span<const std::pair<Index, Index>> shapes, bool this_thread) {
    // Each buffer ends at the largest size any call of the series grows it
    // to; the other bytes of one call at a time.
    SvdNeeds most;
    for (const auto& [m, n] : shapes) {
        if (m <= 0 || n <= 0) continue;
        const SvdNeeds one = svd_needs(static_cast<std::size_t>(m), static_cast<std::size_t>(n));
        most.a = std::max(most.a, one.a);
        most.u = std::max(most.u, one.u);
        most.vt = std::max(most.vt, one.vt);
        most.work = std::max(most.work, one.work);
        most.sigma = std::max(most.sigma, one.sigma);
        most.rwork = std::max(most.rwork, one.rwork);
        most.iwork = std::max(most.iwork, one.iwork);
        most.factors = std::max(most.factors, one.factors);
        most.jacobi = std::max(most.jacobi, one.jacobi);
        most.extra = std::max(most.extra, one.extra);
    }
    if (most.a == 0) return 0;
    const Workspace& held = this_thread ? workspace() : kNoWorkspace;
    std::size_t buffers = growth<cd>(most.a, held.a.size());
    buffers = bytes_sum(buffers, growth<cd>(most.u, held.u.size()));
    buffers = bytes_sum(buffers, growth<cd>(most.vt, held.vt.size()));
    buffers = bytes_sum(buffers, growth<cd>(most.work, held.work.size()));
    buffers = bytes_sum(buffers, growth<double>(most.sigma, held.sigma.size()));
    buffers = bytes_sum(buffers, growth<double>(most.rwork, held.rwork.size()));
    buffers = bytes_sum(buffers, growth<int>(most.iwork, held.iwork.size()));
    std::size_t jacobi = most.jacobi;
    if (this_thread) jacobi -= std::min(jacobi, thin_svd_workspace_bytes());
    return bytes_sum(most.extra, std::max(bytes_sum(buffers, most.factors), jacobi));
}

std::size_t thin_svd_bytes(Index m, Index n, bool this_thread) {
    const std::pair<Index, Index> shape{m, n};
    return thin_svd_series_bytes({&shape, 1}, this_thread);
}

std::size_t thin_svd_workspace_bytes() {
    const Workspace& w = workspace();
    return (w.a.size() + w.u.size() + w.vt.size() + w.work.size()) * sizeof(cd) +
           (w.sigma.size() + w.rwork.size()) * sizeof(double) + w.iwork.size() * sizeof(int);
}

const char* svd_method_name(SvdMethod method) {
    switch (method) {
        case SvdMethod::DivideAndConquer: return "LAPACK zgesdd";
        case SvdMethod::QRIteration: return "LAPACK zgesvd";
        case SvdMethod::Jacobi: return "Eigen's two-sided Jacobi SVD";
        default: return "no routine";
    }
}

bool svd_is_sound(const Eigen::Ref<const Eigen::MatrixXcd>& a, const ThinSvd& f) {
    return checked_soundness<Eigen::MatrixXcd>(a, f);
}

bool svd_is_sound(const Eigen::Ref<const RowMatrixXcd>& a, const ThinSvdRows& f) {
    return checked_soundness<RowMatrixXcd>(a, f);
}

SvdMethod thin_svd(const Eigen::Ref<const Eigen::MatrixXcd>& a, ThinSvd& out, SvdMethod first) {
    return checked_svd<Eigen::MatrixXcd>(a, out, first);
}

SvdMethod thin_svd(const Eigen::Ref<const RowMatrixXcd>& a, ThinSvdRows& out, SvdMethod first) {
    return checked_svd<RowMatrixXcd>(a, out, first);
}

}  // namespace Utils
