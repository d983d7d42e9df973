#include "Visualization/DrawText.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Utils/NameGenerator.h"
#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

using namespace DrawTextRows;

// ---- construction and layering ----

DrawPicture::DrawPicture(const QProg& prog, std::map<std::string, int> options, unsigned int line_width)
    : m_prog(prog), m_options(std::move(options)), m_line_width(line_width) {
    m_layer_info = m_prog.layers_of_operation(m_options);
}

DrawPicture::DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, unsigned int line_width)
    : m_options(std::move(options)), m_line_width(line_width) {
    m_prog << circuit;
    m_layer_info = circuit.layers_of_operation(m_options);
    again_layer();
}

DrawPicture::DrawPicture(const QProg& prog, const Layers& layers, std::map<std::string, int> options,
                         unsigned int line_width)
    : m_prog(prog), m_options(std::move(options)), m_line_width(line_width), m_layer_info(layers) {}

void DrawPicture::init(std::vector<size_t>& qubits, std::vector<size_t>& /*cbits*/) {
    std::vector<size_t> listed = qubits.empty() ? std::vector<size_t>{0} : qubits;
    for (const size_t q : listed) {
        if (m_quantum_bit_wires.count(static_cast<int>(q)) != 0) continue;
        auto wire = std::make_shared<QuantumWire>(horizontal());
        std::string label = fmt::format("q_{}:", static_cast<long long>(q));
        if (label.size() < 6) label.append(6 - label.size(), ' ');
        const std::string name = label + "|0>" + horizontal();
        wire->setName(name, name.size() - 2);
        m_quantum_bit_wires.emplace(static_cast<int>(q), std::vector<std::shared_ptr<Wire>>{wire});
    }
    auto class_wire = std::make_shared<ClassWire>(double_horizontal());
    const std::string class_name = std::string(" c :  ") + " / " + double_horizontal();
    class_wire->setName(class_name, class_name.size() - 2);
    m_class_bit_wires.emplace(0, std::vector<std::shared_ptr<Wire>>{class_wire});
    m_text_len = m_quantum_bit_wires.begin()->second.back()->getWireLength();
}

void DrawPicture::draw_by_layer() {
    DrawByLayer drawer(this);
    size_t remaining = m_layer_info.size();
    for (auto& layer : m_layer_info) {
        for (auto& operation : layer) {
            if (operation.valueless_by_exception()) throw std::invalid_argument("Unknown QProgNodeType");
            drawer.handle_work(static_cast<QProgNodeType>(operation.index()), operation);
        }
        updateTextPicLen();
        append_layer_line();
        if (remaining > 3) auto_wrap();
        --remaining;
    }
    mergeLine();
}

bool DrawPicture::has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& ranges) {
    for (const size_t q : qubits)
        for (const auto& range : ranges)
            if (range[0] <= q && q <= range[1]) return true;
    return false;
}

void DrawPicture::again_layer() {
    Layers old = std::move(m_layer_info);
    m_layer_info.clear();
    for (auto& layer : old) {
        std::vector<std::vector<size_t>> lists(layer.size());
        for (size_t i = 0; i < layer.size(); ++i) {
            std::vector<size_t> qs, cs;
            if (const auto* gate = std::get_if<QGate>(&layer[i])) {
                qs = gate->qubits();
                cs = gate->control_qubits();
            } else if (const auto* circuit = std::get_if<QCircuit>(&layer[i])) {
                qs = circuit->qubits();
                cs = circuit->control_qubits();
            }
            qs.insert(qs.end(), cs.begin(), cs.end());
            lists[i] = std::move(qs);
        }
        // Each sweep takes, in order, every remaining operation whose qubits
        // miss the ranges of those taken before it in the same sweep.
        for (;;) {
            std::vector<std::vector<size_t>> ranges;
            std::vector<size_t> picked;
            for (size_t i = 0; i < lists.size(); ++i) {
                if (lists[i].empty() || has_overlap(lists[i], ranges)) continue;
                const auto [lo, hi] = std::minmax_element(lists[i].begin(), lists[i].end());
                ranges.push_back({*lo, *hi});
                picked.push_back(i);
            }
            if (picked.empty()) break;
            std::vector<QProgOperation> next;
            next.reserve(picked.size());
            for (const size_t i : picked) {
                next.push_back(layer[i]);
                lists[i].clear();
            }
            m_layer_info.push_back(std::move(next));
        }
    }
}

