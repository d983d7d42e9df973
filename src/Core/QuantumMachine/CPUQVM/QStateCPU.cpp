/*
 * Holds 2^n complex amplitudes in one array and applies gates, measurements and probability
 * queries to it in place, in double or float precision. The public entry points check state size,
 * qubit range and matrix size, then pick a kernel by gate kind or target count; the kernels turn
 * controls into a bit mask and run a vectorised table when one suits the state, else a portable
 * loop. The same array can hold a matrix in unitary mode, where gate matrices are transposed
 * first. One of the init methods must fill the array before a gate or measurement is applied.
 */
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx512.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/StateKernelLeaves.h"
#include "Core/QuantumMachine/CPUQVM/StateKernels.h"
#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace sk = state_kernels;

namespace {

// The double nearest to sqrt(1/2) (0x3fe6a09e667f3bcd); 1.0 / std::sqrt(2.0)
// is one unit lower.
constexpr double kHadamard = 0.7071067811865476;

// Registers beyond this size cannot be indexed by the signed 64-bit
// arithmetic of the kernels.
constexpr size_t kMaxQubits = 62;

// A vector of 2^qubits amplitudes is only allocated when the memory is there;
// what `buffer` holds already is reused.
template <typename Buffer>
void require_state_memory(size_t qubits, const Buffer& buffer) {
    using Element = typename Buffer::value_type;
    // The byte count grows as 2^qubits: 30 qubits take 16 GiB at 16 bytes per double amplitude and
    // 8 GiB in float. The last argument is what the buffer owns already, so starting again at the
    // same size asks for nothing new.
    Utils::require_memory(Utils::bytes_of_power(qubits, sizeof(Element)),
                          Utils::state_subject("a state", qubits, sizeof(Element)),
                          Utils::bytes_of(buffer.capacity(), sizeof(Element)));
}

// Rounds the root down, so a count that is not a square gives a smaller side: 16 gives 4, but 15
// gives 3. A caller that cannot rely on a square count has to compare d * d with the count, as
// dagger_matrix does.
size_t exact_sqrt(size_t count) {
    const auto d = static_cast<size_t>(std::sqrt(static_cast<double>(count)));
    return d;
}

// The kernel table of the family in use, or null for the portable kernels
// (also for states smaller than one register of the family).
template <typename T>
const sk::LeafKernels<T>* leaf_for(size_t n) {
    const sk::LeafKernels<T>* k = nullptr;
    switch (kernel_leaf()) {
        case KernelLeaf::Avx512: k = &sk::avx512_kernels<T>(); break;
        case KernelLeaf::Avx2: k = &sk::avx2_kernels<T>(); break;
        case KernelLeaf::Portable: break;
    }
    // The size test keeps a vector kernel from loading past the end of a short array. Callers must
    // therefore be ready for null even on a machine with vector units, which is why each kernel
    // method below keeps a portable branch.
    return k != nullptr && n >= static_cast<size_t>(k->lane_bits) ? k : nullptr;
}

// The thread count is chosen by amplitudes touched, and each pair is two of them. The mask takes
// part because controls shrink the work, so a heavily controlled gate may deserve fewer threads
// than a plain one.
int pair_threads(size_t n, size_t t, long mask) {
    return ::_omp_thread_num(2 * static_cast<size_t>(sk::pair_items(n, t, mask)));
}

// Same sizing for groups of four amplitudes, hence the factor 4.
int quad_threads(size_t n, size_t qa, size_t qb, long mask) {
    return ::_omp_thread_num(4 * static_cast<size_t>(sk::quad_items(n, qa, qb, mask)));
}

// `op` on every amplitude whose index has every bit of `set`.
template <typename T>
void scale_subspace(std::complex<T>* a, size_t n, long set, sk::Scale op, std::complex<T> p = {}) {
    // Each bit in the set halves the amplitudes visited: with n = 10 and two bits set, 2^8 = 256
    // are scaled. The set may only hold bits below n, or the shift count would go wrong.
    const int threads =
        ::_omp_thread_num(size_t{1} << (n - static_cast<size_t>(__builtin_popcountl(static_cast<unsigned long>(set)))));
    if (const auto* k = leaf_for<T>(n)) {
        k->scale(a, n, set, threads, op, p);
        return;
    }
    using C = std::complex<T>;
    // The first three cases need no multiplication, only sign changes and exchanges of parts; for
    // instance i(a + bi) = -b + ai. The factor p is read by the Phase case alone.
    switch (op) {
        case sk::Scale::Negate:
            sk::for_each_in_subspace(a, n, set, threads, [](C& x) { x = {-x.real(), -x.imag()}; });
            break;
        case sk::Scale::TimesI:
            sk::for_each_in_subspace(a, n, set, threads, [](C& x) { x = {-x.imag(), x.real()}; });
            break;
        case sk::Scale::TimesMinusI:
            sk::for_each_in_subspace(a, n, set, threads, [](C& x) { x = {x.imag(), -x.real()}; });
            break;
        case sk::Scale::Phase:
            sk::for_each_in_subspace(a, n, set, threads, [p](C& x) { x = sk::mul(p, x); });
            break;
    }
}

// `v` becomes `count` zero amplitudes; elements that kept old values are
// cleared in parallel, fresh ones are zero already.
template <typename T>
void zero_state(std::vector<std::complex<T>>& v, size_t count) {
    const size_t kept = detail::resize_resident(v, count);
    detail::fill_zero(v.data(), kept);
}

// Kinds outside the table (unitary mode takes any kind) count as bit-0-first.
bool first_target_high(GateType kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < GATE_TYPE_COUNT && gate_kind_info(k).first_target_high;
}

std::string qubit_list_text(const std::vector<size_t>& qubits) {
    std::string s = "{";
    for (size_t i = 0; i < qubits.size(); ++i) s += (i ? ", " : "") + std::to_string(qubits[i]);
    return s + "}";
}

}  // namespace

// Replaces a square row-major matrix by its conjugate transpose, in place. Without the flag, or
// for an empty matrix, nothing is done, so callers can pass their flag straight through.
void dagger_matrix(std::vector<std::complex<double>>& matrix, bool dagger) {
    if (!dagger || matrix.empty()) return;
    const size_t d = exact_sqrt(matrix.size());
    // Tested before the first write, so a matrix of the wrong size is left as it came. With 15
    // entries d is 3, and 9 differs from 15.
    if (d * d != matrix.size()) throw std::runtime_error("Matrix size is not a perfect square.");
    for (auto& v : matrix) v = std::conj(v);
    // The inner loop starts above the diagonal so that each off-diagonal pair is exchanged once;
    // visiting both triangles would exchange it twice and undo the transpose.
    for (size_t r = 0; r < d; ++r)
        for (size_t c = r + 1; c < d; ++c) std::swap(matrix[r * d + c], matrix[c * d + r]);
}

// ---------------------------------------------------------------------------
// State, conversion, index helpers

