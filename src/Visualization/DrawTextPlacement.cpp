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

Wire& DrawPicture::last_segment(int qubit) {
    const auto it = m_quantum_bit_wires.find(qubit);
    if (it == m_quantum_bit_wires.end())
        throw std::runtime_error("DrawPicture: qubit " + std::to_string(qubit) + " has no wire");
    return *it->second.back();
}

void DrawPicture::check_wires(const std::vector<int>& qubits) const {
    for (const int q : qubits)
        if (m_quantum_bit_wires.count(q) == 0)
            throw std::runtime_error("DrawPicture: qubit " + std::to_string(q) + " has no wire");
}

int DrawPicture::getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last) {
    int longest = -1;
    for (auto it = first; it != last; ++it) longest = std::max(longest, it->second.back()->getWireLength());
    return longest;
}

void DrawPicture::set_connect_direction(const int& qubit, const std::vector<int>& qubits, DrawBox& piece) {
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

void DrawPicture::append_ctrl_line(int start, int end, int column) {
    if (start >= end) return;
    const ControlLine line;
    for (auto it = m_quantum_bit_wires.lower_bound(start); it != m_quantum_bit_wires.end() && it->first < end; ++it)
        it->second.back()->append(line, column);
}

void DrawPicture::append_barrier_line(int start, int end, int column) {
    if (start >= end) return;
    const BarrierBridgeLine line;
    for (auto it = m_quantum_bit_wires.lower_bound(start); it != m_quantum_bit_wires.end() && it->first < end; ++it)
        it->second.back()->append(line, column);
}

bool DrawPicture::is_qubit_in_vec(int qubit, const std::vector<size_t>& qubits) {
    return std::any_of(qubits.begin(), qubits.end(), [qubit](size_t q) { return static_cast<int>(q) == qubit; });
}

std::vector<size_t> DrawPicture::get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<size_t> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

void DrawPicture::append_gate_param(std::string& name, QProgOperation& operation) {
    const auto* gate = std::get_if<QGate>(&operation);
    if (gate == nullptr) throw UnexpectedIndex();
    if (name == "CPHASE") name = "CR";
    else if (name == "OracularGate") name = "Unitary";
    const std::vector<double> parameters = gate->parameters();
    if (!parameters.empty()) {
        const int precision = VeltraOptions::cout_options.at("precision");
        name += "(";
        for (size_t i = 0; i < parameters.size(); ++i) {
            if (i != 0) name += ", ";
            name += fmt::format("{:.{}f}", parameters[i], precision);
        }
        name += ")";
    }
    if (gate->is_dagger()) name += ".dag";
}

void DrawPicture::append_single_gate(std::string name, std::vector<size_t>& targets, std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const int target = static_cast<int>(targets.front());
    std::vector<size_t> all{targets.front()};
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<int> qubits = sorted_ints(all);
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    BoxOnQuWire box(name);
    const int centre = column + box.getLen() / 2;
    const bool barrier = name == "BARRIER";
    for (size_t i = 0; i < qubits.size(); ++i) {
        const int q = qubits[i];
        if (q == target && !barrier) {
            set_connect_direction(q, qubits, box);
            last_segment(q).append(box, column);
        } else if (!barrier) {
            ControlQuBit dot;
            set_connect_direction(q, qubits, dot);
            last_segment(q).append(dot, centre);
        } else {
            BarrierLine mark;
            set_connect_direction(q, qubits, mark);
            last_segment(q).append(mark, centre);
        }
        if (i != 0) {
            if (barrier)
                append_barrier_line(qubits[i - 1] + 1, q, centre);
            else
                append_ctrl_line(qubits[i - 1] + 1, q, centre);
        }
    }
}

void DrawPicture::append_ctrl_gate(std::string name, int target, std::vector<size_t>& first_controls,
                                   std::vector<size_t>& controls) {
    std::vector<size_t> all{static_cast<size_t>(target)};
    all.insert(all.end(), first_controls.begin(), first_controls.end());
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<int> qubits = sorted_ints(all);
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    BoxOnQuWire box(name);
    const int centre = column + box.getLen() / 2;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const int q = qubits[i];
        if (q == target) {
            set_connect_direction(q, qubits, box);
            last_segment(q).append(box, column);
        } else {
            ControlQuBit dot;
            set_connect_direction(q, qubits, dot);
            last_segment(q).append(dot, centre);
        }
        if (i != 0) append_ctrl_line(qubits[i - 1] + 1, q, centre);
    }
}

