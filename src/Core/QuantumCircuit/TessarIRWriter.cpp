// TessarIR text of gates, measurements, circuits and programs.
//
// Every writer appends whole lines ("...\n") and raises the running maxima
// of the qubit and classical-bit indices it names, condition bits included;
// the complete texts put "QINIT <max qubit + 1>" and "CREG <max bit + 1>" in
// front of the body, so that the text reads back as the same program. An
// index the compiler cannot declare, and a parameter that is not finite,
// are refused instead of written.
//
// Texts are built in one string. Before it is taken, a public writer bounds
// the text's length from the elements (every line at its longest: names,
// indices at their digits, parameters at their integer digits plus the
// precision) and asks the memory check for it, so that a text too large for
// the room there is fails with Utils::MemoryLimitError instead of growing
// until the process is killed; a copy a writer makes (the gates of a circuit
// with its marks applied) asks for its own bytes first.
#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <iterator>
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
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

void raise(size_t& maximum, size_t index) {
    if (index > maximum) maximum = index;
}

size_t sum(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// ---------------------------------------------------------------- length bounds

size_t digits(size_t value) {
    size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// "q[a],q[b],..." for `qubits`.
size_t qubits_bound(const std::vector<size_t>& qubits) {
    size_t bytes = qubits.size();  // the commas, one more than written
    for (const size_t q : qubits) bytes += 3 + digits(q);
    return bytes;
}

// A value in fixed notation with `precision` digits after the point: sign,
// integer digits (one more for a carry of the rounding) and fraction.
size_t parameter_bound(double value, unsigned int precision) {
    const double magnitude = std::fabs(value);
    const size_t integer = !std::isfinite(magnitude) || magnitude < 1 ? 1 : static_cast<size_t>(std::log10(magnitude)) + 2;
    return sum(2 + integer, precision);
}

// "CONTROL ...\n" and "ENDCONTROL\n\n" without the control qubits, and
// "DAGGER\n" and "ENDDAGGER\n\n", around one line or one block.
constexpr size_t kControlLines = 8 + 1 + 12;
constexpr size_t kDaggerLines = 7 + 11;
// "MEASURE q[a],c[b]\n" at its longest.
constexpr size_t kMeasureBound = 16 + 2 * 20;
// "QINIT n\nCREG m\n" at its longest.
constexpr size_t kHeaderBound = 6 + 20 + 1 + 5 + 20 + 1;

size_t gate_bound(const QGate& gate, unsigned int precision) {
    if (gate.targets_view().empty() && gate.controls_view().empty()) return 0;
    size_t bytes = gate.is_dagger() ? kDaggerLines : 0;
    if (!gate.controls_view().empty()) bytes += kControlLines + qubits_bound(gate.controls_view());
    // The longest spelling: the name or "RPhi", a blank, the qubits.
    bytes += std::max<size_t>(gate.name().size(), 4) + 1 + qubits_bound(gate.targets_view());
    const std::vector<double>& parameters = gate.parameters_view();
    if (!parameters.empty()) {
        bytes += 3;
        for (const double value : parameters) bytes = sum(bytes, sum(parameter_bound(value, precision), 1));
    }
    return sum(bytes, 1);
}

// A circuit written either way: as one block under its marks, or gate by
// gate with the marks on each. `extra` is what the enclosing circuits' marks
// add to each of its gates.
size_t circuit_bound(const QCircuit& circuit, unsigned int precision, size_t extra) {
    size_t marks = circuit.dagger_marks.empty() ? 0 : kDaggerLines;
    if (!circuit.control_marks.empty()) marks += kControlLines;
    for (const auto& mark : circuit.control_marks) marks = sum(marks, qubits_bound(mark.qubits));
    extra = sum(extra, marks);
    size_t bytes = extra;
    for (const auto& element : circuit.operations) {
        if (const auto* gate = std::get_if<QGate>(&element))
            bytes = sum(bytes, sum(gate_bound(*gate, precision), extra));
        else if (const auto* sub = std::get_if<QCircuit>(&element))
            bytes = sum(bytes, circuit_bound(*sub, precision, extra));
    }
    return bytes;
}

// "QIF c[a],c[b],...\n" and the like.
size_t condition_bound(const CBitConditionExpression& condition) {
    return 10 + Utils::bytes_of(condition.cbits.size(), 4 + 20 + 1);
}

size_t program_bound(const QProg& prog, unsigned int precision) {
    size_t bytes = 0;
    if (prog.type == QIF) {
        for (const auto& condition : prog.branch_exps()) bytes = sum(bytes, condition_bound(condition));
        bytes += 7;
    } else if (prog.type == QWHILE && prog.loop_condition) {
        bytes = condition_bound(*prog.loop_condition) + 10;
    }
    for (const auto& element : prog.operation_list) {
        size_t element_bytes = 0;
        if (const auto* gate = std::get_if<QGate>(&element))
            element_bytes = gate_bound(*gate, precision);
        else if (const auto* circuit = std::get_if<QCircuit>(&element))
            element_bytes = circuit_bound(*circuit, precision, 0);
        else if (std::holds_alternative<Karus>(element))
            element_bytes = 9;
        else if (std::holds_alternative<QMeasure>(element))
            element_bytes = kMeasureBound;
        else if (const auto* sub = std::get_if<QProg>(&element))
            element_bytes = program_bound(*sub, precision);
        bytes = sum(bytes, element_bytes);
    }
    return bytes;
}

// The string a public writer builds its text in, `bytes` long at most,
// asked of the memory check before it is taken.
std::string text_buffer(size_t bytes, const std::function<std::string()>& what) {
    Utils::require_memory(bytes, what);
    std::string text;
    text.reserve(bytes);
    return text;
}

// ---------------------------------------------------------------- writers

// A control line's qubits, ascending: the compiler reads a CONTROL list as
// a set, so any other order would not read back as written.
std::vector<size_t> ascending(std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    return qubits;
}

// "q[a],q[b],..." without a line end.
void write_qubits(std::string& out, const std::vector<size_t>& qubits, size_t& max_qubit) {
    for (size_t i = 0; i < qubits.size(); ++i) {
        if (i != 0) out += ',';
        fmt::format_to(std::back_inserter(out), "q[{}]", qubits[i]);
        raise(max_qubit, qubits[i]);
    }
}

void write_gate(std::string& out, const QGate& gate, size_t& max_qubit, unsigned int precision) {
    // A barrier over no qubits orders nothing and has no text that reads back.
    const std::vector<size_t>& targets = gate.targets_view();
    const std::vector<size_t>& controls = gate.controls_view();
    if (targets.empty() && controls.empty()) return;
    const bool controlled = !controls.empty();
    if (controlled) {
        out += "CONTROL ";
        write_qubits(out, ascending(controls), max_qubit);
        out += '\n';
    }
    if (gate.is_dagger()) out += "DAGGER\n";

    // The compiler reads the controlled phase as "CR" and knows RPHI by its
    // mixed-case spelling.
    if (gate.gate_type() == GateType::CP)
        out += "CR ";
    else if (gate.gate_type() == GateType::RPHI)
        out += "RPhi ";
    else
        out += gate.name() + ' ';
    write_qubits(out, targets, max_qubit);
    const std::vector<double>& parameters = gate.parameters_view();
    if (!parameters.empty()) {
        out += ",(";
        for (size_t i = 0; i < parameters.size(); ++i) {
            // An infinity or a NaN has no text the compiler reads as a number.
            if (!std::isfinite(parameters[i]))
                throw std::runtime_error(fmt::format(
                    "tessarir: parameter {} of the gate {} is {}: a TessarIR text holds finite parameters only", i + 1,
                    gate.name(), std::isnan(parameters[i]) ? "nan" : parameters[i] > 0 ? "inf" : "-inf"));
            if (i != 0) out += ',';
            fmt::format_to(std::back_inserter(out), "{:.{}f}", parameters[i], precision);
        }
        out += ')';
    }
    out += '\n';

    if (gate.is_dagger()) out += "ENDDAGGER\n";
    if (controlled) out += "ENDCONTROL\n";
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

// Bytes of the copies of a circuit's gates with its marks applied: the
// element, and the gate's own lists (two heap blocks for up to three
// entries each).
constexpr size_t kCopiedGateBytes = sizeof(QCircuit::Element) + 64;

void write_circuit(std::string& out, const QCircuit& circuit, size_t& max_qubit, unsigned int precision);

void write_circuit_element(std::string& out, const QCircuit::Element& element, size_t& max_qubit,
                           unsigned int precision) {
    if (element.valueless_by_exception()) throw UnexpectedIndex();
    if (const auto* gate = std::get_if<QGate>(&element))
        write_gate(out, *gate, max_qubit, precision);
    else
        write_circuit(out, std::get<QCircuit>(element), max_qubit, precision);
}

void write_circuit(std::string& out, const QCircuit& circuit, size_t& max_qubit, unsigned int precision) {
    if (!marks_cover_whole_circuit(circuit)) {
        // Marks that cover only part of the list: each operation is written
        // with its own marks applied, which reads back with the same effect.
        Utils::require_memory(Utils::bytes_of(circuit.gate_count(), kCopiedGateBytes), [&] {
            return fmt::format("Not enough memory for the TessarIR text of a circuit: the {} gates of its "
                               "operations with their marks",
                               circuit.gate_count());
        });
        for (const auto& element : circuit.marked_operations()) write_circuit_element(out, element, max_qubit, precision);
        return;
    }

    const bool controlled = !circuit.control_marks.empty();
    if (controlled) {
        out += "CONTROL ";
        write_qubits(out, ascending(circuit.control_qubits()), max_qubit);
        out += '\n';
    }
    const bool daggered = circuit.is_dagger(0);
    if (daggered) {
        // The compiler daggers a DAGGER block by reversing the operations it
        // read and daggering each; the stored list of a daggered circuit is
        // already reversed, so it is written back to front.
        out += "DAGGER\n";
        for (auto it = circuit.operations.rbegin(); it != circuit.operations.rend(); ++it)
            write_circuit_element(out, *it, max_qubit, precision);
        out += "ENDDAGGER\n\n";
    } else {
        for (const auto& element : circuit.operations) write_circuit_element(out, element, max_qubit, precision);
    }
    if (controlled) out += "ENDCONTROL\n\n";
}

void write_measure(std::string& out, const QMeasure& measure, size_t& max_qubit, size_t& max_cbit) {
    raise(max_qubit, measure.get_qubit());
    raise(max_cbit, measure.get_cbit().index);
    fmt::format_to(std::back_inserter(out), "MEASURE q[{}],c[{}]\n", measure.get_qubit(), measure.get_cbit().index);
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

void write_program(std::string& out, const QProg& prog, size_t& max_qubit, size_t& max_cbit, unsigned int precision);

// One element of a plain program's flattened list, as flatten_operations()
// would give it: circuits gate by gate with their marks, plain sub-programs
// spliced in, other sub-programs flattened (which writing them does).
void write_program_element(std::string& out, const QProg::Element& element, size_t& max_qubit, size_t& max_cbit,
                           unsigned int precision) {
    if (element.valueless_by_exception()) throw UnexpectedIndex();
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, QGate>) {
                write_gate(out, op, max_qubit, precision);
            } else if constexpr (std::is_same_v<T, QCircuit>) {
                const size_t count = op.gate_count();
                Utils::require_memory(Utils::bytes_of(count, kCopiedGateBytes), [&] {
                    return fmt::format("Not enough memory for the TessarIR text of a program: the {} gates of a "
                                       "circuit with its marks",
                                       count);
                });
                for (const auto& gate : op.gate_operations(false)) write_gate(out, gate, max_qubit, precision);
            } else if constexpr (std::is_same_v<T, Karus>) {
                out += "// Karus\n";
                warn_kraus_node_skipped();
            } else if constexpr (std::is_same_v<T, QMeasure>) {
                write_measure(out, op, max_qubit, max_cbit);
            } else {
                write_program(out, op, max_qubit, max_cbit, precision);
            }
        },
        element);
}

void write_program(std::string& out, const QProg& prog, size_t& max_qubit, size_t& max_cbit, unsigned int precision) {
    if (prog.type == QIF) {
        const auto& conditions = prog.branch_exps();
        if (conditions.empty()) return;
        out += "QIF " + condition_text(conditions[0], max_cbit) + '\n';
        write_program(out, body_program(prog.operation_list.at(0)), max_qubit, max_cbit, precision);
        for (size_t i = 1; i < conditions.size(); ++i) {
            if (conditions[i].is_else)
                out += "QELSE\n";
            else
                out += "QELSEIF " + condition_text(conditions[i], max_cbit) + '\n';
            write_program(out, body_program(prog.operation_list.at(i)), max_qubit, max_cbit, precision);
        }
        out += "QENDIF\n";
        return;
    }
    if (prog.type == QWHILE) {
        if (prog.operation_list.empty()) return;
        if (!prog.loop_condition)
            throw std::runtime_error("QProg::ir_str: the loop program " + prog.name + " has no condition");
        out += "QWHILE " + condition_text(*prog.loop_condition, max_cbit) + '\n';
        write_program(out, body_program(prog.operation_list.at(0)), max_qubit, max_cbit, precision);
        out += "QENDWHILE\n";
        return;
    }
    if (prog.type == NORMAL) {
        // Walked in place: flattening would copy the whole program first.
        for (const auto& element : prog.operation_list) write_program_element(out, element, max_qubit, max_cbit, precision);
        return;
    }
    for (const auto& element : prog.flatten().operations())
        write_program_element(out, element, max_qubit, max_cbit, precision);
}

std::string program_subject(const QProg& prog) {
    const size_t n = prog.operation_list.size();
    return fmt::format("Not enough memory for the TessarIR text of a program of {} operation{}", n, n == 1 ? "" : "s");
}

std::string circuit_subject(const QCircuit& circuit) {
    const size_t n = circuit.operations.size();
    return fmt::format("Not enough memory for the TessarIR text of a circuit of {} operation{}", n, n == 1 ? "" : "s");
}

}  // namespace

