/*
 * Raises a unitary matrix to a real power through the principal powers of its Schur eigenvalues.
 */
#include "Utils/UnitaryPower.h"

#include <cmath>

#include <Eigen/Eigenvalues>

namespace Utils {

std::complex<double> principal_power(std::complex<double> z, double e) {
    if (z.imag() == 0.0 && z.real() > 0.0) return {std::pow(z.real(), e), 0.0};
    // The phase scales from within [-pi, pi], so -1+0i with e = 0.5 gives i.
    return std::polar(std::pow(std::abs(z), e), std::arg(z) * e);
}

Eigen::MatrixXcd unitary_power(const Eigen::MatrixXcd& u, double e) {
    // For unitary u, T is diagonal up to rounding, so only its diagonal is used.
    const Eigen::ComplexSchur<Eigen::MatrixXcd> schur(u, true);
    const Eigen::MatrixXcd& q = schur.matrixU();
    const Eigen::MatrixXcd& t = schur.matrixT();
    Eigen::VectorXcd powered(t.rows());
    for (Eigen::Index j = 0; j < t.rows(); ++j) powered(j) = principal_power(t(j, j), e);
    return q * powered.asDiagonal() * q.adjoint();
}

}  // namespace Utils