// ---- node handlers ----

void DrawByLayer::handle_measure_node(QProgOperation& operation) {
    auto* measure = std::get_if<QMeasure>(&operation);
    if (measure == nullptr) throw UnexpectedIndex();
    m_parent->appendMeasure(*measure);
}

void DrawByLayer::handle_prog_node(QProgOperation& operation) {
    const auto* prog = std::get_if<QProg>(&operation);
    if (prog == nullptr) throw UnexpectedIndex();
    m_parent->append_qprog(*prog);
}

void DrawByLayer::handle_gate_node(QProgOperation& operation) {
    const auto* gate = std::get_if<QGate>(&operation);
    if (gate == nullptr) throw UnexpectedIndex();
    std::string name = gate->name();
    std::vector<size_t> targets = gate->target_qubits();
    std::vector<size_t> controls = gate->control_qubits();
    const int kind = static_cast<int>(gate->gate_type());
    if (m_parent->param_show()) m_parent->append_gate_param(name, operation);

    const size_t t = targets.size();
    if (name == "BARRIER") {
        m_parent->append_barrier_gate(name, targets, controls);
    } else if (t == 1) {
        m_parent->append_single_gate(name, targets, controls);
    } else if (t == 2) {
        if (kind >= GateType::CNOT && kind <= GateType::CP) {
            std::vector<size_t> first{targets[0]};
            m_parent->append_ctrl_gate(name, static_cast<int>(targets[1]), first, controls);
        } else if ((kind >= GateType::MS && kind <= GateType::RZX) || kind == GateType::ORACLE) {
            m_parent->append_double_gate(name, targets);
        } else if (kind >= GateType::ISWAP && kind <= GateType::SWAP) {
            m_parent->append_swap_gate(name, targets, controls);
        }
    } else if (kind == GateType::ORACLE) {
        m_parent->append_oracle_gate(name, targets);
    }
}

void DrawByLayer::handle_circuit_node(QProgOperation& operation) {
    const auto* circuit = std::get_if<QCircuit>(&operation);
    if (circuit == nullptr) throw UnexpectedIndex();
    const std::string name = circuit->name;
    std::vector<size_t> qubits = circuit->qubits();
    std::vector<size_t> controls = circuit->control_qubits();
    std::sort(qubits.begin(), qubits.end());
    std::sort(controls.begin(), controls.end());
    if (qubits.size() == 1)
        m_parent->append_single_gate(name, qubits, controls);
    else if (qubits.size() == 2)
        m_parent->append_double_gate(name, qubits);
    else
        m_parent->append_oracle_gate(name, qubits);
}

void GetUsedQubits::handle_gate_node(QProgOperation& operation) {
    const auto* gate = std::get_if<QGate>(&operation);
    if (gate == nullptr) throw UnexpectedIndex();
    const auto qs = gate->qubits();
    const auto cs = gate->control_qubits();
    m_qubits.insert(m_qubits.end(), qs.begin(), qs.end());
    m_qubits.insert(m_qubits.end(), cs.begin(), cs.end());
}

void GetUsedQubits::handle_circuit_node(QProgOperation& operation) {
    const auto* circuit = std::get_if<QCircuit>(&operation);
    if (circuit == nullptr) throw UnexpectedIndex();
    const auto qs = circuit->qubits();
    const auto cs = circuit->control_qubits();
    m_qubits.insert(m_qubits.end(), qs.begin(), qs.end());
    m_qubits.insert(m_qubits.end(), cs.begin(), cs.end());
}

void GetUsedQubits::handle_measure_node(QProgOperation& operation) {
    const auto* measure = std::get_if<QMeasure>(&operation);
    if (measure == nullptr) throw UnexpectedIndex();
    m_qubits.push_back(measure->get_qubit());
}

