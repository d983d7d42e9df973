/*
 * Keeps an ordered list of variational gates together with the one Parameter its mutable gates
 * share, the variables they use and the set of qubits touched. Each append first asks for the
 * memory it will need through reserve_for, then updates the sets, then stores the gate, so a
 * refused request leaves gates and sets as they were. The list can be turned into a circuit,
 * daggered, or rebuilt on another Parameter. A lock stops set_parameter from replacing a Parameter
 * until reset is called.
 */
#include "Variational/DIDovevizTemplate.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

using Utils::heap_block;

// A std::set<size_t> node (three links, the colour, the value) and an
// std::unordered_set<size_t> node (the link and the value).
constexpr size_t kSetNodeBytes = heap_block(4 * sizeof(void*) + sizeof(size_t));
constexpr size_t kHashNodeBytes = heap_block(2 * sizeof(void*));

}  // namespace

// Starts locked, so set_parameter throws on this template until reset.
DIDovevizTemplate::DIDovevizTemplate(std::shared_ptr<const Parameter> parameter)
    : m_parameter(std::move(parameter)), m_locked(true) {}

DIDovevizTemplate::DIDovevizTemplate(DIDovevizTemplate&& other) noexcept
    : m_gates(std::move(other.m_gates)),
      m_parameter(std::move(other.m_parameter)),
      m_locked(other.m_locked),
      m_mutable(other.m_mutable),
      m_variables(std::move(other.m_variables)),
      m_qubits(std::move(other.m_qubits)) {
    // A moved-from container is only guaranteed to be valid, not empty; clearing makes the source
    // a template without gates, variables or qubits.
    other.m_gates.clear();
    other.m_variables.clear();
    other.m_qubits.clear();
}

