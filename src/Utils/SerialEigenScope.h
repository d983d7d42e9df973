#pragma once
// Keeps the work of a scope on the calling thread.
//
// Eigen's products are built serial (EIGEN_DONT_PARALLELIZE, for forked
// children); the scope also keeps the library's own loops inside it, which
// size their teams by omp_get_max_threads(), on the calling thread. The
// blocks of the syntheses and of the Jacobi SVD's preconditioner are small
// (64 x 64 at 7 qubits), so waking a team costs more than it saves, and on a
// busy machine far more: synthesis of 7 qubits took 18 times as long as of 6
// instead of 8 times with Eigen's team. Only the calling thread's team size
// changes, and it is restored on every way out.
#include <omp.h>

namespace Veltra3::detail {

class SerialEigenScope {
public:
    SerialEigenScope() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~SerialEigenScope() { omp_set_num_threads(saved_); }
    SerialEigenScope(const SerialEigenScope&) = delete;
    SerialEigenScope& operator=(const SerialEigenScope&) = delete;

private:
    int saved_;
};

}  // namespace Veltra3::detail
