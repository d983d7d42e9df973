// Gate rewrite rules. Each output sequence's product equals the input gate
// (without its dagger) up to a global phase; the derivations of the less
// obvious ones are given beside them.
#include "Transpiler/GateRewriteRules.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Veltra3 {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double HALF_PI = PI / 2;
constexpr double QUARTER_PI = PI / 4;
constexpr double THREE_QUARTER_PI = 3 * PI / 4;
constexpr double THREE_HALF_PI = 3 * PI / 2;
constexpr double FIVE_HALF_PI = 5 * PI / 2;
constexpr double SPECIAL_ANGLE_TOLERANCE = 1e-6;

// The factory does not check a gate's qubit and parameter counts against
// its kind, so a rule reads what it needs through these checked accessors.
size_t qubit(const QGate& g, size_t k) {
    const std::vector<size_t> qubits = g.qubits();
    if (qubits.size() <= k)
        throw std::runtime_error(fmt::format("rewrite rule: the {} gate has {} qubit(s), the rule needs {}", g.name(),
                                             qubits.size(), k + 1));
    return qubits[k];
}
size_t q0(const QGate& g) { return qubit(g, 0); }
size_t q1(const QGate& g) { return qubit(g, 1); }
size_t first_target(const QGate& g) {
    const std::vector<size_t> targets = g.target_qubits();
    if (targets.empty()) throw std::runtime_error(fmt::format("rewrite rule: the {} gate has no target qubit", g.name()));
    return targets[0];
}
double p(const QGate& g, size_t k) {
    const std::vector<double> parameters = g.parameters();
    if (parameters.size() <= k)
        throw std::runtime_error(fmt::format("rewrite rule: the {} gate has {} parameter(s), the rule needs {}",
                                             g.name(), parameters.size(), k + 1));
    return parameters[k];
}

bool near(double a, double b) { return std::abs(a - b) < SPECIAL_ANGLE_TOLERANCE; }

// RX(a) on q from RZ and X1 only, for a already normalised: the rows of
// translate_rx_to_rz_x1. With X1 = RX(pi/2):
// RZ(pi/2) X1 RZ(a+pi) X1 RZ(5pi/2) = RX(a) up to phase, since
// X1 RZ(b) X1 = RZ(-b) conjugated by a half turn about X and
// RZ(pi/2)-conjugation turns the Y axis into the X axis.
std::vector<QGate> rx_as_rz_x1(size_t q, double a) {
    if (a < SPECIAL_ANGLE_TOLERANCE) return {};
    if (near(a, HALF_PI)) return {X1(q)};
    if (near(a, PI)) return {X1(q), X1(q)};
    if (near(a, THREE_HALF_PI)) return {RZ(q, -PI), X1(q), RZ(q, -PI)};
    return {RZ(q, HALF_PI), X1(q), RZ(q, a + PI), X1(q), RZ(q, FIVE_HALF_PI)};
}

// The shared special-angle scheme of the two U3 rules. `rotation(a)` gives
// the gates of a rotation by a about X (the x1 rule) or of RPHI(a, 0);
// `half_turn` the pi/2 rotation of the general case.
template <typename Rotation, typename HalfTurn>
std::vector<QGate> u3_special_angles(size_t q, const QGate& g, Rotation rotation, HalfTurn half_turn) {
    const double theta = detail::normalize_angle(p(g, 0));
    const double phi = detail::normalize_angle(p(g, 1));
    const double lambda = detail::normalize_angle(p(g, 2));
    std::vector<QGate> out;
    auto append = [&out](std::vector<QGate> gates) {
        for (QGate& gate : gates) out.push_back(std::move(gate));
    };
    if (std::abs(theta) < SPECIAL_ANGLE_TOLERANCE) {
        out.push_back(RZ(q, lambda + phi));
    } else if (near(theta, HALF_PI)) {
        out.push_back(RZ(q, lambda - HALF_PI));
        append(rotation(HALF_PI));
        out.push_back(RZ(q, phi + HALF_PI));
    } else if (near(theta, PI)) {
        out.push_back(RZ(q, lambda));
        append(rotation(PI));
        out.push_back(RZ(q, phi + PI));
    } else if (near(theta, THREE_HALF_PI)) {
        out.push_back(RZ(q, lambda + HALF_PI));
        append(rotation(HALF_PI));
        out.push_back(RZ(q, phi - HALF_PI));
    } else {
        out.push_back(RZ(q, lambda));
        out.push_back(half_turn());
        out.push_back(RZ(q, theta + PI));
        out.push_back(half_turn());
        out.push_back(RZ(q, phi + PI));
    }
    return out;
}

