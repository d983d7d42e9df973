#include "Visualization/DrawText.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Utils/ForkRenewal.h"
#include "Utils/NameGenerator.h"
#include "Visualization/DrawTextLayers.h"
#include "Visualization/DrawTextPlan.h"
#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

using namespace DrawTextRows;

// ---- construction and layering ----

DrawPicture::DrawPicture(const QProg& prog, std::map<std::string, int> options, unsigned int line_width)
    : m_options(std::move(options)), m_line_width(line_width) {
    std::vector<QProgOperation> flat = OperationHandler::expand_circuit(prog.operation_list, m_options);
    m_layer_info = program_layers(flat);
}

DrawPicture::DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, unsigned int line_width)
    : m_options(std::move(options)), m_line_width(line_width) {
    m_layer_info = circuit.layers_of_operation(m_options);
    again_layer();
}

DrawPicture::DrawPicture(const QProg& /*prog*/, const Layers& layers, std::map<std::string, int> options,
                         unsigned int line_width)
    : m_options(std::move(options)), m_line_width(line_width) {
    size_t bytes = Utils::heap_block(Utils::bytes_of(layers.size(), sizeof(Layers::value_type)));
    size_t count = 0;
    for (const auto& layer : layers) {
        const size_t slots = Utils::bytes_of(layer.size(), sizeof(QProgOperation));
        bytes = Utils::bytes_sum(bytes, Utils::heap_block(slots));
        for (const auto& operation : layer)
            if (!operation.valueless_by_exception())
                bytes = Utils::bytes_sum(bytes, OperationHandler::heap_bytes(operation));
        count += layer.size();
    }
    Utils::require_memory(Utils::heap_block(bytes),
                          [&] { return fmt::format("DrawPicture: a copy of {} layered operations", count); });
    m_layer_info = layers;
}

DrawPicture::DrawPicture(unsigned int line_width, PictureText* sink) : m_line_width(line_width), m_sink(sink) {}

namespace {

// What one wire takes beside its rows: the wire, its shared owner, its list
// of segments and its entry in the map of wires.
constexpr size_t kWireBytes = 512;

const std::vector<size_t> kQubitZero{0};

}  // namespace

void DrawPicture::init(std::vector<size_t>& qubits, std::vector<size_t>& /*cbits*/) {
    const std::vector<size_t>& listed = qubits.empty() ? kQubitZero : qubits;
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(Utils::bytes_sum(listed.size(), 1), kWireBytes)),
                          [&] { return fmt::format("DrawPicture::init: wires for {} qubits", listed.size()); });
    // Every label is padded with blanks to the widest, and to six columns at
    // least ("q_0:  "), so that "|0>" and the first layer stand in one
    // column on every wire; a continued line repeats the label and "|0>".
    size_t label_width = 6;
    for (const size_t q : listed) label_width = std::max(label_width, fmt::formatted_size("q_{}:", q));
    for (const size_t q : listed) {
        if (m_quantum_bit_wires.count(q) != 0) continue;
        auto wire = std::make_shared<QuantumWire>(horizontal());
        const std::string name = fmt::format("{:<{}}|0>", fmt::format("q_{}:", q), label_width) + horizontal();
        wire->setName(name, code_points(name));
        m_quantum_bit_wires.emplace(q, std::vector<std::shared_ptr<Wire>>{wire});
    }
    auto class_wire = std::make_shared<ClassWire>(double_horizontal());
    const std::string class_name = fmt::format("{:<{}} / ", " c :", label_width) + double_horizontal();
    class_wire->setName(class_name, code_points(class_name));
    m_label_columns = label_width + 3;
    m_class_bit_wires.emplace(0, std::vector<std::shared_ptr<Wire>>{class_wire});
    m_text_len = m_quantum_bit_wires.begin()->second.back()->getWireLength();
}

