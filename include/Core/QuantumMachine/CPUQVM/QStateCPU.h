#pragma once
// The CPU state-vector engine: 2^n amplitudes of an n-qubit register and the
// kernels that apply gates, measurements and probability queries to them.
//
// Conventions:
// - Qubit q is bit q (value 2^q) of the amplitude index; index 0 is |0...0>.
// - Gate matrices arrive row-major as std::vector<std::complex<double>> in
//   both precisions and are converted to T once per call. Matrix arguments
//   are taken by non-const reference: with the dagger flag the one- and
//   two-qubit kernels rewrite the caller's vector in place, and in unitary
//   mode the dispatch replaces it by its transpose. Pass a copy you no
//   longer need.
// - One-qubit matrix: a0' = m00 a0 + m01 a1, a1' = m10 a0 + m11 a1.
// - General two-qubit matrix on (q0, q1): index b0 + 2 b1, b0 the bit of q0.
//   `_CU`, `_iSWAP`, `_iSWAP_theta` read q0 as the high bit; `_CNOT` takes
//   q0 as the control.
// - k-qubit matrices (`apply_gate`, `apply_control_gate`, the three- to
//   five-qubit kernels): index bit s is the s-th smallest target, whatever
//   order the targets are listed in; the caller's target list is left sorted.
// - Controls: a gate acts only where every listed control bit is 1.
//
// A loop runs on the thread pool of ThreadTeam.h when it visits at least
// kParallelWork amplitudes; smaller ones run on the calling thread.
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// The `apply_*` dispatch members, measurement, probabilities and the
// initialisation members check qubit numbers, matrix sizes and that the
// state is initialised, and throw std::runtime_error naming the bad value.
// The underscore kernels and the fusion kernels trust their arguments: qubits
// below n, distinct targets, matrices of the right size, an initialised state.
#include <complex>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Veltra3 {

// Turns a square row-major matrix into its conjugate transpose in place when
// `dagger` is set; an empty matrix is left alone. A non-square element count
// throws "Matrix size is not a perfect square." and leaves the matrix as it was.
void dagger_matrix(std::vector<std::complex<double>>& matrix, bool dagger);

template <typename T>
class QStateCPU {
public:
    using amplitude_type = std::complex<T>;
    using matrix_type = std::vector<std::complex<double>>;

    QStateCPU() = default;
    // Sets the qubit count only; the amplitudes come from init_state or init_matrix_state.
    explicit QStateCPU(size_t qubits_num) : m_qubits_num(qubits_num) {}

    size_t qubits_num() const { return m_qubits_num; }
    void set_qubits_num(size_t qubits_num) { m_qubits_num = qubits_num; }

    // The matrix in the engine's precision (round to nearest for float).
    std::vector<std::complex<T>> convert(const matrix_type& matrix) const;

    // double: hands over the amplitude vector itself, leaving the engine
    // without amplitudes until the next init_state. float: a widened copy.
    std::vector<std::complex<double>> get_state_vector();
    std::vector<std::complex<T>>& current_state() { return m_state; }

    void disable_holding_init_state() { m_hold_init_state = false; }
    // Unitary mode: the vector holds a row-major matrix and every gate matrix
    // is transposed before use, so gates multiply onto it from the right.
    void is_calc_unitary(bool on) { m_is_calc_unitary = on; }
    bool is_calc_unitary() const { return m_is_calc_unitary; }
    bool is_holding_init_state() const { return m_hold_init_state; }
    // The refusals of init_state() for a register of `qubits_num` qubits
    // (beyond the qubit limit, or beyond the memory), without touching the
    // state, for callers that prepare work first. A held initial state is
    // checked when it is taken.
    void check_init_state(size_t qubits_num) const;

    // Thread-count rule (`work` counts amplitude visits) and zero-bit
    // insertion (see ThreadTeam.h).
    static int _omp_thread_num(size_t work);
    // i with a zero bit at q; i itself when i < 2^q.
    static long _insert(long i, size_t q);
    // Two positions in either order.
    static long _insert(long i, size_t a, size_t b);
    // Three to five positions, which must be ascending.
    static long _insert(long i, size_t p0, size_t p1, size_t p2);
    static long _insert(long i, size_t p0, size_t p1, size_t p2, size_t p3);
    static long _insert(long i, size_t p0, size_t p1, size_t p2, size_t p3, size_t p4);
    // Sorts the caller's list ascending in place, then inserts; empty list: i.
    static long _insert(long i, std::vector<size_t>& positions);
    // The first `count` positions, one after another in list order.
    static long _insert(std::vector<size_t>& positions, int count, long i);

