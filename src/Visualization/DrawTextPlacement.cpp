// Placement of gates, measurements and branch brackets on the wires of a
// picture.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Visualization/DrawText.h"
#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

using namespace DrawTextRows;

// ---- gate placement ----

Wire& DrawPicture::last_segment(size_t qubit) {
    // Drawing continues on the last segment of the qubit's wire. find is used so that an unknown
    // qubit throws and does not gain an empty entry in the map.
    const auto it = m_quantum_bit_wires.find(qubit);
    if (it == m_quantum_bit_wires.end())
        throw std::runtime_error("DrawPicture: qubit " + std::to_string(qubit) + " has no wire");
    return *it->second.back();
}

// Run before a gate's first append, so that a missing wire throws while the picture is still
// unchanged. Otherwise last_segment would throw halfway, after some wires had received their part
// of the gate.
void DrawPicture::check_wires(const std::vector<size_t>& qubits) const {
    for (const size_t q : qubits)
        if (m_quantum_bit_wires.count(q) == 0)
            throw std::runtime_error("DrawPicture: qubit " + std::to_string(q) + " has no wire");
}

// The range is half-open, so callers pass upper_bound of the highest qubit to include its wire. An
// empty range gives -1, which gives way to any length of 0 or more when the result goes into a
// std::max.
int DrawPicture::getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last) {
    int longest = -1;
    for (auto it = first; it != last; ++it) longest = std::max(longest, it->second.back()->getWireLength());
    return longest;
}

// qubits must be ascending: the front is the topmost wire and connects downwards, the back
// connects upwards, and those between connect both ways. For {1, 4, 6}, 1 gets a bottom
// connection, 4 gets both and 6 a top one. A lone qubit leaves the piece unconnected.
void DrawPicture::set_connect_direction(size_t qubit, const std::vector<size_t>& qubits, DrawBox& piece) {
    if (qubits.size() == 1) return;
    if (qubit == qubits.front()) {
        piece.set_bot_connected();
    } else if (qubit == qubits.back()) {
        piece.set_top_connected();
    } else {
        piece.set_bot_connected();
        piece.set_top_connected();
    }
}

// Covers start but not end, while append_line_between leaves out both: 1 and 4 give wires 1, 2 and
// 3 here. Numbers without a wire are skipped, and an empty or reversed range draws nothing.
void DrawPicture::append_ctrl_line(size_t start, size_t end, int column) {
    if (start >= end) return;
    const ControlLine line;
    for (auto it = m_quantum_bit_wires.lower_bound(start); it != m_quantum_bit_wires.end() && it->first < end; ++it)
        it->second.back()->append(line, column);
}

// Takes the same half-open range as append_ctrl_line, but draws the barrier's bridging piece.
void DrawPicture::append_barrier_line(size_t start, size_t end, int column) {
    if (start >= end) return;
    const BarrierBridgeLine line;
    for (auto it = m_quantum_bit_wires.lower_bound(start); it != m_quantum_bit_wires.end() && it->first < end; ++it)
        it->second.back()->append(line, column);
}

// The open interval, so that no qubit number plus one is formed (the
// highest qubit is 2^64 - 1).
template <typename Line>
void DrawPicture::append_line_between(size_t low, size_t high, int column) {
    // Low 1 and high 4 draw on wires 2 and 3 if these exist. The two end wires get their own
    // pieces from the caller, so a line here would overlap them.
    if (low >= high) return;
    const Line line;
    for (auto it = m_quantum_bit_wires.upper_bound(low); it != m_quantum_bit_wires.end() && it->first < high; ++it)
        it->second.back()->append(line, column);
}

bool DrawPicture::is_qubit_in_vec(size_t qubit, const std::vector<size_t>& qubits) {
    return std::find(qubits.begin(), qubits.end(), qubit) != qubits.end();
}

// set_difference needs sorted input, so both arguments are sorted in place and the caller's
// vectors change. Duplicates cancel one by one: {2, 0, 2} without {2} gives {0, 2}.
std::vector<size_t> DrawPicture::get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<size_t> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Rewrites name in place using the gate's own dagger flag, whereas place_gate passes on the flag
// it was given. An operation that is not a QGate throws before name is touched.
void DrawPicture::append_gate_param(std::string& name, QProgOperation& operation) {
    const auto* gate = std::get_if<QGate>(&operation);
    if (gate == nullptr) throw UnexpectedIndex();
    name = gate_box_text(std::move(name), gate->parameters_view(), gate->is_dagger());
}

