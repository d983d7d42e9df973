#pragma once
// Keeps Eigen's products on the calling thread while a scope runs.
//
// Eigen spreads a product of more than about 50,000 multiply-adds over the
// calling thread's OpenMP team. The blocks of the syntheses and of the
// Jacobi SVD's preconditioner are small (64 x 64 at 7 qubits), so waking the
// team costs more than it saves, and on a busy machine far more: synthesis
// of 7 qubits took 18 times as long as of 6 instead of 8 times. Only the
// calling thread's team size changes, and it is restored on every way out.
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