    // Throws "Error: init_state state." unless |1 - sum |a|^2| <= 1e-10.
    void _verify_state(const std::vector<std::complex<double>>& state);

    // ---- initialisation -------------------------------------------------
    // The held initial state if there is one (its qubit count becomes n),
    // else |0...0> of n qubits. A held state of fewer than n qubits throws
    // "init_state qubits num error.".
    void init_state();
    // n qubits; an empty `state` gives |0...0> and drops the held state, a
    // state of 2^n amplitudes is held and installed, any other length throws
    // "Error: init_state size.".
    void init_state(size_t qubits_num, const std::vector<std::complex<double>>& state);
    // Empty `matrix`: n qubits holding the 2^(n/2) x 2^(n/2) identity in
    // row-major order (n even). A non-empty `matrix` changes nothing. Does
    // not switch unitary mode on.
    void init_matrix_state(size_t qubits_num, const std::vector<std::complex<double>>& matrix);
    // Transpose of a square row-major matrix; d = floor(sqrt(size)).
    static std::vector<std::complex<double>> vectorize_matrix(const std::vector<std::complex<double>>& matrix);

    // ---- gate dispatch ---------------------------------------------------
    // By gate kind: X, Y, Z, S, H and the diagonal kinds take their own
    // kernels; I, BARRIER, ECHO do nothing; the other one-qubit kinds and a
    // one-qubit ORACLE take the general 2x2 kernel. Other kinds throw
    // "Error: gate type: <kind>". In unitary mode every kind takes the
    // general kernel with the transposed matrix.
    void apply_single_gate(size_t target, matrix_type& matrix, bool dagger, GateType kind);
    void apply_single_gate_with_control(size_t target, const std::vector<size_t>& controls, matrix_type& matrix,
                                        bool dagger, GateType kind);
    // Kinds 24 (P00) to 38 (ORACLE); others throw "Error: gate type: <kind>".
    // In unitary mode CNOT stays CNOT and every other kind takes the general
    // 4x4 kernel with the transposed matrix, read in the kind's orientation:
    // q0 is the high bit for the kinds whose canonical matrix puts the first
    // target there (CU, CP; `first_target_high` of the gate table), bit 0
    // for the others, as the kernels above read them on a state.
    void apply_double_gate(size_t q0, size_t q1, matrix_type& matrix, bool dagger, GateType kind);
    void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                        matrix_type& matrix, bool dagger, GateType kind);
    // A dense 4^k-entry matrix on k targets (k >= 1). Uncontrolled gates on
    // 3 to 5 targets take the AVX-512 or AVX2 kernels, whichever
    // kernel_leaf() allows (CpuFeatures.h); with dagger that path leaves the
    // caller's matrix conjugate-transposed.
    void apply_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger);
    void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                            matrix_type& matrix, bool dagger);

    // ---- one-qubit kernels -------------------------------------------------
    void _single_qubit_normal_unitary(size_t qubit, matrix_type& matrix, bool dagger);
    void _single_qubit_normal_unitary(size_t qubit, const std::vector<size_t>& controls, matrix_type& matrix,
                                      bool dagger);
    void _X(size_t qubit);
    void _X(size_t qubit, const std::vector<size_t>& controls);
    void _Y(size_t qubit);
    void _Y(size_t qubit, const std::vector<size_t>& controls);
    void _Z(size_t qubit);
    void _Z(size_t qubit, const std::vector<size_t>& controls);
    void _S(size_t qubit, bool dagger);
    void _S(size_t qubit, bool dagger, const std::vector<size_t>& controls);
    // a1' = m11 a1 (m00 taken as 1, not read); dagger conjugates the caller's m11.
    void _U1(size_t qubit, matrix_type& matrix, bool dagger);
    void _U1(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    void _P(size_t qubit, matrix_type& matrix, bool dagger);
    void _P(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    // a0' = m00 a0, a1' = m11 a1; dagger conjugates the caller's m00 and m11.
    void _RZ(size_t qubit, matrix_type& matrix, bool dagger);
    void _RZ(size_t qubit, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    // (a0 + a1) c, (a0 - a1) c with c = 0.7071067811865476; the matrix is not read.
    void _H(size_t qubit, matrix_type& matrix);
    void _H(size_t qubit, matrix_type& matrix, const std::vector<size_t>& controls);
    // diag(1, e^(i angle)), or its conjugate with dagger.
    void U1(size_t qubit, double angle, bool dagger);
    void P(size_t qubit, double angle, bool dagger);

    // ---- two-qubit kernels ---------------------------------------------------
    void _double_qubit_normal_unitary(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _double_qubit_normal_unitary(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls,
                                      matrix_type& matrix, bool dagger);
    void _CNOT(size_t qubit0, size_t qubit1);
    void _CNOT(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls);
    void _CZ(size_t qubit0, size_t qubit1);
    void _CZ(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls);
    void _SWAP(size_t qubit0, size_t qubit1);
    void _SWAP(size_t qubit0, size_t qubit1, const std::vector<size_t>& controls);
    // The |11> amplitude times m33 (dagger conjugates the caller's m33).
    void _CR(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _CR(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    void _CP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _CP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    // (a(0,1), a(1,0)) from m12, m21; dagger sets the caller's m12 and m21 to -i.
    void _iSWAP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _iSWAP(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);
    // The middle block m11, m12, m21, m22; dagger conjugates the caller's m12 and m21.
    void _iSWAP_theta(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _iSWAP_theta(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger,
                      const std::vector<size_t>& controls);
    // The lower-right block on qubit1 where qubit0 is 1; dagger conjugate-transposes that block in place.
    void _CU(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger);
    void _CU(size_t qubit0, size_t qubit1, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls);

    // ---- three- to five-qubit portable kernels -------------------------------
    // Sort the targets in place; the matrix is read, not changed.
    void _three_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                           const std::vector<size_t>& controls);
    void _four_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                          const std::vector<size_t>& controls);
    void _five_qubit_gate(std::vector<size_t>& targets, matrix_type& matrix, bool dagger,
                          const std::vector<size_t>& controls);

    // ---- unitary-mode fusion kernels (apply the transpose of m) ----------------
    void single_qubit_gate_fusion(size_t qubit, matrix_type& matrix);
    // Matrix bit 0 is qubit_a, bit 1 qubit_b (argument order).
    void double_qubit_gate_fusion(size_t qubit_a, size_t qubit_b, matrix_type& matrix);
    // A two-qubit kernel: matrix bit 0 is the smaller qubit (argument order ignored).
    void triple_qubit_gate_fusion(size_t qubit_a, size_t qubit_b, matrix_type& matrix);

    // ---- measurement and probabilities -------------------------------------------
    // Collapses `qubit` with one draw r of random_generator19937(0, 1):
    // outcome 1 when p0 < r, except that an outcome whose half of the state
    // has zero weight is never chosen; the kept half is renormalised by its
    // own norm. A state of zero norm throws.
    bool apply_measure(size_t qubit);
    // One collapse per listed qubit, in list order; outcomes at the same positions.
    std::vector<size_t> apply_measure(std::vector<size_t> qubits);
    // Measures, then flips the qubit back to |0> when it read 1.
    void reset(size_t qubit);
    // Resizes `probs` to 2^m (existing entries kept) and adds to entry e the
    // probability that listed qubit j reads bit j of e; the state is unchanged.
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    // ||M psi||^2 for a one-qubit (general 2x2) or two-qubit (index bit 0 on
    // qubits[0]) matrix; the state is unchanged. Other qubit counts throw
    // "get_expectation_value error".
    double get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix);

private:
    void check_state(const char* where) const;
    void check_qubit(size_t qubit, const char* where) const;
    void check_controls(const std::vector<size_t>& controls, const char* where) const;
    static void check_matrix(const matrix_type& matrix, size_t expected, const char* where);
    // Sorted k-target dense kernel on a converted matrix (dagger already applied).
    void dense_gate(const std::vector<size_t>& sorted_targets, const std::vector<std::complex<T>>& w, long mask);
    void dense_k(std::vector<size_t>& targets, matrix_type& matrix, bool dagger, const std::vector<size_t>& controls,
                 size_t k);

    size_t m_qubits_num = 0;
    bool m_is_calc_unitary = false;
    bool m_hold_init_state = false;
    std::vector<std::complex<T>> m_state;
    std::vector<std::complex<T>> m_init_state;
};

extern template class QStateCPU<double>;
extern template class QStateCPU<float>;

}  // namespace Veltra3