template <typename T>
std::vector<std::complex<T>> QStateCPU<T>::convert(const matrix_type& matrix) const {
    // In double precision this is a plain copy and in float each part is narrowed. Either way the
    // kernels get their own array, so later changes to it do not reach the caller's matrix.
    if constexpr (std::is_same_v<T, double>) {
        return matrix;
    } else {
        std::vector<std::complex<T>> out(matrix.size());
        for (size_t i = 0; i < matrix.size(); ++i)
            out[i] = {static_cast<T>(matrix[i].real()), static_cast<T>(matrix[i].imag())};
        return out;
    }
}

// Hands the amplitudes out in double precision. What remains in the object depends on T: the float
// version copies and keeps its state, while the double version gives its array away.
template <typename T>
std::vector<std::complex<double>> QStateCPU<T>::get_state_vector() {
    if constexpr (std::is_same_v<T, double>) {
        // Avoids a second array of 2^n amplitudes. The member is left empty while the qubit count
        // stays, so check_state refuses further gates until init_state is called again.
        return std::move(m_state);
    } else {
        std::vector<std::complex<double>> out;
        detail::resize_resident(out, m_state.size());
        const std::complex<T>* src = m_state.data();
        std::complex<double>* dst = out.data();
        parallel_for(static_cast<long>(out.size()),
                     [=](long i) { dst[i] = {src[i].real(), src[i].imag()}; });
        return out;
    }
}

// The leading :: in the body selects the free function of the same name; without it the method
// would call itself without end.
template <typename T>
int QStateCPU<T>::_omp_thread_num(size_t work) {
    return ::_omp_thread_num(work);
}

// Widens i by a zero bit at position q: the bits below q stay and the others move up by one. For i
// = 5 (101) and q = 1, low is 1, so the parts are 1 and 8 and the result is 9 (1001). Running i
// over a counter thus visits each index whose bit q is clear exactly once.
template <typename T>
long QStateCPU<T>::_insert(long i, size_t q) {
    const long low = (1L << q) - 1;
    return (i & low) | ((i & ~low) << 1);
}

// Positions refer to the final index, so the lower one goes in first. With i = 3 and positions 0
// and 2 the steps give 6, then 10 (1010), where both bits are clear; inserting at 2 first would
// end at 6 (110), with bit 2 set.
template <typename T>
long QStateCPU<T>::_insert(long i, size_t a, size_t b) {
    return _insert(_insert(i, std::min(a, b)), std::max(a, b));
}

// This overload and those for four and five positions do not sort: p0 < p1 < p2 and so on is the
// caller's duty, or a later insertion shifts a bit already cleared.
template <typename T>
long QStateCPU<T>::_insert(long i, size_t p0, size_t p1, size_t p2) {
    return _insert(_insert(_insert(i, p0), p1), p2);
}

template <typename T>
long QStateCPU<T>::_insert(long i, size_t p0, size_t p1, size_t p2, size_t p3) {
    return _insert(_insert(i, p0, p1, p2), p3);
}

template <typename T>
long QStateCPU<T>::_insert(long i, size_t p0, size_t p1, size_t p2, size_t p3, size_t p4) {
    return _insert(_insert(i, p0, p1, p2, p3), p4);
}

// Takes positions in any order but sorts the caller's vector in place to get the ascending order
// the insertions need.
template <typename T>
long QStateCPU<T>::_insert(long i, std::vector<size_t>& positions) {
    std::sort(positions.begin(), positions.end());
    for (size_t q : positions) i = _insert(i, q);
    return i;
}

template <typename T>
long QStateCPU<T>::_insert(std::vector<size_t>& positions, int count, long i) {
    return ::_insert(positions, count, i);
}

// Requires the squared magnitudes to add up to 1 within 1e-10. An empty vector sums to 0 and is
// therefore refused.
template <typename T>
void QStateCPU<T>::_verify_state(const std::vector<std::complex<double>>& state) {
    const std::complex<double>* a = state.data();
    const auto sum = parallel_sums<1>(static_cast<long>(state.size()), _omp_thread_num(state.size()), [=](long i, double* acc) {
        const double m = std::abs(a[i]);
        acc[0] = std::fma(m, m, acc[0]);
    });
    if (std::abs(1.0 - sum[0]) > 1e-10) throw std::runtime_error("Error: init_state state.");
}

// ---------------------------------------------------------------------------
// Boundary checks of the public entry points

template <typename T>
void QStateCPU<T>::check_state(const char* where) const {
    // Must come before the size comparison, because shifting a 64-bit one by 64 or more places is
    // undefined.
    if (m_qubits_num > kMaxQubits)
        throw std::runtime_error(std::string(where) + ": qubit count " + std::to_string(m_qubits_num) +
                                 " exceeds " + std::to_string(kMaxQubits));
    if (m_state.size() != (size_t{1} << m_qubits_num))
        throw std::runtime_error(std::string(where) + ": the state holds " + std::to_string(m_state.size()) +
                                 " amplitudes, not 2^" + std::to_string(m_qubits_num) +
                                 " (initialise it with init_state first)");
}

// Valid qubits run from 0 to n - 1, so an object with zero qubits rejects every index. Code behind
// this check may rely on n being at least 1, as apply_measure does when it shifts by n - 1.
template <typename T>
void QStateCPU<T>::check_qubit(size_t qubit, const char* where) const {
    if (qubit >= m_qubits_num)
        throw std::runtime_error(std::string(where) + ": qubit " + std::to_string(qubit) +
                                 " is out of range for " + std::to_string(m_qubits_num) + " qubits");
}

// Tests the range of each control only; a control that equals a target passes, and the diagonal
// kernels deal with that case themselves. pmeasure uses the same test for its list of qubits.
template <typename T>
void QStateCPU<T>::check_controls(const std::vector<size_t>& controls, const char* where) const {
    for (size_t c : controls) check_qubit(c, where);
}

template <typename T>
void QStateCPU<T>::check_matrix(const matrix_type& matrix, size_t expected, const char* where) {
    if (matrix.size() != expected)
        throw std::runtime_error(std::string(where) + ": the matrix has " + std::to_string(matrix.size()) +
                                 " entries, expected " + std::to_string(expected));
}

// ---------------------------------------------------------------------------
// Initialisation

template <typename T>
void QStateCPU<T>::check_init_state(size_t qubits_num) const {
    // A held initial state brings its own size, checked when it is taken.
    if (m_hold_init_state) return;
    // The limit is tested before any power of two is formed from the count, as both the byte
    // estimate and the later shift depend on it.
    if (qubits_num > kMaxQubits)
        throw std::runtime_error("init_state: qubit count " + std::to_string(qubits_num) + " exceeds " +
                                 std::to_string(kMaxQubits));
    require_state_memory(qubits_num, m_state);
}

