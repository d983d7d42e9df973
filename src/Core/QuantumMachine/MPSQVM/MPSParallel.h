#pragma once
// The thread rule of the matrix-product-state engine.
//
// Parallel loops run on the library's pool of helper threads
// (parallel_ranges): the calling thread and the helpers claim parts one at a
// time, so a loop never waits for a helper that the operating system has not
// scheduled, and a loop started inside a part (a batch of shots of
// measure_all_noncollapsing) runs on that thread alone. A loop goes to the
// pool only when its work (multiply-adds, or elements of a pass) is above
// kMPSParallelWork (kMPSProductParallelWork for products); below, the team
// would cost more than it saves.
//
// Eigen's products open an OpenMP team of their own above a small size,
// whatever runs around them. Every product of the engine therefore runs in
// a SerialEigen scope (the calling thread's OpenMP limit set to one), and
// the engine spreads its large products itself, by row blocks (product).
// The split's SVD runs on the calling thread (Utils::thin_svd); what spreads
// the splits is QStateMPS::execute_gates, which hands whole gates on
// disjoint sites to the pool, one gate per part.
//
// Every element of a loop is computed on its own, by one thread, in a fixed
// order, and a product's row blocks do not depend on the thread count, so
// results are the same for every thread count.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "Utils/SerialEigenScope.h"

namespace Veltra3::detail {

inline constexpr std::int64_t kMPSParallelWork = std::int64_t{1} << 18;

// Products go to the pool only above this many multiply-adds (some tens of
// milliseconds on one thread): below, the split's SVD, which runs on one
// thread, costs far more than the product, and on a busy machine a row
// block held by a descheduled helper costs more than the pool saves
// (measured: a brickwork at bonds of 256 ran 1.13 times slower on 8
// threads than on 1 with row blocks above 2^18).
inline constexpr std::int64_t kMPSProductParallelWork = std::int64_t{1} << 26;

// A level of execute_gates (gates on disjoint sites) goes to the pool when
// its estimated multiply-adds reach this; a test sets 0 to send every level
// of two or more gates there. Measured: at 2^15 a 100-qubit brickwork of
// bonds up to 16 ran 1.7 times faster on 8 threads on a calm machine but
// 1.33 times slower with 4 cores busy; at 2^18 it runs on one thread.
inline thread_local std::int64_t t_mps_level_work = kMPSParallelWork;

// Rows of one block of a spread product: the blocks' shapes, and so the
// rounding of every entry, are the same on any number of threads.
inline constexpr Eigen::Index kMPSProductRows = 32;

// The threads the caller of the engine allows (omp_get_max_threads() when
// the outermost SerialEigen scope opened), or 0 outside any scope.
inline thread_local int t_mps_threads = 0;

inline int mps_threads() { return t_mps_threads > 0 ? t_mps_threads : omp_get_max_threads(); }

// Eigen on the calling thread alone while the scope lives; the outermost
// scope records the threads the caller allows for the engine's own loops.
class SerialEigen {
public:
    explicit SerialEigen(int allowed = 0)
        : m_outer(std::exchange(t_mps_threads, allowed > 0 ? allowed : mps_threads())) {}
    ~SerialEigen() { t_mps_threads = m_outer; }
    SerialEigen(const SerialEigen&) = delete;
    SerialEigen& operator=(const SerialEigen&) = delete;

private:
    // Declared in this order: mps_threads() reads the caller's limit before
    // the scope lowers it to one.
    int m_outer;
    SerialEigenScope m_serial;
};

// Calls body(begin, end) over contiguous ranges of [0, total): on the calling
// thread when `work` is small, else on the pool with mps_threads() threads.
// Inside each range the engine runs on that thread alone.
template <typename Body>
void split_loop(std::int64_t total, std::int64_t work, Body&& body) {
    if (total <= 0) return;
    const int threads = work < kMPSParallelWork ? 1 : mps_threads();
    if (threads <= 1) {
        const SerialEigen serial(1);
        body(std::int64_t{0}, total);
        return;
    }
    parallel_ranges(static_cast<long>(total), threads, [&](int, long begin, long end) {
        const SerialEigen serial(1);
        body(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
    });
}

// Calls body(first_row, row_count) over the rows [0, rows) of a product of
// `work` multiply-adds: all rows at once on the calling thread below
// kMPSProductParallelWork, otherwise blocks of kMPSProductRows spread by
// split_loop.
template <typename Body>
void row_blocks(Eigen::Index rows, std::int64_t work, Body&& body) {
    if (work < kMPSProductParallelWork) {
        const SerialEigen serial;
        body(Eigen::Index{0}, rows);
        return;
    }
    const Eigen::Index blocks = (rows + kMPSProductRows - 1) / kMPSProductRows;
    split_loop(blocks, work, [&](std::int64_t begin, std::int64_t end) {
        for (Eigen::Index k = begin; k < end; ++k)
            body(k * kMPSProductRows, std::min(kMPSProductRows, rows - k * kMPSProductRows));
    });
}

// C = A B, or C += A B with `accumulate`, for row-major blocks: A is m x k with rows `lda` apart,
// B is k x n with rows `ldb` apart, C is m x n with rows `ldc` apart. Above
// a few thousand multiply-adds through BLAS, whose kernels are built for
// the machine it runs on (the library itself is built for the x86-64
// baseline); the BLAS linked is a one-thread build.
void gemm_rows(Eigen::Index m, Eigen::Index n, Eigen::Index k, const std::complex<double>* a, Eigen::Index lda,
               const std::complex<double>* b, Eigen::Index ldb, bool accumulate, std::complex<double>* c,
               Eigen::Index ldc);

// The same with op(A) op(B): each op is 'N' (the matrix as stored), 'T'
// (its transpose) or 'C' (its adjoint); op(A) is m x k and op(B) k x n, and
// lda, ldb, ldc are the row strides of the stored matrices.
void gemm_op(char op_a, char op_b, Eigen::Index m, Eigen::Index n, Eigen::Index k, const std::complex<double>* a,
             Eigen::Index lda, const std::complex<double>* b, Eigen::Index ldb, bool accumulate,
             std::complex<double>* c, Eigen::Index ldc);

// C = A A^H for a row-major A of m x k (rows lda apart) into the m x m
// block C (rows ldc apart), exactly Hermitian: one triangle is computed,
// the diagonal holds its real parts (at least 0, as squared norms are) and
// the other triangle the conjugates of the first. A product of both
// triangles would round each entry and its mirror apart.
void hermitian_product(Eigen::Index m, Eigen::Index k, const std::complex<double>* a, Eigen::Index lda,
                       std::complex<double>* c, Eigen::Index ldc);

// C = A B^T for real row-major blocks: A is m x k, B is n x k.
void gemm_real_abt(Eigen::Index m, Eigen::Index n, Eigen::Index k, const double* a, Eigen::Index lda,
                   const double* b, Eigen::Index ldb, double* c, Eigen::Index ldc);

// out = a * b, out not aliasing a or b.
inline void product(const MPSMatrix& a, const MPSMatrix& b, MPSMatrix& out) {
    out.resize(a.rows(), b.cols());
    const std::int64_t work = static_cast<std::int64_t>(a.rows()) * a.cols() * b.cols();
    row_blocks(a.rows(), work, [&](Eigen::Index r0, Eigen::Index count) {
        gemm_rows(count, b.cols(), a.cols(), a.data() + r0 * a.cols(), a.cols(), b.data(), b.cols(), false,
                  out.data() + r0 * out.cols(), out.cols());
    });
}

}  // namespace Veltra3::detail
