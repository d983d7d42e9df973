#pragma once
// The part that gates and measurements share: a name, the kind of operation
// and the qubits it acts on. No virtual functions; copied and moved member by
// member.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Veltra3 {

class Operation {
public:
    static constexpr int GATE_OPERATION = 0;
    static constexpr int MEASURE_OPERATION = 1;

    Operation() = default;
    Operation(std::string name, int operation_type, std::vector<size_t> targets, std::vector<size_t> controls)
        : m_name(std::move(name)),
          m_operation_type(operation_type),
          m_target_qubits(std::move(targets)),
          m_control_qubits(std::move(controls)) {}

    std::string name() const { return m_name; }
    int operation_type() const { return m_operation_type; }
    std::vector<size_t> target_qubits() const { return m_target_qubits; }
    std::vector<size_t> control_qubits() const { return m_control_qubits; }
    std::vector<size_t> reserved_qubits() const { return m_reserved_qubits; }
    // The same lists without a copy, for passes that read millions of gates;
    // valid until the operation changes or goes.
    const std::vector<size_t>& targets_view() const { return m_target_qubits; }
    const std::vector<size_t>& controls_view() const { return m_control_qubits; }
    const std::vector<size_t>& reserved_view() const { return m_reserved_qubits; }

    // Renumbering and rewriting passes replace the lists wholesale.
    void set_target_qubits(std::vector<size_t> targets) { m_target_qubits = std::move(targets); }
    void set_control_qubits(std::vector<size_t> controls) { m_control_qubits = std::move(controls); }
    // Overwrites the targets with `count` values, reusing the list's room.
    void assign_target_qubits(const size_t* targets, size_t count) {
        m_target_qubits.assign(targets, targets + count);
    }

protected:
    std::string m_name = "unknown";
    int m_operation_type = GATE_OPERATION;
    std::vector<size_t> m_target_qubits;
    std::vector<size_t> m_control_qubits;
    std::vector<size_t> m_reserved_qubits;
};

}  // namespace Veltra3