// The renaming comes first, so parameters and dagger mark follow the shorter name: "CPHASE" with
// the parameter 0.5, precision 2 and dagger set gives "CR(0.50).dag". Without parameters the
// precision option is not read.
std::string DrawPicture::gate_box_text(std::string name, const std::vector<double>& parameters, bool dagger) const {
    if (name == "CPHASE") name = "CR";
    else if (name == "OracularGate") name = "Unitary";
    if (!parameters.empty()) {
        const int precision = VeltraOptions::cout_options.at("precision");
        if (precision < 0)
            throw std::invalid_argument(fmt::format(
                "DrawPicture: the print option \"precision\" is {}; parameters take 0 or more digits", precision));
        // A fixed-point number takes at most 310 characters before its
        // fraction (sign, 309 digits of DBL_MAX and the point).
        if (precision > 4096) {
            const size_t each = static_cast<size_t>(precision) + 310;
            // The cost grows with precision times the number of parameters, so a large precision
            // is checked before any text is built. Up to 4096 digits the check is skipped.
            Utils::require_memory(Utils::heap_block(Utils::bytes_of(parameters.size(), each)), [&] {
                return fmt::format("DrawPicture: the parameter text of {} at precision {}", name, precision);
            });
        }
        name += "(";
        for (size_t i = 0; i < parameters.size(); ++i) {
            if (i != 0) name += ", ";
            // The inner braces take the precision as the second argument, which lets the number of
            // digits be chosen at run time.
            name += fmt::format("{:.{}f}", parameters[i], precision);
        }
        name += ")";
    }
    if (dagger) name += ".dag";
    return name;
}

// Chooses the drawing by the number of targets and then by the gate type. The type tests compare
// enumerator values, so they depend on the order inside GateType: a new type inserted between CNOT
// and CP would be drawn as a controlled gate. dagger comes from the caller and reaches the text
// only when m_param_show is set.
void DrawPicture::place_gate(const QGate& gate, const std::vector<size_t>& controls, bool dagger) {
    std::string name = gate.name();
    const std::vector<size_t>& targets = gate.targets_view();
    const int kind = static_cast<int>(gate.gate_type());
    if (m_param_show) name = gate_box_text(std::move(name), gate.parameters_view(), dagger);
    text_columns(name, "a gate box text");

    const size_t t = targets.size();
    if (name == "BARRIER") {
        append_barrier_gate(name, targets, controls);
    } else if (t == 1) {
        append_single_gate(name, targets, controls);
    } else if (t == 2) {
        if (kind >= GateType::CNOT && kind <= GateType::CP) {
            // For these types the first target acts as a control: targets {3, 0} put the box on
            // qubit 0 and a dot on qubit 3, alongside the dots of the other controls.
            const std::vector<size_t> first{targets[0]};
            append_ctrl_gate(name, targets[1], first, controls);
        } else if ((kind >= GateType::MS && kind <= GateType::RZX) || kind == GateType::ORACLE) {
            append_double_gate(name, targets);
        } else if (kind >= GateType::ISWAP && kind <= GateType::SWAP) {
            append_swap_gate(name, targets, controls);
        }
    } else if (kind == GateType::ORACLE) {
        append_oracle_gate(name, targets);
    }
}

