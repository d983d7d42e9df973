// TessarIR text of gates, measurements, circuits and programs.
//
// Every writer appends whole lines ("...\n"). The complete texts put
// "QINIT <max qubit + 1>" and "CREG <max bit + 1>" in front of the body,
// the maxima taken over the qubit and classical-bit indices the body names
// (condition bits included), so that the text reads back as the same
// program. An index the compiler cannot declare, and a parameter that is
// not finite, are refused instead of written.
//
// A text is made in two walks over the same elements in the same order
// (walk_program, walk_circuit): the first (Bound) visits every line the
// second will write, takes the maxima, refuses what cannot be written, and
// bounds the text's length (names, indices and marks as written,
// parameters at their integer digits plus the precision); the memory check
// is asked for that length before the string is taken, so that a text too
// large for the room there fails with Utils::MemoryLimitError instead of
// growing until the process is killed. The second walk (Writer) then writes
// into that string, header first. Neither walk copies the gates: a gate is
// written with the controls and the dagger its enclosing marks add.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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
#include "Utils/NumberUtils.h"

namespace Veltra3 {

namespace {

const std::vector<size_t> kNone;

void raise(size_t& maximum, size_t index) {
    if (index > maximum) maximum = index;
}

// "CONTROL ...\n" and "ENDCONTROL\n\n" without the control qubits, and
// "DAGGER\n" and "ENDDAGGER\n\n", around one line or one block.
constexpr size_t kControlLines = 8 + 1 + 12;
constexpr size_t kDaggerLines = 7 + 11;

// Whether a gate has a line: a barrier over no qubits orders nothing and
// has no text that reads back.
bool has_line(const QGate& gate, const std::vector<size_t>& added) {
    return !gate.targets_view().empty() || !gate.controls_view().empty() || !added.empty();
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

// QCircuit::is_dagger for indices visited in one direction, without
// walking the runs from the start for each.
class DaggerRuns {
public:
    explicit DaggerRuns(const std::vector<std::pair<size_t, bool>>& runs) : runs_(runs) {}

    bool at(size_t index) {
        while (run_ < runs_.size() && index >= start_ + runs_[run_].first) start_ += runs_[run_++].first;
        while (run_ > 0 && index < start_) start_ -= runs_[--run_].first;
        return run_ < runs_.size() && runs_[run_].second;
    }

private:
    const std::vector<std::pair<size_t, bool>>& runs_;
    size_t run_ = 0;
    size_t start_ = 0;
};

// The controls that the covering marks and `added` give an operation,
// sorted, each once, in `out`, asked of the memory check first.
void covering_controls(std::vector<size_t>& out, const QCircuit& circuit, const std::vector<bool>& covering,
                       const std::vector<size_t>& added) {
    size_t count = added.size();
    for (size_t m = 0; m < covering.size(); ++m)
        if (covering[m]) count += circuit.control_marks[m].qubits.size();
    Utils::require_memory(Utils::bytes_of(count, sizeof(size_t)), [&] {
        return fmt::format("Not enough memory for the TessarIR text: a list of {} control qubits", count);
    });
    out.clear();
    out.reserve(count);
    for (size_t m = 0; m < covering.size(); ++m)
        if (covering[m]) out.insert(out.end(), circuit.control_marks[m].qubits.begin(), circuit.control_marks[m].qubits.end());
    out.insert(out.end(), added.begin(), added.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---------------------------------------------------------------- walks
//
// A visitor takes, in text order:
//   gate(gate, added, daggered)   a gate's line under the controls `added`
//                                 of its enclosing marks (each once, in any
//                                 order), daggered or not in effect;
//   open_block(circuit, added, controlled, daggered) and
//   close_block(controlled, daggered)
//                                 a circuit written as one block under its
//                                 control marks and `added`;
//   measure(m), karus(), condition(keyword, c), keyword(line).

// A circuit as it is written with the controls `added` and a dagger
// (`flip`) applied to it as marks of its own, which is how a circuit whose
// marks cover only part of its list passes them to its sub-circuits: the
// text is that of the circuit with the marks added to a copy.
template <typename Visitor>
void walk_circuit(const QCircuit& circuit, const std::vector<size_t>& added, bool flip, Visitor& visitor) {
    const size_t n = circuit.operations.size();
    const std::vector<size_t>& none = kNone;
    auto element_at = [&](size_t k) -> const QCircuit::Element& {
        const QCircuit::Element& element = circuit.operations[k];
        if (element.valueless_by_exception()) throw UnexpectedIndex();
        return element;
    };
    // A dagger moves every mark with its operations, so whole marks stay
    // whole, and an empty list's marks all become whole.
    if (marks_cover_whole_circuit(circuit) || (flip && n == 0)) {
        const bool controlled = !circuit.control_marks.empty() || !added.empty();
        // A dagger of an empty list records no run.
        const bool daggered = n == 0 ? !flip && circuit.is_dagger(0) : circuit.is_dagger(0) != flip;
        visitor.open_block(circuit, added, controlled, daggered);
        // The compiler daggers a DAGGER block by reversing the operations it
        // read and daggering each; the stored list of a daggered circuit is
        // already reversed, so it is written back to front. A dagger added
        // as a mark reverses the list and flips the block together, which
        // leaves the written order as it was.
        const bool back_to_front = circuit.is_dagger(0);
        for (size_t t = 0; t < n; ++t) {
            const auto& element = element_at(back_to_front ? n - 1 - t : t);
            if (const auto* gate = std::get_if<QGate>(&element)) {
                if (has_line(*gate, none)) visitor.gate(*gate, none, gate->is_dagger());
            } else {
                walk_circuit(std::get<QCircuit>(element), none, false, visitor);
            }
        }
        visitor.close_block(controlled, daggered);
        return;
    }

    // Marks that cover only part of the list: each operation is written
    // with its own marks applied, which reads back with the same effect.
    // Neighbouring operations are mostly covered by the same marks: their
    // list is rebuilt only when the covering marks change.
    DaggerRuns runs(circuit.dagger_marks);
    std::vector<bool> covering(circuit.control_marks.size()), last_covering;
    std::vector<size_t> level;
    bool have_controls = false;
    for (size_t t = 0; t < n; ++t) {
        const size_t k = flip ? n - 1 - t : t;
        const bool daggered = runs.at(k) != flip;
        for (size_t m = 0; m < covering.size(); ++m)
            covering[m] = circuit.control_marks[m].begin <= k && k < circuit.control_marks[m].end;
        if (!have_controls || covering != last_covering) {
            covering_controls(level, circuit, covering, added);
            last_covering = covering;
            have_controls = true;
        }
        const auto& element = element_at(k);
        if (const auto* gate = std::get_if<QGate>(&element)) {
            if (has_line(*gate, level)) visitor.gate(*gate, level, gate->is_dagger() != daggered);
        } else {
            walk_circuit(std::get<QCircuit>(element), level, daggered, visitor);
        }
    }
}

const QProg& body_program(const QProg::Element& element) {
    const auto* body = std::get_if<QProg>(&element);
    if (body == nullptr) throw UnexpectedIndex();
    return *body;
}

template <typename Visitor>
void walk_program(const QProg& prog, Visitor& visitor);

// One element of a plain program's flattened list, as flatten_operations()
// would give it: circuits gate by gate with their marks, plain sub-programs
// spliced in, other sub-programs flattened (which walking them does).
template <typename Visitor>
void walk_program_element(const QProg::Element& element, Visitor& visitor) {
    if (element.valueless_by_exception()) throw UnexpectedIndex();
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, QGate>) {
                if (has_line(op, kNone)) visitor.gate(op, kNone, op.is_dagger());
            } else if constexpr (std::is_same_v<T, QCircuit>) {
                op.for_each_gate([&](const QCircuit::MarkedGate& g) {
                    if (has_line(g.gate, g.added_controls))
                        visitor.gate(g.gate, g.added_controls, g.gate.is_dagger() != g.daggered);
                });
            } else if constexpr (std::is_same_v<T, Karus>) {
                visitor.karus();
            } else if constexpr (std::is_same_v<T, QMeasure>) {
                visitor.measure(op);
            } else {
                walk_program(op, visitor);
            }
        },
        element);
}

template <typename Visitor>
void walk_program(const QProg& prog, Visitor& visitor) {
    if (prog.type == QIF) {
        const auto& conditions = prog.branch_exps();
        if (conditions.empty()) return;
        visitor.condition("QIF ", conditions[0]);
        walk_program(body_program(prog.operation_list.at(0)), visitor);
        for (size_t i = 1; i < conditions.size(); ++i) {
            if (conditions[i].is_else)
                visitor.keyword("QELSE\n");
            else
                visitor.condition("QELSEIF ", conditions[i]);
            walk_program(body_program(prog.operation_list.at(i)), visitor);
        }
        visitor.keyword("QENDIF\n");
        return;
    }
    if (prog.type == QWHILE) {
        if (prog.operation_list.empty()) return;
        if (!prog.loop_condition)
            throw std::runtime_error("QProg::ir_str: the loop program " + prog.name + " has no condition");
        visitor.condition("QWHILE ", *prog.loop_condition);
        walk_program(body_program(prog.operation_list.at(0)), visitor);
        visitor.keyword("QENDWHILE\n");
        return;
    }
    if (prog.type == NORMAL) {
        // Walked in place: flattening would copy the whole program first.
        for (const auto& element : prog.operation_list) walk_program_element(element, visitor);
        return;
    }
    for (const auto& element : prog.flatten().operations()) walk_program_element(element, visitor);
}

// ---------------------------------------------------------------- the bound walk

// "q[a],q[b],..." for `qubits`, one comma more than written.
size_t qubits_bound(const std::vector<size_t>& qubits) {
    size_t bytes = qubits.size();
    for (const size_t q : qubits) bytes = Utils::bytes_sum(bytes, 3 + Utils::decimal_digits(q));
    return bytes;
}

// A value in fixed notation with `precision` digits after the point: sign,
// integer digits (one more for a carry of the rounding) and fraction.
size_t parameter_bound(double value, unsigned int precision) {
    const double magnitude = std::fabs(value);
    const size_t integer = magnitude < 1 ? 1 : static_cast<size_t>(std::log10(magnitude)) + 2;
    return Utils::bytes_sum(2 + integer, precision);
}

// The length of the text a Writer writes, at most; the largest qubit and
// classical bit it names; and the refusal of a parameter the text cannot
// hold, where the Writer would reach it.
struct Bound {
    unsigned int precision;
    size_t bytes = 0;
    size_t max_qubit = 0;
    size_t max_cbit = 0;

