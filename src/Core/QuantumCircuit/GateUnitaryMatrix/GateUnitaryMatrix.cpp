/*
 * Supplies the unitary matrices of gates. Fixed matrices live in one shared table made on first
 * use, while parametric ones are computed on each call. A compile-time array maps a gate kind to
 * the function that yields its canonical matrix, and get_unitary_matrix goes through it after
 * checking kind and parameter count. get_unitary_matrix_order builds on that for a concrete gate:
 * it takes the matrix, or the gate's own for an oracle, and permutes it so that bit 0 of the index
 * belongs to the lowest-numbered target qubit.
 */
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Utils/ForkRenewal.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace {

using cd = std::complex<double>;
constexpr double s = 0.7071067811865476;  // nearest double to 1/sqrt(2)
constexpr cd i1{0.0, 1.0};

// Arguments are given row by row, as Eigen's comma initializer fills them.
Eigen::Matrix2cd m2(cd a, cd b, cd c, cd d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

Eigen::Matrix4cd diag4(cd a, cd b, cd c, cd d) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Zero();
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    m(3, 3) = d;
    return m;
}

// cos(x/2), sin(x/2)
struct Half {
    // Rotations by x use half the angle, so a full turn of 2*pi gives minus the identity, not the
    // identity.
    double c, sn;
    explicit Half(double x) : c(std::cos(x * 0.5)), sn(std::sin(x * 0.5)) {}
};

// e^(ix), with modulus 1 up to rounding.
cd phase(double x) { return {std::cos(x), std::sin(x)}; }

}  // namespace

ConstUnitaryMatrixData::ConstUnitaryMatrixData() {
    const cd z = 0.0;
    P0 = m2(1, 0, 0, 0);
    P1 = m2(0, 0, 0, 1);
    // Not a projector on a single state: P00 and P11 add up to the identity, just as P0 and P1 do.
    P00 = diag4(1, 1, 1, 0);
    P11 = diag4(0, 0, 0, 1);
    I = m2(1, 0, 0, 1);
    X = m2(0, 1, 1, 0);
    Y = m2(0, -i1, i1, 0);
    Z = m2(1, 0, 0, -1);
    // X1, Y1 and Z1 equal RX, RY and RZ at pi/2 up to rounding.
    X1 = m2(s, -i1 * s, -i1 * s, s);
    Y1 = m2(s, -s, s, s);
    Z1 = m2(cd(s, -s), 0, 0, cd(s, s));
    H = m2(s, s, s, -s);
    // The two parts differ in the last digit, so putting s in both places would change the last
    // bit of results.
    T = m2(1, 0, 0, cd(0.7071067811865476, 0.7071067811865475));
    T_DAGGER = m2(1, 0, 0, cd(0.7071067811865476, -0.7071067811865475));
    S = m2(1, 0, 0, i1);
    S_DAGGER = m2(1, 0, 0, -i1);
    CZ = diag4(1, 1, 1, -1);
    // Exchanges indices 2 and 3, so the high bit is the control and the low bit the target.
    CNOT << 1, z, z, z, z, 1, z, z, z, z, z, 1, z, z, 1, z;
    // Equals RXX(pi/2) up to rounding: s on the diagonal and -i*s on the antidiagonal.
    MS << s, z, z, -i1 * s, z, s, -i1 * s, z, z, -i1 * s, s, z, -i1 * s, z, z, s;
    SWAP << 1, z, z, z, z, z, 1, z, z, 1, z, z, z, z, z, 1;
    ISWAP << 1, z, z, z, z, z, i1, z, z, i1, z, z, z, z, z, 1;
    // Applied twice it gives ISWAP: in the middle block s*s + (i*s)*(i*s) = 0 and 2*i*s*s = i.
    SQISWAP << 1, z, z, z, z, s, i1 * s, z, z, i1 * s, s, z, z, z, z, 1;
    // A dynamic matrix, so it gets its 8x8 size here before entries are set. Exchanging 6 (110)
    // and 7 (111) makes the two high bits controls and the low bit the target.
    TOFFOLI = Eigen::MatrixXcd::Identity(8, 8);
    TOFFOLI(6, 6) = TOFFOLI(7, 7) = 0.0;
    TOFFOLI(6, 7) = TOFFOLI(7, 6) = 1.0;
}

