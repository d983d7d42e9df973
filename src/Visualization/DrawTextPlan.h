#pragma once
// The drawing plan of draw_text_picture: the operations of a circuit or
// program read where they are stored, their layers and the order in which
// they are drawn, with no copy of a gate. It gives the same picture as a
// DrawPicture made from the gate copies (circuit form, then again_layer) or
// from the flattened program (program form), both with "all" = 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Visualization/DrawText.h"
#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

// The sweeps of again_layer over one layer: each sweep takes, in order,
// every remaining operation none of whose qubits lies in the span
// [lowest, highest] of an operation taken before it in the same sweep.
// Qubits are given as slots, their ranks among the qubits in play, so spans
// are ranges of slots; painting a span skips the slots painted before, so a
// sweep costs its operations' qubits plus the slots, not their product.
class SweepSplitter {
public:
    // Slots 0 .. count - 1.
    void reset(size_t count);
    // Appends the operations of `layer` (each with at least one qubit) to
    // `out` sweep by sweep, and out.size() to `ends` after each sweep.
    // slots_of(op, visit) calls visit(slot) for every qubit of op.
    template <typename SlotsOf>
    void split(const std::vector<size_t>& layer, const SlotsOf& slots_of, std::vector<size_t>& out,
               std::vector<size_t>& ends);

private:
    bool painted(size_t slot) const { return m_painted[slot] == m_sweep; }
    // The first slot at or after `slot` not painted in this sweep.
    size_t first_unpainted(size_t slot);
    void paint(size_t low, size_t high);

    // A slot is painted when its stamp is the sweep's; a painted slot's
    // jump leads towards the next unpainted one.
    std::vector<size_t> m_painted;
    std::vector<size_t> m_jump;
    std::vector<size_t> m_remaining;
    std::vector<size_t> m_next;
    size_t m_sweep = 0;
};

class DrawPlan {
public:
    // The pieces of draw_text_picture.
    static PictureText draw(const QCircuit& circuit, bool param_show, unsigned int line_width);
    static PictureText draw(const QProg& prog, bool param_show, unsigned int line_width);

private:
    enum class Kind : unsigned char { Gate, Measure, Marker };
    // Gate: `node` is the stored QGate, `extra` the list of controls that
    // the marks around it add. Measure: the stored QMeasure. Marker: `extra`
    // is its entry in m_markers.
    struct Item {
        const void* node;
        size_t extra;
        Kind kind;
        bool daggered;
    };
    struct Marker {
        const QProg* branch;
        size_t condition;
        size_t qubits;  // the branch's qubits in m_lists
        QProgType type;
    };
    class Counter;
    class Filler;

    // The wires' qubits, ascending and distinct.
    explicit DrawPlan(const std::vector<size_t>& wires);
    // Asks for and reserves the lists of `count` items.
    void reserve(size_t count);
    // Gives each item its layer as DrawPicture's program form layers it,
    // and m_order and m_ends the layers in drawing order.
    void layer();
    // Splits every layer as again_layer does.
    void split_layers();
    PictureText draw_on(const std::vector<size_t>& wire_list, bool param_show, unsigned int line_width) const;
    void draw_item(DrawPicture& picture, const Item& item, std::vector<size_t>& controls) const;

    template <typename Visit>
    void for_each_qubit(const Item& item, const Visit& visit) const;
    size_t slot(size_t qubit) const;

    std::vector<size_t> m_wires;
    std::vector<Item> m_items;
    // Lists of qubits the items share: added controls and branch qubits.
    // Entry 0 is the empty list.
    std::vector<std::vector<size_t>> m_lists;
    std::vector<Marker> m_markers;
    // Item indices in drawing order; m_ends[j] ends layer j.
    std::vector<size_t> m_order;
    std::vector<size_t> m_ends;
};

template <typename SlotsOf>
void SweepSplitter::split(const std::vector<size_t>& layer, const SlotsOf& slots_of, std::vector<size_t>& out,
                          std::vector<size_t>& ends) {
    static constexpr const char* kWho = "DrawPicture::again_layer";
    DrawTextRows::reserve_list(m_remaining, layer.size(), kWho);
    DrawTextRows::reserve_list(m_next, layer.size(), kWho);
    m_remaining.assign(layer.begin(), layer.end());
    while (!m_remaining.empty()) {
        ++m_sweep;
        m_next.clear();
        for (const size_t op : m_remaining) {
            bool blocked = false;
            size_t low = SIZE_MAX;
            size_t high = 0;
            slots_of(op, [&](size_t s) {
                blocked = blocked || painted(s);
                low = std::min(low, s);
                high = std::max(high, s);
            });
            if (blocked) {
                m_next.push_back(op);
            } else {
                paint(low, high);
                out.push_back(op);
            }
        }
        DrawTextRows::reserve_list(ends, ends.size() + 1, kWho);
        ends.push_back(out.size());
        m_remaining.swap(m_next);
    }
}

}  // namespace Veltra3