    void add(size_t more) { bytes = Utils::bytes_sum(bytes, more); }

    void qubits(const std::vector<size_t>& list) {
        add(qubits_bound(list));
        for (const size_t q : list) raise(max_qubit, q);
    }

    void gate(const QGate& gate, const std::vector<size_t>& added, bool daggered) {
        const std::vector<double>& parameters = gate.parameters_view();
        for (size_t i = 0; i < parameters.size(); ++i) {
            // An infinity or a NaN has no text the compiler reads as a number.
            if (!std::isfinite(parameters[i]))
                throw std::runtime_error(fmt::format(
                    "tessarir: parameter {} of the gate {} is {}: a TessarIR text holds finite parameters only", i + 1,
                    gate.name(), std::isnan(parameters[i]) ? "nan" : parameters[i] > 0 ? "inf" : "-inf"));
        }
        if (!gate.controls_view().empty() || !added.empty()) {
            add(kControlLines);
            qubits(gate.controls_view());
            qubits(added);
        }
        if (daggered) add(kDaggerLines);
        // The longest spelling: the name or "RPhi", a blank, the qubits.
        add(std::max<size_t>(gate.name().size(), 4) + 1);
        qubits(gate.targets_view());
        if (!parameters.empty()) {
            add(3);
            for (const double value : parameters) add(Utils::bytes_sum(parameter_bound(value, precision), 1));
        }
        add(1);
    }

