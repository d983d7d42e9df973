#pragma once
// Euler angles of 2x2 unitaries and the Z-rotation matrix used by the
// two-qubit synthesis.
//
// Rotation conventions: RZ(t) = diag(e^(-it/2), e^(it/2)),
// RY(t) = [[cos t/2, -sin t/2], [sin t/2, cos t/2]],
// RX(t) = [[cos t/2, -i sin t/2], [-i sin t/2, cos t/2]].
// arg z is atan2(Im z, Re z). None of the functions checks unitarity.
#include <array>

#include <Eigen/Dense>

namespace Veltra3 {

// (theta, phi, lambda, phase) with V = e^(i phase) RZ(phi) RY(theta) RZ(lambda).
// No angle is reduced to a range: phi may lie anywhere in [-3pi, 3pi].
std::array<double, 4> params_zyz_inner(const Eigen::Matrix2cd& V);

// (theta, phi, lambda, phase) with V = e^(i phase) RX(phi) RY(theta) RX(lambda),
// from the ZYZ angles of H V H; phi and lambda are shifted by a truncating
// fmod into [-3pi, pi) and the phase compensates the shift.
std::array<double, 4> params_xyx_inner(const Eigen::Matrix2cd& V);

// diag(e^(-it/2), e^(it/2)) as a 2x2 dynamic-size matrix.
Eigen::MatrixXcd rz_array(double t);

}  // namespace Veltra3
