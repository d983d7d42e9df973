// TessarIR text of gates, measurements, circuits and programs.
//
// Every writer appends whole lines ("...\n") and raises the running maxima
// of the qubit and classical-bit indices it names, condition bits included;
// the complete texts put "QINIT <max qubit + 1>" and "CREG <max bit + 1>" in
// front of the body, so that the text reads back as the same program. An
// index the compiler cannot declare, and a parameter that is not finite,
// are refused instead of written.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

namespace {

void raise(size_t& maximum, size_t index) {
    if (index > maximum) maximum = index;
}

// A control line's qubits, ascending: the compiler reads a CONTROL list as
// a set, so any other order would not read back as written.
std::vector<size_t> ascending(std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    return qubits;
}

// "q[a],q[b],..." without a line end.
void write_qubits(std::ostringstream& out, const std::vector<size_t>& qubits, size_t& max_qubit) {
    for (size_t i = 0; i < qubits.size(); ++i) {
        if (i != 0) out << ',';
        out << "q[" << qubits[i] << ']';
        raise(max_qubit, qubits[i]);
    }
}

// Whether every stored operation carries the same marks: each control mark
// covers the whole list and one dagger flag holds for all of them. Only
// then do one CONTROL line and one DAGGER block describe the circuit.
bool marks_cover_whole_circuit(const QCircuit& circuit) {
    const size_t n = circuit.operations.size();
    for (const auto& mark : circuit.control_marks)
        if (mark.begin != 0 || mark.end < n) return false;
    const bool first = circuit.is_dagger(0);
    for (size_t i = 1; i < n; ++i)
        if (circuit.is_dagger(i) != first) return false;
    return true;
}

void write_circuit_element(std::ostringstream& out, const QCircuit::Element& element, size_t& max_qubit,
                           unsigned int precision) {
    if (element.valueless_by_exception()) throw UnexpectedIndex();
    std::visit([&](const auto& op) { out << op.ir_str(max_qubit, precision); }, element);
}

// A condition's text: its bits, each raising the classical-bit maximum; a
// condition without bits as a bare "c", which reads back as one.
std::string condition_text(const CBitConditionExpression& condition, size_t& max_cbit) {
    for (const size_t bit : condition.cbits) raise(max_cbit, bit);
    return condition.cbits.empty() ? std::string("c") : condition.to_string("c");
}

// The QINIT and CREG lines of a complete text.
std::string header(size_t max_qubit, size_t max_cbit) {
    if (max_qubit >= kTessarIRMaxRegister)
        throw std::runtime_error(fmt::format("tessarir: qubit {} cannot be written: a TessarIR text declares at most {} qubits",
                                             max_qubit, kTessarIRMaxRegister));
    if (max_cbit >= kTessarIRMaxRegister)
        throw std::runtime_error(
            fmt::format("tessarir: classical bit {} cannot be written: a TessarIR text declares at most {} classical bits",
                        max_cbit, kTessarIRMaxRegister));
    return fmt::format("QINIT {}\nCREG {}\n", max_qubit + 1, max_cbit + 1);
}

const QProg& body_program(const QProg::Element& element) {
    const auto* body = std::get_if<QProg>(&element);
    if (body == nullptr) throw UnexpectedIndex();
    return *body;
}

void warn_kraus_node_skipped() {
    std::cerr << "Warrning: \n"
              << "\t<Code Pos> QProg\n"
              << "\t<Note> The QProg Node is Karus, it will not be show\n";
}

}  // namespace

std::string QGate::ir_str(size_t& max_qubit, unsigned int precision) const {
    // A barrier over no qubits orders nothing and has no text that reads back.
    if (m_target_qubits.empty() && m_control_qubits.empty()) return {};
    std::ostringstream out;
    const bool controlled = !m_control_qubits.empty();
    if (controlled) {
        out << "CONTROL ";
        write_qubits(out, ascending(m_control_qubits), max_qubit);
        out << '\n';
    }
    if (m_is_dagger) out << "DAGGER\n";

    // The compiler reads the controlled phase as "CR" and knows RPHI by its
    // mixed-case spelling.
    if (m_gate_type == GateType::CP)
        out << "CR ";
    else if (m_gate_type == GateType::RPHI)
        out << "RPhi ";
    else
        out << m_name << ' ';
    write_qubits(out, m_target_qubits, max_qubit);
    if (!m_parameters.empty()) {
        out << ",(";
        for (size_t i = 0; i < m_parameters.size(); ++i) {
            // An infinity or a NaN has no text the compiler reads as a number.
            if (!std::isfinite(m_parameters[i]))
                throw std::runtime_error(fmt::format(
                    "tessarir: parameter {} of the gate {} is {}: a TessarIR text holds finite parameters only", i + 1,
                    m_name, std::isnan(m_parameters[i]) ? "nan" : m_parameters[i] > 0 ? "inf" : "-inf"));
            if (i != 0) out << ',';
            out << fmt::format("{:.{}f}", m_parameters[i], precision);
        }
        out << ')';
    }
    out << '\n';

    if (m_is_dagger) out << "ENDDAGGER\n";
    if (controlled) out << "ENDCONTROL\n";
    return out.str();
}

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
    raise(max_qubit, m_qubit);
    raise(max_cbit, m_cbit.index);
    return fmt::format("MEASURE q[{}],c[{}]\n", m_qubit, m_cbit.index);
}