void GetUsedQubits::handle_prog_node(QProgOperation& operation) {
    const auto* prog = std::get_if<QProg>(&operation);
    if (prog == nullptr) throw UnexpectedIndex();
    std::cout << "handle_prog_node" << std::endl;
    const auto qs = prog->qubits();
    m_qubits.insert(m_qubits.end(), qs.begin(), qs.end());
}

// ---- lines, wrapping, merging and output ----

void DrawPicture::updateTextPicLen() {
    const int longest = std::max(getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end()),
                                 getMaxQuWireLength(m_class_bit_wires.begin(), m_class_bit_wires.end()));
    for (auto& [q, segments] : m_quantum_bit_wires) segments.back()->updateWireLen(longest);
    for (auto& [c, segments] : m_class_bit_wires) segments.back()->updateWireLen(longest);
    m_text_len = longest;
}

void DrawPicture::append_layer_line() {
    const LayerLine line;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    for (auto& [q, segments] : m_quantum_bit_wires) segments.back()->append(line, column);
}

void DrawPicture::append_wrap_line() {
    const WrapLine line;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    for (auto& [q, segments] : m_quantum_bit_wires) segments.back()->append(line, column);
}

void DrawPicture::auto_wrap() {
    if (m_line_width == 0 || m_quantum_bit_wires.empty()) return;
    const long long length = m_quantum_bit_wires.begin()->second.back()->getWireLength();
    if (length <= static_cast<long long>(m_line_width)) return;
    append_wrap_line();
    // A continued line starts with the first nine columns of its first
    // segment: "q_0:  |0>" or " c :   / ".
    // A segment grows to about the line width, plus the last layer drawn.
    const size_t expected = static_cast<size_t>(std::min(m_line_width, 4096u)) + 32;
    const auto continue_line = [expected](std::vector<std::shared_ptr<Wire>>& segments, std::shared_ptr<Wire> next) {
        const std::string name = segments.front()->getMidLine().substr(0, 9);
        next->reserve_columns(expected);
        next->setName(name, name.size());
        segments.push_back(std::move(next));
    };
    for (auto& [q, segments] : m_quantum_bit_wires) continue_line(segments, std::make_shared<QuantumWire>(horizontal()));
    for (auto& [c, segments] : m_class_bit_wires)
        continue_line(segments, std::make_shared<ClassWire>(double_horizontal()));
}

void DrawPicture::append_time_sequence_line() {
    if (m_quantum_bit_wires.empty()) return;
    TimeSequenceLine line;
    const int column = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    const std::string number = std::to_string(m_time_sequence);
    const int d = static_cast<int>(number.size());
    line.setRows(number, line.getMidStr() + repeat(horizontal(), d - 1),
                 line.getBotStr() + std::string(static_cast<size_t>(d - 1), ' '));
    line.setLen(d);
    auto it = m_quantum_bit_wires.begin();
    it->second.back()->append(line, column);
    line.setRows(":", ":", ":");
    line.setLen(1);
    for (++it; it != m_quantum_bit_wires.end(); ++it) it->second.back()->append(line, column);
}

namespace {

// Box characters are the three-byte sequences E2 94 80 .. E2 97 86
// (U+2500 .. U+25C6).
bool box_at(const std::string& s, size_t i) {
    if (i + 2 >= s.size()) return false;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    const std::uint32_t v = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
    return v >= 0xE29480 && v <= 0xE29786;
}

// The box characters that the merge rules name.
struct MergeGlyphs {
    std::string h = ulongToUtf8(DrawChar::HORIZONTAL), v = ulongToUtf8(DrawChar::VERTICAL),
                dr = ulongToUtf8(DrawChar::DOWN_RIGHT), dl = ulongToUtf8(DrawChar::DOWN_LEFT),
                ur = ulongToUtf8(DrawChar::UP_RIGHT), ul = ulongToUtf8(DrawChar::UP_LEFT),
                vr = ulongToUtf8(DrawChar::VERTICAL_RIGHT), vl = ulongToUtf8(DrawChar::VERTICAL_LEFT),
                dh = ulongToUtf8(DrawChar::DOWN_HORIZONTAL), uh = ulongToUtf8(DrawChar::UP_HORIZONTAL),
                cross = ulongToUtf8(DrawChar::CROSS), dv = ulongToUtf8(DrawChar::DOUBLE_VERTICAL),
                dd = ulongToUtf8(DrawChar::DOWN_DOUBLE);
};

}  // namespace