// One call locks the template, even with a null pointer; the constructor taking a Parameter and
// the first appended mutable gate lock it too.
void DIDovevizTemplate::set_parameter(std::shared_ptr<const Parameter> parameter) {
    if (m_locked)
        throw std::runtime_error(
            "DIDovevizTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
    m_parameter = std::move(parameter);
    m_locked = true;
}

void DIDovevizTemplate::reset() {
    m_parameter.reset();
    m_locked = false;
    m_mutable = false;
    m_gates.clear();
}

// Checks the memory for `more` further gates plus `heap` bytes of their own data, then grows the
// list, so that the later insertions do not reallocate it.
void DIDovevizTemplate::reserve_for(size_t more, size_t heap) {
    const size_t needed = Utils::bytes_sum(m_gates.size(), more);
    size_t bytes = heap;
    size_t capacity = m_gates.capacity();
    if (needed > capacity) {
        // Doubling keeps repeated single appends cheap: with 8 gates in a capacity of 8, one more
        // needs 9 and gets 16. The whole new block is counted, since the old one stays allocated
        // while the gates move over.
        capacity = std::max(needed, 2 * capacity);
        bytes = Utils::bytes_sum(bytes, heap_block(Utils::bytes_of(capacity, sizeof(VariationalQuantumGate))));
    }
    Utils::require_memory(bytes, [&] { return fmt::format("Not enough memory for a template of {} gates", needed); });
    m_gates.reserve(capacity);
}

void DIDovevizTemplate::append(VariationalQuantumGate gate) {
    // The gate was copied into the argument; what remains is the list's
    // growth and the sets' entries.
    reserve_for(1, Utils::bytes_sum(Utils::bytes_of(gate.variables().size(), kSetNodeBytes),
                                    Utils::bytes_of(gate.qgate().qubits_num(), kHashNodeBytes)));
    // Parameters are compared by address, so an equal copy is refused. The test comes before the
    // sets and the list change, and a gate without mutable parameters skips it.
    if (gate.has_mutable_param()) {
        if (m_parameter && m_parameter.get() != gate.parameter().get())
            throw std::runtime_error("DIDovevizTemplate::append : parameters should be same. ");
        // The first mutable gate supplies the Parameter when there is none, and the lock then
        // keeps set_parameter from swapping it under the stored gates.
        if (!m_parameter) {
            m_parameter = gate.parameter();
            m_locked = true;
        }
        m_mutable = true;
    }
    // The sets read the gate, so both updates must come before it is moved into the list.
    update_qubits(gate.qubits());
    collect_variables(gate);
    m_gates.push_back(std::move(gate));
}

// A plain gate brings no variables and leaves the Parameter, the lock and the mutable flag alone.
void DIDovevizTemplate::append(const QGate& gate) {
    reserve_for(1, Utils::bytes_sum(OperationHandler::heap_bytes(gate),
                                    Utils::bytes_of(gate.qubits_num(), kHashNodeBytes)));
    update_qubits(gate.qubits());
    m_gates.emplace_back(gate);
}

void DIDovevizTemplate::append(const QCircuit& circuit) {
    // The gate list asks for its copies; they move into the template.
    std::vector<QGate> gates = circuit.gate_operations(false);
    // Counts qubits gate by gate, repeats included, which gives an upper bound: two gates on the
    // same two qubits ask for 4 nodes while the set gains at most 2.
    size_t qubits = 0;
    for (const QGate& gate : gates) qubits = Utils::bytes_sum(qubits, gate.qubits_num());
    reserve_for(gates.size(), Utils::bytes_of(qubits, kHashNodeBytes));
    for (QGate& gate : gates) {
        update_qubits(gate.qubits());
        m_gates.emplace_back(std::move(gate));
    }
}

void DIDovevizTemplate::append(const DIDovevizTemplate& other) {
    // Appending a template to itself grows the list being read: the gates it
    // held before the call are appended, found by position in a list that no
    // longer moves. The copies and the list's growth are asked for at once,
    // each gate's set entries as it is appended.
    const size_t count = other.m_gates.size();
    size_t heap = 0;
    for (const VariationalQuantumGate& gate : other.m_gates) heap = Utils::bytes_sum(heap, gate.heap_bytes());
    reserve_for(count, heap);
    // Goes through the single-gate append, so every copied gate meets the same Parameter check and
    // fills the sets.
    for (size_t k = 0; k < count; ++k) append(VariationalQuantumGate(other.m_gates[k]));
}

void DIDovevizTemplate::to_qcircuit_by_reset(QCircuit& circuit, bool dagger) {
    circuit.clear();
    to_qcircuit_by_append(circuit, dagger);
}

void DIDovevizTemplate::to_qcircuit_by_append(QCircuit& circuit, bool dagger) {
    if (!dagger) {
        for (VariationalQuantumGate& gate : m_gates) circuit << gate.to_qgate();
        return;
    }
    // The inverse of a product is the product of the inverses in reverse order: gates A, B, C are
    // written as C†, B†, A†.
    for (auto it = m_gates.rbegin(); it != m_gates.rend(); ++it) circuit << it->to_qgate().dagger_in_place();
}

// Reversing the list and daggering each gate are both needed to invert the whole sequence; the
// qubit and variable sets stay valid because the same gates remain.
DIDovevizTemplate& DIDovevizTemplate::dagger_in_place() {
    std::reverse(m_gates.begin(), m_gates.end());
    for (VariationalQuantumGate& gate : m_gates) gate.dagger_in_place();
    return *this;
}

// Built through append, so the result collects its own sets and takes its Parameter from the first
// mutable gate; without such a gate `parameter` is not stored in the template itself.
DIDovevizTemplate DIDovevizTemplate::another_object(std::shared_ptr<Parameter> parameter,
                                                    const std::unordered_map<size_t, size_t>& position_map) const {
    DIDovevizTemplate result;
    for (const VariationalQuantumGate& gate : m_gates) result.append(gate.another_object(parameter, position_map));
    return result;
}

std::string DIDovevizTemplate::to_string() const {
    std::string text;
    for (const VariationalQuantumGate& gate : m_gates) {
        const std::string line = gate.to_string(8);
        const size_t needed = Utils::bytes_sum(text.size(), line.size());
        if (needed > text.capacity()) {
            // Growth is at least twofold and checked beforehand: a capacity of 100 that must hold
            // 130 becomes 200, and the request adds one byte for the terminator.
            const size_t capacity = std::max(needed, 2 * text.capacity());
            Utils::require_memory(heap_block(Utils::bytes_sum(capacity, 1)), [&] {
                return fmt::format("Not enough memory for the text of a template of {} gates", m_gates.size());
            });
            text.reserve(capacity);
        }
        text += line;
    }
    return text;
}

// Counts the gate list by its size, not its capacity, so spare room left by reserve_for is not
// included.
size_t DIDovevizTemplate::heap_bytes() const {
    size_t bytes = heap_block(Utils::bytes_of(m_gates.size(), sizeof(VariationalQuantumGate)));
    for (const VariationalQuantumGate& gate : m_gates) bytes = Utils::bytes_sum(bytes, gate.heap_bytes());
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(m_variables.size(), kSetNodeBytes));
    bytes = Utils::bytes_sum(bytes, heap_block(Utils::bytes_of(m_qubits.bucket_count(), sizeof(void*))));
    return Utils::bytes_sum(bytes, Utils::bytes_of(m_qubits.size(), kHashNodeBytes));
}

size_t DIDovevizTemplate::parameter_count() const {
    if (!m_parameter) throw std::runtime_error("DIDovevizTemplate::parameter_count : the template has no Parameter");
    return m_parameter->size();
}

void DIDovevizTemplate::collect_variables(const VariationalQuantumGate& gate) {
    m_variables.insert(gate.variables().begin(), gate.variables().end());
}

void DIDovevizTemplate::update_qubits(const std::vector<size_t>& qubits) { m_qubits.insert(qubits.begin(), qubits.end()); }

// The hash set has no useful order, so the copy is sorted to give callers ascending qubits.
std::vector<size_t> DIDovevizTemplate::qubits() const {
    std::vector<size_t> sorted(m_qubits.begin(), m_qubits.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace Veltra3