void DrawPicture::append_single_gate(std::string name, const std::vector<size_t>& targets,
                                     const std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const size_t target = targets.front();
    std::vector<size_t> all{targets.front()};
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<size_t> qubits = sorted_qubits(std::move(all));
    check_wires(qubits);
    // Wires between the lowest and highest qubit count as well, even if the gate does not name
    // them, because the connecting line crosses them. With lengths 4, 9 and 6 the gate starts at
    // column 9.
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    BoxOnQuWire box(name);
    // Dots and connecting lines are aligned with the middle of the box: a box of length 7 at
    // column 9 has its centre at 12.
    const int centre = column + box.getLen() / 2;
    // Under this name no box is placed: the target gets the same mark as the other qubits, at the
    // centre column.
    const bool barrier = name == "BARRIER";
    for (size_t i = 0; i < qubits.size(); ++i) {
        const size_t q = qubits[i];
        if (q == target && !barrier) {
            set_connect_direction(q, qubits, box);
            last_segment(q).append(box, column);
        } else if (!barrier) {
            // The dot is made anew for each wire, since set_connect_direction sets connections but
            // has no step that clears them. A shared dot could carry a side over from an earlier
            // wire.
            ControlQuBit dot;
            set_connect_direction(q, qubits, dot);
            last_segment(q).append(dot, centre);
        } else {
            BarrierLine mark;
            set_connect_direction(q, qubits, mark);
            last_segment(q).append(mark, centre);
        }
        // Each qubit after the first closes the gap to the one above it, so the line is built
        // piece by piece and does not cover the named wires.
        if (i != 0) {
            if (barrier)
                append_line_between<BarrierBridgeLine>(qubits[i - 1], q, centre);
            else
                append_line_between<ControlLine>(qubits[i - 1], q, centre);
        }
    }
}

// Merges both control lists with the target and draws them as append_single_gate does for an
// ordinary gate. The two lists are treated alike: a control from either becomes a dot under the
// middle of the target's box.
void DrawPicture::append_ctrl_gate(std::string name, size_t target, const std::vector<size_t>& first_controls,
                                   const std::vector<size_t>& controls) {
    std::vector<size_t> all{target};
    all.insert(all.end(), first_controls.begin(), first_controls.end());
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<size_t> qubits = sorted_qubits(std::move(all));
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    BoxOnQuWire box(name);
    const int centre = column + box.getLen() / 2;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const size_t q = qubits[i];
        if (q == target) {
            set_connect_direction(q, qubits, box);
            last_segment(q).append(box, column);
        } else {
            ControlQuBit dot;
            set_connect_direction(q, qubits, dot);
            last_segment(q).append(dot, centre);
        }
        if (i != 0) append_line_between<ControlLine>(qubits[i - 1], q, centre);
    }
}

// The name is not drawn. With no box to centre on, the swap ends, the dots and the lines all share
// one column.
void DrawPicture::append_swap_gate(std::string name, const std::vector<size_t>& targets,
                                   const std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const size_t first = targets.front();
    const size_t second = targets.back();
    std::vector<size_t> all{targets.front(), targets.back()};
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<size_t> qubits = sorted_qubits(std::move(all));
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    // Wires are visited in ascending order, so SwapFrom goes to the lower qubit whatever the order
    // of the targets: {5, 2} puts SwapFrom on 2 and SwapTo on 5. The flag tells the second end
    // from the first.
    bool from_placed = false;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const size_t q = qubits[i];
        if ((q == first || q == second) && !from_placed) {
            SwapFrom end;
            set_connect_direction(q, qubits, end);
            last_segment(q).append(end, column);
            from_placed = true;
        } else if (q == first || q == second) {
            SwapTo end;
            set_connect_direction(q, qubits, end);
            last_segment(q).append(end, column);
        } else {
            ControlQuBit dot;
            set_connect_direction(q, qubits, dot);
            last_segment(q).append(dot, column);
        }
        if (i != 0) append_line_between<ControlLine>(qubits[i - 1], q, column);
    }
}

void DrawPicture::append_double_gate(std::string name, const std::vector<size_t>& qubits) {
    append_box_gate(name, qubits, true);
}

void DrawPicture::append_oracle_gate(std::string name, const std::vector<size_t>& qubits) {
    append_box_gate(name, qubits, false);
}