void DrawPicture::merge(const std::string& upper, std::string& lower) {
    if (upper.empty()) return;
    if (lower.empty()) {
        lower = upper;
        return;
    }
    static const MergeGlyphs g;
    const auto at = [](const std::string& s, size_t i, const std::string& glyph) {
        return s.compare(i, glyph.size(), glyph) == 0;
    };
    std::string out;
    out.reserve(std::max(upper.size(), lower.size()));
    size_t p = 0;
    size_t q = 0;
    const auto copy3 = [&out](const std::string& s, size_t i) { out.append(s, i, 3); };
    for (;;) {
        const char u = upper[p];
        const char l = lower[q];
        size_t dp = 3;
        size_t dq = 3;
        if (u == ' ') {
            if (l == ' ' || l == '!') {
                out += ' ';
                dp = dq = 1;
            } else if (box_at(lower, q)) {
                copy3(lower, q);
                dp = 1;
            } else {
                copy3(lower, q);
            }
        } else if (u == ':' && (l == ':' || l == ' ')) {
            out += ':';
            dp = dq = 1;
        } else if (u == '!' && l == '!') {
            out += '!';
            dp = dq = 1;
        } else if (u == '!' && l == ' ') {
            out += ' ';
            dp = dq = 1;
        } else if (u == '>' && l == '>') {
            out += '>';
            dp = dq = 1;
        } else if (u == '>' && l == ' ') {
            copy3(upper, p);
        } else if (l == ' ' && box_at(upper, p)) {
            copy3(upper, p);
            dq = 1;
        } else if (l == ' ' && u != ':' && u != '!' && u != '>') {
            copy3(upper, p);
        } else if (u == '!' && at(lower, q, g.h)) {
            out += g.h;
            dp = 1;
        } else if (upper.compare(p, 3, lower, q, 3) == 0) {
            copy3(lower, q);
        } else if (at(upper, p, g.ur) && at(lower, q, g.dr)) {
            out += g.vr;
        } else if (at(upper, p, g.ur) && at(lower, q, g.dl)) {
            out += g.cross;
        } else if (at(upper, p, g.ur) && at(lower, q, g.h)) {
            out += g.uh;
        } else if (at(upper, p, g.ul) && at(lower, q, g.dl)) {
            out += g.vl;
        } else if (at(upper, p, g.ul) && at(lower, q, g.dr)) {
            out += g.cross;
        } else if (at(upper, p, g.ul) && at(lower, q, g.h)) {
            out += g.uh;
        } else if (at(upper, p, g.h) &&
                   (at(lower, q, g.dr) || at(lower, q, g.dl))) {
            out += g.dh;
        } else if (at(upper, p, g.h) && l == '!') {
            out += g.h;
            dq = 1;
        } else if (at(upper, p, g.dh) && at(lower, q, g.v)) {
            out += g.dh;
        } else if (at(upper, p, g.dd) && at(lower, q, g.dv)) {
            out += g.dd;
        } else if (at(upper, p, g.v) && at(lower, q, g.uh)) {
            out += g.uh;
        } else {
            out += '@';
        }
        p += dp;
        q += dq;
        if (p >= upper.size()) {
            if (q < lower.size()) out.append(lower, q, std::string::npos);
            break;
        }
        if (q >= lower.size()) {
            out.append(upper, p, std::string::npos);
            break;
        }
    }
    lower = std::move(out);
}

void DrawPicture::mergeLine() {
    if (m_quantum_bit_wires.empty()) return;
    const size_t segments = m_quantum_bit_wires.begin()->second.size();
    for (size_t s = 0; s < segments; ++s) {
        Wire* upper = nullptr;
        const auto visit = [&](Wire& wire) {
            if (upper != nullptr) {
                merge(upper->getBotLine(), wire.getTopLine());
                upper->setMergedFlag(true);
            }
            upper = &wire;
        };
        for (auto& [q, wires] : m_quantum_bit_wires) visit(*wires.at(s));
        for (auto& [c, wires] : m_class_bit_wires) visit(*wires.at(s));
    }
}

