#pragma once
// The ansatz of a variational circuit: variational gates in circuit order
// over one shared Parameter, turned into concrete circuits (forwards or
// inverted) at the values bound to that Parameter.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Variational/Parameter.h"
#include "Variational/VariationalQuantumGate.h"

namespace Veltra3 {

// Every form that adds gates asks the memory check (Utils::require_memory)
// for the list's growth and the gates' heap first, and throws
// Utils::MemoryLimitError naming them, the template unchanged, when they do
// not fit.
//
// Unlocked after construction and after reset(): the first gate with an angle
// list fixes the Parameter (or set_parameter does). Locked: gates with an
// angle list must use the very Parameter object (compared by identity)
// whenever that Parameter is not null. The qubit and position sets only grow,
// even across reset().
class DIDovevizTemplate {
public:
    DIDovevizTemplate() = default;
    explicit DIDovevizTemplate(std::shared_ptr<const Parameter> parameter);
    DIDovevizTemplate(const DIDovevizTemplate&) = default;
    // Leaves `other` without gates, Parameter or sets.
    DIDovevizTemplate(DIDovevizTemplate&& other) noexcept;
    DIDovevizTemplate& operator=(const DIDovevizTemplate&) = default;
    DIDovevizTemplate& operator=(DIDovevizTemplate&&) = default;

    std::shared_ptr<const Parameter> parameter() const { return m_parameter; }
    // Refused once locked.
    void set_parameter(std::shared_ptr<const Parameter> parameter);
    // Drops the gates and the Parameter and unlocks; qubits() and variables() keep what they had.
    void reset();

    void append(VariationalQuantumGate gate);
    void append(const QGate& gate);
    // Each gate of circuit.gate_operations(false), marks resolved.
    void append(const QCircuit& circuit);
    // Each gate of `other` in order; appending a template to itself appends
    // one copy of the gates it held before the call.
    void append(const DIDovevizTemplate& other);

    // Clears `circuit`'s operations, then appends the gates at the bound values.
    void to_qcircuit_by_reset(QCircuit& circuit, bool dagger);
    // Appends the gates at the bound values: in order, or (dagger) last to
    // first with each gate's dagger flag toggled.
    void to_qcircuit_by_append(QCircuit& circuit, bool dagger);

    // Reverses the gate order and toggles every gate's dagger flag.
    DIDovevizTemplate& dagger_in_place();
    // The same template over `parameter`, placeholder positions moved through the map.
    DIDovevizTemplate another_object(std::shared_ptr<Parameter> parameter,
                                     const std::unordered_map<size_t, size_t>& position_map) const;

    // Every gate's line at precision 8, concatenated; the text asks the
    // memory check before it grows.
    std::string to_string() const;
    // What a copy holds on the heap: its gate list with every gate's heap,
    // and its sets.
    size_t heap_bytes() const;
    size_t size() const { return m_gates.size(); }
    bool has_mutable_param() const { return m_mutable; }
    std::vector<VariationalQuantumGate>& vqgates() { return m_gates; }
    const std::vector<VariationalQuantumGate>& vqgates() const { return m_gates; }
    // Element count of the Parameter; refused without one.
    size_t parameter_count() const;
    std::set<size_t>& variables() { return m_variables; }
    const std::set<size_t>& variables() const { return m_variables; }
    void collect_variables(const VariationalQuantumGate& gate);
    void update_qubits(const std::vector<size_t>& qubits);
    // Every qubit any appended gate used, ascending.
    std::vector<size_t> qubits() const;

private:
    // Asks the memory check for `more` gates holding `heap` bytes beside the
    // list, and for the list's new buffer when it must grow (as push_back
    // grows it), then reserves that room.
    void reserve_for(size_t more, size_t heap);

    std::vector<VariationalQuantumGate> m_gates;
    std::shared_ptr<const Parameter> m_parameter;
    bool m_locked = false;
    bool m_mutable = false;
    std::set<size_t> m_variables;
    std::unordered_set<size_t> m_qubits;
};

}  // namespace Veltra3