void DrawPicture::draw_layers(size_t count, const std::function<void(size_t)>& draw_layer) {
    size_t remaining = count;
    for (size_t i = 0; i < count; ++i) {
        draw_layer(i);
        updateTextPicLen();
        append_layer_line();
        if (remaining > 3) auto_wrap();
        --remaining;
    }
    // A picture with a sink merges each segment as it writes it.
    if (m_sink == nullptr) mergeLine();
}

void DrawPicture::draw_by_layer() {
    DrawByLayer drawer(this);
    draw_layers(m_layer_info.size(), [&](size_t i) {
        for (auto& operation : m_layer_info[i]) {
            if (operation.valueless_by_exception()) throw std::invalid_argument("Unknown QProgNodeType");
            drawer.handle_work(static_cast<QProgNodeType>(operation.index()), operation);
        }
    });
}

bool DrawPicture::has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& ranges) {
    for (const size_t q : qubits)
        for (const auto& range : ranges)
            if (range[0] <= q && q <= range[1]) return true;
    return false;
}

void DrawPicture::again_layer() {
    static constexpr const char* kWho = "DrawPicture::again_layer";
    Layers old = std::move(m_layer_info);
    m_layer_info.clear();
    // Working lists kept from layer to layer: every operation's qubits one
    // after another (`starts` marks where each begins), the distinct qubits
    // of the layer (their ranks are the splitter's slots), and the sweeps.
    std::vector<size_t> qubits, starts, distinct, members, order, ends;
    SweepSplitter splitter;
    for (auto& layer : old) {
        const size_t n = layer.size();
        size_t total = 0;
        for (const auto& operation : layer) {
            if (const auto* gate = std::get_if<QGate>(&operation))
                total += gate->targets_view().size() + gate->controls_view().size();
            else if (const auto* circuit = std::get_if<QCircuit>(&operation))
                total += circuit->qubits().size() + circuit->control_qubits().size();
        }
        reserve_list(qubits, total, kWho);
        reserve_list(starts, n + 1, kWho);
        qubits.clear();
        starts.clear();
        members.clear();
        for (size_t i = 0; i < n; ++i) {
            starts.push_back(qubits.size());
            const auto& operation = layer[i];
            if (const auto* gate = std::get_if<QGate>(&operation)) {
                qubits.insert(qubits.end(), gate->targets_view().begin(), gate->targets_view().end());
                qubits.insert(qubits.end(), gate->controls_view().begin(), gate->controls_view().end());
            } else if (const auto* circuit = std::get_if<QCircuit>(&operation)) {
                const std::vector<size_t> qs = circuit->qubits();
                const std::vector<size_t> cs = circuit->control_qubits();
                qubits.insert(qubits.end(), qs.begin(), qs.end());
                qubits.insert(qubits.end(), cs.begin(), cs.end());
            }
        }
        starts.push_back(qubits.size());
        // Operations without qubits are in no sweep.
        reserve_list(members, n, kWho);
        for (size_t i = 0; i < n; ++i)
            if (starts[i + 1] > starts[i]) members.push_back(i);
        reserve_list(distinct, qubits.size(), kWho);
        distinct.assign(qubits.begin(), qubits.end());
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        splitter.reset(distinct.size());
        reserve_list(order, members.size(), kWho);
        order.clear();
        ends.clear();
        splitter.split(
            members,
            [&](size_t i, const auto& visit) {
                for (size_t k = starts[i]; k < starts[i + 1]; ++k)
                    visit(static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), qubits[k]) -
                                              distinct.begin()));
            },
            order, ends);
        reserve_list(m_layer_info, m_layer_info.size() + ends.size(), kWho);
        size_t begin = 0;
        for (const size_t end : ends) {
            std::vector<QProgOperation> next;
            reserve_list(next, end - begin, kWho);
            for (size_t k = begin; k < end; ++k) next.push_back(std::move(layer[order[k]]));
            m_layer_info.push_back(std::move(next));
            begin = end;
        }
        // The moved operations' slots go as soon as their layer is done.
        std::vector<QProgOperation>().swap(layer);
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
    m_parent->place_gate(*gate, gate->controls_view(), gate->is_dagger());
}