    void open_block(const QCircuit& circuit, const std::vector<size_t>& added, bool controlled, bool daggered) {
        if (controlled) {
            add(kControlLines);
            for (const auto& mark : circuit.control_marks) qubits(mark.qubits);
            qubits(added);
        }
        if (daggered) add(kDaggerLines);
    }
    void close_block(bool, bool) {}

    void measure(const QMeasure& measure) {
        // "MEASURE q[a],c[b]\n".
        add(16 + Utils::decimal_digits(measure.get_qubit()) + Utils::decimal_digits(measure.get_cbit().index));
        raise(max_qubit, measure.get_qubit());
        raise(max_cbit, measure.get_cbit().index);
    }

    void karus() { add(9); }

    // "<keyword>c[a],c[b],...\n", or a bare "c" for a condition without bits.
    void condition(const char* keyword, const CBitConditionExpression& condition) {
        add(std::char_traits<char>::length(keyword) + 2);
        for (const size_t bit : condition.cbits) {
            add(4 + Utils::decimal_digits(bit));
            raise(max_cbit, bit);
        }
    }

    void keyword(const char* line) { add(std::char_traits<char>::length(line)); }
};

// The refusal of indices a complete text cannot declare.
void check_registers(size_t max_qubit, size_t max_cbit) {
    if (max_qubit >= kTessarIRMaxRegister)
        throw std::runtime_error(fmt::format("tessarir: qubit {} cannot be written: a TessarIR text declares at most {} qubits",
                                             max_qubit, kTessarIRMaxRegister));
    if (max_cbit >= kTessarIRMaxRegister)
        throw std::runtime_error(
            fmt::format("tessarir: classical bit {} cannot be written: a TessarIR text declares at most {} classical bits",
                        max_cbit, kTessarIRMaxRegister));
}

// "QINIT n\nCREG m\n".
size_t header_length(size_t max_qubit, size_t max_cbit) {
    return 6 + Utils::decimal_digits(max_qubit + 1) + 1 + 5 + Utils::decimal_digits(max_cbit + 1) + 1;
}

// The string a public writer builds its text in, `bytes` long at most,
// asked of the memory check before it is taken.
std::string text_buffer(size_t bytes, const std::function<std::string()>& what) {
    Utils::require_memory(bytes, what);
    std::string text;
    text.reserve(bytes);
    return text;
}

// ---------------------------------------------------------------- the writing walk

void warn_kraus_node_skipped() {
    std::cerr << "Warrning: \n"
              << "\t<Code Pos> QProg\n"
              << "\t<Note> The QProg Node is Karus, it will not be show\n";
}

struct Writer {
    std::string& out;
    unsigned int precision;
    // Reused for the sorted control lists.
    std::vector<size_t> own;
    std::vector<size_t> extra;

