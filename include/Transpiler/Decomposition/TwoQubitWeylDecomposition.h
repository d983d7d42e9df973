#pragma once
// Weyl (KAK) decomposition of a two-qubit unitary:
//
//   U = e^(i global_phase) (K1l (x) K1r) Ud(a, b, c) (K2l (x) K2r),
//   Ud(a, b, c) = exp(i (a XX + b YY + c ZZ)),
//
// with the coordinates in the Weyl chamber pi/4 >= a >= b >= |c|. The `l`
// factors act on the high-order bit of the 4x4 index (the pair's second
// qubit), the `r` factors on the low-order bit (its first qubit).
//
// After the general decomposition one specialisation snaps coordinates that
// lie close to a special family (trace fidelity of the canonical gates at
// least 0.999999999) onto that family exactly and puts the factors into a
// canonical form; the phase is then corrected for the snapped difference.
// The whole computation runs in the constructor.
#include <array>
#include <complex>

#include <Eigen/Dense>

namespace Veltra3 {

// fmod(x, y), plus y when that remainder is negative.
double mod(double x, double y);
// Element by element x_i - floor(x_i / m) m.
Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m);

// i X, i Y and i Z.
extern const Eigen::Matrix2cd ipx;
extern const Eigen::Matrix2cd ipy;
extern const Eigen::Matrix2cd ipz;

class TwoQubitWeylDecomposition {
public:
    // The specialisation that the build chose, in the order it is tried.
    enum class Specialization {
        IdEquiv,
        SWAPEquiv,
        PartialSWAPEquiv,
        PartialSWAPFlipEquiv,
        ControlledEquiv,
        MirrorControlledEquiv,
        fSimaabEquiv,
        fSimabbEquiv,
        fSimabmbEquiv,
        General,
    };

    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double global_phase = 0.0;
    Eigen::Matrix2cd K1l;
    Eigen::Matrix2cd K1r;
    Eigen::Matrix2cd K2l;
    Eigen::Matrix2cd K2r;
    // Set when SWAPEquivSpecialize maps a point with c <= 0 onto
    // (pi/4, pi/4, pi/4); the phase correction then compares with the mirror.
    bool flipped = false;
    Specialization specialization = Specialization::General;

    // Throws std::invalid_argument "Expected a 4x4 matrix for target." for any
    // other shape, and std::runtime_error when the magic-basis product cannot
    // be diagonalised by a real orthogonal matrix (a matrix that is not
    // unitary) or a local factor cannot be split off. The tolerance is not
    // read: closeness uses the fixed threshold of `_is_close`.
    TwoQubitWeylDecomposition(const Eigen::MatrixXcd& unitary, double tolerance);

    // m2 = p diag(d) p^T for a complex symmetric m2 whose real and imaginary
    // parts commute, with p real orthogonal (held with zero imaginary parts),
    // found as the eigenvectors of a real combination c1 Re m2 + c2 Im m2. The
    // combinations come from a fixed table, so equal input gives equal output.
    // A try is accepted when p diag(d) p^T equals m2 to a relative precision
    // of 1e-13; `combination` receives the last one tried. Throws
    // std::runtime_error "Eigen decomposition failed!" when the eigen-solver
    // fails, and a std::runtime_error when no try of 100 is accepted.
    static void decompose_matrix(const Eigen::Matrix4cd& m2, Eigen::Matrix4d& combination, Eigen::Matrix4cd& p,
                                 Eigen::Vector4cd& d);

    // 1.0 when the canonical gates at the current coordinates and at
    // (ap, bp, cp) have trace fidelity (4 + |tr|^2) / 20 >= 0.999999999, else
    // 0.0 (also for NaN).
    double _is_close(double ap, double bp, double cp) const;
    // A candidate point (p, p, p) of the partial-SWAP line near (a, b, c).
    static double _closest_partial_swap(double a, double b, double c);

    // Each coordinate x with fmod(x, pi/2) > pi/4 becomes pi/2 - x. This is
    // not the chamber folding of the decomposition (it does not preserve the
    // local equivalence class); nothing in the library calls it.
    static void reorder_to_weyl_chamber(Eigen::Vector3d& coordinates);

    // The specialisations; each snaps the coordinates onto its family and
    // rewrites the factors and the phase so that the product is unchanged up
    // to the snapped difference.
    void IdEquivSpecialize();
    void SWAPEquivSpecialize();
    void PartialSWAPEquivSpecialize();
    void PartialSWAPFlipEquivSpecialize();
    void ControlledEquivSpecialize();
    void MirrorControlledEquivSpecialize();
    void fSimaabEquivSpecialize();
    void fSimabbEquivSpecialize();
    void fSimabmbEquivSpecialize();
    void GeneralSpecialize();

private:
    void build(const Eigen::Matrix4cd& unitary);
    void specialize();
    void absorb_second_side(const std::array<double, 4>& left, const std::array<double, 4>& right,
                            Eigen::Matrix2cd (*R)(double), bool exchange);
    void absorb_common_rotation(const std::array<double, 4>& left, Eigen::Matrix2cd (*R)(double));
};

namespace detail {

// Steps shared by the decomposition and the decomposer's eigenvalue-only
// `weyl_coordinates`, from the four eigenvalues of M2 = Up^T Up (Up the
// determinant-normalised unitary in the magic basis).
struct WeylAngles {
    // d_k = -arg(lambda_k) / 2, d_3 re-derived as -d_0 - d_1 - d_2.
    std::array<double, 4> d;
    // mod((d_k + d_3) / 2, 2 pi), already permuted by `order`.
    std::array<double, 3> cs;
    // Indices (s1, s2, s0) of the distances to the nearest multiple of pi/2
    // sorted ascending (s0 the smallest, ties keeping the lower index).
    std::array<int, 3> order;
};
WeylAngles weyl_angles(const std::array<std::complex<double>, 4>& eigenvalues);

// Which moves the chamber folding made; the decomposition mirrors each move
// on its local factors and its phase.
struct ChamberFold {
    bool shift0 = false;    // cs0 > pi/2: cs0 -= 3pi/2
    bool shift1 = false;    // cs1 > pi/2: cs1 -= 3pi/2
    bool reflect0 = false;  // cs0 > pi/4: cs0 = pi/2 - cs0
    bool reflect1 = false;  // cs1 > pi/4: cs1 = pi/2 - cs1
    bool shift2 = false;    // cs2 > pi/2: cs2 -= 3pi/2
    bool reflect2 = false;  // exactly one reflection above: cs2 = pi/2 - cs2
    bool lower2 = false;    // cs2 > pi/4: cs2 -= pi/2
};
// Folds (cs0, cs1, cs2) in place so that (a, b, c) = (cs1, cs0, cs2) lies in
// the chamber pi/4 >= a >= b >= |c|.
ChamberFold fold_into_weyl_chamber(std::array<double, 3>& cs);

// Throws std::invalid_argument "Expected a 4x4 matrix for target." unless m is 4x4.
void require_4x4(const Eigen::MatrixXcd& m);

// z^e on the principal branch; a positive real z takes the real power.
std::complex<double> principal_power(std::complex<double> z, double e);

}  // namespace detail

}  // namespace Veltra3
