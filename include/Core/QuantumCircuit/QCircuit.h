#pragma once
// Circuits: ordered gates and sub-circuits with dagger and control marks.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <Eigen/Dense>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Veltra3 {

class QCircuit;
class QProg;

// One element of an expanded operation list or of a drawing layer:
// gate (0), circuit (1), Kraus node (2), measurement (3) or program (4).
// It is also the element type of a program's own operation list.
using QProgOperation = std::variant<QGate, QCircuit, Karus, QMeasure, QProg>;

// The gate indices of one layer, split by qubit count.
struct LayerOfGates {
    std::vector<size_t> single_gates;
    std::vector<size_t> double_gates;
};

// Stored operations [begin, end) are controlled by every qubit of `qubits`.
struct ControlMark {
    size_t begin = 0;
    size_t end = 0;
    std::vector<size_t> qubits;
};

// A circuit is a value: copies are deep and carry the source's name.
//
// Daggers and controls are recorded as marks beside the stored operations;
// they turn into concrete gates only in `gate_operations` and
// `layers_of_operation`.
//
// Stored order is the order of effect: appending puts an operation last and
// a dagger reverses the list. `dagger_marks` splits the first
// `dagger_cursor` operations into consecutive runs (length, flag); a run
// with a true flag takes effect daggered, everything else as stored.
//
// A control added while the circuit holds m operations controls those m
// operations only: it becomes the mark [0, m), and a later dagger moves each
// mark's range with its operations, so operations appended after a control
// stay uncontrolled whatever is daggered afterwards. Marks are kept in the
// order the controls were added; an operation's controls are the qubits of
// the marks covering it, in that order.
//
// Every form that copies the circuit or makes a list sized by it (dagger(),
// control(), the gate lists, the layers, marked_operations(), fusion())
// first asks the memory check (Utils::require_memory) for the bytes it will
// take, counted in place, and throws Utils::MemoryLimitError naming them,
// the circuit unchanged, when they do not fit. count_ops() and depth()
// count in place.
//
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// The fields are public because the simulator's walker, the writers and the
// optimisers read them directly. Whoever changes `operations` other than by
// `operator<<` clears `qubit_register.cache_valid`. The const queries refresh
// the qubit cache under detail::cache_mutex() and copies read it refreshed
// or under the same lock (QuantumRegister.h), so that threads may query,
// copy and evolve one circuit at once.
class QCircuit {
public:
    using Element = std::variant<QGate, QCircuit>;

    std::vector<std::pair<size_t, bool>> dagger_marks;
    mutable QuantumRegister qubit_register;
    std::string name;
    std::vector<ControlMark> control_marks;
    std::vector<Element> operations;
    size_t dagger_cursor = 0;

    QCircuit();
    // Reserves room for 100 operations per qubit; the register lists 0 .. n-1.
    explicit QCircuit(size_t n);

    template <typename T>
        requires(std::is_same_v<std::decay_t<T>, QGate> || std::is_same_v<std::decay_t<T>, QCircuit> ||
                 std::is_same_v<std::decay_t<T>, Element>)
    QCircuit& operator<<(T op) {
        operations.emplace_back(std::move(op));
        qubit_register.cache_valid = false;
        return *this;
    }

    // Drops the operations; marks, name and register stay. Marks that then
    // reach past the last operation are cut back where they are applied.
    void clear();
    void clear_control();

    // Daggering.
    QCircuit& dagger_in_place();
    // Records a dagger when `dagger` differs from is_dagger(0).
    QCircuit& set_dagger(bool dagger);
    QCircuit dagger_temp() const;
    QCircuit dagger() const;
    // Whether stored operation `index` takes effect daggered.
    bool is_dagger(const size_t& index) const;

