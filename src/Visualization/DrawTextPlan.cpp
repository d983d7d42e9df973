#include "Visualization/DrawTextPlan.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Visualization/DrawTextLayers.h"
#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

using namespace DrawTextRows;

// ---- the sweeps of again_layer ----

void SweepSplitter::reset(size_t count) {
    if (count <= m_painted.size()) return;
    reserve_list(m_painted, count, "DrawPicture::again_layer");
    reserve_list(m_jump, count, "DrawPicture::again_layer");
    // New slots carry stamp 0, which no sweep has.
    m_painted.resize(count, 0);
    m_jump.resize(count, 0);
}

size_t SweepSplitter::first_unpainted(size_t slot) {
    const size_t n = m_painted.size();
    size_t found = slot;
    while (found < n && painted(found)) found = m_jump[found];
    // Every painted slot on the way now jumps there at once.
    while (slot < found && painted(slot)) {
        const size_t next = m_jump[slot];
        m_jump[slot] = found;
        slot = next;
    }
    return found;
}

void SweepSplitter::paint(size_t low, size_t high) {
    for (size_t s = first_unpainted(low); s <= high; s = first_unpainted(s + 1)) {
        m_painted[s] = m_sweep;
        m_jump[s] = s + 1;
    }
}

// ---- walking a circuit or program ----

// A walk visits what the flattened, expanded operation list holds, in its
// order, where it is stored: a program's gates and measurements, circuits as
// their marked gates, plain sub-programs spliced in, branch programs as
// their markers around their bodies; loop programs, Kraus nodes and the
// other kinds are not drawn. Bodies of a branch that is not a plain program
// give only their gates, as the expansion of a copied list gives them.
class DrawPlan::Counter {
public:
    size_t items = 0;
    void gate(const QCircuit::MarkedGate&) { ++items; }
    void measure(const QMeasure&) { ++items; }
    size_t branch_qubits(const QProg&) { return 0; }
    void marker(QProgType, const QProg&, size_t, size_t) { ++items; }
};

class DrawPlan::Filler {
public:
    explicit Filler(DrawPlan& plan) : m_plan(plan) {}

    void gate(const QCircuit::MarkedGate& g) {
        m_plan.m_items.push_back(Item{&g.gate, controls_id(g.added_controls), Kind::Gate, g.daggered});
    }
    void measure(const QMeasure& m) { m_plan.m_items.push_back(Item{&m, 0, Kind::Measure, false}); }
    size_t branch_qubits(const QProg& branch) { return add_list(branch.qubits()); }
    void marker(QProgType type, const QProg& branch, size_t condition, size_t qubits) {
        reserve_list(m_plan.m_markers, m_plan.m_markers.size() + 1, "draw_text_picture");
        m_plan.m_markers.push_back(Marker{&branch, condition, qubits, type});
        m_plan.m_items.push_back(Item{nullptr, m_plan.m_markers.size() - 1, Kind::Marker, false});
    }

private:
    // Gates next to each other mostly share their marks: a list equal to
    // the last one is not kept twice.
    size_t controls_id(const std::vector<size_t>& added) {
        if (added.empty()) return 0;
        if (m_last != 0 && m_plan.m_lists[m_last] == added) return m_last;
        m_last = add_list(added);
        return m_last;
    }
    size_t add_list(const std::vector<size_t>& list) {
        if (list.empty()) return 0;
        auto& lists = m_plan.m_lists;
        reserve_list(lists, lists.size() + 1, "draw_text_picture");
        Utils::require_memory(Utils::heap_block(Utils::bytes_of(list.size(), sizeof(size_t))),
                              [&] { return fmt::format("draw_text_picture: a list of {} qubits", list.size()); });
        lists.push_back(list);
        return lists.size() - 1;
    }

    DrawPlan& m_plan;
    size_t m_last = 0;
};