namespace {
// Made on first use, at load or later, by LazyStatics: a forked child never
// waits for a making in a parent's thread.
constinit detail::LazyStatic<const ConstUnitaryMatrixData, [] { return ConstUnitaryMatrixData(); }> g_const_data;
constinit detail::LazyStatic<const SingletonPermutation, [] {
    // The lists are matched by position, so their order must follow the declaration of
    // SingletonPermutation.
    return SingletonPermutation{{0, 2, 1, 3},
                                {0, 2, 1, 3, 4, 6, 5, 7},
                                {0, 1, 4, 5, 2, 3, 6, 7},
                                {0, 2, 4, 6, 1, 3, 5, 7},
                                {0, 4, 1, 5, 2, 6, 3, 7},
                                {0, 4, 2, 6, 1, 5, 3, 7}};
}> g_permutations;
}  // namespace

// The accessors below return references into this one object, so they copy nothing, and whichever
// runs first causes it to be made.
const ConstUnitaryMatrixData& get_const_unitary_data() { return g_const_data.get(); }

const SingletonPermutation& SingletonPermutation::get_instance() { return g_permutations.get(); }

// Fixed matrices.
const Eigen::Matrix2cd& GateUnitaryMatrix::P0() { return get_const_unitary_data().P0; }
const Eigen::Matrix2cd& GateUnitaryMatrix::P1() { return get_const_unitary_data().P1; }
const Eigen::Matrix4cd& GateUnitaryMatrix::P00() { return get_const_unitary_data().P00; }
const Eigen::Matrix4cd& GateUnitaryMatrix::P11() { return get_const_unitary_data().P11; }
const Eigen::Matrix2cd& GateUnitaryMatrix::I() { return get_const_unitary_data().I; }
const Eigen::Matrix2cd& GateUnitaryMatrix::X() { return get_const_unitary_data().X; }
const Eigen::Matrix2cd& GateUnitaryMatrix::Y() { return get_const_unitary_data().Y; }
const Eigen::Matrix2cd& GateUnitaryMatrix::Z() { return get_const_unitary_data().Z; }
const Eigen::Matrix2cd& GateUnitaryMatrix::X1() { return get_const_unitary_data().X1; }
const Eigen::Matrix2cd& GateUnitaryMatrix::Y1() { return get_const_unitary_data().Y1; }
const Eigen::Matrix2cd& GateUnitaryMatrix::Z1() { return get_const_unitary_data().Z1; }
const Eigen::Matrix2cd& GateUnitaryMatrix::H() { return get_const_unitary_data().H; }
const Eigen::Matrix2cd& GateUnitaryMatrix::T() { return get_const_unitary_data().T; }
const Eigen::Matrix2cd& GateUnitaryMatrix::T_DAGGER() { return get_const_unitary_data().T_DAGGER; }
const Eigen::Matrix2cd& GateUnitaryMatrix::S() { return get_const_unitary_data().S; }
const Eigen::Matrix2cd& GateUnitaryMatrix::S_DAGGER() { return get_const_unitary_data().S_DAGGER; }
const Eigen::Matrix4cd& GateUnitaryMatrix::CZ() { return get_const_unitary_data().CZ; }
const Eigen::Matrix4cd& GateUnitaryMatrix::CNOT() { return get_const_unitary_data().CNOT; }
const Eigen::Matrix4cd& GateUnitaryMatrix::MS() { return get_const_unitary_data().MS; }
const Eigen::Matrix4cd& GateUnitaryMatrix::SWAP() { return get_const_unitary_data().SWAP; }
const Eigen::Matrix4cd& GateUnitaryMatrix::ISWAP() { return get_const_unitary_data().ISWAP; }
const Eigen::Matrix4cd& GateUnitaryMatrix::SQISWAP() { return get_const_unitary_data().SQISWAP; }
const Eigen::MatrixXcd& GateUnitaryMatrix::TOFFOLI() { return get_const_unitary_data().TOFFOLI; }