template <typename T>
void QStateCPU<T>::init_state() {
    // A held state is copied into the working array on each call, so the same start can be used
    // for repeated runs although gates overwrite m_state.
    if (m_hold_init_state) {
        const size_t len = m_init_state.size();
        // m becomes the base-two logarithm of the length, rounded down: for 8 amplitudes the loop
        // passes 2, 4 and 8 and stops at m = 3. The held state may be wider than the present qubit
        // count, which then grows to m, but not narrower.
        size_t m = 0;
        while ((size_t{2} << m) <= len) ++m;
        if (len == 0 || m < m_qubits_num) VELTRA_THROW("init_state qubits num error.");
        detail::resize_resident(m_state, len);
        m_qubits_num = m;
        const std::complex<T>* src = m_init_state.data();
        std::complex<T>* dst = m_state.data();
        parallel_for(static_cast<long>(len), [=](long i) { dst[i] = src[i]; });
        return;
    }
    check_init_state(m_qubits_num);
    // The whole array is cleared and amplitude 0 set to one, which is the basis state with every
    // qubit at 0.
    zero_state(m_state, size_t{1} << m_qubits_num);
    m_state[0] = 1;
}

template <typename T>
void QStateCPU<T>::init_state(size_t qubits_num, const std::vector<std::complex<double>>& state) {
    if (qubits_num > kMaxQubits)
        throw std::runtime_error("init_state: qubit count " + std::to_string(qubits_num) + " exceeds " +
                                 std::to_string(kMaxQubits));
    require_state_memory(qubits_num, m_state);
    m_qubits_num = qubits_num;
    const size_t dim = size_t{1} << qubits_num;
    // An empty vector asks for the all-zero basis state and also drops a held one, so later calls
    // of init_state() without arguments start from there as well.
    if (state.empty()) {
        zero_state(m_state, dim);
        m_state[0] = 1;
        m_hold_init_state = false;
        return;
    }
    if (state.size() != dim) throw std::runtime_error("Error: init_state size.");
    // A custom start needs a second array as large as the state itself, so it gets its own memory
    // check before it grows.
    require_state_memory(qubits_num, m_init_state);
    detail::resize_resident(m_init_state, dim);
    m_hold_init_state = true;
    {
        const std::complex<double>* src = state.data();
        std::complex<T>* dst = m_init_state.data();
        parallel_for(static_cast<long>(dim),
                     [=](long i) { dst[i] = {static_cast<T>(src[i].real()), static_cast<T>(src[i].imag())}; });
    }
    // The working copy is read back from the held array, so it has the already narrowed values and
    // matches what a later init_state() will restore.
    detail::resize_resident(m_state, dim);
    const std::complex<T>* src = m_init_state.data();
    std::complex<T>* dst = m_state.data();
    parallel_for(static_cast<long>(dim), [=](long i) { dst[i] = src[i]; });
}

template <typename T>
void QStateCPU<T>::init_matrix_state(size_t qubits_num, const std::vector<std::complex<double>>& matrix) {
    if (!matrix.empty()) return;
    if (qubits_num > kMaxQubits)
        throw std::runtime_error("init_matrix_state: qubit count " + std::to_string(qubits_num) + " exceeds " +
                                 std::to_string(kMaxQubits));
    require_state_memory(qubits_num, m_state);
    m_qubits_num = qubits_num;
    const size_t dim = size_t{1} << qubits_num;
    zero_state(m_state, dim);
    // With an even qubit count d is 2^(n/2), and the ones at multiples of d + 1 are the diagonal
    // of a d by d identity. For n = 4, d is 4 and the entries 0, 5, 10 and 15 are set.
    const size_t d = exact_sqrt(dim);
    for (size_t i = 0; i < d; ++i) m_state[i * (d + 1)] = 1;
}

// A plain transpose without conjugation, returned as a new vector: the entries (a, b, c, d) of a
// 2x2 matrix become (a, c, b, d). The gate methods use it in unitary mode, where applying the
// transpose to the column bits of a row-major X amounts to multiplying X by the gate from the
// right.
template <typename T>
std::vector<std::complex<double>> QStateCPU<T>::vectorize_matrix(const std::vector<std::complex<double>>& matrix) {
    const size_t d = exact_sqrt(matrix.size());
    std::vector<std::complex<double>> out(matrix.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[c * d + r] = matrix[r * d + c];
    return out;
}

// ---------------------------------------------------------------------------
// One-qubit kernels

template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t qubit, matrix_type& matrix, bool dagger) {
    _single_qubit_normal_unitary(qubit, {}, matrix, dagger);
}

template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t qubit, const std::vector<size_t>& controls,
                                                matrix_type& matrix, bool dagger) {
    // The adjoint is formed inside the caller's matrix. A second call with the same object and the
    // flag still set would start from the adjoint and apply the original gate.
    if (dagger) {
        std::swap(matrix[1], matrix[2]);
        for (size_t i = 0; i < 4; ++i) matrix[i] = std::conj(matrix[i]);
    }
    const auto m = convert(matrix);
    const long mask = sk::control_mask(controls);
    // Both branches make the same update on the pairs that differ in this qubit and satisfy the
    // mask. The table takes an explicit thread count, whereas sk::pairs is called without one.
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->matrix2(m_state.data(), m_qubits_num, qubit, mask, pair_threads(m_qubits_num, qubit, mask), m.data());
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit, mask, sk::Matrix2<T>{m[0], m[1], m[2], m[3]});
}

template <typename T>
void QStateCPU<T>::_X(size_t qubit) {
    _X(qubit, {});
}

// No arithmetic is involved: the two amplitudes of each selected pair trade places, so the result
// is exact in both precisions.
template <typename T>
void QStateCPU<T>::_X(size_t qubit, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->exchange(m_state.data(), m_qubits_num, qubit, mask, pair_threads(m_qubits_num, qubit, mask));
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit, mask, sk::SwapPair<T>{});
}

template <typename T>
void QStateCPU<T>::_Y(size_t qubit) {
    _Y(qubit, {});
}

template <typename T>
void QStateCPU<T>::_Y(size_t qubit, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->pauli_y(m_state.data(), m_qubits_num, qubit, mask, pair_threads(m_qubits_num, qubit, mask));
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit, mask,
              [](std::complex<T>& a0, std::complex<T>& a1) {
                  // The old a0 must be saved, as the next line overwrites it. The new values are
                  // -i times a1 and i times the old a0, written out as exchanges of real and
                  // imaginary parts.
                  const std::complex<T> x0 = a0;
                  a0 = {a1.imag(), -a1.real()};
                  a1 = {-x0.imag(), x0.real()};
              });
}

template <typename T>
void QStateCPU<T>::_Z(size_t qubit) {
    _Z(qubit, {});
}

// Z changes only the amplitudes whose target bit is 1, so the target can be treated as one more
// required bit next to the controls, and half of the state is never touched.
template <typename T>
void QStateCPU<T>::_Z(size_t qubit, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    // A target that is also listed as a control leaves the state alone. Without this return the OR
    // below would absorb the shared bit and the negation would go ahead.
    if (mask & (1L << qubit)) return;
    scale_subspace(m_state.data(), m_qubits_num, mask | (1L << qubit), sk::Scale::Negate);
}

template <typename T>
void QStateCPU<T>::_S(size_t qubit, bool dagger) {
    _S(qubit, dagger, {});
}

