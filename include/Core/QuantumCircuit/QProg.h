#pragma once
// Programs: gates, circuits, Kraus nodes, measurements and sub-programs,
// plain or as a classical branch or loop.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/CBitConditionExpression.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProgType.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Veltra3 {

struct ChipBackend;
struct QIFNode;
struct QWhileNode;

// One node of the IR compiler's output (records in Compiler/BuildQProg.h):
// gate (0), measurement (1), closed DAGGER/CONTROL circuit (2), branch (3),
// loop (4). Note the order differs from QProgOperation.
// The largest QINIT and CREG count a TessarIR text may declare: the writers
// refuse programs that name a qubit or classical bit at or beyond it, since
// their text could not be read back.
inline constexpr size_t kTessarIRMaxRegister = size_t{1} << 20;

using ProgNode = std::variant<QGate, QMeasure, QCircuit, std::shared_ptr<QIFNode>, std::shared_ptr<QWhileNode>>;

// Conditions of a branch program, one per body. `condition_hashes` is
// present while branches may still be added.
struct BranchData {
    std::vector<CBitConditionExpression> conditions;
    std::optional<std::unordered_set<size_t>> condition_hashes;
};

// A program is a value: copies are deep and carry the source's name.
//
// Kinds (`type`): plain (NORMAL) holds any operations; a branch program
// (QIF) holds one plain body per condition of `branch_data`, at the same
// index; a loop program (QWHILE) holds its body as its only operation and
// its condition in `loop_condition`; QELSE, QELSEIF and QENDIF are drawing
// markers that list the qubits of the branch they stand for.
//
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// The qubit cache (`qubit_register`) and the classical-bit cache
// (`cbit_cache`) refresh inside the const queries under
// detail::cache_mutex(); copies read them refreshed or under the same lock
// (QuantumRegister.h), so that threads may query, copy and run one program
// at once. `operator<<` marks both stale. The fields are public because the
// walker, the writers, the text builder and the optimisers read them
// directly; whoever changes `operation_list` other than by `operator<<`
// calls `invalidate_caches()`.
//
// Every form that copies the program or makes a list sized by it (the
// program of a circuit, the gate lists, to_circuit(), operations(),
// flatten_operations(), flatten(), remap(), fusion(), the layers,
// get_measure_nodes(), collect_nq_blocks()) first asks the memory check
// (Utils::require_memory) for the bytes it will take, counted in place, and
// throws Utils::MemoryLimitError naming them, the program unchanged, when
// they do not fit. count_ops() and depth() count in place.
//
// `control_flow` marks a program whose run needs classical control flow:
// the branch and loop programs and their bodies, and every program that a
// branch, loop or marked program was appended to.
class QProg {
public:
    using Element = QProgOperation;

    mutable QuantumRegister qubit_register;
    mutable BitCache cbit_cache;
    std::vector<Element> operation_list;
    std::string name;
    std::int64_t total_duration = 0;
    QProgType type = NORMAL;
    std::optional<BranchData> branch_data;
    std::optional<CBitConditionExpression> loop_condition;
    bool control_flow = false;

    // Reserves room for 2000 operations.
    QProg();
    // The register lists 0 .. n-1.
    explicit QProg(size_t n);
    explicit QProg(const QCircuit& circuit);
    // Built from TessarIR text, or from the file at that path; defined with
    // the IR compiler. The text is read where it lies, never copied: it must
    // outlive the call, as a temporary does.
    QProg(std::string_view text_or_path, bool is_file);