// Parametric matrices.
Eigen::Matrix2cd GateUnitaryMatrix::P(double x) { return m2(1, 0, 0, phase(x)); }
// Leaves the first basis state alone and multiplies the second by e^(ix), without the half angle
// of RZ.
Eigen::Matrix2cd GateUnitaryMatrix::U1(double x) { return P(x); }

// cos(x/2)*I - i*sin(x/2)*X; at x = pi this is -i*X, which differs from X by a global phase.
Eigen::Matrix2cd GateUnitaryMatrix::RX(double x) {
    const Half h(x);
    return m2(h.c, -i1 * h.sn, -i1 * h.sn, h.c);
}

Eigen::Matrix2cd GateUnitaryMatrix::RY(double x) {
    const Half h(x);
    return m2(h.c, -h.sn, h.sn, h.c);
}

// Splits the phase evenly over both states, so it equals P(x) times the global phase e^(-ix/2).
// That difference matters once the gate is controlled.
Eigen::Matrix2cd GateUnitaryMatrix::RZ(double x) {
    const Half h(x);
    return m2(cd(h.c, -h.sn), 0, 0, cd(h.c, h.sn));
}

// Rotates about an axis in the XY plane at angle phi: phi = 0 gives RX(theta), phi = pi/2 gives
// RY(theta).
Eigen::Matrix2cd GateUnitaryMatrix::RPHI(double theta, double phi) {
    const Half h(theta);
    const cd off = -i1 * h.sn;
    return m2(h.c, off * phase(-phi), off * phase(phi), h.c);
}

// The top left entry stays real, which fixes the global phase. U3(theta, 0, 0) is RY(theta), and
// U3(0, phi, lambda) is P(phi + lambda).
Eigen::Matrix2cd GateUnitaryMatrix::U3(double theta, double phi, double lambda) {
    const Half h(theta);
    return m2(h.c, -phase(lambda) * h.sn, phase(phi) * h.sn, phase(phi + lambda) * h.c);
}

// At theta = pi/2 every entry has modulus 1/sqrt(2); U2(0, pi) gives H up to rounding.
Eigen::Matrix2cd GateUnitaryMatrix::U2(double phi, double lambda) { return U3(1.5707963267948966, phi, lambda); }

// The product e^(i*alpha) * RZ(beta) * RY(gamma) * RZ(delta), multiplied out. Choosing alpha =
// (beta + delta)/2 cancels the phase of the top left entry and gives U3(gamma, beta, delta).
Eigen::Matrix2cd GateUnitaryMatrix::U4(double alpha, double beta, double gamma, double delta) {
    const Half h(gamma);
    return m2(phase(alpha - beta / 2 - delta / 2) * h.c, -phase(alpha - beta / 2 + delta / 2) * h.sn,
              phase(alpha + beta / 2 - delta / 2) * h.sn, phase(alpha + beta / 2 + delta / 2) * h.c);
}

// cos(x/2)*I - i*sin(x/2)*XX, where XX has ones along the antidiagonal.
Eigen::Matrix4cd GateUnitaryMatrix::RXX(double x) {
    const Half h(x);
    const cd c = h.c, m = -i1 * h.sn, z = 0.0;
    Eigen::Matrix4cd r;
    r << c, z, z, m, z, c, m, z, z, m, c, z, m, z, z, c;
    return r;
}