QGate make(GateType kind, std::vector<size_t> targets, std::vector<double> parameters = {}) {
    return QGateImplementation::getInstance().implement(kind, std::move(targets), {}, parameters);
}

// A rule serving several kinds takes its angle from the kind; other kinds
// have none.
[[noreturn]] void refuse_kind(const char* rule, const QGate& g) {
    throw std::runtime_error(
        fmt::format("{}: gate kind {} is not one of the kinds this rule translates", rule, int(g.gate_type())));
}

// The angle of a rule that serves a kind with an angle parameter and its
// fixed-angle sibling (CRX and CX1, CRY and CY1, CRZ and CZ1).
double angle_of(const QGate& g, GateType with_parameter, GateType fixed, double fixed_angle, const char* rule) {
    if (g.gate_type() == with_parameter) return p(g, 0);
    if (g.gate_type() != fixed) refuse_kind(rule, g);
    return fixed_angle;
}

}  // namespace

namespace detail {
double normalize_angle(double a) {
    constexpr double TWO_PI = 2 * std::numbers::pi;
    const double r = std::fmod(a, TWO_PI);
    return r < 0 ? r + TWO_PI : r;
}
}  // namespace detail

std::vector<QGate> translate_u3_to_rx_rz(const QGate& g) {
    const size_t q = q0(g);
    const double theta = detail::normalize_angle(p(g, 0));
    const double phi = detail::normalize_angle(p(g, 1));
    const double lambda = detail::normalize_angle(p(g, 2));
    return {RZ(q, lambda - HALF_PI), RX(q, theta), RZ(q, phi + HALF_PI)};
}

// The special cases rotate by pi/2 or pi about X; they are written as X1
// runs (X1 = RX(pi/2)) so that the output stays within {RZ, X1}.
std::vector<QGate> translate_u3_to_x1_rz(const QGate& g) {
    // Its callers outside the rule chains (the JSON and chip translations)
    // hand it gates directly; the angles of any other kind mean something else.
    if (g.gate_type() != GateType::U3)
        throw std::invalid_argument(fmt::format("translate_u3_to_x1_rz: the gate is of kind {} ({}), not U3 (22)",
                                                g.name(), static_cast<int>(g.gate_type())));
    const size_t q = first_target(g);
    return u3_special_angles(
        q, g, [q](double a) { return rx_as_rz_x1(q, a); }, [q] { return X1(q); });
}

std::vector<QGate> translate_u3_to_u4(const QGate& g) {
    return {U4(q0(g), 0, p(g, 1), p(g, 0), p(g, 2))};
}

std::vector<QGate> translate_h_to_RZ_X1(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, HALF_PI), X1(q), RZ(q, HALF_PI)};
}

std::vector<QGate> translate_s_to_RZ(const QGate& g) { return {RZ(q0(g), HALF_PI)}; }
std::vector<QGate> translate_t_to_RZ(const QGate& g) { return {RZ(q0(g), QUARTER_PI)}; }
std::vector<QGate> translate_p_to_RZ(const QGate& g) { return {RZ(q0(g), p(g, 0))}; }
std::vector<QGate> translate_x_to_x1(const QGate& g) { return {X1(q0(g)), X1(q0(g))}; }

std::vector<QGate> translate_y_to_x1_rz(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, -PI), X1(q), X1(q)};
}

std::vector<QGate> translate_z_to_rz(const QGate& g) { return {RZ(q0(g), -PI)}; }
std::vector<QGate> translate_i_to_u1(const QGate& g) { return {U1(q0(g), 0)}; }

std::vector<QGate> translate_u3_to_rphi_rz(const QGate& g) {
    const size_t q = q0(g);
    return u3_special_angles(
        q, g, [q](double a) { return std::vector<QGate>{RPHI(q, a, 0)}; }, [q] { return RPHI(q, HALF_PI, 0); });
}

std::vector<QGate> translate_y1_to_rz_x1(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, -HALF_PI), X1(q), RZ(q, HALF_PI)};
}

std::vector<QGate> translate_z1_to_rz(const QGate& g) { return {RZ(q0(g), HALF_PI)}; }

std::vector<QGate> translate_rx_to_rz_x1(const QGate& g) {
    return rx_as_rz_x1(q0(g), detail::normalize_angle(p(g, 0)));
}

