/*
 * Factors a two-qubit unitary as e^(i phase) (K1l (x) K1r) Ud(a, b, c) (K2l (x) K2r), one-qubit
 * gates around a canonical interaction. The constructor checks the shape; build then diagonalises
 * the magic-basis product, reads the coordinates off its eigenvalues, folds them into the Weyl
 * chamber and calls specialize. The K factors and global_phase are members updated in place, and a
 * coordinate moved by the folding is matched by a change in them, so the steps must keep their
 * order. The specialisations then shift gates that can pass through Ud from the K2 side to the K1
 * side.
 */
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"

namespace Veltra3 {

namespace {
using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double pi2 = pi / 2;
constexpr double pi4 = pi / 4;
constexpr double pi32 = 3 * pi / 2;

Eigen::Matrix2cd matrix2(cd m00, cd m01, cd m10, cd m11) {
    Eigen::Matrix2cd m;
    m << m00, m01, m10, m11;
    return m;
}

// The combination weights (c1, c2) of the real eigenproblems, drawn once
// from a fixed seed: a pair of standard normal deviates per try.
constexpr unsigned combination_seed = 20240611u;
constexpr int max_tries = 100;

// The same weights are tried in the same order for each matrix, so repeating a decomposition
// within a program gives the same factors.
const std::array<std::array<double, 2>, max_tries> kCombinationWeights = [] {
    std::array<std::array<double, 2>, max_tries> t{};
    std::mt19937 engine(combination_seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (auto& w : t) {
        w[0] = normal(engine);
        w[1] = normal(engine);
    }
    return t;
}();

const std::array<std::array<double, 2>, max_tries>& combination_weights() { return kCombinationWeights; }
}  // namespace

const Eigen::Matrix2cd ipx = matrix2(0.0, cd(0.0, 1.0), cd(0.0, 1.0), 0.0);
const Eigen::Matrix2cd ipy = matrix2(0.0, 1.0, -1.0, 0.0);
const Eigen::Matrix2cd ipz = matrix2(cd(0.0, 1.0), 0.0, 0.0, cd(0.0, -1.0));

// For y > 0 the result is not negative, unlike that of fmod, which takes the sign of x: mod(-0.5,
// 2) is 1.5.
double mod(double x, double y) {
    const double r = std::fmod(x, y);
    return r < 0 ? r + y : r;
}

// Elementwise counterpart of mod, using floor: for m = 2, -0.5 gives -0.5 + 2 = 1.5.
Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m) { return x - (x / m).floor() * m; }

namespace detail {

// Must run while the matrix still has its dynamic size, because build takes a fixed 4x4 matrix.
void require_4x4(const Eigen::MatrixXcd& m) {
    if (m.rows() != 4 || m.cols() != 4) throw std::invalid_argument("Expected a 4x4 matrix for target.");
}

std::complex<double> principal_power(std::complex<double> z, double e) {
    // A positive real base stays exactly real here, so a determinant of exactly 1 leaves the
    // unitary without rounding noise from log and exp.
    if (z.imag() == 0.0 && z.real() > 0.0) return {std::pow(z.real(), e), 0.0};
    return std::exp(e * std::log(z));
}

// Turns the eigenvalues of m2, which are squares of the phases of Ud, into three coordinates and
// the phases that undo Ud. w.d and w.cs are permuted by the same w.order that build applies to the
// eigenvectors; the fourth entry stays in place.
WeylAngles weyl_angles(const std::array<std::complex<double>, 4>& eigenvalues) {
    std::array<double, 4> d;
    for (int k = 0; k < 4; ++k) d[k] = -std::arg(eigenvalues[k]) * 0.5;
    // The eigenvalues multiply to 1, so this differs from the fourth half-angle by a multiple of
    // pi at most, which leaves its square alone. It makes the four phases multiply to exactly 1,
    // as the split into product gates needs.
    d[3] = -d[0] - d[1] - d[2];
    std::array<double, 3> cs, t;
    for (int k = 0; k < 3; ++k) {
        // Up to rounding, d[k] + d[3] is minus the sum of two half-angles, so cs[k] lands in [0,
        // pi/2] or [3 pi/2, 2 pi). The folding relies on these two ranges.
        cs[k] = mod((d[k] + d[3]) * 0.5, 2 * pi);
        const double r = std::fmod(cs[k], pi2);
        // Distance to the nearest multiple of pi/2. Folding shifts by such multiples or reflects
        // about them, so this distance, and the order based on it, survives the folding.
        t[k] = std::min(pi2 - r, r);
    }
    std::array<int, 3> sorted = {0, 1, 2};
    std::stable_sort(sorted.begin(), sorted.end(), [&](int x, int y) { return t[x] < t[y]; });
    WeylAngles w;
    // Middle, largest, smallest distance; build later reads a from slot 1 and b from slot 0, which
    // gives a >= b >= |c|. For cs = {0.2, 1.4, 0.05} the distances are {0.2, 0.171, 0.05}, the
    // order is {1, 0, 2} and cs becomes {1.4, 0.2, 0.05}.
    w.order = {sorted[1], sorted[2], sorted[0]};
    for (int k = 0; k < 3; ++k) {
        w.cs[k] = cs[w.order[k]];
        w.d[k] = d[w.order[k]];
    }
    w.d[3] = d[3];
    return w;
}

// Changes cs in place and records each move, so that build can apply the matching Pauli gates. The
// first two coordinates end in [0, pi/4] and the third in (-pi/4, pi/4], up to rounding.
ChamberFold fold_into_weyl_chamber(std::array<double, 3>& cs) {
    ChamberFold f;
    f.shift0 = cs[0] > pi2;
    // Values above pi/2 start at 3 pi/2, so this brings them into [0, pi/2): 7 pi/4 becomes pi/4.
    if (f.shift0) cs[0] -= pi32;
    f.shift1 = cs[1] > pi2;
    if (f.shift1) cs[1] -= pi32;
    f.reflect0 = cs[0] > pi4;
    if (f.reflect0) cs[0] = pi2 - cs[0];
    f.reflect1 = cs[1] > pi4;
    if (f.reflect1) cs[1] = pi2 - cs[1];
    f.shift2 = cs[2] > pi2;
    if (f.shift2) cs[2] -= pi32;
    // Pauli conjugation flips the signs of two coordinates at a time. Two reflections pair up with
    // each other, while a single one needs the third coordinate as its partner.
    f.reflect2 = f.reflect0 != f.reflect1;
    if (f.reflect2) cs[2] = pi2 - cs[2];
    f.lower2 = cs[2] > pi4;
    // Together with a reflection this just negates a small value: 0.05 becomes 1.521 and then
    // -0.05.
    if (f.lower2) cs[2] -= pi2;
    return f;
}

}  // namespace detail

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition(const Eigen::MatrixXcd& unitary, double /*tolerance*/) {
    detail::require_4x4(unitary);
    build(unitary);
}

// Finds one real orthogonal p that diagonalises both parts of m2. As they commute, a weighted sum
// shares their eigenvectors, but unlucky weights can merge distinct eigenvalues and leave the
// solver free to pick a wrong basis. Hence each candidate is tested on both parts, and the next
// weights are tried if it fails.
void TwoQubitWeylDecomposition::decompose_matrix(const Eigen::Matrix4cd& m2, Eigen::Matrix4d& combination,
                                                 Eigen::Matrix4cd& p, Eigen::Vector4cd& d) {
    // p is real, so p^T m2 p and p diag(d) p^T split into real and imaginary parts.
    const Eigen::Matrix4d re = m2.real();
    const Eigen::Matrix4d im = m2.imag();
    const double m2_norm = re.squaredNorm() + im.squaredNorm();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver;
    for (const auto& w : combination_weights()) {
        combination = w[0] * re + w[1] * im;
        solver.compute(combination, Eigen::ComputeEigenvectors);
        if (solver.info() != Eigen::Success) throw std::runtime_error("Eigen decomposition failed!");
        const Eigen::Matrix4d& v = solver.eigenvectors();
        // The solver's own eigenvalues belong to the weighted sum, so those of m2 are read back
        // from each part separately.
        const Eigen::Vector4d d_re = (v.transpose() * re * v).diagonal();
        const Eigen::Vector4d d_im = (v.transpose() * im * v).diagonal();
        const Eigen::Matrix4d rec_re = v * d_re.asDiagonal() * v.transpose();
        const Eigen::Matrix4d rec_im = v * d_im.asDiagonal() * v.transpose();
        const double error = (rec_re - re).squaredNorm() + (rec_im - im).squaredNorm();
        const double rec_norm = rec_re.squaredNorm() + rec_im.squaredNorm();
        // Both sides are squared norms, so the relative error allowed is 1e-13. For a unitary m2
        // the squared norm is 4 and the bound 4e-26.
        if (error <= 1e-26 * std::min(m2_norm, rec_norm)) {
            p = v.cast<cd>();
            d.real() = d_re;
            d.imag() = d_im;
            return;
        }
    }
    throw std::runtime_error(
        "TwoQubitWeylDecomposition: no real orthogonal diagonalisation of the magic-basis product in 100 tries; "
        "the matrix is not unitary");
}

void TwoQubitWeylDecomposition::build(const Eigen::Matrix4cd& unitary) {
    const cd det = unitary.determinant();
    // Scaling by det^(-1/4) makes the determinant 1, since the factor enters it four times; the
    // phase taken out is arg(det) / 4. In the magic basis, product gates of determinant 1 are then
    // real orthogonal matrices.
    const Eigen::Matrix4cd u = unitary * detail::principal_power(det, -0.25);
    global_phase = std::arg(det) * 0.25;

    const Eigen::Matrix4cd up = transform_to_magic_basis(u, true);
    // Complex symmetric; for a unitary u its real and imaginary parts commute.
    const Eigen::Matrix4cd m2 = up.transpose() * up;
    Eigen::Matrix4d combination;
    Eigen::Matrix4cd p;
    Eigen::Vector4cd eigenvalues;
    decompose_matrix(m2, combination, p, eigenvalues);

    const detail::WeylAngles w =
        detail::weyl_angles({eigenvalues[0], eigenvalues[1], eigenvalues[2], eigenvalues[3]});
    Eigen::Matrix4cd pp = p;
    for (int k = 0; k < 3; ++k) pp.col(k) = p.col(w.order[k]);
    // A real orthogonal matrix of determinant -1 is no product gate in the magic basis. Negating a
    // column repairs the determinant and leaves pp diag pp^T unchanged.
    if (pp.real().determinant() < 0) pp.col(3) = -pp.col(3);

    Eigen::Vector4cd phases;
    for (int k = 0; k < 4; ++k) phases[k] = std::exp(cd(0.0, w.d[k]));
    // With up = O1 D O2, pp is O2^T and the phases are D^-1, so the product is O1: what remains is
    // the gate after Ud.
    const Eigen::Matrix4cd k1 = transform_to_magic_basis(up * pp * phases.asDiagonal(), false);
    const Eigen::Matrix4cd k2 = transform_to_magic_basis(pp.transpose(), false);
    const ProductGateFactors f1 = decompose_two_qubit_product_gate(k1);
    const ProductGateFactors f2 = decompose_two_qubit_product_gate(k2);
    K1l = f1.L;
    K1r = f1.R;
    K2l = f2.L;
    K2r = f2.R;
    global_phase = (f1.phase + f2.phase) + global_phase;

    // Each move of the folding is a Pauli gate P: a shift puts iP after Ud on
    // both qubits, a reflection puts iP after Ud on the second qubit and
    // before Ud on the first; the phase compensates the factors i.
    std::array<double, 3> cs = w.cs;
    const detail::ChamberFold fold = detail::fold_into_weyl_chamber(cs);
    const bool one_conj = fold.reflect0 != fold.reflect1;
    struct Move {
        bool applies;
        const Eigen::Matrix2cd& ip;
        bool shift;
        double phase;
    };
    const Move moves[] = {
        {fold.shift0, ipy, true, pi2},
        {fold.shift1, ipx, true, pi2},
        {fold.reflect0, ipy, false, -pi2},
        {fold.reflect1, ipx, false, fold.reflect0 ? pi2 : -pi2},
        {fold.shift2, ipz, true, one_conj ? -pi2 : pi2},
        {fold.reflect2, ipz, false, pi2},
        {fold.lower2, ipz, true, -pi2},
    };
    for (const Move& m : moves) {
        if (!m.applies) continue;
        K1l = K1l * m.ip;
        if (m.shift)
            K1r = K1r * m.ip;
        else
            K2r = m.ip * K2r;
        global_phase += m.phase;
    }

    a = cs[1];
    b = cs[0];
    c = cs[2];
    // specialize overwrites the coordinates, and the phase correction below needs the values from
    // before.
    const double a0 = a, b0 = b, c0 = c;
    specialize();

    // The trace of Ud(a0, b0, c0) Ud(a, b, c)^H carries the phase that
    // snapping the coordinates changed.
    const double da = flipped ? pi2 - a0 - a : a0 - a;
    const double db = b0 - b;
    const double dc = flipped ? -c0 - c : c0 - c;
    // For General the coordinates do not move, so all three differences are 0 and atan2(0, 4) adds
    // nothing.
    global_phase += std::atan2(4 * std::sin(da) * std::sin(db) * std::sin(dc),
                               4 * std::cos(da) * std::cos(db) * std::cos(dc));
}

// The order of the tests matters: narrow cases come first because wider ones accept them too. (0,
// 0, 0), for example, would also pass as a partial swap with p = 0.
void TwoQubitWeylDecomposition::specialize() {
    if (_is_close(0, 0, 0)) return IdEquivSpecialize();
    if (_is_close(pi4, pi4, pi4) || _is_close(pi4, pi4, -pi4)) return SWAPEquivSpecialize();
    const double p = _closest_partial_swap(a, b, c);
    if (_is_close(p, p, p)) return PartialSWAPEquivSpecialize();
    const double pf = _closest_partial_swap(a, b, -c);
    if (_is_close(pf, pf, -pf)) return PartialSWAPFlipEquivSpecialize();
    if (_is_close(a, 0, 0)) return ControlledEquivSpecialize();
    if (_is_close(pi4, pi4, c)) return MirrorControlledEquivSpecialize();
    if (_is_close((a + b) * 0.5, (a + b) * 0.5, c)) return fSimaabEquivSpecialize();
    if (_is_close(a, (b + c) * 0.5, (b + c) * 0.5)) return fSimabbEquivSpecialize();
    if (_is_close(a, (b - c) * 0.5, (c - b) * 0.5)) return fSimabmbEquivSpecialize();
    GeneralSpecialize();
}

double TwoQubitWeylDecomposition::_is_close(double ap, double bp, double cp) const {
    const double da = a - ap, db = b - bp, dc = c - cp;
    const cd tr = 4.0 * cd(std::cos(da) * std::cos(db) * std::cos(dc), std::sin(da) * std::sin(db) * std::sin(dc));
    // Average gate fidelity for dimension 4; equal coordinates give |tr|^2 = 16 and (4 + 16) / 20
    // = 1. If just one coordinate differs, by x, the loss is 0.8 sin^2(x), so the threshold admits
    // about 3.5e-5 radians.
    const double fidelity = (4.0 + std::norm(tr)) / 20.0;
    return fidelity >= 0.999999999 ? 1.0 : 0.0;
}

// The mean plus a correction that vanishes when a coordinate equals the mean: (0.3, 0.2, 0.1)
// gives 0.2.
double TwoQubitWeylDecomposition::_closest_partial_swap(double a, double b, double c) {
    const double m = (a + b + c) / 3;
    const double am = a - m, bm = b - m, cm = c - m;
    const double ab = a - b, bc = b - c, ca = c - a;
    return m + am * bm * cm * (6 + ab * ab + bc * bc * ca * ca) / 18;
}

// Folds the values without sorting them and leaves the K factors alone: 1.0 becomes about 0.571,
// while 0.5 and negative values stay.
void TwoQubitWeylDecomposition::reorder_to_weyl_chamber(Eigen::Vector3d& coordinates) {
    for (int k = 0; k < 3; ++k)
        if (std::fmod(coordinates[k], pi2) > pi4) coordinates[k] = pi2 - coordinates[k];
}

void TwoQubitWeylDecomposition::IdEquivSpecialize() {
    specialization = Specialization::IdEquiv;
    a = b = c = 0.0;
    // Ud is the identity here, so the two sides multiply directly, before the K2 factors are
    // reset.
    K1l = K1l * K2l;
    K1r = K1r * K2r;
    K2l.setIdentity();
    K2r.setIdentity();
}

void TwoQubitWeylDecomposition::SWAPEquivSpecialize() {
    specialization = Specialization::SWAPEquiv;
    // SWAP (A (x) B) = (B (x) A) SWAP: the second-side factors cross over.
    if (c > 0) {
        K1l = K1l * K2r;
        K1r = K1r * K2l;
    } else {
        flipped = true;
        // Ud(pi/4, pi/4, -pi/4) equals Ud(pi/4, pi/4, pi/4) times -i Z (x) Z. The two ipz factors
        // supply -Z (x) Z and the phase pi/2 the remaining i.
        K1l = K1l * ipz * K2r;
        K1r = K1r * ipz * K2l;
        global_phase += pi2;
    }
    a = b = c = pi4;
    K2l.setIdentity();
    K2r.setIdentity();
}

void TwoQubitWeylDecomposition::PartialSWAPEquivSpecialize() {
    specialization = Specialization::PartialSWAPEquiv;
    const double p = _closest_partial_swap(a, b, c);
    a = b = c = p;
    // Ud(p, p, p) commutes with V (x) V for any one-qubit V. Taking V = K2l empties the first
    // qubit's side, and K2r receives the inverse; K2l is reset last because three lines read it.
    K1l = K1l * K2l;
    K1r = K1r * K2l;
    K2r = K2l.adjoint() * K2r;
    K2l.setIdentity();
}

void TwoQubitWeylDecomposition::PartialSWAPFlipEquivSpecialize() {
    specialization = Specialization::PartialSWAPFlipEquiv;
    const double p = _closest_partial_swap(a, b, -c);
    a = b = p;
    c = -p;
    K1l = K1l * K2l;
    // Ud(p, p, -p) commutes with V (x) Z V Z. Each pair of ipz yields -Z V Z, and the pair in K2r
    // cancels that sign, so the global phase is untouched.
    K1r = K1r * ipz * K2l * ipz;
    K2r = ipz * K2l.adjoint() * ipz * K2r;
    K2l.setIdentity();
}

// K2l and K2r = e^(i phase) R(phi) RY(theta) R(lambda), R being RX or RZ:
// the R(phi) parts move through Ud onto K1l and K1r (onto the other qubit's
// side when `exchange`), the phases into the global phase.
void TwoQubitWeylDecomposition::absorb_second_side(const std::array<double, 4>& left,
                                                   const std::array<double, 4>& right, Eigen::Matrix2cd (*R)(double),
                                                   bool exchange) {
    // The arrays hold theta, phi, lambda and phase in that order.
    global_phase = (left[3] + right[3]) + global_phase;
    K1l = K1l * R(exchange ? right[1] : left[1]);
    K1r = K1r * R(exchange ? left[1] : right[1]);
    K2l = GateUnitaryMatrix::RY(left[0]) * R(left[2]);
    K2r = GateUnitaryMatrix::RY(right[0]) * R(right[2]);
}

// K2l = e^(i phase) R(phi) RY(theta) R(lambda), R being RX or RZ, with
// R(phi) (x) R(phi) commuting with Ud: it moves onto K1l and K1r, and
// R(-phi) onto K2r keeps the product.
void TwoQubitWeylDecomposition::absorb_common_rotation(const std::array<double, 4>& left,
                                                       Eigen::Matrix2cd (*R)(double)) {
    const auto [theta, phi, lambda, phase] = left;
    global_phase += phase;
    K1r = K1r * R(phi);
    K1l = K1l * R(phi);
    K2l = GateUnitaryMatrix::RY(theta) * R(lambda);
    K2r = R(-phi) * K2r;
}

void TwoQubitWeylDecomposition::ControlledEquivSpecialize() {
    specialization = Specialization::ControlledEquiv;
    b = c = 0.0;
    // Ud(a, 0, 0) is generated by X (x) X alone, so an RX on either qubit passes through it
    // independently of the other.
    absorb_second_side(params_xyx_inner(K2l), params_xyx_inner(K2r), &GateUnitaryMatrix::RX, false);
}

void TwoQubitWeylDecomposition::MirrorControlledEquivSpecialize() {
    specialization = Specialization::MirrorControlledEquiv;
    a = b = pi4;
    // Ud(pi/4, pi/4, c) exchanges Z rotations between the qubits.
    absorb_second_side(params_zyz_inner(K2l), params_zyz_inner(K2r), &GateUnitaryMatrix::RZ, true);
}

void TwoQubitWeylDecomposition::fSimaabEquivSpecialize() {
    specialization = Specialization::fSimaabEquiv;
    a = b = (a + b) * 0.5;
    // With a = b, Ud commutes with equal Z rotations on both qubits, but not with a rotation on
    // just one.
    absorb_common_rotation(params_zyz_inner(K2l), &GateUnitaryMatrix::RZ);
}

void TwoQubitWeylDecomposition::fSimabbEquivSpecialize() {
    specialization = Specialization::fSimabbEquiv;
    b = c = (b + c) * 0.5;
    absorb_common_rotation(params_xyx_inner(K2l), &GateUnitaryMatrix::RX);
}

void TwoQubitWeylDecomposition::fSimabmbEquivSpecialize() {
    specialization = Specialization::fSimabmbEquiv;
    // b must be computed before c is overwritten: b = 0.3 and c = -0.1 would give 0.2 and -0.2.
    b = (b - c) * 0.5;
    c = -b;
    const auto [theta, phi, lambda, phase] = params_xyx_inner(K2l);
    global_phase += phase;
    // RX(phi) (x) Z RX(phi) Z commutes with Ud(a, b, -b).
    K1r = K1r * ipz * GateUnitaryMatrix::RX(phi) * ipz;
    K1l = K1l * GateUnitaryMatrix::RX(phi);
    K2l = GateUnitaryMatrix::RY(theta) * GateUnitaryMatrix::RX(lambda);
    // The ipz pair here and the one in K1r each contribute -1, so no phase correction is needed.
    K2r = ipz * GateUnitaryMatrix::RX(-phi) * ipz * K2r;
}

void TwoQubitWeylDecomposition::GeneralSpecialize() { specialization = Specialization::General; }

}  // namespace Veltra3