// Like RXX, but the corner entries change sign: YY holds (-i)*(-i) = -1 there and (-i)*i = 1 in
// the middle.
Eigen::Matrix4cd GateUnitaryMatrix::RYY(double x) {
    const Half h(x);
    const cd c = h.c, m = -i1 * h.sn, p = i1 * h.sn, z = 0.0;
    Eigen::Matrix4cd r;
    r << c, z, z, p, z, c, m, z, z, m, c, z, p, z, z, c;
    return r;
}

Eigen::Matrix4cd GateUnitaryMatrix::RZZ(double x) {
    // Equal bits get a and differing bits get b, because ZZ is diag(1, -1, -1, 1).
    const cd a = std::exp(cd(0.0, -x / 2)), b = std::exp(cd(0.0, x / 2));
    return diag4(a, b, b, a);
}

// X acts on the high bit and Z on the low one: indices 0 and 2 couple through -i*sin, while 1 and
// 3, with the low bit set, couple through +i*sin. Unlike RXX, RYY and RZZ, exchanging the two
// qubits gives a different matrix.
Eigen::Matrix4cd GateUnitaryMatrix::RZX(double x) {
    const Half h(x);
    const cd c = h.c, m = -i1 * h.sn, p = i1 * h.sn, z = 0.0;
    Eigen::Matrix4cd r;
    r << c, z, m, z, z, c, z, p, m, z, c, z, z, p, z, c;
    return r;
}

Eigen::Matrix4cd GateUnitaryMatrix::CP(double x) { return GateUnitaryMatrixUtils::get_controlled_unitary(P(x)); }

// alpha is a mere global phase in U4 alone, but under a control it becomes a relative phase, so it
// cannot be dropped here.
Eigen::Matrix4cd GateUnitaryMatrix::CU(double alpha, double beta, double gamma, double delta) {
    return GateUnitaryMatrixUtils::get_controlled_unitary(U4(alpha, beta, gamma, delta));
}