// One box over every wire from the lowest to the highest of `qubits`; a wire
// in `qubits` is labelled with its place in the list. A two-qubit gate's box
// leaves its middle unlabelled and, over two wires, closes with the plain
// bottom; an oracle's box always closes with the oracle bottom.
void DrawPicture::append_box_gate(const std::string& name, const std::vector<size_t>& qubits, bool double_gate) {
    // A box over no qubit has no wire to stand on; it is left out.
    if (qubits.empty()) return;
    const std::vector<size_t>& list = qubits;
    check_wires(list);
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    const auto first = m_quantum_bit_wires.lower_bound(*lo);
    const auto last = m_quantum_bit_wires.upper_bound(*hi);
    // k counts the wires the box spans, whether listed or not. For k = 3 the centre is index 1,
    // the true middle. For k = 4 it is index 2, just below the middle, which is why an even k
    // takes a different middle piece further down.
    const size_t k = static_cast<size_t>(std::distance(first, last));
    const auto centre = std::next(first, static_cast<std::ptrdiff_t>(k / 2));
    const int column = getMaxQuWireLength(first, last);
    const BoxMoreMidBWire blank_inner(name, " ");
    // A box's qubits are a gate's targets, a few (an oracle's matrix grows
    // as 4^n), so each wire searches the list.
    for (auto it = first; it != last; ++it) {
        // The label is the position in the list, not the qubit number: qubits {4, 1} label wire 4
        // with 0 and wire 1 with 1.
        const auto pos = std::find(list.begin(), list.end(), it->first);
        const bool listed = pos != list.end();
        const std::string label = listed ? fmt::format("{}", pos - list.begin()) : std::string(" ");
        Wire& wire = *it->second.back();
        const bool is_first = it == first;
        const bool is_last = std::next(it) == last;
        // The order of these tests matters. Over two wires the centre is index 1, which is also
        // the last wire, and the bottom piece has to win there or the box would not be closed.
        if (is_first) {
            wire.append(BoxMoreTopWire(name, label.c_str()), column);
        } else if (is_last) {
            if (double_gate && k == 2)
                wire.append(BoxMoreBotWire(name, label.c_str()), column);
            else
                wire.append(BoxMoreOraBotWire(name, label.c_str()), column);
        } else if (it == centre) {
            // mid may point into label, so label has to stay alive until the append below is done.
            const char* mid = double_gate ? " " : label.c_str();
            if (k % 2 == 1)
                wire.append(BoxMoreMidWire(name, mid), column);
            else
                wire.append(BoxMoreMidTWire(name, mid), column);
        } else if (!listed) {
            wire.append(blank_inner, column);
        } else {
            wire.append(BoxMoreMidBWire(name, label.c_str()), column);
        }
    }
}

void DrawPicture::append_barrier_gate(std::string name, const std::vector<size_t>& targets,
                                      const std::vector<size_t>& /*controls*/) {
    if (targets.empty()) return;
    const std::vector<size_t> qubits = sorted_qubits(targets);
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    // This box is made just to measure the name and is not appended. The marks stand where the
    // middle of a box with that text would be.
    const int centre = column + BoxOnQuWire(name).getLen() / 2;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const size_t q = qubits[i];
        BarrierLine mark;
        set_connect_direction(q, qubits, mark);
        last_segment(q).append(mark, centre);
        if (i != 0) append_line_between<BarrierBridgeLine>(qubits[i - 1], q, centre);
    }
}

void DrawPicture::appendMeasure(const QMeasure& measure) {
    const size_t q = measure.get_qubit();
    const size_t bit = measure.get_cbit().index;
    // A qubit without a wire throws here, before anything is appended, so no separate check_wires
    // call is needed.
    Wire& wire = last_segment(q);
    // The line runs from q through the wires below to the classical one, so all of them have to be
    // free from this column on. With lengths 5 on q, 8 below it and 7 on the classical wire,
    // column is 8.
    const int column = std::max(
        getMaxQuWireLength(m_quantum_bit_wires.lower_bound(q), m_quantum_bit_wires.end()),
        getMaxQuWireLength(m_class_bit_wires.begin(), m_class_bit_wires.end()));
    wire.append(MeasureFrom(), column);
    // The arrival on the classical wire and the crossings in between share this column, which
    // keeps the line straight.
    const int line_column = column + 2;
    std::string label = std::to_string(bit);
    // A one-digit bit gets a leading blank to match the width of a two-digit one: 7 becomes " 7",
    // while 12 stays "12".
    if (bit < 10) label.insert(label.begin(), ' ');
    m_class_bit_wires.at(0).back()->append(MeasureTo(label), line_column);
    const MeasureLine crossing(ulongToUtf8(DrawChar::DOUBLE_CROSS));
    for (auto it = m_quantum_bit_wires.upper_bound(q); it != m_quantum_bit_wires.end(); ++it)
        it->second.back()->append(crossing, line_column);
}