// S multiplies the 1 half by i and its adjoint by -i, so the flag picks the operation and no
// matrix is needed.
template <typename T>
void QStateCPU<T>::_S(size_t qubit, bool dagger, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    if (mask & (1L << qubit)) return;
    scale_subspace(m_state.data(), m_qubits_num, mask | (1L << qubit),
                   dagger ? sk::Scale::TimesMinusI : sk::Scale::TimesI);
}

template <typename T>
void QStateCPU<T>::_U1(size_t qubit, matrix_type& matrix, bool dagger) {
    _U1(qubit, matrix, dagger, {});
}

// Reads entry 3 of the matrix only; the others are taken to be those of diag(1, m11). With the
// flag set that entry is conjugated in the caller's matrix. P and its controlled form are the same
// gate and end here.
template <typename T>
void QStateCPU<T>::_U1(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls) {
    if (dagger) matrix[3] = std::conj(matrix[3]);
    const std::complex<T> m11 = convert({matrix[3]})[0];
    const long mask = sk::control_mask(controls);
    if (mask & (1L << qubit)) return;
    scale_subspace(m_state.data(), m_qubits_num, mask | (1L << qubit), sk::Scale::Phase, m11);
}

template <typename T>
void QStateCPU<T>::_P(size_t qubit, matrix_type& matrix, bool dagger) {
    _U1(qubit, matrix, dagger, {});
}

template <typename T>
void QStateCPU<T>::_P(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls) {
    _U1(qubit, matrix, dagger, controls);
}

template <typename T>
void QStateCPU<T>::_RZ(size_t qubit, matrix_type& matrix, bool dagger) {
    _RZ(qubit, matrix, dagger, {});
}

// Both diagonal entries are used here, unlike in _U1, because the 0 half gets a phase as well. The
// off-diagonal entries are ignored and must be zero for the result to match the matrix.
template <typename T>
void QStateCPU<T>::_RZ(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls) {
    if (dagger) {
        matrix[0] = std::conj(matrix[0]);
        matrix[3] = std::conj(matrix[3]);
    }
    const auto m = convert({matrix[0], matrix[3]});
    const std::complex<T> m00 = m[0], m11 = m[1];
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->diagonal(m_state.data(), m_qubits_num, qubit, mask, pair_threads(m_qubits_num, qubit, mask), m00, m11);
        return;
    }
    if (mask & (1L << qubit)) return;
    sk::diagonal_pass(m_state.data(), m_qubits_num, qubit, mask, m00, m11);
}

template <typename T>
void QStateCPU<T>::_H(size_t qubit, matrix_type& matrix) {
    _H(qubit, matrix, {});
}

// The matrix is not read: the factor comes from kHadamard, so callers get the same value whatever
// they pass. There is no dagger flag because the Hadamard matrix is its own adjoint.
template <typename T>
void QStateCPU<T>::_H(size_t qubit, matrix_type&, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->hadamard(m_state.data(), m_qubits_num, qubit, mask, pair_threads(m_qubits_num, qubit, mask),
                    static_cast<T>(kHadamard));
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit, mask, sk::Hadamard<T>{static_cast<T>(kHadamard)});
}

// Builds diag(1, e^(i angle)) and lets _U1 conjugate it when the flag is set; an angle of pi/2
// gives i. The call goes straight to the kernel, so the caller must supply an initialised state
// and a qubit within range.
template <typename T>
void QStateCPU<T>::U1(size_t qubit, double angle, bool dagger) {
    matrix_type m{1.0, 0.0, 0.0, {std::cos(angle), std::sin(angle)}};
    _U1(qubit, m, dagger);
}

template <typename T>
void QStateCPU<T>::P(size_t qubit, double angle, bool dagger) {
    U1(qubit, angle, dagger);
}

// ---------------------------------------------------------------------------
// Two-qubit kernels. (x00, xa, xb, xab): xa has bit qubit0 set, xb bit qubit1.

template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _double_qubit_normal_unitary(qubit0, qubit1, {}, matrix, dagger);
}

// Row and column numbers of the 4x4 matrix take qubit0 as bit 0 and qubit1 as bit 1, so entry 4 *
// 1 + 2 carries weight from xb to xa. Exchanging the two qubits changes the operator unless the
// matrix is symmetric under that exchange.
template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls,
                                                matrix_type& matrix, bool dagger) {
    if (dagger) {
        for (size_t r = 0; r < 4; ++r)
            for (size_t c = r + 1; c < 4; ++c) std::swap(matrix[4 * r + c], matrix[4 * c + r]);
        for (size_t i = 0; i < 16; ++i) matrix[i] = std::conj(matrix[i]);
    }
    const auto m = convert(matrix);
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->matrix4(m_state.data(), m_qubits_num, qubit0, qubit1, mask,
                   quad_threads(m_qubits_num, qubit0, qubit1, mask), m.data());
        return;
    }
    sk::quads(m_state.data(), m_qubits_num, qubit0, qubit1, mask, sk::Matrix4<T>(m.data()));
}

template <typename T>
void QStateCPU<T>::_CNOT(size_t qubit0, size_t qubit1) {
    _CNOT(qubit0, qubit1, {});
}

template <typename T>
void QStateCPU<T>::_CNOT(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls) {
    // The control is a further control bit of an X on qubit1.
    const long mask = sk::control_mask(controls) | (1L << qubit0);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->exchange(m_state.data(), m_qubits_num, qubit1, mask, pair_threads(m_qubits_num, qubit1, mask));
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit1, mask, sk::SwapPair<T>{});
}

template <typename T>
void QStateCPU<T>::_CZ(size_t qubit0, size_t qubit1) {
    _CZ(qubit0, qubit1, {});
}

// The gate is symmetric in its two qubits. On three qubits with 0 and 2 the required bits are 5,
// so the amplitudes 5 and 7 are negated; a control equal to either qubit makes the call do
// nothing.
template <typename T>
void QStateCPU<T>::_CZ(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls) {
    // Only the quarter with both bits set changes.
    const long both = (1L << qubit0) | (1L << qubit1);
    const long mask = sk::control_mask(controls);
    if (mask & both) return;
    scale_subspace(m_state.data(), m_qubits_num, mask | both, sk::Scale::Negate);
}

template <typename T>
void QStateCPU<T>::_SWAP(size_t qubit0, size_t qubit1) {
    _SWAP(qubit0, qubit1, {});
}

template <typename T>
void QStateCPU<T>::_SWAP(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls) {
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        // Each row names the source of one output: 00 and 11 copy themselves, xa copies source 2
        // (xb) and xb copies source 1 (xa). A leading 0 marks a row that needs no coefficient.
        const sk::SparseRows<T> rows{{0, 0, 0, 0}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {}};
        k->sparse4(m_state.data(), m_qubits_num, qubit0, qubit1, mask, quad_threads(m_qubits_num, qubit0, qubit1, mask),
                   rows);
        return;
    }
    sk::quads(m_state.data(), m_qubits_num, qubit0, qubit1, mask,
              [](std::complex<T>&, std::complex<T>& xa, std::complex<T>& xb, std::complex<T>&) { std::swap(xa, xb); });
}

