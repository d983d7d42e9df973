#pragma once
// The entry check of the synthesis routines that assume orthonormal columns
// (isometries, unitaries) and would otherwise return a wrong circuit
// silently.
#include <Eigen/Dense>

namespace Veltra3::detail {

// Largest modulus of an entry of M^H M - I; NaN when M holds a non-finite
// entry.
double orthonormality_deviation(const Eigen::MatrixXcd& m);

// 1e-6, the unitarity tolerance of the synthesis entries, for two rows,
// grown with the square root of the row count: each entry of M^H M is an
// inner product of that many terms and gathers their rounding.
double orthonormality_tolerance(Eigen::Index rows);

// Refuses with std::invalid_argument "<who>: <what>: the largest entry of
// <name>^H <name> - I is <deviation>, above the tolerance <tolerance>".
void require_orthonormal_columns(const Eigen::MatrixXcd& m, const char* who, const char* what, const char* name);

}  // namespace Veltra3::detail