// ---- branch programs ----

void DrawPicture::append_qprog(const QProg& prog) {
    // Program types other than these four draw nothing here.
    switch (prog.type) {
        case QIF: append_qif_qprog(prog); break;
        case QELSEIF: append_qelseif_qprog(prog); break;
        case QELSE: append_qelse_qprog(prog); break;
        case QENDIF: append_qendif_qprog(prog); break;
        default: break;
    }
}

// QIF, QELSEIF and QELSE each open a bracket and differ in their label, while QENDIF closes one.
void DrawPicture::append_qif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QIF"); }
void DrawPicture::append_qelseif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSEIF"); }
void DrawPicture::append_qelse_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSE"); }
void DrawPicture::append_qendif_qprog(const QProg& prog) { append_condition_qprog_end(prog, "QENDIF"); }

void DrawPicture::append_condition_qprog_start(const QProg& prog, std::string label) {
    const std::vector<size_t> used = prog.qubits();
    // A marker without qubits has no wire to bracket; it is left out.
    if (used.empty()) return;
    // cond stays empty for QELSE, and append_branch_start takes an empty text as the sign to draw
    // no line to the classical wire. A QIF or QELSEIF needs at least one branch expression for
    // at(0).
    std::string cond;
    if (prog.type == QIF || prog.type == QELSEIF)
        cond = prog.branch_exps().at(0).to_string("") + ":All 0b1";
    else if (prog.type == QWHILE && prog.loop_condition)
        cond = prog.loop_condition->to_string("") + ":All 0b1";
    append_branch_start(used, label, cond);
}

void DrawPicture::append_branch_start(const std::vector<size_t>& used, const std::string& label,
                                      const std::string& cond) {
    if (used.empty()) return;
    const size_t lo = *std::min_element(used.begin(), used.end());
    const size_t hi = *std::max_element(used.begin(), used.end());
    // No used qubit has more digits than the highest one, so a number field of this size fits lo
    // as well.
    const int digits = decimal_digits(hi);

    // For the label QIF and hi = 12 the first text takes 3 + 2 + 1 = 6 columns, the 1 being a
    // blank after the number. A condition of 9 columns makes w 9 and width 11, which adds the left
    // border and one more column.
    const int w =
        std::max(text_columns(label, "a branch label") + digits + 1, text_columns(cond, "a branch condition"));
    const int width = w + 2;
    int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(lo), m_quantum_bit_wires.upper_bound(hi));
    if (!cond.empty()) {
        // The condition's line leaves the bracket's "╥" (column + 1) for the
        // classical wire: no wire below may reach past that column, nor
        // what the wire just below shows in the row it shares with the
        // bracket's bottom past the bracket's start; the condition's text
        // keeps a blank column from the text before it.
        const auto below = m_quantum_bit_wires.upper_bound(hi);
        // The line will stand at column + 1, so a wire of length 12 asks for a column of at least
        // 11.
        for (auto it = below; it != m_quantum_bit_wires.end(); ++it)
            column = std::max(column, it->second.back()->getWireLength() - 1);
        if (below != m_quantum_bit_wires.end()) column = std::max(column, below->second.back()->top_reach());
        const Wire& classical = *m_class_bit_wires.at(0).back();
        column = std::max({column, classical.getWireLength() - 1, classical.bottom_reach()});
    }

    const std::string top = ulongToUtf8(DrawChar::DOWN_RIGHT) + repeat(horizontal(), w + 1);
    // The blanks fill the number up to digits + 1 columns, so the label's start does not depend on
    // lo: with lo = 3 and digits = 2, two blanks follow and the row reads "3  QIF" after the
    // border.
    const std::string first =
        pad(ulongToUtf8(DrawChar::VERTICAL_LEFT) + std::to_string(lo) +
                std::string(static_cast<size_t>(std::max(0, digits + 1 - decimal_digits(lo))), ' ') + label,
            width);
    // The second character of this border lies at column + 1, right above the condition's line.
    // This position and the column + 1 used for the line and its arrival have to change together.
    const std::string bottom = ulongToUtf8(DrawChar::UP_RIGHT) +
                               (cond.empty() ? horizontal() : ulongToUtf8(DrawChar::DOWN_DOUBLE)) +
                               repeat(horizontal(), w);
    const std::string side = pad(ulongToUtf8(DrawChar::VERTICAL_LEFT), width);

    const auto place = [&](size_t q, const std::string& t, const std::string& m, const std::string& b) {
        // The length is set in columns, because border characters take several bytes in UTF-8 and
        // the byte size of the strings would be too large.
        BoxOnWire row(t, m, b, horizontal());
        row.setLen(width);
        last_segment(q).append(row, column);
    };
    // On a single wire, top and bottom border belong to the same row. A taller bracket opens at lo
    // and closes when the loop reaches hi, so both need a wire.
    if (lo == hi) {
        place(lo, top, first, bottom);
    } else {
        place(lo, top, first, side);
        for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it) {
            const size_t q = it->first;
            // A wire inside the bracket that the branch does not use gets the bare border: used
            // {1, 3} shows the numbers 1 and 3 and leaves 2 unnumbered.
            const std::string mid =
                is_qubit_in_vec(q, used) ? pad(ulongToUtf8(DrawChar::VERTICAL_LEFT) + std::to_string(q), width) : side;
            place(q, side, mid, q == hi ? bottom : side);
        }
    }

    if (!cond.empty()) {
        const MeasureLine down(ulongToUtf8(DrawChar::DOUBLE_VERTICAL));
        for (auto it = m_quantum_bit_wires.upper_bound(hi); it != m_quantum_bit_wires.end(); ++it)
            it->second.back()->append(down, column + 1);
        // The arrival starts at the line's own column: its first row continues the double stroke,
        // the middle one turns it into the classical wire, and the condition is written below.
        BoxOnWire arrival(pad(ulongToUtf8(DrawChar::DOUBLE_VERTICAL), width),
                          ulongToUtf8(DrawChar::UP_DOUBLE) + repeat(double_horizontal(), w + 1), pad(cond, width),
                          double_horizontal());
        arrival.setLen(width);
        m_class_bit_wires.at(0).back()->append(arrival, column + 1);
    }
}