    // `list` sorted into `buffer`, its growth asked of the memory check.
    void sorted_into(std::vector<size_t>& buffer, const std::vector<size_t>& list) {
        if (list.size() > buffer.capacity())
            Utils::require_memory(Utils::bytes_of(list.size(), sizeof(size_t)), [&] {
                return fmt::format("Not enough memory for the TessarIR text: a list of {} control qubits",
                                   list.size());
            });
        buffer.assign(list.begin(), list.end());
        std::sort(buffer.begin(), buffer.end());
    }

    void qubit(bool& first, size_t q) {
        if (!first) out += ',';
        first = false;
        fmt::format_to(std::back_inserter(out), "q[{}]", q);
    }

    // "q[a],q[b],..." without a line end.
    void qubits(const std::vector<size_t>& list) {
        bool first = true;
        for (const size_t q : list) qubit(first, q);
    }

    // A control line's qubits, ascending: the compiler reads a CONTROL list
    // as a set, so any other order would not read back as written. Those of
    // `own` all, those of `added` that `own` lacks.
    void control_line(const std::vector<size_t>& own_controls, const std::vector<size_t>& added) {
        sorted_into(own, own_controls);
        sorted_into(extra, added);
        out += "CONTROL ";
        bool first = true;
        size_t i = 0;
        size_t j = 0;
        while (i < own.size() || j < extra.size()) {
            if (j < extra.size() && (i == own.size() || extra[j] < own[i]))
                qubit(first, extra[j++]);
            else if (j < extra.size() && extra[j] == own[i])
                ++j;
            else
                qubit(first, own[i++]);
        }
        out += '\n';
    }

    void gate(const QGate& gate, const std::vector<size_t>& added, bool daggered) {
        const bool controlled = !gate.controls_view().empty() || !added.empty();
        if (controlled) control_line(gate.controls_view(), added);
        if (daggered) out += "DAGGER\n";

        // The compiler reads the controlled phase as "CR" and knows RPHI by
        // its mixed-case spelling.
        if (gate.gate_type() == GateType::CP)
            out += "CR ";
        else if (gate.gate_type() == GateType::RPHI)
            out += "RPhi ";
        else
            out += gate.name() + ' ';
        qubits(gate.targets_view());
        const std::vector<double>& parameters = gate.parameters_view();
        if (!parameters.empty()) {
            out += ",(";
            for (size_t i = 0; i < parameters.size(); ++i) {
                if (i != 0) out += ',';
                fmt::format_to(std::back_inserter(out), "{:.{}f}", parameters[i], precision);
            }
            out += ')';
        }
        out += '\n';

        if (daggered) out += "ENDDAGGER\n";
        if (controlled) out += "ENDCONTROL\n";
    }

    void open_block(const QCircuit& circuit, const std::vector<size_t>& added, bool controlled, bool daggered) {
        if (controlled) {
            // Every mark's qubits, as many times as the marks hold them.
            size_t count = 0;
            for (const auto& mark : circuit.control_marks) count += mark.qubits.size();
            Utils::require_memory(Utils::bytes_of(count, sizeof(size_t)), [&] {
                return fmt::format("Not enough memory for the TessarIR text: a list of {} control qubits", count);
            });
            std::vector<size_t> marks;
            marks.reserve(count);
            for (const auto& mark : circuit.control_marks) marks.insert(marks.end(), mark.qubits.begin(), mark.qubits.end());
            control_line(marks, added);
        }
        if (daggered) out += "DAGGER\n";
    }