std::string QCircuit::ir_str(size_t& max_qubit, unsigned int precision) const {
    std::ostringstream out;
    if (!marks_cover_whole_circuit(*this)) {
        // Marks that cover only part of the list: each operation is written
        // with its own marks applied, which reads back with the same effect.
        for (const auto& element : marked_operations()) write_circuit_element(out, element, max_qubit, precision);
        return out.str();
    }

    const bool controlled = !control_marks.empty();
    if (controlled) {
        out << "CONTROL ";
        write_qubits(out, ascending(control_qubits()), max_qubit);
        out << '\n';
    }
    const bool daggered = is_dagger(0);
    if (daggered) {
        // The compiler daggers a DAGGER block by reversing the operations it
        // read and daggering each; the stored list of a daggered circuit is
        // already reversed, so it is written back to front.
        out << "DAGGER\n";
        for (auto it = operations.rbegin(); it != operations.rend(); ++it)
            write_circuit_element(out, *it, max_qubit, precision);
        out << "ENDDAGGER\n\n";
    } else {
        for (const auto& element : operations) write_circuit_element(out, element, max_qubit, precision);
    }
    if (controlled) out << "ENDCONTROL\n\n";
    return out.str();
}

std::string QCircuit::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    const std::string body = ir_str(max_qubit, precision);
    return header(max_qubit, 0) + body;
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const {
    std::ostringstream out;
    if (type == QIF) {
        const auto& conditions = branch_exps();
        if (conditions.empty()) return {};
        out << "QIF " << condition_text(conditions[0], max_cbit) << '\n';
        out << body_program(operation_list.at(0)).ir_str(max_qubit, max_cbit, precision);
        for (size_t i = 1; i < conditions.size(); ++i) {
            if (conditions[i].is_else)
                out << "QELSE\n";
            else
                out << "QELSEIF " << condition_text(conditions[i], max_cbit) << '\n';
            out << body_program(operation_list.at(i)).ir_str(max_qubit, max_cbit, precision);
        }
        out << "QENDIF\n";
        return out.str();
    }
    if (type == QWHILE) {
        if (operation_list.empty()) return {};
        if (!loop_condition) throw std::runtime_error("QProg::ir_str: the loop program " + name + " has no condition");
        out << "QWHILE " << condition_text(*loop_condition, max_cbit) << '\n';
        out << body_program(operation_list.at(0)).ir_str(max_qubit, max_cbit, precision);
        out << "QENDWHILE\n";
        return out.str();
    }

    // A plain program's flattened list is taken directly: flatten() would
    // spend a generated name on a copy that is thrown away.
    const std::vector<Element> elements = type == NORMAL ? flatten_operations() : flatten().operations();
    for (const auto& element : elements) {
        if (element.valueless_by_exception()) throw UnexpectedIndex();
        std::visit(
            [&](const auto& op) {
                using T = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<T, QGate>) {
                    out << op.ir_str(max_qubit, precision);
                } else if constexpr (std::is_same_v<T, QCircuit>) {
                    // Not produced by flattening; written gate by gate all the same.
                    for (const auto& gate : op.gate_operations(false)) out << gate.ir_str(max_qubit, precision);
                } else if constexpr (std::is_same_v<T, Karus>) {
                    out << "// Karus\n";
                    warn_kraus_node_skipped();
                } else if constexpr (std::is_same_v<T, QMeasure>) {
                    out << op.ir_str(max_qubit, max_cbit);
                } else {
                    out << op.ir_str(max_qubit, max_cbit, precision);
                }
            },
            element);
    }
    return out.str();
}

std::string QProg::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    const std::string body = ir_str(max_qubit, max_cbit, precision);
    return header(max_qubit, max_cbit) + body;
}

}  // namespace Veltra3