void DrawPicture::append_condition_qprog_end(const QProg& prog, std::string label) {
    append_branch_end(prog.qubits(), label);
}

// Mirrors append_branch_start with the border on the right. No condition is attached, so the wires
// below hi and the classical wire are neither measured nor extended.
void DrawPicture::append_branch_end(const std::vector<size_t>& used, const std::string& label) {
    if (used.empty()) return;
    const size_t lo = *std::min_element(used.begin(), used.end());
    const size_t hi = *std::max_element(used.begin(), used.end());
    const int n = text_columns(label, "a branch label");
    // QENDIF takes 6 columns, so width is 8: the top is 7 horizontal strokes and a corner, while
    // the label with its border takes 7 columns and is filled to 8.
    const int width = n + 2;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(lo), m_quantum_bit_wires.upper_bound(hi));

    const std::string top = repeat(horizontal(), n + 1) + ulongToUtf8(DrawChar::DOWN_LEFT);
    const std::string first = rpad(label + ulongToUtf8(DrawChar::VERTICAL_RIGHT), width);
    const std::string bottom = repeat(horizontal(), n + 1) + ulongToUtf8(DrawChar::UP_LEFT);
    const std::string side = rpad(ulongToUtf8(DrawChar::VERTICAL_RIGHT), width);

    const auto place = [&](size_t q, const std::string& t, const std::string& m, const std::string& b) {
        BoxOnWire row(t, m, b, horizontal());
        row.setLen(width);
        last_segment(q).append(row, column);
    };
    if (lo == hi) {
        place(lo, top, first, bottom);
    } else {
        // The label stands on the lowest wire alone; the wires after it show the bare border
        // without a qubit number, and the one at hi also closes the bracket.
        place(lo, top, first, side);
        for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it)
            place(it->first, side, side, it->first == hi ? bottom : side);
    }
}

}  // namespace Veltra3