namespace {

// One maker per kind that has a canonical matrix, indexed by the kind's
// number. The parameter count of each kind is checked before a maker runs.
using MatrixMaker = Eigen::MatrixXcd (*)(const std::vector<double>&);
using G = GateUnitaryMatrix;
using Params = const std::vector<double>&;

constexpr std::array<MatrixMaker, GATE_TYPE_COUNT> build_matrix_makers() {
    // Value-initialised, so a kind without a line below keeps a null maker; users of the table
    // must test for that.
    std::array<MatrixMaker, GATE_TYPE_COUNT> m{};
    // The explicit return type is needed here: without it the lambda would return a fixed-size
    // matrix and not convert to MatrixMaker.
    m[GateType::P0] = [](Params) -> Eigen::MatrixXcd { return G::P0(); };
    m[GateType::P1] = [](Params) -> Eigen::MatrixXcd { return G::P1(); };
    m[GateType::I] = [](Params) -> Eigen::MatrixXcd { return G::I(); };
    m[GateType::X] = [](Params) -> Eigen::MatrixXcd { return G::X(); };
    m[GateType::Y] = [](Params) -> Eigen::MatrixXcd { return G::Y(); };
    m[GateType::Z] = [](Params) -> Eigen::MatrixXcd { return G::Z(); };
    m[GateType::X1] = [](Params) -> Eigen::MatrixXcd { return G::X1(); };
    m[GateType::Y1] = [](Params) -> Eigen::MatrixXcd { return G::Y1(); };
    m[GateType::Z1] = [](Params) -> Eigen::MatrixXcd { return G::Z1(); };
    m[GateType::H] = [](Params) -> Eigen::MatrixXcd { return G::H(); };
    m[GateType::T] = [](Params) -> Eigen::MatrixXcd { return G::T(); };
    m[GateType::S] = [](Params) -> Eigen::MatrixXcd { return G::S(); };
    m[GateType::P] = [](Params p) -> Eigen::MatrixXcd { return G::P(p[0]); };
    m[GateType::RX] = [](Params p) -> Eigen::MatrixXcd { return G::RX(p[0]); };
    m[GateType::RY] = [](Params p) -> Eigen::MatrixXcd { return G::RY(p[0]); };
    m[GateType::RZ] = [](Params p) -> Eigen::MatrixXcd { return G::RZ(p[0]); };
    m[GateType::RPHI] = [](Params p) -> Eigen::MatrixXcd { return G::RPHI(p[0], p[1]); };
    m[GateType::U1] = [](Params p) -> Eigen::MatrixXcd { return G::U1(p[0]); };
    m[GateType::U2] = [](Params p) -> Eigen::MatrixXcd { return G::U2(p[0], p[1]); };
    m[GateType::U3] = [](Params p) -> Eigen::MatrixXcd { return G::U3(p[0], p[1], p[2]); };
    m[GateType::U4] = [](Params p) -> Eigen::MatrixXcd { return G::U4(p[0], p[1], p[2], p[3]); };
    m[GateType::P00] = [](Params) -> Eigen::MatrixXcd { return G::P00(); };
    m[GateType::P11] = [](Params) -> Eigen::MatrixXcd { return G::P11(); };
    m[GateType::CNOT] = [](Params) -> Eigen::MatrixXcd { return G::CNOT(); };
    m[GateType::CZ] = [](Params) -> Eigen::MatrixXcd { return G::CZ(); };
    m[GateType::CU] = [](Params p) -> Eigen::MatrixXcd { return G::CU(p[0], p[1], p[2], p[3]); };
    m[GateType::CP] = [](Params p) -> Eigen::MatrixXcd { return G::CP(p[0]); };
    m[GateType::MS] = [](Params) -> Eigen::MatrixXcd { return G::MS(); };
    m[GateType::RYY] = [](Params p) -> Eigen::MatrixXcd { return G::RYY(p[0]); };
    m[GateType::RXX] = [](Params p) -> Eigen::MatrixXcd { return G::RXX(p[0]); };
    m[GateType::RZZ] = [](Params p) -> Eigen::MatrixXcd { return G::RZZ(p[0]); };
    m[GateType::RZX] = [](Params p) -> Eigen::MatrixXcd { return G::RZX(p[0]); };
    m[GateType::ISWAP] = [](Params) -> Eigen::MatrixXcd { return G::ISWAP(); };
    m[GateType::SQISWAP] = [](Params) -> Eigen::MatrixXcd { return G::SQISWAP(); };
    m[GateType::SWAP] = [](Params) -> Eigen::MatrixXcd { return G::SWAP(); };
    m[GateType::TOFFOLI] = [](Params) -> Eigen::MatrixXcd { return G::TOFFOLI(); };
    return m;
}

constexpr auto matrix_makers = build_matrix_makers();

// Compares in both directions, so a marked kind without a maker fails, and so does a maker for an
// unmarked kind.
constexpr bool makers_follow_kind_table() {
    for (const auto& k : gate_kind_table)
        if ((matrix_makers[static_cast<size_t>(k.number)] != nullptr) != k.matrix) return false;
    return true;
}
// Adding a kind with a matrix therefore takes both the mark in gate_kind_table and a line in
// build_matrix_makers, or the build stops.
static_assert(makers_follow_kind_table(), "every kind marked `matrix` in gate_kind_table needs exactly one maker");

// The smallest n with 2^n at least the number of rows: 2 gives 1, 4 gives 2, 8 gives 3.
int qubit_count_of(const Eigen::MatrixXcd& m) {
    int n = 0;
    while ((Eigen::Index{1} << n) < m.rows()) ++n;
    return n;
}

}  // namespace