    void close_block(bool controlled, bool daggered) {
        if (daggered) out += "ENDDAGGER\n\n";
        if (controlled) out += "ENDCONTROL\n\n";
    }

    void measure(const QMeasure& measure) {
        fmt::format_to(std::back_inserter(out), "MEASURE q[{}],c[{}]\n", measure.get_qubit(), measure.get_cbit().index);
    }

    void karus() {
        out += "// Karus\n";
        warn_kraus_node_skipped();
    }

    void condition(const char* keyword, const CBitConditionExpression& condition) {
        out += keyword;
        out += condition.cbits.empty() ? std::string("c") : condition.to_string("c");
        out += '\n';
    }

    void keyword(const char* line) { out += line; }
};

void write_measure(std::string& out, const QMeasure& measure, size_t& max_qubit, size_t& max_cbit) {
    raise(max_qubit, measure.get_qubit());
    raise(max_cbit, measure.get_cbit().index);
    fmt::format_to(std::back_inserter(out), "MEASURE q[{}],c[{}]\n", measure.get_qubit(), measure.get_cbit().index);
}

std::string program_subject(const QProg& prog) {
    const size_t n = prog.operation_list.size();
    return fmt::format("Not enough memory for the TessarIR text of a program of {} operation{}", n, n == 1 ? "" : "s");
}

std::string circuit_subject(const QCircuit& circuit) {
    const size_t n = circuit.operations.size();
    return fmt::format("Not enough memory for the TessarIR text of a circuit of {} operation{}", n, n == 1 ? "" : "s");
}

// The text `walk` writes, after the bound walk took its length and maxima
// and refused what it cannot write; with `header`, under its QINIT and CREG
// lines, else raising `max_qubit` and `max_cbit` to the body's maxima.
std::string make_text(const std::function<void(Bound&)>& bound_walk, const std::function<void(Writer&)>& write_walk,
                      unsigned int precision, bool header, size_t& max_qubit, size_t& max_cbit,
                      const std::function<std::string()>& subject) {
    Bound bound{precision};
    bound_walk(bound);
    size_t bytes = bound.bytes;
    if (header) {
        check_registers(bound.max_qubit, bound.max_cbit);
        bytes = Utils::bytes_sum(bytes, header_length(bound.max_qubit, bound.max_cbit));
    }
    std::string text = text_buffer(bytes, subject);
    if (header) fmt::format_to(std::back_inserter(text), "QINIT {}\nCREG {}\n", bound.max_qubit + 1, bound.max_cbit + 1);
    Writer writer{text, precision, {}, {}};
    write_walk(writer);
    raise(max_qubit, bound.max_qubit);
    raise(max_cbit, bound.max_cbit);
    return text;
}

}  // namespace

std::string QGate::ir_str(size_t& max_qubit, unsigned int precision) const {
    size_t max_cbit = 0;
    const auto walk = [&](auto& visitor) {
        if (has_line(*this, kNone)) visitor.gate(*this, kNone, is_dagger());
    };
    return make_text(walk, walk, precision, false, max_qubit, max_cbit,
                     [&] { return fmt::format("Not enough memory for the TessarIR text of the gate {}", m_name); });
}

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
    std::string out;
    write_measure(out, *this, max_qubit, max_cbit);
    return out;
}

std::string QCircuit::ir_str(size_t& max_qubit, unsigned int precision) const {
    size_t max_cbit = 0;
    const auto walk = [&](auto& visitor) { walk_circuit(*this, {}, false, visitor); };
    return make_text(walk, walk, precision, false, max_qubit, max_cbit, [&] { return circuit_subject(*this); });
}

std::string QCircuit::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    const auto walk = [&](auto& visitor) { walk_circuit(*this, {}, false, visitor); };
    return make_text(walk, walk, precision, true, max_qubit, max_cbit, [&] { return circuit_subject(*this); });
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const {
    const auto walk = [&](auto& visitor) { walk_program(*this, visitor); };
    return make_text(walk, walk, precision, false, max_qubit, max_cbit, [&] { return program_subject(*this); });
}

std::string QProg::tessarir(unsigned int precision) const {
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    const auto walk = [&](auto& visitor) { walk_program(*this, visitor); };
    return make_text(walk, walk, precision, true, max_qubit, max_cbit, [&] { return program_subject(*this); });
}

}  // namespace Veltra3