template <typename T>
void QStateCPU<T>::_CR(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _CR(qubit0, qubit1, matrix, dagger, {});
}

// Multiplies the quarter with both bits set by entry 15; the rest of the matrix is assumed to be
// the identity. As the condition is symmetric, the order of the qubits has no effect, and _CP can
// share this code.
template <typename T>
void QStateCPU<T>::_CR(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                       const std::vector<size_t>& controls) {
    if (dagger) matrix[15] = std::conj(matrix[15]);
    const std::complex<T> m33 = convert({matrix[15]})[0];
    const long both = (1L << qubit0) | (1L << qubit1);
    const long mask = sk::control_mask(controls);
    if (mask & both) return;
    scale_subspace(m_state.data(), m_qubits_num, mask | both, sk::Scale::Phase, m33);
}

template <typename T>
void QStateCPU<T>::_CP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _CR(qubit0, qubit1, matrix, dagger, {});
}

template <typename T>
void QStateCPU<T>::_CP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                       const std::vector<size_t>& controls) {
    _CR(qubit0, qubit1, matrix, dagger, controls);
}

template <typename T>
void QStateCPU<T>::_iSWAP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _iSWAP(qubit0, qubit1, matrix, dagger, {});
}

template <typename T>
void QStateCPU<T>::_iSWAP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                          const std::vector<size_t>& controls) {
    // The adjoint writes -i into both entries outright, whatever the matrix held, while the
    // forward direction uses the entries as given. The change stays in the caller's matrix.
    if (dagger) {
        matrix[6] = {0.0, -1.0};
        matrix[9] = {0.0, -1.0};
    }
    const auto m = convert({matrix[6], matrix[9]});
    const std::complex<T> m12 = m[0], m21 = m[1];
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        // xa = m21 xb, xb = m12 xa.
        const sk::SparseRows<T> rows{{0, 1, 1, 0}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {{}, {m21, {}}, {m12, {}}, {}}};
        k->sparse4(m_state.data(), m_qubits_num, qubit0, qubit1, mask, quad_threads(m_qubits_num, qubit0, qubit1, mask),
                   rows);
        return;
    }
    sk::quads(m_state.data(), m_qubits_num, qubit0, qubit1, mask,
              [m12, m21](std::complex<T>&, std::complex<T>& xa, std::complex<T>& xb, std::complex<T>&) {
                  // Both old values are saved first because each output depends on the other
                  // input.
                  const std::complex<T> oa = xa, ob = xb;
                  xb = sk::mul(m12, oa);
                  xa = sk::mul(m21, ob);
              });
}

template <typename T>
void QStateCPU<T>::_iSWAP_theta(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _iSWAP_theta(qubit0, qubit1, matrix, dagger, {});
}

// Mixes xa and xb by the middle 2x2 block and leaves 00 and 11 alone. Entry 5 belongs to xb, so
// the block is read with qubit0 as the high bit, the reverse of the general kernel; the two
// readings agree when m11 = m22 and m12 = m21.
template <typename T>
void QStateCPU<T>::_iSWAP_theta(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                                const std::vector<size_t>& controls) {
    // Conjugating without a transpose gives the adjoint only for a block with m12 = m21 and a real
    // diagonal, so a matrix passed here must have that form when the flag is used.
    if (dagger) {
        matrix[6] = std::conj(matrix[6]);
        matrix[9] = std::conj(matrix[9]);
    }
    const auto m = convert({matrix[5], matrix[6], matrix[9], matrix[10]});
    const std::complex<T> m11 = m[0], m12 = m[1], m21 = m[2], m22 = m[3];
    const long mask = sk::control_mask(controls);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        // xa = m21 xb + m22 xa, xb = m11 xb + m12 xa, summed in that order.
        const sk::SparseRows<T> rows{
            {0, 2, 2, 0}, {{0, 0}, {2, 1}, {2, 1}, {3, 0}}, {{}, {m21, m22}, {m11, m12}, {}}};
        k->sparse4(m_state.data(), m_qubits_num, qubit0, qubit1, mask, quad_threads(m_qubits_num, qubit0, qubit1, mask),
                   rows);
        return;
    }
    sk::quads(m_state.data(), m_qubits_num, qubit0, qubit1, mask,
              [=](std::complex<T>&, std::complex<T>& xa, std::complex<T>& xb, std::complex<T>&) {
                  const std::complex<T> oa = xa, ob = xb;
                  xb = sk::mul(m11, ob) + sk::mul(m12, oa);
                  xa = sk::mul(m21, ob) + sk::mul(m22, oa);
              });
}

template <typename T>
void QStateCPU<T>::_CU(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger) {
    _CU(qubit0, qubit1, matrix, dagger, {});
}

// Uses the lower right 2x2 block only, where the high index bit, qubit0, is 1. The upper left
// block is taken as the identity, which is why the amplitudes with qubit0 at 0 are not visited.
template <typename T>
void QStateCPU<T>::_CU(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                       const std::vector<size_t>& controls) {
    if (dagger) {
        // Entries 11 and 14 are the off-diagonal pair of that block, so this and the conjugation
        // make the block's adjoint without touching the rest.
        std::swap(matrix[11], matrix[14]);
        for (size_t i : {10, 11, 14, 15}) matrix[i] = std::conj(matrix[i]);
    }
    const auto m = convert({matrix[10], matrix[11], matrix[14], matrix[15]});
    // qubit1 as the target of a 2x2 block where qubit0 (a further control) is 1.
    const long mask = sk::control_mask(controls) | (1L << qubit0);
    if (const auto* k = leaf_for<T>(m_qubits_num)) {
        k->matrix2(m_state.data(), m_qubits_num, qubit1, mask, pair_threads(m_qubits_num, qubit1, mask), m.data());
        return;
    }
    sk::pairs(m_state.data(), m_qubits_num, qubit1, mask, sk::Matrix2<T>{m[0], m[1], m[2], m[3]});
}

// ---------------------------------------------------------------------------
// Dense kernels

template <typename T>
void QStateCPU<T>::dense_gate(const std::vector<size_t>& sorted_targets, const std::vector<std::complex<T>>& w,
                              long mask) {
    // Bit j of a row or column of w belongs to sorted_targets[j], so the list must be ascending
    // and must agree with the order the matrix was built for.
    sk::dense(m_state.data(), m_qubits_num, sorted_targets, mask, w);
}

// The general path for k targets: sorts the caller's list, converts the matrix and hands both to
// dense_gate. k must equal the number of targets and the matrix must have 4^k entries;
// apply_control_gate checks that before coming here.
template <typename T>
void QStateCPU<T>::dense_k(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                           const std::vector<size_t>& controls, size_t k) {
    std::sort(targets.begin(), targets.end());
    const size_t d = size_t{1} << k;
    // The adjoint is taken on this converted copy, so the caller's matrix stays as it was, in
    // contrast to the one- and two-qubit kernels.
    std::vector<std::complex<T>> w = convert(matrix);
    if (dagger) {
        for (auto& v : w) v = std::conj(v);
        for (size_t r = 0; r < d; ++r)
            for (size_t c = r + 1; c < d; ++c) std::swap(w[r * d + c], w[c * d + r]);
    }
    dense_gate(targets, w, sk::control_mask(controls));
}