namespace {

// The checks that flattening a program makes: every element of a program
// that is not plain is a program.
void check_structure(const QProg& prog) {
    for (const auto& element : prog.operation_list) {
        const auto* sub = std::get_if<QProg>(&element);
        if (sub == nullptr) {
            if (prog.type != NORMAL) throw UnexpectedIndex{};
            continue;
        }
        check_structure(*sub);
    }
}

template <typename Sink>
void walk_list(const std::vector<QProgOperation>& list, Sink& sink);

template <typename Sink>
void walk_branch(const QProg& branch, Sink& sink) {
    const auto& conditions = branch.branch_exps();
    const size_t qubits = sink.branch_qubits(branch);
    for (size_t i = 0; i < conditions.size(); ++i) {
        const QProgType type = i == 0 ? QIF : conditions[i].is_else ? QELSE : QELSEIF;
        sink.marker(type, branch, i, qubits);
        const auto* body = std::get_if<QProg>(&branch.operation_list.at(i));
        if (body == nullptr) throw UnexpectedIndex{};
        if (body->type == NORMAL) {
            walk_list(body->operation_list, sink);
        } else {
            // The expansion of a copy of the body's list: plain programs as
            // their gates, branch programs as markers around their bodies.
            for (const auto& element : body->operation_list) {
                const QProg& sub = std::get<QProg>(element);
                if (sub.type == NORMAL)
                    OperationHandler::for_each_gate(sub.operation_list,
                                                    [&](const QCircuit::MarkedGate& g) { sink.gate(g); });
                else if (sub.type == QIF)
                    walk_branch(sub, sink);
            }
        }
    }
    sink.marker(QENDIF, branch, 0, qubits);
}

const std::vector<size_t> kNoControls;

template <typename Sink>
void walk_list(const std::vector<QProgOperation>& list, Sink& sink) {
    for (const auto& element : list) {
        if (const auto* gate = std::get_if<QGate>(&element)) {
            sink.gate(QCircuit::MarkedGate{*gate, kNoControls, false});
        } else if (const auto* measure = std::get_if<QMeasure>(&element)) {
            sink.measure(*measure);
        } else if (const auto* circuit = std::get_if<QCircuit>(&element)) {
            circuit->for_each_gate([&](const QCircuit::MarkedGate& g) { sink.gate(g); });
        } else if (const auto* prog = std::get_if<QProg>(&element)) {
            if (prog->type == NORMAL)
                walk_list(prog->operation_list, sink);
            else if (prog->type == QIF)
                walk_branch(*prog, sink);
        }
    }
}

// A program that is not plain is drawn as the expansion of its (flattened)
// list, whose elements are all programs.
template <typename Sink>
void walk_program(const QProg& prog, Sink& sink) {
    if (prog.type == NORMAL) return walk_list(prog.operation_list, sink);
    for (const auto& element : prog.operation_list) {
        const QProg& sub = std::get<QProg>(element);
        if (sub.type == NORMAL)
            OperationHandler::for_each_gate(sub.operation_list, [&](const QCircuit::MarkedGate& g) { sink.gate(g); });
        else if (sub.type == QIF)
            walk_branch(sub, sink);
    }
}

std::vector<size_t> sorted_distinct(std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    return qubits;
}

}  // namespace

// ---- the plan ----

DrawPlan::DrawPlan(const std::vector<size_t>& wires) : m_wires(sorted_distinct(wires)), m_lists(1) {}

void DrawPlan::reserve(size_t count) {
    // The items, each one's layer, its place in the drawing order and at
    // most one layer end per item.
    const size_t per_item = sizeof(Item) + 3 * sizeof(size_t);
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(count, per_item)),
                          [&] { return fmt::format("draw_text_picture: a drawing plan of {} operations", count); });
    m_items.reserve(count);
    m_order.reserve(count);
}

size_t DrawPlan::slot(size_t qubit) const {
    const auto it = std::lower_bound(m_wires.begin(), m_wires.end(), qubit);
    if (it == m_wires.end() || *it != qubit)
        throw std::runtime_error("DrawPicture: qubit " + std::to_string(qubit) + " has no wire");
    return static_cast<size_t>(it - m_wires.begin());
}

