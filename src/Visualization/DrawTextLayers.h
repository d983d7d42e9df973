#pragma once
// The layer of each operation a program's picture draws, in program order.
//
// An operation lands one layer after the last operation on any of its
// qubits. A branch's bracket stands across every wire from its lowest to its
// highest qubit, and its borders lie in the rows it shares with the wire
// above and the wire below: it lands after, and every later operation whose
// marks reach those wires lands after it, so that nothing before a branch is
// drawn right of its opening bracket, nothing after it left of its closing
// one, and no bracket border is merged with a neighbour's. An operation's
// marks reach every wire from its lowest to its highest qubit (its lines
// cross the wires between) and a measurement's down to the classical wire,
// where its bit arrives; a condition arrives there too, so measurements and
// conditions keep their program order, and its line, which crosses every
// wire below the bracket, lands after every bracket on those wires. Without
// brackets the rule is the plain one, and nothing else is kept.
//
// Layers of different numbers never share a column (the drawer evens the
// wires out after each layer), so the walls hold in the picture.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"

namespace Veltra3 {

class LayerRule {
public:
    // Slots 0 .. slots - 1 stand for the qubits the operations name, in
    // ascending order; slot `slots` for the classical wire. `brackets`:
    // whether any bracket is placed. Asks the memory check for its tables.
    void reset(size_t slots, bool brackets);

    // 1 + the layer of an operation; for_each(visit) calls visit(slot) for
    // every qubit of the operation. 0, and nothing placed, for none.
    template <typename ForEach>
    size_t operation(const ForEach& for_each, bool measurement);
    // 1 + the layer of a bracket over the slots low .. high; `condition`:
    // its condition's line runs down to the classical wire.
    size_t bracket(size_t low, size_t high, bool condition);

private:
    // 1 + the layer of the last operation on each qubit.
    std::vector<size_t> m_last;
    // Per slot, 1 + the highest layer of an operation whose marks reach it,
    // and of a bracket that reaches it.
    std::vector<size_t> m_marked;
    std::vector<size_t> m_walled;
    size_t m_slots = 0;
    bool m_brackets = false;
};

template <typename ForEach>
size_t LayerRule::operation(const ForEach& for_each, bool measurement) {
    size_t top = 0;
    size_t low = m_slots;
    size_t high = 0;
    bool any = false;
    for_each([&](size_t s) {
        top = std::max(top, m_last[s]);
        low = std::min(low, s);
        high = std::max(high, s);
        any = true;
    });
    if (!any) return 0;
    if (m_brackets) {
        if (measurement) high = m_slots;
        for (size_t s = low; s <= high; ++s) top = std::max(top, m_walled[s]);
    }
    const size_t layer = top + 1;
    for_each([&](size_t s) { m_last[s] = layer; });
    if (m_brackets)
        for (size_t s = low; s <= high; ++s) m_marked[s] = std::max(m_marked[s], layer);
    return layer;
}

// The operations of a flattened program (OperationHandler::expand_circuit)
// in their layers by this rule, each layer in program order; operations
// without qubits are in none. The layers take the operations over.
std::vector<std::vector<QProgOperation>> program_layers(std::vector<QProgOperation>& flat);

}  // namespace Veltra3