std::vector<QGate> translate_ry_to_rz_x1(const QGate& g) {
    const size_t q = q0(g);
    const double a = detail::normalize_angle(p(g, 0));
    if (a < SPECIAL_ANGLE_TOLERANCE) return {};
    if (near(a, HALF_PI)) return {RZ(q, -HALF_PI), X1(q), RZ(q, HALF_PI)};
    if (near(a, PI)) return {RZ(q, -PI), X1(q), X1(q)};
    if (near(a, THREE_HALF_PI)) return {RZ(q, HALF_PI), X1(q), RZ(q, -HALF_PI)};
    return {RZ(q, -PI), X1(q), RZ(q, PI - a), X1(q)};
}

// U3 from the ZYZ Euler angles of the gate's own matrix.
std::vector<QGate> translate_rphi_to_u3(const QGate& g) {
    const Eigen::Matrix2cd m = g.matrix(false);
    return {unitary_to_u3_gate(q0(g), m)};
}

std::vector<QGate> translate_rz_to_u1(const QGate& g) { return {U1(q0(g), p(g, 0))}; }
std::vector<QGate> translate_z_to_u1(const QGate& g) { return {U1(q0(g), PI)}; }
std::vector<QGate> translate_t_to_u1(const QGate& g) { return {U1(q0(g), QUARTER_PI)}; }
std::vector<QGate> translate_p_to_u1(const QGate& g) { return {U1(q0(g), p(g, 0))}; }
std::vector<QGate> translate_s_to_u1(const QGate& g) { return {U1(q0(g), HALF_PI)}; }
std::vector<QGate> translate_u1_to_u3(const QGate& g) { return {U3(q0(g), 0, 0, p(g, 0))}; }
std::vector<QGate> translate_u2_to_u3(const QGate& g) { return {U3(q0(g), HALF_PI, p(g, 0), p(g, 1))}; }
std::vector<QGate> translate_u4_to_u3(const QGate& g) { return {U3(q0(g), p(g, 2), p(g, 1), p(g, 3))}; }
std::vector<QGate> translate_y_to_u3(const QGate& g) { return {U3(q0(g), PI, HALF_PI, HALF_PI)}; }
std::vector<QGate> translate_ry_to_u3(const QGate& g) { return {U3(q0(g), p(g, 0), 0, 0)}; }
std::vector<QGate> translate_x_to_u3(const QGate& g) { return {U3(q0(g), PI, 0, PI)}; }
std::vector<QGate> translate_rx_to_u3(const QGate& g) { return {U3(q0(g), p(g, 0), -HALF_PI, HALF_PI)}; }
std::vector<QGate> translate_h_to_u2(const QGate& g) { return {U2(q0(g), 0, PI)}; }
std::vector<QGate> translate_x_to_rx(const QGate& g) { return {RX(q0(g), PI)}; }
std::vector<QGate> translate_x1_to_rx(const QGate& g) { return {RX(q0(g), HALF_PI)}; }
std::vector<QGate> translate_y_to_ry(const QGate& g) { return {RY(q0(g), PI)}; }

// X RY(pi/2) = H, and RX(pi) = -iX.
std::vector<QGate> translate_h_to_rx_ry(const QGate& g) {
    const size_t q = q0(g);
    return {RY(q, HALF_PI), RX(q, PI)};
}

std::vector<QGate> translate_ch_to_cx_h_p(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {P(t, HALF_PI), H(t), P(t, QUARTER_PI), CNOT(c, t), P(t, -QUARTER_PI), H(t), P(t, -HALF_PI)};
}

std::vector<QGate> translate_cu1_to_cx_u1(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double a = p(g, 0);
    return {U1(c, a / 2), CNOT(c, t), U1(t, -a / 2), CNOT(c, t), U1(t, a / 2)};
}

std::vector<QGate> translate_cu2_to_cx_u1_u3(const QGate& g) {
    QGate cu3 = U3(q1(g), HALF_PI, p(g, 0), p(g, 1));
    cu3.control_in_place({q0(g)});
    cu3.set_gate_type(GateType::CU3);
    return translate_cu3_to_cx_u1_u3(cu3);
}

std::vector<QGate> translate_cu3_to_cx_u1_u3(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double theta = p(g, 0), phi = p(g, 1), lambda = p(g, 2);
    return {U1(c, (lambda + phi) / 2),          U1(t, (lambda - phi) / 2), CNOT(c, t),
            U3(t, -theta / 2, 0, -(phi + lambda) / 2), CNOT(c, t),        U3(t, theta / 2, phi, 0)};
}