template <typename Visit>
void DrawPlan::for_each_qubit(const Item& item, const Visit& visit) const {
    switch (item.kind) {
        case Kind::Gate: {
            const auto& gate = *static_cast<const QGate*>(item.node);
            for (const size_t q : gate.targets_view()) visit(q);
            for (const size_t q : gate.controls_view()) visit(q);
            for (const size_t q : m_lists[item.extra]) visit(q);
            break;
        }
        case Kind::Measure: visit(static_cast<const QMeasure*>(item.node)->get_qubit()); break;
        case Kind::Marker:
            for (const size_t q : m_lists[m_markers[item.extra].qubits]) visit(q);
            break;
    }
}

void DrawPlan::layer() {
    static constexpr const char* kWho = "draw_text_picture";
    // The layer rule's slots: the wires' own without brackets; with them,
    // the ranks of the wires that some item names, so that a bracket's
    // neighbours are the nearest wires where anything is drawn, as the
    // layered drawing of the flattened program finds them.
    const bool brackets = !m_markers.empty();
    std::vector<size_t> rank;
    size_t slots = m_wires.size();
    if (brackets) {
        reserve_list(rank, m_wires.size(), kWho);
        rank.assign(m_wires.size(), 0);
        for (const Item& item : m_items) for_each_qubit(item, [&](size_t q) { rank[slot(q)] = 1; });
        slots = 0;
        for (size_t& r : rank) {
            const size_t used = r;
            r = slots;
            slots += used;
        }
    }
    const auto slot_of = [&](size_t q) { return brackets ? rank[slot(q)] : slot(q); };
    LayerRule rule;
    rule.reset(slots, brackets);
    // layer_of[i]: 1 + the layer of item i, 0 for an item without qubits.
    std::vector<size_t> layer_of;
    reserve_list(layer_of, m_items.size(), kWho);
    layer_of.assign(m_items.size(), 0);
    size_t layers = 0;
    size_t placed = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        const auto slots_of = [&](const auto& visit) { for_each_qubit(item, [&](size_t q) { visit(slot_of(q)); }); };
        if (item.kind == Kind::Marker) {
            size_t low = SIZE_MAX;
            size_t high = 0;
            slots_of([&](size_t s) {
                low = std::min(low, s);
                high = std::max(high, s);
            });
            if (low > high) continue;
            const QProgType type = m_markers[item.extra].type;
            layer_of[i] = rule.bracket(low, high, type == QIF || type == QELSEIF);
        } else {
            layer_of[i] = rule.operation(slots_of, item.kind == Kind::Measure);
            if (layer_of[i] == 0) continue;
        }
        layers = std::max(layers, layer_of[i]);
        ++placed;
    }
    // Counting sort by layer keeps each layer's items ascending: m_ends
    // first holds where each layer starts and, once every item is placed,
    // where it ends.
    reserve_list(m_ends, layers, "draw_text_picture");
    m_ends.assign(layers, 0);
    for (const size_t l : layer_of)
        if (l != 0) ++m_ends[l - 1];
    size_t start = 0;
    for (size_t l = 0; l < layers; ++l) {
        const size_t count = m_ends[l];
        m_ends[l] = start;
        start += count;
    }
    m_order.assign(placed, 0);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (layer_of[i] != 0) m_order[m_ends[layer_of[i] - 1]++] = i;
}

void DrawPlan::split_layers() {
    SweepSplitter splitter;
    splitter.reset(m_wires.size());
    std::vector<size_t> ends, layer, out, sweeps;
    size_t begin = 0;
    for (const size_t end : m_ends) {
        reserve_list(layer, end - begin, "DrawPicture::again_layer");
        reserve_list(out, end - begin, "DrawPicture::again_layer");
        layer.assign(m_order.begin() + static_cast<std::ptrdiff_t>(begin),
                     m_order.begin() + static_cast<std::ptrdiff_t>(end));
        out.clear();
        sweeps.clear();
        splitter.split(
            layer,
            [&](size_t i, const auto& visit) { for_each_qubit(m_items[i], [&](size_t q) { visit(slot(q)); }); },
            out, sweeps);
        std::copy(out.begin(), out.end(), m_order.begin() + static_cast<std::ptrdiff_t>(begin));
        reserve_list(ends, ends.size() + sweeps.size(), "DrawPicture::again_layer");
        for (const size_t s : sweeps) ends.push_back(begin + s);
        begin = end;
    }
    m_ends = std::move(ends);
}