template <typename T>
void QStateCPU<T>::_three_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                                     const std::vector<size_t>& controls) {
    dense_k(targets, matrix, dagger, controls, 3);
}

template <typename T>
void QStateCPU<T>::_four_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
    dense_k(targets, matrix, dagger, controls, 4);
}

template <typename T>
void QStateCPU<T>::_five_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
    dense_k(targets, matrix, dagger, controls, 5);
}

// ---------------------------------------------------------------------------
// Dispatch

template <typename T>
void QStateCPU<T>::apply_single_gate(size_t target, matrix_type& matrix, bool dagger, GateType kind) {
    apply_single_gate_with_control(target, {}, matrix, dagger, kind);
}

// Checks the state and qubits first, then picks the cheapest kernel for the kind. The matrix is
// passed by reference and may come back transposed or conjugated, so a caller who needs it again
// should keep a copy.
template <typename T>
void QStateCPU<T>::apply_single_gate_with_control(size_t target, const std::vector<size_t>& controls,
                                                  matrix_type& matrix, bool dagger, GateType kind) {
    static constexpr const char* where = "apply_single_gate";
    check_state(where);
    check_qubit(target, where);
    check_controls(controls, where);
    // In unitary mode the kind is not consulted, so even an identity or a barrier must bring a
    // matrix of four entries. Transposing before the kernel takes the adjoint is sound, since the
    // two operations can be done in either order.
    if (m_is_calc_unitary) {
        check_matrix(matrix, 4, where);
        matrix = vectorize_matrix(matrix);
        _single_qubit_normal_unitary(target, controls, matrix, dagger);
        return;
    }
    // A matrix is checked only for kinds whose kernel reads it. X, Y, Z, S and H therefore work
    // with an empty one.
    switch (kind) {
        case GateType::I:
        case GateType::BARRIER:
        case GateType::ECHO:
            return;
        case GateType::X: _X(target, controls); return;
        case GateType::Y: _Y(target, controls); return;
        case GateType::Z: _Z(target, controls); return;
        case GateType::S: _S(target, dagger, controls); return;
        case GateType::H: _H(target, matrix, controls); return;
        // These kinds can have a phase on both halves, so they need both diagonal entries; the
        // next group leaves the 0 half alone and touches half as many amplitudes.
        case GateType::Z1:
        case GateType::RZ:
            check_matrix(matrix, 4, where);
            _RZ(target, matrix, dagger, controls);
            return;
        case GateType::T:
        case GateType::U1:
        case GateType::P:
            check_matrix(matrix, 4, where);
            _U1(target, matrix, dagger, controls);
            return;
        case GateType::P0:
        case GateType::P1:
        case GateType::X1:
        case GateType::Y1:
        case GateType::RX:
        case GateType::RY:
        case GateType::RPHI:
        case GateType::U2:
        case GateType::U3:
        case GateType::U4:
        case GateType::ORACLE:
            check_matrix(matrix, 4, where);
            _single_qubit_normal_unitary(target, controls, matrix, dagger);
            return;
        default:
            throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(kind)));
    }
}

template <typename T>
void QStateCPU<T>::apply_double_gate(size_t q0, size_t q1, matrix_type& matrix, bool dagger, GateType kind) {
    apply_double_gate_with_control(q0, q1, {}, matrix, dagger, kind);
}

// The order of q0 and q1 matters: q0 is the control of CNOT and CU and bit 0 of the general
// matrix. The two must differ, since the kernels build groups of four from two separate bits.
template <typename T>
void QStateCPU<T>::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                  matrix_type& matrix, bool dagger, GateType kind) {
    static constexpr const char* where = "apply_double_gate";
    check_state(where);
    check_qubit(q0, where);
    check_qubit(q1, where);
    if (q0 == q1) throw std::runtime_error(std::string(where) + ": both targets are qubit " + std::to_string(q0));
    check_controls(controls, where);
    if (m_is_calc_unitary) {
        // CNOT is real and symmetric, hence equal to its transpose, so its ordinary kernel gives
        // the right update of a held matrix and no matrix argument is needed.
        if (kind == GateType::CNOT) {
            _CNOT(q0, q1, controls);
            return;
        }
        check_matrix(matrix, 16, where);
        matrix = vectorize_matrix(matrix);
        // The general kernel reads its first qubit as bit 0; a kind whose
        // matrix has the first target on the high bit (CU, CP) is passed with
        // its targets exchanged, so that the held matrix receives the
        // operator the kind's own kernel applies to a state.
        if (first_target_high(kind)) std::swap(q0, q1);
        _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger);
        return;
    }
    switch (kind) {
        case GateType::CNOT: _CNOT(q0, q1, controls); return;
        case GateType::CZ: _CZ(q0, q1, controls); return;
        case GateType::SWAP: _SWAP(q0, q1, controls); return;
        case GateType::CU:
            check_matrix(matrix, 16, where);
            _CU(q0, q1, matrix, dagger, controls);
            return;
        case GateType::CP:
            check_matrix(matrix, 16, where);
            _CP(q0, q1, matrix, dagger, controls);
            return;
        case GateType::ISWAP:
            check_matrix(matrix, 16, where);
            _iSWAP(q0, q1, matrix, dagger, controls);
            return;
        case GateType::SQISWAP:
            check_matrix(matrix, 16, where);
            _iSWAP_theta(q0, q1, matrix, dagger, controls);
            return;
        // These kinds have no kernel of their own here and go through the full 4x4 product, with
        // q0 as bit 0.
        case GateType::P00:
        case GateType::P11:
        case GateType::MS:
        case GateType::RYY:
        case GateType::RXX:
        case GateType::RZZ:
        case GateType::RZX:
        case GateType::ORACLE:
            check_matrix(matrix, 16, where);
            _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger);
            return;
        default:
            throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(kind)));
    }
}

template <typename T>
void QStateCPU<T>::apply_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger) {
    apply_control_gate(targets, {}, matrix, dagger);
}