std::vector<QGate> translate_cu4_to_cx_p_u3(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double alpha = p(g, 0), beta = p(g, 1), gamma = p(g, 2), delta = p(g, 3);
    const double s = beta + delta;
    return {make(GateType::P, {c}, {alpha - s / 2}),
            make(GateType::P, {c}, {s / 2}),
            make(GateType::P, {t}, {(delta - beta) / 2}),
            CNOT(c, t),
            U3(t, -gamma / 2, 0, -s / 2),
            CNOT(c, t),
            U3(t, gamma / 2, beta, 0)};
}

std::vector<QGate> translate_cp_to_cx_p(const QGate& g) {
    double a = 0;
    switch (g.gate_type()) {
        case GateType::CP:
            a = p(g, 0);
            break;
        case GateType::CT:
            a = QUARTER_PI;
            break;
        case GateType::CS:
            a = HALF_PI;
            break;
        default:
            refuse_kind("translate_cp_to_cx_p", g);
    }
    const size_t c = q0(g), t = q1(g);
    return {P(c, a / 2), CNOT(c, t), P(t, -a / 2), CNOT(c, t), P(t, a / 2)};
}

// S X S^dagger = Y on the target.
std::vector<QGate> translate_cy_to_cx_p(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {P(t, -HALF_PI), CNOT(c, t), P(t, HALF_PI)};
}

std::vector<QGate> translate_crx_to_cx_u1_u3(const QGate& g) {
    const double a = angle_of(g, GateType::CRX, GateType::CX1, HALF_PI, "translate_crx_to_cx_u1_u3");
    const size_t c = q0(g), t = q1(g);
    return {U1(t, HALF_PI), CNOT(c, t), U3(t, -a / 2, 0, 0), CNOT(c, t), U3(t, a / 2, -HALF_PI, 0)};
}

std::vector<QGate> translate_cry_to_cx_ry(const QGate& g) {
    const double a = angle_of(g, GateType::CRY, GateType::CY1, HALF_PI, "translate_cry_to_cx_ry");
    const size_t c = q0(g), t = q1(g);
    return {RY(t, a / 2), CNOT(c, t), RY(t, -a / 2), CNOT(c, t)};
}

std::vector<QGate> translate_crz_to_cx_rz(const QGate& g) {
    const double a = angle_of(g, GateType::CRZ, GateType::CZ1, HALF_PI, "translate_crz_to_cx_rz");
    const size_t c = q0(g), t = q1(g);
    return {RZ(t, a / 2), CNOT(c, t), RZ(t, -a / 2), CNOT(c, t)};
}

// matrix(true) reads bit k of its index as the k-th smallest qubit, and an
// ORACLE's matrix reads bit k as its k-th listed qubit, so the oracle lists
// the two qubits in ascending order whatever the control's number.
std::vector<QGate> translate_crphi_to_oracle(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    QGate controlled = RPHI(t, p(g, 0), p(g, 1));
    controlled.control_in_place({c});
    const Eigen::MatrixXcd m = controlled.matrix(true);
    return {QOracle({std::min(c, t), std::max(c, t)}, m)};
}

std::vector<QGate> translate_cz_to_cx_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(b), CNOT(a, b), H(b)};
}

std::vector<QGate> translate_rxx_to_cx_rz_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(a), H(b), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), H(b), H(a)};
}

// RX(-pi/2) Z RX(pi/2) = Y on each qubit turns the ZZ rotation into YY.
std::vector<QGate> translate_ryy_to_cx_rx_rz(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RX(a, HALF_PI), RX(b, HALF_PI), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), RX(a, -HALF_PI), RX(b, -HALF_PI)};
}

std::vector<QGate> translate_rzx_to_cx_rz_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(b), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), H(b)};
}

std::vector<QGate> translate_rzz_to_cx_rz(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b)};
}

std::vector<QGate> translate_ms_to_cz_u3(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {U3(a, HALF_PI, -QUARTER_PI, -PI), U3(b, HALF_PI, -THREE_QUARTER_PI, 0), CZ(a, b),
            U3(a, HALF_PI, 0, THREE_QUARTER_PI), U3(b, HALF_PI, -PI, -THREE_QUARTER_PI)};
}