// Rewrites m, whose index bit b belongs to qubit bit_qubits[b], so that the bits run by ascending
// qubit number. m must be square with 2^n rows for n listed qubits.
Eigen::MatrixXcd reorder_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& bit_qubits) {
    const size_t n = bit_qubits.size();
    // order[k] = the old bit that becomes bit k; ties put the later bit first.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Breaking ties by position makes the order total, so std::sort, which is not stable, still
    // has just one possible result.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return bit_qubits[a] != bit_qubits[b] ? bit_qubits[a] < bit_qubits[b] : a > b;
    });
    bool identity = true;
    for (size_t k = 0; k < n; ++k) identity = identity && order[k] == k;
    // Bits already in ascending order need no permutation, so the matrix is returned as it is.
    if (identity) return m;

    const size_t dim = size_t{1} << n;
    std::vector<Eigen::Index> new_index(dim);
    for (size_t old = 0; old < dim; ++old) {
        size_t idx = 0;
        // For bit_qubits {5, 2} the order is {1, 0}: old index 1, where only qubit 5 is set, moves
        // to 2, and old index 2 moves to 1, giving {0, 2, 1, 3}.
        for (size_t k = 0; k < n; ++k) idx |= ((old >> order[k]) & 1) << k;
        new_index[old] = static_cast<Eigen::Index>(idx);
    }
    // Rows and columns move by the same map, which relabels the basis states and so keeps a
    // unitary matrix unitary.
    Eigen::MatrixXcd out(m.rows(), m.cols());
    for (size_t r = 0; r < dim; ++r)
        for (size_t c = 0; c < dim; ++c)
            out(new_index[r], new_index[c]) = m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
    return out;
}

Eigen::MatrixXcd get_unitary_matrix(GateType kind, std::vector<double> parameters) {
    const int number = static_cast<int>(kind);
    // The range test comes first because it guards the array access in the same condition.
    if (number < 0 || number >= GATE_TYPE_COUNT || matrix_makers[static_cast<size_t>(number)] == nullptr)
        VELTRA_THROW("invalid gate type : " + std::to_string(number));
    const auto& info = gate_kind_info(number);
    // A guard on the callers' precondition, not a logged refusal: the exception alone reports it.
    if (parameters.size() < static_cast<size_t>(info.params))
        throw std::runtime_error("gate " + std::string(info.name) + " takes " + std::to_string(info.params) +
                                 " parameters, got " + std::to_string(parameters.size()));
    // Makers index the parameters without a check of their own and rely on the count test above.
    // Surplus parameters pass that test.
    return matrix_makers[static_cast<size_t>(number)](parameters);
}

// Returns the matrix with bits in ascending qubit order. The given parameters are used for kinds
// with a maker and ignored for an oracle.
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> parameters) {
    const GateType kind = gate.gate_type();
    const int number = static_cast<int>(kind);
    Eigen::MatrixXcd m;
    if (kind == GateType::ORACLE) {
        m = gate.oracle_matrix();
    } else {
        if (number < 0 || number >= GATE_TYPE_COUNT || matrix_makers[static_cast<size_t>(number)] == nullptr)
            VELTRA_THROW("invalid gate type : " + std::to_string(number));
        m = get_unitary_matrix(kind, std::move(parameters));
    }
    // The number of qubits comes from the matrix, not from the target list, so the two can be
    // compared below.
    const int n = qubit_count_of(m);
    if (n < 2) return m;  // one qubit: no order to fix

    std::vector<size_t> targets = gate.target_qubits();
    // As for the parameters above: the exception alone reports it.
    if (targets.size() < static_cast<size_t>(n))
        throw std::runtime_error("gate " + gate.name() + " needs " + std::to_string(n) + " targets, has " +
                                 std::to_string(targets.size()));
    // Targets beyond those the matrix covers are dropped, before the reversal, so that it turns
    // only the ones in use.
    targets.resize(static_cast<size_t>(n));
    // bit b of the canonical matrix belongs to bit_qubits[b]
    if (gate_kind_info(number).first_target_high) std::reverse(targets.begin(), targets.end());
    // With targets {2, 5} and first_target_high set, the reversed list {5, 2} makes qubit 2 the
    // high bit, and the matrix is permuted. Without the flag {2, 5} is already ascending, and the
    // matrix stays as it is.
    return reorder_to_ascending(m, targets);
}

}  // namespace Veltra3