// The matrix bits belong to the targets in ascending order, not in the order given: targets {3, 1}
// act as {1, 3}, and the caller's list comes back sorted. One and two targets use the small
// kernels, three to five a vectorised driver when there are no controls and AVX2 kernels are
// enabled, and everything else the dense path.
template <typename T>
void QStateCPU<T>::apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                      matrix_type& matrix, bool dagger) {
    static constexpr const char* where = "apply_gate";
    check_state(where);
    const size_t k = targets.size();
    if (k == 0) throw std::runtime_error(std::string(where) + ": no target qubits");
    for (size_t t : targets) check_qubit(t, where);
    std::sort(targets.begin(), targets.end());
    // Comparing neighbours finds every duplicate only because the list has just been sorted.
    if (std::adjacent_find(targets.begin(), targets.end()) != targets.end())
        throw std::runtime_error(std::string(where) + ": repeated target in " + qubit_list_text(targets));
    check_controls(controls, where);
    // A gate on k targets has 2^k rows and columns, so 4^k entries: 64 for three targets and 1024
    // for five.
    check_matrix(matrix, size_t{1} << (2 * k), where);
    if (m_is_calc_unitary) matrix = vectorize_matrix(matrix);

    // The targets are sorted, so matrix bit 0 is the smaller qubit for the
    // one- and two-target kernels as well.
    if (k == 1) {
        _single_qubit_normal_unitary(targets[0], controls, matrix, dagger);
    } else if (k == 2) {
        _double_qubit_normal_unitary(targets[0], targets[1], controls, matrix, dagger);
    } else if (k <= 5 && controls.empty() && use_avx2_kernels()) {
        // The vectorised drivers take the matrix already daggered and an
        // empty qubit list (no controls).
        dagger_matrix(matrix, dagger);
        std::vector<size_t> no_controls;
        // A generic lambda lets the choice by target count be written once for both driver
        // classes, which are unrelated types.
        auto apply = [&](auto simd) {
            if (k == 3)
                simd._three_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, no_controls);
            else if (k == 4)
                simd._four_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, no_controls);
            else
                simd._five_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, no_controls);
        };
        if (kernel_leaf() == KernelLeaf::Avx512)
            apply(CPUAvx512<std::vector<std::complex<T>>, T>{});
        else
            apply(CPUAvx2<std::vector<std::complex<T>>, T>{});
    } else if (k == 3) {
        _three_qubit_gate(targets, matrix, dagger, controls);
    } else if (k == 4) {
        _four_qubit_gate(targets, matrix, dagger, controls);
    } else if (k == 5) {
        _five_qubit_gate(targets, matrix, dagger, controls);
    } else {
        // Reached with six or more targets; the matrix then has at least 4096 entries and each
        // group at least 64 amplitudes.
        dense_k(targets, matrix, dagger, controls, k);
    }
}

// ---------------------------------------------------------------------------
// Fusion kernels: the transpose of m, so that on a held row-major matrix X
// they make X := X m.

template <typename T>
void QStateCPU<T>::single_qubit_gate_fusion(size_t qubit, matrix_type& matrix) {
    const auto m = convert(matrix);
    if (m_qubits_num < 1) return;
    // Entries 1 and 2 are exchanged in the argument list, which is the whole transpose of a 2x2
    // matrix. The mask is 0, so no controls apply.
    sk::pairs(m_state.data(), m_qubits_num, qubit, 0, sk::Matrix2<T>{m[0], m[2], m[1], m[3]});
}

namespace {
// Entry (r, c) moves to (c, r), so m[1] lands in t[4]. Nothing is conjugated.
template <typename T>
sk::Matrix4<T> transposed4(const std::vector<std::complex<T>>& m) {
    std::complex<T> t[16];
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
    return sk::Matrix4<T>(t);
}
}  // namespace

template <typename T>
void QStateCPU<T>::double_qubit_gate_fusion(size_t qubit_a, size_t qubit_b, matrix_type& matrix) {
    const auto m = convert(matrix);
    if (m_qubits_num < 2) return;
    // The 0 is the empty control mask and the 1 the thread count, so this sweep runs on a single
    // thread. qubit_a is bit 0 of the matrix, in the order given.
    sk::for_each_quad<false>(m_state.data(), m_qubits_num, qubit_a, qubit_b, 0, 1, transposed4(m));
}

// Takes two qubits and a 4x4 matrix like double_qubit_gate_fusion, but the smaller qubit is always
// bit 0: the call with (3, 1) does the same as with (1, 3).
template <typename T>
void QStateCPU<T>::triple_qubit_gate_fusion(size_t qubit_a, size_t qubit_b, matrix_type& matrix) {
    const auto m = convert(matrix);
    if (m_qubits_num < 2) return;
    sk::for_each_quad<false>(m_state.data(), m_qubits_num, std::min(qubit_a, qubit_b), std::max(qubit_a, qubit_b),
                             0, 1, transposed4(m));
}

// ---------------------------------------------------------------------------
// Measurement and probabilities

template <typename T>
bool QStateCPU<T>::apply_measure(size_t qubit) {
    static constexpr const char* where = "apply_measure";
    check_state(where);
    check_qubit(qubit, where);
    std::complex<T>* a = m_state.data();
    // The qubit check has ensured at least one qubit, so the shift count is not negative.
    const long pair_count = 1L << (m_qubits_num - 1);
    const long low = (1L << qubit) - 1;
    const long bit = 1L << qubit;
    // Both halves are summed: a state that is not exactly normalised must not
    // collapse onto a half without weight.
    const auto p = parallel_sums<2>(pair_count, _omp_thread_num(2 * static_cast<size_t>(pair_count)),
                                    [=](long i, double* acc) {
                                        // Inserts a zero at the measured bit: for qubit 1 and i =
                                        // 3 this gives 5 (101), whose partner with the bit set is
                                        // 7.
                                        const long i0 = (i & low) | ((i & ~low) << 1);
                                        const std::complex<T> x0 = a[i0], x1 = a[i0 | bit];
                                        const T n0 = x0.real() * x0.real() + x0.imag() * x0.imag();
                                        const T n1 = x1.real() * x1.real() + x1.imag() * x1.imag();
                                        acc[0] += static_cast<double>(n0);
                                        acc[1] += static_cast<double>(n1);
                                    });
    const double p0 = p[0];
    const double p1 = p[1];
    // Written as a negated comparison so that a sum that is not a number is refused too, which a
    // test for p0 + p1 <= 0 would let through.
    if (!(p0 + p1 > 0.0)) throw std::runtime_error("apply_measure: the state has zero norm, no outcome can be drawn");

    const double r = random_generator19937(0.0, 1.0);
    // Outcome 1 is drawn when the random number exceeds the weight of the 0 half. With p0 = 0.36,
    // a draw of 0.5 gives 1 and a draw of 0.2 gives 0.
    bool outcome = p0 < r;
    // Rounding can leave p0 just below 1 with p1 exactly 0, and a draw above p0 would then pick an
    // empty half and divide by zero. The next line covers the opposite case, p0 = 0 with a draw of
    // 0. The sum is positive, so at most one half is empty.
    if (outcome && p1 == 0.0) outcome = false;
    if (!outcome && p0 == 0.0) outcome = true;

    // Dividing by the root of the chosen half's own weight brings the collapsed state back to norm
    // 1, even if the input was slightly off. With p1 = 0.64 the factor is 1.25.
    const T s = static_cast<T>(1.0 / std::sqrt(outcome ? p1 : p0));
    const int threads = _omp_thread_num(2 * static_cast<size_t>(pair_count));
    if (outcome)
        sk::for_each_pair<false>(a, m_qubits_num, qubit, 0, threads, [s](std::complex<T>& a0, std::complex<T>& a1) {
            a0 = 0;
            a1 = {a1.real() * s, a1.imag() * s};
        });
    else
        sk::for_each_pair<false>(a, m_qubits_num, qubit, 0, threads, [s](std::complex<T>& a0, std::complex<T>& a1) {
            a0 = {a0.real() * s, a0.imag() * s};
            a1 = 0;
        });
    return outcome;
}

