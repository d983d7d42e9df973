#pragma once
// The matrix-product-state engine: an n-qubit pure state in Vidal form, one
// site tensor per position of a chain and the singular values of every bond
// between neighbouring positions, truncated at 1e-9 (no renormalisation, no
// bond cap).
//
// Amplitude of the basis state in which the qubit at position p reads s_p:
//   G0[s_0] diag(l0) G1[s_1] diag(l1) ... G(n-1)[s_(n-1)]   (a 1 x 1 product)
// with Gp[s] = gammas[p].slices[s] and lp = lambdas[p]. Qubits are not tied
// to positions: ordering[p] is the qubit at position p, location[q] the
// position of qubit q. Gates move qubits next to each other by adjacent
// exchanges and leave them where they moved them.
//
// Matrix order: the first listed qubit is the most significant bit of every
// gate matrix (controls first, targets last; a controlled gate is one dense
// matrix, the identity with the gate in its bottom-right block). Blocks of
// consecutive sites have the leftmost position as the most significant bit.
//
// The public entry points check that the chain is built, that qubits are
// below n and distinct, and the matrix sizes, and throw std::runtime_error
// naming the bad value. The `execute_*` paths and the private steps trust
// their callers.
//
// Failures keep the state: every split is computed into temporaries and
// committed on success, and operations made of several steps (moves,
// measurement sweeps, non-unitary matrices) undo their finished steps when a
// later one fails, so "svd  error" leaves the amplitudes and the placement
// as they were.
//
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// Memory: every step that grows tensors (the split of a pair for a gate, an
// exchange or a re-split; the block of a multi-qubit gate and its split; a
// level of execute_gates; the undo log and its copies; the chain that
// init_state or init_matrix_state builds, and a copied chain) asks the
// memory check (Utils::require_memory) for the most it holds at once,
// reckoned from the bonds, the SVD's buffers included, before it allocates.
// A one-qubit gate works in place and needs nothing beyond its undo copy.
// A refusal is a Utils::MemoryLimitError "not enough memory for <the step>
// at bonds <the bond sizes>: <bytes> bytes needed, <bytes> bytes available",
// after the name of the public entry point where it has one (the gate's
// position for execute_gates), and it leaves the state as any failure does.
//
// A non-unitary matrix (a projector kind, a Kraus operator) changes the
// Schmidt values of bonds outside the sites it acts on; identity steps sweep
// outwards from those sites until a bond of one value, so that the state is
// again in canonical form, as the measurement does for its projection.
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace Veltra3 {

namespace detail {
class ChainUndo;
}

// True when every entry is one more than the entry before it (a list of one
// entry, and an empty list, included).
bool qubits_are_consecutive(const std::vector<size_t>& positions);

// One gate of a sequence for QStateMPS::execute_gates: `matrix` (2^k x 2^k)
// on the k listed qubits, the first listed the most significant bit.
struct MPSGate {
    std::vector<size_t> qubits;
    MPSMatrix matrix;
};

class QStateMPS {
public:
    using matrix_type = std::vector<std::complex<double>>;

    // Initial state vector held by init_state(n, vector): 2^n amplitudes,
    // qubit q being bit q of the index; empty when none is held.
    std::vector<std::complex<double>> held_state;
    std::vector<size_t> ordering;  // position -> qubit
    std::vector<size_t> location;  // qubit -> position
    size_t qubits_num = 0;
    // Set when init_state(n, vector) holds a vector; never cleared.
    bool hold_init_state = false;
    std::vector<MPS_Tensor> gammas;
    // lambdas[p] joins positions p and p + 1.
    std::vector<Eigen::VectorXd> lambdas;

    QStateMPS() = default;

    // ---- initialisation ---------------------------------------------------
    // An empty `state` builds |0...0> of n qubits and drops the held vector.
    // Otherwise `state` must hold 2^n finite amplitudes whose squared norm is
    // within 1e-6 of 1, and it is held and the chain is built from it. A
    // non-finite amplitude throws "state error: amplitude <index> is (<re>,
    // <im>)" (the first such), a norm away from 1 writes the error line and
    // throws "state error"; either way nothing is held and the chain is
    // unchanged.
    void init_state(size_t qubits_num, const std::vector<std::complex<double>>& state);
    // Rebuilds the chain for a new run: from the held vector, or |0...0> of
    // the current qubit count (set_qubits_num). A held vector of fewer qubits
    // than that count throws "init_state qubits num error.".
    void init_state();
    // Builds the chain of n qubits: from the held vector (which must have
    // 2^n amplitudes), else |0...0>. A chain built from a vector stands in
    // the reversed placement (qubit n-1 at position 0). A product chain
    // larger than the memory available (Utils::require_memory) is refused
    // with Utils::MemoryLimitError naming the qubit count, before anything
    // is allocated or changed.
    void init_state(size_t, size_t, size_t qubits_num);
    // Copies the chain and the placement of `other` (not its held vector).
    void init_state(const QStateMPS& other);
    // The chain of n sites split from M (K x 2^n D) by successive SVDs, the
    // first site carrying M's rows and the last its D columns; identity
    // placement. A split without a singular value above the cut, or without
    // checked factors (NaN in M), throws "svd error: " and the reason
    // (detail::split_svd) and leaves the state unchanged.
    void init_matrix_state(size_t qubits_num, const MPSMatrix& m);
    // V * diag(s); V itself when s is the trivial bond [1.0].
    static MPSMatrix mul_v_by_s(const MPSMatrix& v, const Eigen::VectorXd& s);

    // The qubit count that init_state() builds; the chain counts as unbuilt
    // until it has that many sites.
    void set_qubits_num(size_t qubits_num) { this->qubits_num = qubits_num; }
    bool is_built() const;

    // Measures the qubit and applies X on outcome 1: it ends in |0>.
    void reset(size_t qubit);

    // ---- placement (arguments are positions) --------------------------------
    // Exchanges the qubits at p1 and p2 (2|p1 - p2| - 1 adjacent exchanges);
    // the qubits between end where they started.
    void swap_qubits_location(size_t p1, size_t p2);
    // Moves the qubit at `from` to `to`; those between shift towards `from`.
    void change_qubits_location(size_t from, size_t to);
    // Gathers the qubits at `positions` into consecutive positions around
    // their median (the lower middle entry for an even count), keeping their
    // order. `sorted` gets the positions ascending (left as given when they
    // are already consecutive), `target[i]` the new position of the qubit
    // that stood at sorted[i].
    void centralize_and_sort_qubits(const std::vector<size_t>& positions, std::vector<size_t>& sorted,
                                    std::vector<size_t>& target);
    // Gathers the qubits at `positions`, in list order, at the consecutive
    // positions ending at the largest of them. `tracker` (one entry per
    // position, in step with the placement) follows the exchanges: entry p
    // becomes the former position of the qubit now at p. `new_positions`
    // gets the k new positions.
    void move_qubits_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                                  std::vector<size_t>& tracker);
    // Brings the placement to the identity.
    void move_all_qubits_to_sorted_ordering();
    // The block tensor of positions first .. last with both outer bonds
    // multiplied in; the state is not changed.
    MPS_Tensor convert_qstate_to_mps_form(size_t first, size_t last) const;

    // ---- gates (arguments are qubits) ------------------------------------------
    // The matrix (its adjoint with `dagger`), read row-major from `gate`; the
    // kind is not read.
    void apply_single_gate(size_t qubit, matrix_type& gate, bool dagger, GateType kind);
    // 4x4 on (q1, q2), q1 the high bit: q2 moves next to q1.
    void apply_double_gate(size_t q1, size_t q2, matrix_type& gate, bool dagger, GateType kind);
    // Appends the target to `controls` (the caller's vector keeps it) and
    // applies the controlled matrix to that list; its adjoint with `dagger`.
    void apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, matrix_type& gate, bool dagger,
                                        GateType kind);
    // Appends q1 and q2 to `controls`, then as above.
    void apply_double_gate_with_control(size_t q1, size_t q2, std::vector<size_t>& controls, matrix_type& gate,
                                        bool dagger, GateType kind);
    // The controlled matrix on controls followed by targets (arguments unchanged).
    void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls, matrix_type& gate,
                            bool dagger);
    // A 2^k x 2^k matrix on k qubits, the first listed the high bit.
    void apply_gate(std::vector<size_t>& qubits, matrix_type& gate, bool dagger);

    // The execute_* gates check only that the matrix's entries are finite
    // (std::runtime_error naming the entry point, the value and its row and
    // column), as the apply_* gates do.
    void execute_one_qubit_gate(size_t qubit, const MPSMatrix& m);
    // m indexed 2 b(q1) + b(q2).
    void execute_two_qubit_gate(size_t q1, size_t q2, const MPSMatrix& m);
    void execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& m);
    // The gates in sequence order: the state ends bit for bit as after
    // execute_one/two/multi_qubit_gate on each gate in turn. A unitary gate
    // on one qubit, or on two qubits at neighbouring positions, reads only
    // its sites and the bonds at their sides and writes only its sites and
    // the bond between them, so it depends only on earlier gates that share
    // a position with it. Such gates run in levels (a gate one level above
    // the latest earlier one it shares a position with), the gates of a
    // level together on the library's thread pool, each gate on one thread
    // with the arithmetic of the one-by-one path. Any other gate (one that
    // moves a qubit, three or more qubits, a non-unitary matrix) waits for
    // every gate before it and runs alone.
    // Every gate is checked before the first runs: a built chain, 1 to 12
    // distinct qubits below n, a 2^k x 2^k matrix of finite entries
    // (std::runtime_error naming the gate and the value). A gate that fails
    // leaves the state as it was before the call: the call holds every site
    // and bond it replaces until it returns (at most a second chain). A level
    // asks for the new sites of all its gates and the passing bytes of as
    // many as run at once; without room for a team it runs on one thread.
    void execute_gates(const std::vector<MPSGate>& gates);

    // ---- Pauli expectation (transfer contraction, no state vector) -----------
    // <Z> of one qubit; with several qubits, of the product of Z on all of them.
    std::complex<double> expectation_value_pauli(const std::vector<size_t>& qubits) const;
    // <P(first) ... P(last)> over the positions first .. last: `positions`
    // holds the m positions that carry a kind, then the `count` others of
    // the range. The kinds list is read backwards: the first listed
    // position takes the last kind. Kinds other than I, X, Y, Z throw
    // std::invalid_argument "illegal gate for contract_with_self".
    std::complex<double> expectation_value_pauli_internal(const std::vector<size_t>& positions,
                                                          const std::vector<GateType>& kinds, size_t first,
                                                          size_t last, size_t count) const;

    // ---- measurement ----------------------------------------------------------
    // Collapses the qubit with one draw r of random_generator19937(0, 1):
    // outcome 0 when P0 > r. The placement stays; the canonical form is
    // restored by identity steps out to the nearest bonds of one value.
    bool apply_measure(size_t qubit);
    // Sorts the placement, then measures the qubits in list order.
    std::vector<size_t> apply_measure(std::vector<size_t> qubits);
    // Sorts the placement (two or more qubits), then measures.
    bool measure_one_collapsing(size_t qubit);
    bool qubit_measure(size_t qubit);
    // One row of outcomes per shot, row[j] the outcome of qubits[j], drawn
    // from the exact distribution of the listed qubits (any order, repeats
    // allowed) without copying or changing the state: its amplitudes, tensors
    // and placement, sorted or not, stay bit for bit (detail::sample_rows
    // walks the chain once per shot, O(L chi^2) for the L positions the
    // qubits span). The shots are shared by the library's thread pool; rows
    // are not reproducible run to run. A negative count throws
    // std::invalid_argument; rows beyond the memory available
    // (Utils::require_memory) are refused with Utils::MemoryLimitError naming
    // the shot count, before any is built.
    std::vector<std::vector<size_t>> measure_all_noncollapsing(std::vector<size_t> qubits, int shots);

    // ---- probabilities, amplitudes, state vector (the state is not changed) -----
    // out[i]: the probability that qubits[j] reads bit j of i, for every j.
    // Computed where the qubits stand, the state unchanged (see marginal):
    // qubits far apart cost O(chi^3) per position they span and environment
    // carried (detail::contract_marginal), and memory of the order of the
    // answer's 2^k entries times chi^2 at most, asked first.
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& out) const;
    // 2^n amplitudes, qubit q being bit q of the index.
    std::vector<std::complex<double>> get_state_vector() const;
    // The amplitude of the basis state written as n digits, qubit n-1 first.
    // Throws "pmeasure_bin_index str size error" for another length and
    // "pmeasure_bin_index str error" for a digit other than 0 or 1.
    std::complex<double> pmeasure_bin_index(std::string bits) const;
    // All lengths are checked before any amplitude is computed.
    std::vector<std::complex<double>> pmeasure_bin_subset(const std::vector<std::string>& bits) const;
    // The amplitude of the basis state with this index, as an unsigned
    // integer text (see UInt128::rd_string). A text that does not parse, or
    // an index of 2^n or more, throws std::invalid_argument naming it.
    std::complex<double> pmeasure_dec_index(std::string text) const;
    std::vector<std::complex<double>> pmeasure_dec_subset(const std::vector<std::string>& texts) const;
    // ranks[i]: the index of values[i] in the ascending sorted values.
    static void rank_in_sorted_order(const std::vector<size_t>& values, std::vector<size_t>& ranks);

    // ---- matrix expectation values and density matrices ---------------------------
    // ||M psi||^2 for a 2x2 matrix on one qubit or a 4x4 matrix on two, the
    // first listed qubit the high bit: from the site of the one qubit, or
    // as tr(M rho M^H) from the pair's reduced density matrix (marginal),
    // never from the state vector. Other qubit counts throw
    // "expectation_value param error", a qubit given twice "insert error", a
    // non-finite entry "<function>: the matrix has a non-finite matrix entry
    // ..." (check_finite).
    double get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const;
    // The same from d^2 row-major entries.
    double get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix);
    double single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const;
    double double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const;
    // The reduced density matrix of the qubits, 2^m x 2^m; its index has the
    // qubit at the lowest position as the most significant bit (the lowest
    // qubit in a sorted placement), whatever the order of the list. Computed
    // as pmeasure is, with ket and bra outcomes both open (four environments
    // made per listed qubit passed, where pmeasure makes two); exactly
    // Hermitian, its diagonal at least 0.
    MPSMatrix density_matrix(const std::vector<size_t>& qubits) const;

