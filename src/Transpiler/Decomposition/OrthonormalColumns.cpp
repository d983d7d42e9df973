/*
 * Measures how far the columns of a matrix are from orthonormal and throws when the deviation
 * exceeds a limit that grows with the row count.
 */
#include "Transpiler/Decomposition/OrthonormalColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace Veltra3::detail {

double orthonormality_deviation(const Eigen::MatrixXcd& m) {
    if (!m.allFinite()) return std::numeric_limits<double>::quiet_NaN();
    const Eigen::MatrixXcd gram = m.adjoint() * m;
    double deviation = 0;
    for (Eigen::Index c = 0; c < gram.cols(); ++c)
        for (Eigen::Index r = 0; r < gram.rows(); ++r)
            deviation = std::max(deviation, std::abs(gram(r, c) - (r == c ? 1.0 : 0.0)));
    return deviation;
}

double orthonormality_tolerance(Eigen::Index rows) {
    // The max keeps the limit at 1e-6 below two rows; 8 rows give 2e-6.
    return 1e-6 * std::sqrt(std::max(1.0, static_cast<double>(rows) / 2));
}

void require_orthonormal_columns(const Eigen::MatrixXcd& m, const char* who, const char* what, const char* name) {
    const double deviation = orthonormality_deviation(m), tolerance = orthonormality_tolerance(m.rows());
    // The comparison is negated so that the NaN reported for a non-finite matrix is refused;
    // deviation > tolerance would let it pass.
    if (!(deviation <= tolerance))
        throw std::invalid_argument(fmt::format("{}: {}: the largest entry of {}^H {} - I is {:.3g}, above the "
                                                "tolerance {:.3g}",
                                                who, what, name, name, deviation, tolerance));
}

}  // namespace Veltra3::detail