void DrawByLayer::handle_circuit_node(QProgOperation& operation) {
    const auto* circuit = std::get_if<QCircuit>(&operation);
    if (circuit == nullptr) throw UnexpectedIndex();
    const std::string name = circuit->name;
    text_columns(name, "a circuit name");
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
    const auto& qs = gate->qubits();
    const auto& cs = gate->controls_view();
    reserve_list(m_qubits, m_qubits.size() + qs.size() + cs.size(), "GetUsedQubits");
    m_qubits.insert(m_qubits.end(), qs.begin(), qs.end());
    m_qubits.insert(m_qubits.end(), cs.begin(), cs.end());
}

void GetUsedQubits::handle_circuit_node(QProgOperation& operation) {
    const auto* circuit = std::get_if<QCircuit>(&operation);
    if (circuit == nullptr) throw UnexpectedIndex();
    const auto qs = circuit->qubits();
    const auto cs = circuit->control_qubits();
    reserve_list(m_qubits, m_qubits.size() + qs.size() + cs.size(), "GetUsedQubits");
    m_qubits.insert(m_qubits.end(), qs.begin(), qs.end());
    m_qubits.insert(m_qubits.end(), cs.begin(), cs.end());
}

void GetUsedQubits::handle_measure_node(QProgOperation& operation) {
    const auto* measure = std::get_if<QMeasure>(&operation);
    if (measure == nullptr) throw UnexpectedIndex();
    reserve_list(m_qubits, m_qubits.size() + 1, "GetUsedQubits");
    m_qubits.push_back(measure->get_qubit());
}

void GetUsedQubits::handle_prog_node(QProgOperation& operation) {
    const auto* prog = std::get_if<QProg>(&operation);
    if (prog == nullptr) throw UnexpectedIndex();
    std::cout << "handle_prog_node" << std::endl;
    const auto qs = prog->qubits();
    reserve_list(m_qubits, m_qubits.size() + qs.size(), "GetUsedQubits");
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
    // A continued line starts with its wire's label and "|0>" (" c :" and
    // " / " on the classical wire), the start of its first segment's middle
    // row: "q_0:  |0>", nine columns, when every label fits in six. The
    // continued segments begin alike, so a reused segment's own start serves.
    // Labels are ASCII: their bytes are their columns.
    const size_t label_columns = m_label_columns;
    if (m_sink != nullptr) {
        write_segment(false);
        const auto restart = [label_columns](Wire& wire) {
            wire.restart(wire.getMidLine().substr(0, label_columns), label_columns);
        };
        for (auto& [q, segments] : m_quantum_bit_wires) restart(*segments.back());
        for (auto& [c, segments] : m_class_bit_wires) restart(*segments.back());
        return;
    }
    // A segment grows to about the line width, plus the last layer drawn.
    const size_t expected = static_cast<size_t>(std::min(m_line_width, 4096u)) + 32;
    const auto continue_line = [expected, label_columns](std::vector<std::shared_ptr<Wire>>& segments,
                                                         std::shared_ptr<Wire> next) {
        const std::string name = segments.front()->getMidLine().substr(0, label_columns);
        next->reserve_columns(expected);
        next->setName(name, label_columns);
        reserve_list(segments, segments.size() + 1, "DrawPicture::auto_wrap");
        segments.push_back(std::move(next));
    };
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(m_quantum_bit_wires.size() + m_class_bit_wires.size(), kWireBytes)),
                          [&] { return fmt::format("DrawPicture::auto_wrap: {} continued wires",
                                                   m_quantum_bit_wires.size() + m_class_bit_wires.size()); });
    for (auto& [q, segments] : m_quantum_bit_wires)
        continue_line(segments, std::make_shared<QuantumWire>(horizontal()));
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

// The bytes of the UTF-8 character that starts at s[i] of a row of `size`
// bytes, never past its end; a stray byte counts as a character of its own.
inline size_t char_bytes(const char* s, size_t i, size_t size) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
    return std::min(n, size - i);
}