std::string QGate::ir_str(size_t& max_qubit, unsigned int precision) const {
    std::string out = text_buffer(gate_bound(*this, precision), [&] {
        return fmt::format("Not enough memory for the TessarIR text of the gate {}", m_name);
    });
    write_gate(out, *this, max_qubit, precision);
    return out;
}

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
    std::string out;
    write_measure(out, *this, max_qubit, max_cbit);
    return out;
}

std::string QCircuit::ir_str(size_t& max_qubit, unsigned int precision) const {
    std::string out = text_buffer(circuit_bound(*this, precision, 0), [&] { return circuit_subject(*this); });
    write_circuit(out, *this, max_qubit, precision);
    return out;
}

std::string QCircuit::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    std::string text =
        text_buffer(sum(circuit_bound(*this, precision, 0), kHeaderBound), [&] { return circuit_subject(*this); });
    write_circuit(text, *this, max_qubit, precision);
    text.insert(0, header(max_qubit, 0));
    return text;
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const {
    std::string out = text_buffer(program_bound(*this, precision), [&] { return program_subject(*this); });
    write_program(out, *this, max_qubit, max_cbit, precision);
    return out;
}

std::string QProg::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    std::string text =
        text_buffer(sum(program_bound(*this, precision), kHeaderBound), [&] { return program_subject(*this); });
    write_program(text, *this, max_qubit, max_cbit, precision);
    text.insert(0, header(max_qubit, max_cbit));
    return text;
}

}  // namespace Veltra3