private:
    // Boundary checks; `where` names the entry point in the message.
    void check_built(const char* where) const;
    void check_qubit(size_t qubit, const char* where) const;
    void check_position(size_t position, const char* where) const;
    static void check_distinct(const std::vector<size_t>& values, const char* what, const char* where);
    // Refuses a block of more qubits than a dense matrix may span.
    static void check_block_size(size_t qubits, const char* where);
    // Refuses a d x d row-major matrix with a NaN or infinite entry:
    // "<where>: <subject> has a non-finite matrix entry (<re>, <im>) at row
    // <r>, column <c>", naming the first such entry.
    static void check_finite(const std::complex<double>* entries, Eigen::Index d, const char* where,
                             const std::string& subject = "the gate");

    // Appends the targets to `controls` and applies the controlled matrix
    // of the gate (2^t x 2^t on the t targets) to that list.
    void apply_with_controls(std::vector<size_t>& controls, const std::vector<size_t>& targets, matrix_type& gate,
                             bool dagger, const char* where);
    // Builds |0...0> of n sites, or the chain of the held vector.
    void build_product(size_t qubits_num);
    void build_from_held(size_t qubits_num);

    // Runs `body(undo)`; when it throws, every step it finished is undone.
    template <typename Body>
    void transaction(Body&& body);

    // Re-splits positions (l, l + 1) after applying `m` (null: nothing) or,
    // with `exchange`, after exchanging the two qubits. Commits on success.
    void update_pair(size_t l, const MPSMatrix* m, bool reversed, bool exchange, detail::ChainUndo* undo);
    void swap_positions(size_t p1, size_t p2, detail::ChainUndo* undo);
    void move_position(size_t from, size_t to, detail::ChainUndo* undo);
    void centralize(const std::vector<size_t>& positions, std::vector<size_t>& sorted, std::vector<size_t>& target,
                    detail::ChainUndo* undo);
    void move_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                           std::vector<size_t>& tracker, detail::ChainUndo* undo);
    void sort_placement(detail::ChainUndo* undo);
    // Identity steps right from bond `last` and left from bond first - 1,
    // each stopping at a bond of one value.
    void restore_canonical(size_t first, size_t last, detail::ChainUndo* undo);
    void one_site(size_t position, const MPSMatrix& m, bool unitary, detail::ChainUndo* undo);
    // The execute_*_qubit_gate paths after their check of the matrix.
    void run_one_qubit_gate(size_t qubit, const MPSMatrix& m);
    void run_two_qubit_gate(size_t q1, size_t q2, const MPSMatrix& m);
    void run_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& m);
    // The gate paths inside a transaction (undo) or on their own (null).
    void two_qubit(size_t q1, size_t q2, const MPSMatrix& m, bool unitary, detail::ChainUndo* undo);
    void multi_qubit(const std::vector<size_t>& qubits, const MPSMatrix& m, bool unitary, detail::ChainUndo* undo);

    // The new sites l, l + 1 and the bond between them, computed by
    // split_pair without changing the state, written by commit_pair.
    struct PairSplit;
    void split_pair(size_t l, const MPSMatrix* m, bool reversed, bool exchange, PairSplit& out) const;
    void commit_pair(size_t l, PairSplit& split, bool exchange, detail::ChainUndo* undo);
    // Runs the pending gates of execute_gates level by level.
    struct LevelGate;
    void run_levels(std::vector<LevelGate>& pending, size_t levels, detail::ChainUndo* undo);
    // Asks for the memory of one level on `threads` threads, or lowers
    // `threads` to 1 when only that fits.
    void ask_level(const std::vector<LevelGate*>& level, int& threads) const;
    // The body of execute_gates; `alone` is the index of the gate running
    // outside a level (SIZE_MAX while none does).
    void run_sequence(const std::vector<MPSGate>& gates, size_t& alone, detail::ChainUndo* undo);

    // Built, at least one qubit, each below n, distinct when asked.
    void check_qubits(const std::vector<size_t>& qubits, bool distinct, const char* where) const;
    // The sites first .. last with both outer bonds multiplied in, as one
    // matrix of 2^k * Dl rows (row s * Dl + l, s the pattern of the sites,
    // leftmost most significant) and Dr columns.
    MPSMatrix dense_block(size_t first, size_t last) const;
    // Heap bytes dense_block(first, last) holds at its peak, or the block
    // beside `answer` bytes allocated while it is held, if that is more.
    size_t dense_block_bytes(size_t first, size_t last, size_t answer) const;
    void require_block_memory(size_t first, size_t last, size_t answer, const char* where) const;
    // The marginal of the listed qubits (checked, distinct) without moving
    // them: the outcome of qubits[j] is bit bit_of[j] of an index. Returns
    // their 2^k x 2^k reduced density matrix with `density`, else fills
    // `probabilities` with their 2^k probabilities. From the dense block of
    // their positions when those are consecutive and that costs less, else
    // by detail::contract_marginal; the memory of either is asked first,
    // the answer's with it, before the answer is allocated.
    MPSMatrix marginal(const std::vector<size_t>& qubits, const std::vector<size_t>& bit_of, bool density,
                       std::vector<double>* probabilities, const char* where) const;
    // single_ and double_expectation_value, the qubits and the shape checked
    // under those names, then the entries under `caller`, the entry point
    // that the caller called.
    double single_value(const std::vector<size_t>& qubits, const MPSMatrix& m, const char* caller) const;
    double pair_value(const std::vector<size_t>& qubits, const MPSMatrix& m, const char* caller) const;
    std::complex<double> transfer_contraction(const std::vector<size_t>& positions, const std::vector<GateType>& kinds,
                                              size_t first, size_t last, size_t count) const;
    // One collapsing measurement; a failing sweep leaves the state as it was.
    bool measure_qubit(size_t qubit);
    bool placement_sorted() const;
    std::complex<double> amplitude_of(const std::string& bits) const;
    std::string index_text_to_bits(const std::string& text, const char* where) const;
};

template <>
struct BackendMatrixOrder<QStateMPS> {
    static constexpr bool first_listed_high = true;
};

extern template class QuantumState<QStateMPS>;

}  // namespace Veltra3