// The inverse of translate_ms_to_cz_u3: with A acting before CZ and B
// after, MS = B CZ A gives CZ = B^dagger MS A^dagger up to phase, so the
// daggered A gates act first; U3(t, f, l)^dagger = U3(-t, -l, -f).
std::vector<QGate> translate_cz_to_ms_u3(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {U3(a, -HALF_PI, PI, QUARTER_PI), U3(b, -HALF_PI, 0, THREE_QUARTER_PI), MS(a, b),
            U3(a, -HALF_PI, -THREE_QUARTER_PI, 0), U3(b, -HALF_PI, THREE_QUARTER_PI, PI)};
}

std::vector<QGate> translate_cz_to_ms_rphi(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RPHI(a, HALF_PI, HALF_PI),  RPHI(b, HALF_PI, HALF_PI),  MS(a, b),
            RPHI(a, -HALF_PI, 0),       RPHI(b, -HALF_PI, 0),       RPHI(a, -HALF_PI, HALF_PI),
            RPHI(b, -HALF_PI, HALF_PI)};
}

std::vector<QGate> translate_iswap_to_cx_s_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {S(a), S(b), H(a), CNOT(a, b), CNOT(b, a), H(b)};
}

// SQISWAP = exp(i pi/8 (XX + YY)). With V = RX(pi/2) on both qubits,
// V^dagger ZZ V = YY and V^dagger XX V = XX, and CNOT(a, b) conjugation maps
// X_a to X_a X_b and Z_b to Z_a Z_b, so
//   SQISWAP = V^dagger CNOT (RX_a(-pi/4) RZ_b(-pi/4)) CNOT V.
// Each RX and CNOT is then written in CZ, RZ and X1 by the rules that
// already do so.
std::vector<QGate> translate_sqiswap_to_cz_rz_x1(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    std::vector<QGate> out;
    auto append = [&out](std::vector<QGate> gates) {
        for (QGate& gate : gates) out.push_back(std::move(gate));
    };
    auto rx = [](size_t q, double angle) { return rx_as_rz_x1(q, detail::normalize_angle(angle)); };
    append(rx(a, HALF_PI));
    append(rx(b, HALF_PI));
    append(translate_cx_to_cz_rz_x1(CNOT(a, b)));
    append(rx(a, -QUARTER_PI));
    out.push_back(RZ(b, -QUARTER_PI));
    append(translate_cx_to_cz_rz_x1(CNOT(a, b)));
    append(rx(a, -HALF_PI));
    append(rx(b, -HALF_PI));
    return out;
}

std::vector<QGate> translate_swap_to_cx(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {CNOT(a, b), CNOT(b, a), CNOT(a, b)};
}

// H = RZ(pi/2) X1 RZ(pi/2) up to phase, and CNOT = H_b CZ H_b.
std::vector<QGate> translate_cx_to_cz_rz_x1(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RZ(b, HALF_PI), X1(b), RZ(b, HALF_PI), CZ(a, b), RZ(b, HALF_PI), X1(b), RZ(b, HALF_PI)};
}

std::vector<QGate> translate_cx_to_cp_u3(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {U3(b, HALF_PI, 0, PI), CP(a, b, PI), U3(b, HALF_PI, 0, PI)};
}

// matrix(true) of a controlled one-qubit oracle is over its two qubits in
// ascending order; the dagger flag is the caller's, so it is cleared first.
std::vector<QGate> translate_oracle_to_cz_u4(const QGate& g) {
    std::vector<size_t> qubits = g.qubits();
    if (qubits.size() > 2) throw std::runtime_error("translate_oracle_to_cx_u4 only support two qubits oracle");
    if (g.target_qubits().size() == 1) {
        if (qubits.size() == 1) return {unitary_to_u4_gate(qubits[0], Eigen::Matrix2cd(g.matrix(false)))};
        QGate plain = g;
        plain.set_dagger(false);
        std::sort(qubits.begin(), qubits.end());
        return TwoQubitBasisDecomposer::getInstance().decompose(plain.matrix(true), qubits).gate_operations(false);
    }
    const QCircuit circuit = TwoQubitBasisDecomposer::getInstance().decompose(g.matrix(false), qubits);
    return circuit.gate_operations(false);
}

std::vector<QGate> translate_cx_to_cz_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(b), CZ(a, b), H(b)};
}

std::vector<QGate> translate_x1_to_rphi(const QGate& g) { return {RPHI(first_target(g), HALF_PI, 0)}; }

std::vector<QGate> translate_u4_to_x1_rz(const QGate& g) {
    return translate_u3_to_x1_rz(U3(q0(g), p(g, 2), p(g, 1), p(g, 3)));
}

}  // namespace Veltra3