    // Programs from the compiler's node list: gates, measurements and
    // circuits are appended as copies, branch records become branch programs
    // and loop records loop programs, recursively. A node holding no
    // alternative: std::runtime_error "QProg::from_qprog_nodes". What the
    // copies and programs take is asked of the memory check first. Defined
    // with the IR compiler.
    void from_qprog_nodes(std::vector<ProgNode>& nodes);
    // With `take`, the record's lists are about to be discarded: their gates
    // and circuits are moved out instead of copied.
    QProg from_qprog_qifnode(std::shared_ptr<QIFNode> node, bool take = false);
    QProg from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node, bool take = false);

    template <typename T>
        requires(std::is_same_v<std::decay_t<T>, QGate> || std::is_same_v<std::decay_t<T>, QCircuit> ||
                 std::is_same_v<std::decay_t<T>, Karus> || std::is_same_v<std::decay_t<T>, QMeasure> ||
                 std::is_same_v<std::decay_t<T>, QProg> || std::is_same_v<std::decay_t<T>, Element>)
    QProg& operator<<(T op) {
        prepare_append(op);
        operation_list.emplace_back(std::move(op));
        mark_appended();
        return *this;
    }
    // A gate taken over goes into the list without the by-value step above
    // (one move of the gate fewer, which long translated programs notice).
    QProg& operator<<(QGate&& gate) {
        operation_list.emplace_back(std::in_place_type<QGate>, std::move(gate));
        mark_appended();
        return *this;
    }

    // Marks both caches stale and makes the next refresh rescan every
    // operation.
    void invalidate_caches();

    // A program of the given kind listing `qubits`: QIF and QELSEIF with
    // `condition` and one empty body, QWHILE with `condition` and no body,
    // QELSE, QENDIF and 7 empty. Other kinds: std::runtime_error
    // "QProg::get_prog : QProgType is error".
    static QProg get_prog(QProgType type, const std::vector<size_t>& qubits, CBitConditionExpression condition);
    // Adds `body` (a copy of an lvalue), marked as control flow, under
    // `condition`.
    void add_condition_branch(CBitConditionExpression condition, QProg body);
    void finished_branch();
    const std::vector<CBitConditionExpression>& branch_exps() const;

    // Queries.
    std::vector<size_t> qubits() const;
    // The largest used qubit plus one, or the size given at construction if
    // larger. A program on qubit 2^64-1, whose count does not fit, is refused
    // with std::overflow_error "QProg::qubits_num: qubit 18446744073709551615
    // has no count: ..."; cbits_num() likewise for classical bits.
    size_t qubits_num() const;
    std::vector<size_t> cbits() const;
    size_t cbits_num() const;
    std::vector<size_t> measure_qubits() const;
    std::vector<size_t> measure_cbits() const;
    std::vector<Element> get_measure_nodes() const;
    std::vector<QGate> gate_operations(bool only_two_qubit = false) const;
    void append_gate_operations(std::vector<QGate>& out, bool only_two_qubit = false) const;
    int depth(bool only_two_qubit = false) const;
    std::unordered_map<std::string, int> count_ops(bool only_two_qubit = false) const;
    QCircuit to_circuit() const;
    // Plain programs: circuits replaced by their gates, plain sub-programs
    // spliced in, other sub-programs kept whole. Other kinds: a copy of the list.
    std::vector<Element> operations() const;
    // As operations() for any kind, with sub-programs of other kinds flattened.
    std::vector<Element> flatten_operations() const;
    // Plain: a new program of flatten_operations(). Other kinds: a copy with
    // every body flattened.
    QProg flatten() const;
    std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options = {}) const;

    // Renumbering; both forms first replace the program by flatten().
    // Refusals leave the program unchanged.
    QProg& remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map);
    QProg& remap(const std::vector<int>& qubits, const std::vector<int>& cbits);
    QProg& remap(std::initializer_list<int> qubits, std::initializer_list<int> cbits);

    // Replaces the program by its gate-fused form. Needs the gate-fusion
    // optimiser; without it, std::runtime_error.
    void fusion();

    // Defined with the text writer, the JSON writer, the block collection
    // and the program oracle.
    std::string ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const;
    std::string tessarir(unsigned int precision) const;
    // JSON instructions for `backend`'s chip, which measures once, after the
    // last gate: its i-th result is the i-th lowest classical bit measured.
    // A program whose outcomes that reading would not give is refused with a
    // std::runtime_error "prog_to_instruction: <the measurement of qubit q
    // into bit b> is followed by <the later element>, and the instructions
    // ..." ending in
    //   "measure each qubit once" for a second measurement of a qubit (into
    //       any bit, checked first),
    //   "write each bit once" for a second measurement into a classical bit,
    //   "measure only after the last gate" for an RPHI or MS gate on a
    //       measured qubit.
    // CZ (diagonal), ECHO, IDLE and BARRIER may follow a measurement of
    // their qubits: they leave its value alone.
    std::string to_instruction(const ChipBackend& backend, int offset, bool with_class);
    QProg collect_nq_blocks(int max_qubits) const;
    void get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                           const std::vector<size_t>& qubits, std::unordered_map<int, int>& positions) const;
    static QGate generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits);

private:
    void update_qubits_cache() const;
    void update_cbits_cache() const;
    void operations_into(std::vector<Element>& out) const;
    void flatten_operations_into(std::vector<Element>& out) const;
    // flatten() without the memory check, for callers that asked first.
    QProg flatten_unchecked() const;
    // The same where a plain program's `count`, the number of elements
    // flatten_operations() gives, is known (other kinds ignore it).
    QProg flatten_unchecked(size_t count) const;
    // The number of elements flatten_operations() gives.
    size_t flat_count() const;
    // A program appended here carries its control flow up, and gives back
    // the room a fresh program reserves, which would otherwise stay with it.
    template <typename T>
    void prepare_append(T& op) {
        if constexpr (std::is_same_v<T, QProg>) {
            if (op.type == QIF || op.type == QWHILE || op.control_flow) control_flow = true;
            if (op.operation_list.capacity() > 2 * op.operation_list.size() + 16) op.operation_list.shrink_to_fit();
        } else if constexpr (std::is_same_v<T, Element>) {
            if (auto* p = std::get_if<QProg>(&op)) prepare_append(*p);
        }
    }
    // Operations were appended: both caches go on from where they stopped.
    void mark_appended() {
        qubit_register.cache_valid = false;
        cbit_cache.cache_valid = false;
    }
    // A program without a name of its own, for results that take one over.
    struct Unnamed {};
    explicit QProg(Unnamed) {}
    friend struct OperationHandler;
};

std::ostream& operator<<(std::ostream& out, const QProg& prog);

}  // namespace Veltra3
