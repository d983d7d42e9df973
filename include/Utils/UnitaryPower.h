#pragma once
// Real powers of unitaries (outside the library namespace).
#include <complex>

#include <Eigen/Dense>

namespace Utils {

// z^e on the principal branch: the real power of a positive real z, else
// |z|^e e^(i e arg z) with arg z in [-pi, pi] (the sign of a zero imaginary
// part picks pi or -pi for a negative real z).
std::complex<double> principal_power(std::complex<double> z, double e);

// u^e for a square unitary u: Q diag(t_jj^e) Q^H from the complex Schur form
// u = Q T Q^H, each t_jj raised on the principal branch. u is normal, so T is
// diagonal up to rounding and Q unitary, also for repeated or clustered
// eigenvalues where an eigenvector basis would be ill-conditioned. Powers of
// one u share Q and the branch of each t_jj, so u^a u^b = u^(a+b).
Eigen::MatrixXcd unitary_power(const Eigen::MatrixXcd& u, double e);

}  // namespace Utils