// Measures one after another, so each outcome is drawn from the state the earlier ones left behind
// and entangled qubits come out correlated. A qubit listed twice gives the same outcome twice,
// since its other half is exactly zero by then.
template <typename T>
std::vector<size_t> QStateCPU<T>::apply_measure(std::vector<size_t> qubits) {
    std::vector<size_t> outcomes(qubits.size());
    for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = apply_measure(qubits[i]) ? 1 : 0;
    return outcomes;
}

// Measures and flips the qubit if it was found in 1, so it ends in 0. The measurement is a random
// draw that also collapses whatever the qubit was entangled with.
template <typename T>
void QStateCPU<T>::reset(size_t qubit) {
    if (apply_measure(qubit)) _X(qubit);
}

template <typename T>
void QStateCPU<T>::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    static constexpr const char* where = "pmeasure";
    check_state(where);
    check_controls(qubits, where);
    const size_t m = qubits.size();
    // Bounds the table before its size is formed, as it doubles with each listed qubit.
    if (m > 40) throw std::runtime_error("pmeasure: " + std::to_string(m) + " listed qubits are too many");
    const size_t entries = size_t{1} << m;
    probs.resize(entries, 0.0);
    const std::complex<T>* a = m_state.data();
    const long amps = static_cast<long>(m_state.size());
    const size_t* q = qubits.data();
    // Gathers the listed qubits of index j into a table index, with the k-th listed qubit as bit
    // k. For qubits {2, 0}, j = 4 maps to entry 1 and j = 5 to entry 3. The order of the list thus
    // sets the layout of the result, and an empty list puts the whole weight into entry 0.
    auto entry = [=](long j) {
        size_t e = 0;
        for (size_t k = 0; k < m; ++k) e |= ((static_cast<size_t>(j) >> q[k]) & 1U) << k;
        return e;
    };
    auto weight = [=](long j) {
        const std::complex<T> v = a[j];
        return static_cast<double>(v.real() * v.real() + v.imag() * v.imag());
    };
    // Each part fills a private table, merged in part order, when the
    // tables stay small next to the state; otherwise one sweep in index order.
    const int threads = _omp_thread_num(static_cast<size_t>(amps));
    const long parts = parallel_parts(amps, threads);
    // The private tables together may not hold more entries than the state has amplitudes. With
    // 2^20 amplitudes in 8 parts, up to 2^17 entries (17 qubits) run in parallel; a larger table
    // is filled by the single sweep.
    if (parts > 1 && entries * static_cast<size_t>(parts) <= static_cast<size_t>(amps)) {
        std::vector<std::vector<double>> partial(static_cast<size_t>(parts));
        parallel_ranges(amps, threads, [&](int t, long begin, long end) {
            std::vector<double> table(entries, 0.0);
            for (long j = begin; j < end; ++j) table[entry(j)] += weight(j);
            // Each part stores into its own slot, so no lock is needed.
            partial[static_cast<size_t>(t)] = std::move(table);
        });
        for (const auto& table : partial)
            for (size_t e = 0; e < table.size(); ++e) probs[e] += table[e];
    } else {
        for (long j = 0; j < amps; ++j) probs[entry(j)] += weight(j);
    }
}

// Returns the squared norm of M applied to the state. That equals the expectation value of M when
// M is a projector, so other operators do not fit this method. The state itself is not changed.
template <typename T>
double QStateCPU<T>::get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix) {
    static constexpr const char* where = "get_expectation_value";
    if (qubits.size() != 1 && qubits.size() != 2) VELTRA_THROW("get_expectation_value error");
    check_state(where);
    for (size_t q : qubits) check_qubit(q, where);
    if (qubits.size() == 2 && qubits[0] == qubits[1])
        throw std::runtime_error(std::string(where) + ": both qubits are " + std::to_string(qubits[0]));
    check_matrix(matrix, qubits.size() == 1 ? 4 : 16, where);
    // Works on a copy, so in unitary mode the caller's matrix is not transposed as it is by the
    // gate methods.
    matrix_type g = m_is_calc_unitary ? vectorize_matrix(matrix) : matrix;
    const auto w = convert(g);
    const std::complex<T>* a = m_state.data();
    const size_t n = m_qubits_num;
    auto norm = [](const std::complex<T>& v) { return static_cast<double>(v.real() * v.real() + v.imag() * v.imag()); };
    // ||M psi||^2 without copying the state: each pair or group contributes
    // the squared norm of its image.
    if (qubits.size() == 1) {
        const long items = 1L << (n - 1);
        const long low = (1L << qubits[0]) - 1;
        const long bit = 1L << qubits[0];
        const sk::Matrix2<T> op{w[0], w[1], w[2], w[3]};
        return parallel_sums<1>(items, _omp_thread_num(2 * static_cast<size_t>(items)), [=](long i, double* acc) {
            const long i0 = (i & low) | ((i & ~low) << 1);
            // The amplitudes are copied into locals because the operator overwrites its arguments.
            std::complex<T> x0 = a[i0], x1 = a[i0 | bit];
            op(x0, x1);
            acc[0] += norm(x0) + norm(x1);
        })[0];
    }
    // Two different qubits within range imply n >= 2, so this shift is valid.
    const long items = 1L << (n - 2);
    const size_t lo = std::min(qubits[0], qubits[1]);
    const size_t hi = std::max(qubits[0], qubits[1]);
    const long low = (1L << lo) - 1;
    // Uses hi - 1 because the counter i has no place for bit lo, which puts the gap for hi one
    // position lower.
    const long mid = (1L << (hi - 1)) - 1;
    const long fa = 1L << qubits[0];
    const long fb = 1L << qubits[1];
    const sk::Matrix4<T> op(w.data());
    return parallel_sums<1>(items, _omp_thread_num(4 * static_cast<size_t>(items)), [=](long i, double* acc) {
        // Opens both gaps in one step. For qubits 1 and 3, low is 1 and mid is 3, so i = 7 splits
        // into 1, 2 and 4, which move to 1, 4 and 16; the base is 21 (10101) with bits 1 and 3
        // clear.
        const long base = (i & low) | ((i & ~low & mid) << 1) | ((i & ~mid) << 2);
        // The order follows the matrix: fa comes from qubits[0] and is bit 0, so the list is not
        // sorted here and its order matters.
        std::complex<T> y0 = a[base], y1 = a[base | fa], y2 = a[base | fb], y3 = a[base | fa | fb];
        op(y0, y1, y2, y3);
        acc[0] += norm(y0) + norm(y1) + norm(y2) + norm(y3);
    })[0];
}

// The member templates are defined in this source file, so other code can link only against the
// two precisions instantiated here.
template class QStateCPU<double>;
template class QStateCPU<float>;

}  // namespace Veltra3
