/*
 * Builds the standard one-qubit noise channels. The Pauli channels, and phase damping through the
 * Z channel, carry both a table of letter probabilities and the equivalent Kraus matrices;
 * amplitude damping and decoherence are given by matrices alone. In each set the squared weights
 * add up to the identity, which keeps the total probability at one.
 */
#include "Core/Noise/ErrorChannels.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace Veltra3 {

using NoiseUtils::Matrix;
using NoiseUtils::MatrixSet;
using cd = std::complex<double>;

namespace {

// The letter matrices as stored (see the header).
const Matrix pauli_i{1.0, 0.0, 0.0, 1.0};
const Matrix pauli_x{0.0, 1.0, 1.0, 0.0};
const Matrix pauli_y{0.0, cd(0.0, -1.0), cd(0.0, 1.0), 0.0};
const Matrix pauli_z{1.0, 0.0, 0.0, -1.0};

Matrix scaled(const Matrix& m, double factor) {
    Matrix result(m);
    for (auto& z : result) z *= factor;
    return result;
}

// The condition is written as a negated range test so that NaN, for which every comparison is
// false, is rejected too.
void require_probability(const char* function, double p) {
    if (!(p >= 0.0 && p <= 1.0))
        throw std::runtime_error(fmt::format("{}: probability {} is outside [0, 1].", function, p));
}

// One Pauli letter with probability p, the identity with 1 - p.
QuantumError single_pauli_error(const char* letter, const Matrix& matrix, double p) {
    // A Kraus operator enters the channel twice, so its factor is the square root of the
    // probability: p = 0.25 scales the letter by 0.5 and the identity by sqrt(0.75).
    QuantumError error(NoiseUtils::PauliTable{{letter, p}, {"I", 1.0 - p}});
    error.set_karus_matrices({scaled(pauli_i, std::sqrt(1.0 - p)), scaled(matrix, std::sqrt(p))});
    return error;
}

}  // namespace

QuantumError pauli_x_error(double p) {
    require_probability("pauli_x_error", p);
    return single_pauli_error("X", pauli_x, p);
}

QuantumError pauli_y_error(double p) {
    require_probability("pauli_y_error", p);
    return single_pauli_error("Y", pauli_y, p);
}

QuantumError pauli_z_error(double p) {
    require_probability("pauli_z_error", p);
    return single_pauli_error("Z", pauli_z, p);
}

QuantumError depolarizing_error(double p) {
    require_probability("depolarizing_error", p);
    // p is the chance of replacing the state by the fully mixed one, which equals an even mix of
    // I, X, Y and Z. So p = 0.1 gives each letter 0.025 and the identity 0.925, and p = 1 gives
    // all four 0.25.
    const double q4 = p * 0.25;
    const double q_i = 1.0 - 3.0 * q4;
    QuantumError error(NoiseUtils::PauliTable{{"X", q4}, {"Y", q4}, {"Z", q4}, {"I", q_i}});
    const double w = std::sqrt(q4);
    error.set_karus_matrices(
        {scaled(pauli_i, std::sqrt(q_i)), scaled(pauli_x, w), scaled(pauli_y, w), scaled(pauli_z, w)});
    return error;
}

QuantumError phase_damping_error(double p) {
    // The range check keeps the square root below real. For p = 0.75 the root is 0.5, so the flip
    // probability is 0.25 and the coherences shrink by 1 - 2 * 0.25 = 0.5.
    require_probability("phase_damping_error", p);
    // A phase flip with probability q scales the coherences by 1 - 2q; phase
    // damping of strength p scales them by sqrt(1 - p).
    return pauli_z_error((1.0 - std::sqrt(1.0 - p)) * 0.5);
}

QuantumError amplitude_damping_error(double p) {
    require_probability("amplitude_damping_error", p);
    // The first matrix shrinks the amplitude of state 1, and the second moves it to state 0 with
    // weight sqrt(p).
    return QuantumError(MatrixSet{{1.0, 0.0, 0.0, std::sqrt(1.0 - p)}, {0.0, 0.0, std::sqrt(p), 0.0}});
}

MatrixSet decoherence_karus_matrices(double T1, double T2, double t) {
    if (!(T1 > 0.0)) throw std::runtime_error(fmt::format("decoherence_error: T1 = {} must be above 0.", T1));
    if (!(T2 > 0.0)) throw std::runtime_error(fmt::format("decoherence_error: T2 = {} must be above 0.", T2));
    // This bound keeps the exponent in p_phi from turning positive, so p_phi stays within 0 and
    // 0.5 and its square roots are real.
    if (T2 > 2.0 * T1)
        throw std::runtime_error(fmt::format("decoherence_error: T2 = {} exceeds 2 * T1 = {}.", T2, 2.0 * T1));
    if (!(t >= 0.0 && std::isfinite(t)))
        throw std::runtime_error(fmt::format("decoherence_error: gate time {} must be finite and not negative.", t));

    // Relaxation alone already damps the coherences by exp(-t / (2 * T1)), so the phase flip
    // supplies only the rest up to exp(-t / T2). With T1 = T2 = t = 1, p_d is about 0.632 and
    // p_phi about 0.197; the coherence factor is 0.607 * 0.607 = 0.368, which is exp(-1).
    const double p_d = 1.0 - std::exp(-t / T1);
    const double p_phi = (1.0 - std::exp(-(t / T2 - t / (2.0 * T1)))) * 0.5;
    const Matrix a0{1.0, 0.0, 0.0, std::sqrt(1.0 - p_d)};
    const Matrix a1{0.0, 0.0, std::sqrt(p_d), 0.0};
    const Matrix b0 = scaled(pauli_i, std::sqrt(1.0 - p_phi));
    const Matrix b1 = scaled(pauli_z, std::sqrt(p_phi));
    using NoiseUtils::operator*;
    // Applying both channels pairs each damping matrix with each flip matrix. At t = 0 the last
    // three products are zero matrices, but the set still has four entries.
    return {a0 * b0, a0 * b1, a1 * b0, a1 * b1};
}

QuantumError decoherence_error(double T1, double T2, double t) {
    return QuantumError(decoherence_karus_matrices(T1, T2, t));
}

}  // namespace Veltra3