    // Controlling. Each qubit must be unused by the circuit (its targets and
    // its controls, sub-circuits included), else std::runtime_error
    // "You have set an illegal control qubit <q>." and nothing is recorded.
    void control_in_place(const std::vector<size_t>& qubits);
    QCircuit& add_control_in_place(const std::vector<size_t>& qubits);
    QCircuit control(const std::vector<size_t>& qubits) const;
    QCircuit control(size_t qubit) const;
    // Every control qubit added to this circuit, in the order of adding.
    std::vector<size_t> control_qubits() const;
    // The control qubits that cover stored operation `index` (those added
    // while it was in the circuit), in the order of adding. With
    // is_dagger(index) this gives each stored operation its own marks, for
    // walkers that visit the stored list instead of gate_operations().
    std::vector<size_t> control_qubits_of(size_t index) const;

    // Queries.
    std::vector<size_t> target_qubits() const;
    std::vector<size_t> qubits() const;

    // A gate of gate_operations() read where it is stored: the stored gate,
    // the controls that the marks around it add (none repeated) and whether
    // it takes effect daggered. copy() is the gate gate_operations() gives;
    // the counts describe that gate without making it.
    struct MarkedGate {
        const QGate& gate;
        const std::vector<size_t>& added_controls;
        bool daggered;

        // Its own controls and the added ones it lacks.
        size_t controls_num() const;
        size_t qubits_num() const { return gate.targets_view().size() + controls_num(); }
        QGate copy() const;
    };
    // Visits the gates of gate_operations(false) in order, without copies.
    void for_each_gate(const std::function<void(const MarkedGate&)>& visit) const;

    std::vector<QGate> gate_operations(bool only_two_qubit = false) const;
    // Appends gate_operations(only_two_qubit) to `out`.
    void append_gate_operations(std::vector<QGate>& out, bool only_two_qubit = false) const;
    // The same, each gate as its own program element.
    void append_gate_operations(std::vector<QProgOperation>& out, bool only_two_qubit = false) const;
    // The number of gates gate_operations(false) gives.
    size_t gate_count() const;
    size_t depth(bool only_two_qubit = false) const;
    std::unordered_map<std::string, int> count_ops(bool only_two_qubit = false) const;
    int num_2q_gate() const;
    std::vector<std::vector<size_t>> get_qubits_of_gates() const;
    std::vector<std::vector<size_t>> layers_of_gate() const;
    std::vector<LayerOfGates> layer_of_gate_with_single_double_gates_seperated() const;
    std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options = {}) const;

    // Renumbering: the k-th smallest qubit of qubits() becomes v[k]. The
    // control marks and the register follow the gates.
    QCircuit& remap(const std::vector<int>& v);
    QCircuit& remap(std::initializer_list<int> v);
    // Qubits the map holds become their values; others stay. Unchecked.
    QCircuit& remap(const std::map<size_t, size_t>& m);

    // Replaces this circuit by its gate-fused form. Needs the gate-fusion
    // optimiser; without it, std::runtime_error.
    void fusion();

    // Defined with the unitary of a circuit and the text writer.
    Eigen::MatrixXcd matrix() const;
    std::string ir_str(size_t& max_qubit, unsigned int precision) const;
    std::string tessarir(unsigned int precision) const;

    // The stored operations with the marks applied to copies: controls
    // first, then daggers. Sub-circuits take the marks as their own marks.
    std::vector<Element> marked_operations() const;

private:
    void update_qubits_cache() const;
    template <typename Visit>
    void walk_gates(const Visit& visit, bool reversed, const std::vector<size_t>& outer_controls) const;
    // append_gate_operations without the memory check, for callers that
    // asked for the whole list first. Made for Out = QGate and
    // QProgOperation.
    template <typename Out>
    void collect_gates(std::vector<Out>& out, bool only_two_qubit) const;
    // Per stored operation, whether a dagger run covers it with a true flag.
    std::vector<bool> dagger_flags() const;
    // Renumbers the control marks and the register's qubits after the
    // operations were renumbered, and makes the cache stale.
    void renumber_marks_and_register(const std::function<size_t(size_t)>& renumber);
    friend struct OperationHandler;
    friend class QProg;
};

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit);

}  // namespace Veltra3