// A character's bytes as one number, most significant first: the DrawChar
// values for the box characters, the byte itself for ASCII.
inline std::uint32_t char_value(const char* s, size_t i, size_t n) {
    std::uint32_t v = static_cast<unsigned char>(s[i]);
    for (size_t k = 1; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(s[i + k]);
    return v;
}

// What two box characters of the rows merge into (as a DrawChar value), 0
// when they do not combine.
std::uint32_t combined(std::uint32_t u, std::uint32_t l) {
    using namespace DrawChar;
    switch (u) {
        case UP_RIGHT:
            return l == DOWN_RIGHT ? VERTICAL_RIGHT : l == DOWN_LEFT ? CROSS : l == HORIZONTAL ? UP_HORIZONTAL : 0;
        case UP_LEFT:
            return l == DOWN_LEFT ? VERTICAL_LEFT : l == DOWN_RIGHT ? CROSS : l == HORIZONTAL ? UP_HORIZONTAL : 0;
        case HORIZONTAL: return l == DOWN_RIGHT || l == DOWN_LEFT ? DOWN_HORIZONTAL : 0;
        case DOWN_HORIZONTAL: return l == VERTICAL ? DOWN_HORIZONTAL : 0;
        case DOWN_DOUBLE: return l == DOUBLE_VERTICAL ? DOWN_DOUBLE : 0;
        case VERTICAL: return l == UP_HORIZONTAL ? UP_HORIZONTAL : 0;
        default: return 0;
    }
}

// The rows merge() makes of `upper` over `lower`, appended to `out`. Both
// rows are walked one character (one column) at a time, so a character is
// never cut and every column keeps its place. A barrier mark ("!") yields
// to whatever the other row holds in its column. Each step writes at most
// the bytes it reads, so the result fits in the two rows' sizes.
void merge_into(const std::string& upper, const std::string& lower, std::string& out) {
    if (upper.empty()) {
        out += lower;
        return;
    }
    if (lower.empty()) {
        out += upper;
        return;
    }
    const size_t start = out.size();
    out.resize(start + upper.size() + lower.size());
    char* w = out.data() + start;
    const char* up = upper.data();
    const char* lo = lower.data();
    const size_t nu = upper.size();
    const size_t nl = lower.size();
    const auto put = [&w](const char* s, size_t n) {
        std::memcpy(w, s, n);
        w += n;
    };
    size_t p = 0;
    size_t q = 0;
    for (;;) {
        const size_t np = char_bytes(up, p, nu);
        const size_t nq = char_bytes(lo, q, nl);
        const std::uint32_t u = char_value(up, p, np);
        const std::uint32_t l = char_value(lo, q, nq);
        if (u == ' ') {
            if (l == '!')
                *w++ = ' ';
            else
                put(lo + q, nq);
        } else if (u == ':' && (l == ':' || l == ' ')) {
            *w++ = ':';
        } else if (u == '!') {
            if (l == ' ')
                *w++ = ' ';
            else
                put(lo + q, nq);
        } else if (u == '>' && l == ' ') {
            *w++ = '>';
        } else if (l == ' ' || l == '!' || u == l) {
            put(up + p, np);
        } else if (const std::uint32_t c = combined(u, l); c != 0) {
            *w++ = static_cast<char>(c >> 16);
            *w++ = static_cast<char>((c >> 8) & 0xFF);
            *w++ = static_cast<char>(c & 0xFF);
        } else {
            *w++ = '@';
        }
        p += np;
        q += nq;
        if (p >= nu) {
            put(lo + q, nl - std::min(q, nl));
            break;
        }
        if (q >= nl) {
            put(up + p, nu - p);
            break;
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace

void DrawPicture::merge(const std::string& upper, std::string& lower) {
    if (upper.empty()) return;
    if (lower.empty()) {
        lower = upper;
        return;
    }
    // Each step writes at most the bytes it reads.
    const size_t bound = Utils::bytes_sum(upper.size(), lower.size());
    Utils::require_memory(Utils::heap_block(Utils::bytes_sum(bound, 1)),
                          [&] { return fmt::format("DrawPicture::merge: a merged row of {} bytes", bound); });
    std::string out;
    out.reserve(bound);
    merge_into(upper, lower, out);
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
        Utils::require_memory(Utils::heap_block(Utils::bytes_sum(size, 1)),
                              [&] { return fmt::format("DrawPicture::present: the picture text of {} bytes", size); });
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

void DrawPicture::write_segment(bool release) {
    PictureText& out = *m_sink;
    Wire* upper = nullptr;
    size_t left = 0;
    if (release) {
        for (auto& [q, wires] : m_quantum_bit_wires) left += wires.back()->drawn_size();
        for (auto& [c, wires] : m_class_bit_wires) left += wires.back()->drawn_size();
    }
    const auto visit = [&](Wire& wire) {
        std::string& top = wire.getTopLine();
        if (upper == nullptr) {
            out.append(top);
        } else {
            std::string& bottom = upper->getBotLine();
            merge_into(bottom, top, out.room(Utils::bytes_sum(bottom.size(), top.size())));
            if (release) Wire::release(bottom);
        }
        out.append('\n');
        if (release) {
            // The middle row becomes a piece of the text as it is.
            left -= std::min(left, top.size() + wire.getMidLine().size() + 2);
            Wire::release(top);
            out.adopt(std::move(wire.getMidLine()));
            // The rows given back are about what the rows still to come
            // take in the text.
            Utils::release_free_memory(left);
        } else {
            out.append(wire.getMidLine());
        }
        out.append('\n');
        upper = &wire;
    };
    for (auto& [q, wires] : m_quantum_bit_wires) visit(*wires.back());
    for (auto& [c, wires] : m_class_bit_wires) visit(*wires.back());
    std::string& bottom = upper->getBotLine();
    out.append(bottom);
    out.append('\n');
    if (release) Wire::release(bottom);
    out.append('\n');
}

// ---- the text in pieces ----

namespace {

// A new piece holds about what the pieces before it hold, so that their
// number grows with the logarithm of the text, between these bounds; the
// largest are served by the system's pages directly and go back to it when
// joined.
constexpr size_t kSmallestPiece = size_t{4} << 10;
constexpr size_t kLargestPiece = size_t{64} << 20;

}  // namespace

size_t PictureText::size() const {
    size_t total = 0;
    for (const auto& piece : m_pieces) total += piece.size();
    return total;
}

std::string& PictureText::room(size_t bytes) {
    if (!m_pieces.empty()) {
        std::string& last = m_pieces.back();
        if (last.capacity() - last.size() >= bytes) return last;
        m_taken += last.size();
    }
    const size_t capacity = std::max(bytes, std::clamp(m_taken, kSmallestPiece, kLargestPiece));
    Utils::require_memory(Utils::heap_block(Utils::bytes_sum(capacity, 1)), [&] {
        return fmt::format("draw_text_picture: {} bytes more of the picture text after {} bytes", capacity, m_taken);
    });
    reserve_list(m_pieces, m_pieces.size() + 1, "draw_text_picture");
    m_pieces.emplace_back().reserve(capacity);
    return m_pieces.back();
}

void PictureText::adopt(std::string&& text) {
    reserve_list(m_pieces, m_pieces.size() + 1, "draw_text_picture");
    if (!m_pieces.empty()) m_taken += m_pieces.back().size();
    m_pieces.push_back(std::move(text));
}

std::string PictureText::join() {
    const size_t total = size();
    // A single piece that is about the text's size is the text.
    if (m_pieces.size() == 1 && m_pieces[0].capacity() - total <= total / 4 + kSmallestPiece) {
        std::string text = std::move(m_pieces[0]);
        m_pieces.clear();
        m_taken = 0;
        return text;
    }
    // The pieces go as they are copied: at any time the text written so far
    // and the pieces not yet copied, at most one piece more than the text.
    // What a piece gives back is what was written into it; the room behind
    // that was never touched and takes nothing from the process.
    // The text reuses what the pieces give back less twice the largest
    // piece; nothing when one piece holds half the text or more.
    size_t largest = 0;
    for (const auto& piece : m_pieces) largest = std::max(largest, piece.size());
    const size_t reused = total > 2 * largest ? total - 2 * largest : 0;
    Utils::require_memory(
        Utils::heap_block(Utils::bytes_sum(total, 1)),
        [&] { return fmt::format("draw_text_picture: the picture text of {} bytes", total); }, reused);
    std::string text;
    text.reserve(total);
    for (auto& piece : m_pieces) {
        text += piece;
        std::string().swap(piece);
        Utils::release_free_memory(total - text.size());
    }
    m_pieces.clear();
    m_taken = 0;
    return text;
}

// ---- drawing circuits and programs as the stream output does ----

std::string draw_text_picture(const QCircuit& circuit, bool param_show, unsigned int line_width,
                              const std::string& file) {
    std::string text = draw_text_pieces(circuit, param_show, line_width).join();
    if (!file.empty()) WriteQCircuitTextFile::get_instance(file).write(text);
    return text;
}

std::string draw_text_picture(const QProg& prog, bool param_show, unsigned int line_width, const std::string& file) {
    std::string text = draw_text_pieces(prog, param_show, line_width).join();
    if (!file.empty()) WriteQCircuitTextFile::get_instance(file).write(text);
    return text;
}

PictureText draw_text_pieces(const QCircuit& circuit, bool param_show, unsigned int line_width) {
    return DrawPlan::draw(circuit, param_show, line_width);
}

PictureText draw_text_pieces(const QProg& prog, bool param_show, unsigned int line_width) {
    return DrawPlan::draw(prog, param_show, line_width);
}

namespace {

// A missing key reads as 0 and is not added: a drawing only reads the
// process-wide options, so pictures may be drawn on any number of threads.
int print_option(const char* key) {
    const auto& options = VeltraOptions::cout_options;
    const auto it = options.find(key);
    return it == options.end() ? 0 : it->second;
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

PictureText draw_text_pieces(const QCircuit& circuit) {
    const bool show = print_option("param_show") != 0;
    return draw_text_pieces(circuit, show, line_width_option());
}

PictureText draw_text_pieces(const QProg& prog) {
    const bool show = print_option("param_show") != 0;
    return draw_text_pieces(prog, show, line_width_option());
}

}  // namespace Veltra3

// ---- the picture file ----

WriteQCircuitTextFile::WriteQCircuitTextFile(const std::string& name)
    : m_out(name, std::ios_base::out | std::ios_base::binary), m_file_name(name) {}

WriteQCircuitTextFile::~WriteQCircuitTextFile() = default;

namespace {

// The picture files of the process by canonical path, and the one lock of
// the registry and of every write. Held across fork(): a child finds the
// registry whole and no picture half written (each write is flushed), and
// appends to its parent's files as the parent does.
constinit std::mutex g_picture_files_lock;
std::map<std::string, std::unique_ptr<WriteQCircuitTextFile>> g_picture_files;
[[maybe_unused]] const bool g_picture_files_renewed =
    Veltra3::detail::renew_in_forked_child<g_picture_files_lock>(Veltra3::detail::ForkOrder::picture_files);

}  // namespace

WriteQCircuitTextFile& WriteQCircuitTextFile::get_instance(const std::string& name) {
    // Different spellings of one path share one instance, so one file never
    // has two streams truncating and appending over each other.
    std::string key = name;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (!error) {
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
        key = error ? absolute.string() : canonical.string();
    }
    const std::lock_guard<std::mutex> lock(g_picture_files_lock);
    auto& slot = g_picture_files[key];
    if (!slot) slot.reset(new WriteQCircuitTextFile(name));
    return *slot;
}

void WriteQCircuitTextFile::write(const std::string& text) {
    const std::lock_guard<std::mutex> lock(g_picture_files_lock);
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