std::string DrawPicture::present(const std::string& file) {
    std::string text = "\n";
    if (!m_quantum_bit_wires.empty()) {
        const size_t segments = m_quantum_bit_wires.begin()->second.size();
        size_t size = text.size() + segments;
        for (size_t s = 0; s < segments; ++s) {
            for (auto& [q, wires] : m_quantum_bit_wires) size += wires.at(s)->drawn_size();
            for (auto& [c, wires] : m_class_bit_wires) size += wires.at(s)->drawn_size();
        }
        text.reserve(size);
        for (size_t s = 0; s < segments; ++s) {
            for (auto& [q, wires] : m_quantum_bit_wires) wires.at(s)->draw_into(text);
            for (auto& [c, wires] : m_class_bit_wires) wires.at(s)->draw_into(text);
            text += "\n";
        }
    }
    if (!file.empty()) WriteQCircuitTextFile::get_instance(file).write(text);
    return text;
}

// ---- drawing circuits and programs as the stream output does ----

std::string draw_text_picture(const QCircuit& circuit, bool param_show, unsigned int line_width,
                              const std::string& file) {
    QCircuit gates;
    for (auto& gate : circuit.gate_operations(false)) gates << std::move(gate);
    DrawPicture picture(gates, {{"all", 1}}, line_width);
    picture.set_param_show(param_show);
    std::vector<size_t> qubits = circuit.qubits();
    const std::vector<size_t> controls = circuit.control_qubits();
    qubits.insert(qubits.end(), controls.begin(), controls.end());
    if (qubits.empty()) qubits.push_back(0);
    picture.init(qubits, qubits);
    picture.draw_by_layer();
    return picture.present(file);
}

std::string draw_text_picture(const QProg& prog, bool param_show, unsigned int line_width, const std::string& file) {
    DrawPicture picture(prog.flatten(), {{"all", 1}}, line_width);
    picture.set_param_show(param_show);
    std::vector<size_t> qubits = prog.qubits();
    if (qubits.empty()) qubits.push_back(0);
    std::vector<size_t> cbits = prog.cbits();
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    return picture.present(file);
}

namespace {

int print_option(const char* key) {
    auto& options = VeltraOptions::cout_options;
    const auto it = options.find(key);
    if (it != options.end()) return it->second;
    options.emplace(key, 0);
    return 0;
}

unsigned int line_width_option() { return static_cast<unsigned int>(std::max(0, print_option("linewidth"))); }

}  // namespace

std::string draw_text_picture(const QCircuit& circuit) {
    const bool show = print_option("param_show") != 0;
    return draw_text_picture(circuit, show, line_width_option());
}

std::string draw_text_picture(const QProg& prog) {
    const bool show = print_option("param_show") != 0;
    return draw_text_picture(prog, show, line_width_option());
}

}  // namespace Veltra3

// ---- the picture file ----

WriteQCircuitTextFile::WriteQCircuitTextFile(const std::string& name)
    : m_out(name, std::ios_base::out | std::ios_base::binary), m_file_name(name) {}

WriteQCircuitTextFile::~WriteQCircuitTextFile() = default;

WriteQCircuitTextFile& WriteQCircuitTextFile::get_instance(const std::string& name) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<WriteQCircuitTextFile>> registry;
    // Different spellings of one path share one instance, so one file never
    // has two streams truncating and appending over each other.
    std::string key = name;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (!error) {
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
        key = error ? absolute.string() : canonical.string();
    }
    const std::lock_guard<std::mutex> lock(registry_mutex);
    auto& slot = registry[key];
    if (!slot) slot.reset(new WriteQCircuitTextFile(name));
    return *slot;
}

void WriteQCircuitTextFile::write(const std::string& text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_out.is_open()) {
        VELTRA_ERROR_LINE("Can NOT open the output file: " + m_file_name);
        return;
    }
    if (m_count != 0)
        m_out << "\n\n\n//-----------------------  QCircuit_" << (m_count - 1)
              << " END -----------------------\n\n\n";
    m_out << text << "\n";
    m_out.flush();
    ++m_count;
}