void DrawPlan::draw_item(DrawPicture& picture, const Item& item, std::vector<size_t>& controls) const {
    switch (item.kind) {
        case Kind::Gate: {
            const auto& gate = *static_cast<const QGate*>(item.node);
            const auto& own = gate.controls_view();
            const auto& added = m_lists[item.extra];
            // As QGate::add_distinct_controls_in_place adds them.
            reserve_list(controls, own.size() + added.size(), "DrawPicture: a gate's controls");
            controls.assign(own.begin(), own.end());
            for (const size_t q : added)
                if (std::find(own.begin(), own.end(), q) == own.end()) controls.push_back(q);
            picture.place_gate(gate, controls, gate.is_dagger() != item.daggered);
            break;
        }
        case Kind::Measure: picture.appendMeasure(*static_cast<const QMeasure*>(item.node)); break;
        case Kind::Marker: {
            const Marker& marker = m_markers[item.extra];
            const auto& used = m_lists[marker.qubits];
            const auto condition = [&] {
                return marker.branch->branch_exps()[marker.condition].to_string("") + ":All 0b1";
            };
            switch (marker.type) {
                case QIF: picture.append_branch_start(used, "QIF", condition()); break;
                case QELSEIF: picture.append_branch_start(used, "QELSEIF", condition()); break;
                case QELSE: picture.append_branch_start(used, "QELSE", ""); break;
                default: picture.append_branch_end(used, "QENDIF"); break;
            }
            break;
        }
    }
}

PictureText DrawPlan::draw_on(const std::vector<size_t>& wire_list, bool param_show, unsigned int line_width) const {
    PictureText text;
    text.append('\n');
    DrawPicture picture(line_width, &text);
    picture.set_param_show(param_show);
    std::vector<size_t> qubits = wire_list;
    picture.init(qubits, qubits);
    // Every layer adds at least its blank column to every quantum wire, and
    // a column at least a byte to each of the two rows a quantum wire leaves
    // in the text: the least the picture can take, asked before drawing so
    // that a picture far beyond the memory is refused at once.
    const size_t layers = m_ends.size();
    const size_t least = Utils::bytes_of(layers, Utils::bytes_of(m_wires.size(), 2));
    Utils::require_memory(least, [&] {
        return fmt::format("draw_text_picture: a picture of {} layers on {} wires", layers, m_wires.size());
    });
    std::vector<size_t> controls;
    size_t begin = 0;
    picture.draw_layers(layers, [&](size_t j) {
        for (size_t k = begin; k < m_ends[j]; ++k) draw_item(picture, m_items[m_order[k]], controls);
        begin = m_ends[j];
    });
    picture.write_segment(true);
    return text;
}

namespace {

std::vector<size_t> circuit_wires(const QCircuit& circuit) {
    std::vector<size_t> qubits = circuit.qubits();
    const std::vector<size_t> controls = circuit.control_qubits();
    qubits.insert(qubits.end(), controls.begin(), controls.end());
    if (qubits.empty()) qubits.push_back(0);
    return qubits;
}

std::vector<size_t> program_wires(const QProg& prog) {
    std::vector<size_t> qubits = prog.qubits();
    if (qubits.empty()) qubits.push_back(0);
    return qubits;
}

}  // namespace

PictureText DrawPlan::draw(const QCircuit& circuit, bool param_show, unsigned int line_width) {
    const std::vector<size_t> wires = circuit_wires(circuit);
    DrawPlan plan(wires);
    plan.reserve(circuit.gate_count());
    Filler fill(plan);
    circuit.for_each_gate([&](const QCircuit::MarkedGate& g) { fill.gate(g); });
    plan.layer();
    plan.split_layers();
    return plan.draw_on(wires, param_show, line_width);
}

PictureText DrawPlan::draw(const QProg& prog, bool param_show, unsigned int line_width) {
    check_structure(prog);
    const std::vector<size_t> wires = program_wires(prog);
    DrawPlan plan(wires);
    Counter count;
    walk_program(prog, count);
    plan.reserve(count.items);
    Filler fill(plan);
    walk_program(prog, fill);
    plan.layer();
    return plan.draw_on(wires, param_show, line_width);
}

}  // namespace Veltra3