void DrawPicture::append_swap_gate(std::string name, std::vector<size_t>& targets, std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const int first = static_cast<int>(targets.front());
    const int second = static_cast<int>(targets.back());
    std::vector<size_t> all{targets.front(), targets.back()};
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<int> qubits = sorted_ints(all);
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    bool from_placed = false;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const int q = qubits[i];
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
        if (i != 0) append_ctrl_line(qubits[i - 1] + 1, q, column);
    }
}

void DrawPicture::append_double_gate(std::string name, std::vector<size_t>& qubits) {
    append_box_gate(name, qubits, true);
}

void DrawPicture::append_oracle_gate(std::string name, std::vector<size_t>& qubits) {
    append_box_gate(name, qubits, false);
}

// One box over every wire from the lowest to the highest of `qubits`; a wire
// in `qubits` is labelled with its place in the list. A two-qubit gate's box
// leaves its middle unlabelled and, over two wires, closes with the plain
// bottom; an oracle's box always closes with the oracle bottom.
void DrawPicture::append_box_gate(const std::string& name, const std::vector<size_t>& qubits, bool double_gate) {
    // A box over no qubit has no wire to stand on; it is left out.
    if (qubits.empty()) return;
    std::vector<int> list;
    for (const size_t q : qubits) list.push_back(static_cast<int>(q));
    check_wires(list);
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    const auto first = m_quantum_bit_wires.lower_bound(*lo);
    const auto last = m_quantum_bit_wires.upper_bound(*hi);
    std::vector<int> span;
    for (auto it = first; it != last; ++it) span.push_back(it->first);
    const size_t k = span.size();
    const int centre = span[k / 2];
    const int column = getMaxQuWireLength(first, last);
    const BoxMoreMidBWire blank_inner(name, " ");
    for (const int s : span) {
        const auto pos = std::find(list.begin(), list.end(), s);
        const std::string label =
            pos == list.end() ? std::string(" ") : fmt::format("{}", static_cast<long long>(pos - list.begin()));
        Wire& wire = last_segment(s);
        if (s == span.front()) {
            wire.append(BoxMoreTopWire(name, label.c_str()), column);
        } else if (s == span.back()) {
            if (double_gate && k == 2)
                wire.append(BoxMoreBotWire(name, label.c_str()), column);
            else
                wire.append(BoxMoreOraBotWire(name, label.c_str()), column);
        } else if (s == centre) {
            const char* mid = double_gate ? " " : label.c_str();
            if (k % 2 == 1)
                wire.append(BoxMoreMidWire(name, mid), column);
            else
                wire.append(BoxMoreMidTWire(name, mid), column);
        } else if (pos == list.end()) {
            wire.append(blank_inner, column);
        } else {
            wire.append(BoxMoreMidBWire(name, label.c_str()), column);
        }
    }
}

void DrawPicture::append_barrier_gate(std::string name, std::vector<size_t>& targets,
                                      std::vector<size_t>& /*controls*/) {
    if (targets.empty()) return;
    const std::vector<int> qubits = sorted_ints(targets);
    check_wires(qubits);
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubits.front()),
                                          m_quantum_bit_wires.upper_bound(qubits.back()));
    const int centre = column + BoxOnQuWire(name).getLen() / 2;
    for (size_t i = 0; i < qubits.size(); ++i) {
        const int q = qubits[i];
        BarrierLine mark;
        set_connect_direction(q, qubits, mark);
        last_segment(q).append(mark, centre);
        if (i != 0) append_barrier_line(qubits[i - 1] + 1, q, centre);
    }
}

void DrawPicture::appendMeasure(QMeasure& measure) {
    const int q = static_cast<int>(measure.get_qubit());
    const size_t bit = measure.get_cbit().index;
    Wire& wire = last_segment(q);
    const int column = std::max(
        getMaxQuWireLength(m_quantum_bit_wires.lower_bound(q), m_quantum_bit_wires.end()),
        getMaxQuWireLength(m_class_bit_wires.begin(), m_class_bit_wires.end()));
    wire.append(MeasureFrom(), column);
    const int line_column = column + 2;
    std::string label = std::to_string(bit);
    if (bit < 10) label.insert(label.begin(), ' ');
    m_class_bit_wires.at(0).back()->append(MeasureTo(label), line_column);
    const MeasureLine crossing(ulongToUtf8(DrawChar::DOUBLE_CROSS));
    for (auto it = m_quantum_bit_wires.upper_bound(q); it != m_quantum_bit_wires.end(); ++it)
        it->second.back()->append(crossing, line_column);
}

// ---- branch programs ----

void DrawPicture::append_qprog(const QProg& prog) {
    switch (prog.type) {
        case QIF: append_qif_qprog(prog); break;
        case QELSEIF: append_qelseif_qprog(prog); break;
        case QELSE: append_qelse_qprog(prog); break;
        case QENDIF: append_qendif_qprog(prog); break;
        default: break;
    }
}

