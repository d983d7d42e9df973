#include "Transpiler/Decomposition/EulerAngles.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace Veltra3 {

std::array<double, 4> params_zyz_inner(const Eigen::Matrix2cd& V) {
    const double det_arg = std::arg(V(0, 0) * V(1, 1) - V(0, 1) * V(1, 0));
    const double theta = 2.0 * std::atan2(std::abs(V(1, 0)), std::abs(V(0, 0)));
    // When V10 is 0 its argument cancels in phi + lambda.
    const double ang1 = std::arg(V(1, 1));
    const double ang2 = std::arg(V(1, 0));
    const double phi = (ang2 + ang1) - det_arg;
    const double lambda = ang1 - ang2;
    return {theta, phi, lambda, det_arg * 0.5};
}

std::array<double, 4> params_xyx_inner(const Eigen::Matrix2cd& V) {
    constexpr double pi = std::numbers::pi;
    // H V H with H the Hadamard matrix turns the X axis into Z.
    Eigen::Matrix2cd W;
    W(0, 0) = 0.5 * (V(0, 0) + V(0, 1) + V(1, 0) + V(1, 1));
    W(0, 1) = 0.5 * (V(0, 0) - V(0, 1) + V(1, 0) - V(1, 1));
    W(1, 0) = 0.5 * (V(0, 0) + V(0, 1) - V(1, 0) - V(1, 1));
    W(1, 1) = 0.5 * (V(0, 0) - V(0, 1) - V(1, 0) + V(1, 1));
    const auto [theta, phi, lambda, phase] = params_zyz_inner(W);
    const double new_phi = std::fmod(phi + pi + pi, 2.0 * pi) - pi;
    const double new_lambda = std::fmod(pi + lambda + pi, 2.0 * pi) - pi;
    // Each rotation shifted by 2pi k changes sign (e^(-i pi k)); half the total
    // shift of phi and lambda restores the phase.
    const double new_phase = std::fma(0.5, ((new_phi + new_lambda) - phi) - lambda, phase);
    return {theta, new_phi, new_lambda, new_phase};
}

Eigen::MatrixXcd rz_array(double t) {
    Eigen::MatrixXcd m(2, 2);
    m << std::exp(std::complex<double>(0.0, -t / 2)), 0.0, 0.0, std::exp(std::complex<double>(0.0, t / 2));
    return m;
}

}  // namespace Veltra3