void DrawPicture::append_qif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QIF"); }
void DrawPicture::append_qelseif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSEIF"); }
void DrawPicture::append_qelse_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSE"); }
void DrawPicture::append_qendif_qprog(const QProg& prog) { append_condition_qprog_end(prog, "QENDIF"); }

void DrawPicture::append_condition_qprog_start(const QProg& prog, std::string label) {
    const std::vector<size_t> used = prog.qubits();
    // A marker without qubits has no wire to bracket; it is left out.
    if (used.empty()) return;
    const int lo = static_cast<int>(*std::min_element(used.begin(), used.end()));
    const int hi = static_cast<int>(*std::max_element(used.begin(), used.end()));
    const int digits = decimal_digits(hi);

    std::string cond;
    if (prog.type == QIF || prog.type == QELSEIF)
        cond = prog.branch_exps().at(0).to_string("") + ":All 0b1";
    else if (prog.type == QWHILE && prog.loop_condition)
        cond = prog.loop_condition->to_string("") + ":All 0b1";

    const int w = std::max(static_cast<int>(label.size()) + digits + 1, static_cast<int>(cond.size()));
    const int width = w + 2;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(lo), m_quantum_bit_wires.upper_bound(hi));

    const std::string top = ulongToUtf8(DrawChar::DOWN_RIGHT) + repeat(horizontal(), w + 1);
    const std::string first =
        pad(ulongToUtf8(DrawChar::VERTICAL_LEFT) + std::to_string(lo) +
                std::string(static_cast<size_t>(std::max(0, digits + 1 - decimal_digits(lo))), ' ') + label,
            width);
    const std::string bottom = ulongToUtf8(DrawChar::UP_RIGHT) +
                               (cond.empty() ? horizontal() : ulongToUtf8(DrawChar::DOWN_DOUBLE)) +
                               repeat(horizontal(), w);
    const std::string side = pad(ulongToUtf8(DrawChar::VERTICAL_LEFT), width);

    const auto place = [&](int q, const std::string& t, const std::string& m, const std::string& b) {
        BoxOnWire row(t, m, b, horizontal());
        row.setLen(width);
        last_segment(q).append(row, column);
    };
    if (lo == hi) {
        place(lo, top, first, bottom);
    } else {
        place(lo, top, first, side);
        for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it) {
            const int q = it->first;
            const std::string mid =
                is_qubit_in_vec(q, used) ? pad(ulongToUtf8(DrawChar::VERTICAL_LEFT) + std::to_string(q), width) : side;
            place(q, side, mid, q == hi ? bottom : side);
        }
    }

    if (!cond.empty()) {
        const MeasureLine down(ulongToUtf8(DrawChar::DOUBLE_VERTICAL));
        for (auto it = m_quantum_bit_wires.upper_bound(hi); it != m_quantum_bit_wires.end(); ++it)
            it->second.back()->append(down, column + 1);
        BoxOnWire arrival(pad(ulongToUtf8(DrawChar::DOUBLE_VERTICAL), width),
                          ulongToUtf8(DrawChar::UP_DOUBLE) + repeat(double_horizontal(), w + 1), pad(cond, width),
                          double_horizontal());
        arrival.setLen(width);
        m_class_bit_wires.at(0).back()->append(arrival, column + 1);
    }
}

void DrawPicture::append_condition_qprog_end(const QProg& prog, std::string label) {
    const std::vector<size_t> used = prog.qubits();
    if (used.empty()) return;
    const int lo = static_cast<int>(*std::min_element(used.begin(), used.end()));
    const int hi = static_cast<int>(*std::max_element(used.begin(), used.end()));
    const int n = static_cast<int>(label.size());
    const int width = n + 2;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(lo), m_quantum_bit_wires.upper_bound(hi));

    const std::string top = repeat(horizontal(), n + 1) + ulongToUtf8(DrawChar::DOWN_LEFT);
    const std::string first = rpad(label + ulongToUtf8(DrawChar::VERTICAL_RIGHT), width);
    const std::string bottom = repeat(horizontal(), n + 1) + ulongToUtf8(DrawChar::UP_LEFT);
    const std::string side = rpad(ulongToUtf8(DrawChar::VERTICAL_RIGHT), width);

    const auto place = [&](int q, const std::string& t, const std::string& m, const std::string& b) {
        BoxOnWire row(t, m, b, horizontal());
        row.setLen(width);
        last_segment(q).append(row, column);
    };
    if (lo == hi) {
        place(lo, top, first, bottom);
    } else {
        place(lo, top, first, side);
        for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it)
            place(it->first, side, side, it->first == hi ? bottom : side);
    }
}

}  // namespace Veltra3
