/*
 * Sorts a flattened program's operations into the layers in which they are drawn, keeping branch
 * brackets apart from their neighbours. program_layers maps the qubits in use to dense slots,
 * walks the operations in program order and asks LayerRule for a layer for each one. The rule's
 * tables hold what earlier calls occupied, so the order of calls decides the result, and reset has
 * to come first because it sizes them. Layers are passed on as 1 + layer, with 0 for an operation
 * that names no qubit.
 */
#include "Visualization/DrawTextLayers.h"

#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

void LayerRule::reset(size_t slots, bool brackets) {
    static constexpr const char* kWho = "DrawPicture: the layers of a program";
    m_slots = slots;
    m_brackets = brackets;
    DrawTextRows::reserve_list(m_last, slots, kWho);
    m_last.assign(slots, 0);
    // m_marked and m_walled have one entry more than m_last, for the classical wire at index
    // m_slots. Without brackets they are not set up here, so their readers test m_brackets first,
    // as operation does, and bracket needs a reset with brackets set.
    if (!brackets) return;
    DrawTextRows::reserve_list(m_marked, slots + 1, kWho);
    DrawTextRows::reserve_list(m_walled, slots + 1, kWho);
    m_marked.assign(slots + 1, 0);
    m_walled.assign(slots + 1, 0);
}

size_t LayerRule::bracket(size_t low, size_t high, bool condition) {
    // The wire above and the wire below (or the classical one) hold the
    // bracket's borders in the rows they share with it.
    const size_t first = low == 0 ? 0 : low - 1;
    // With 4 slots, a bracket over 1 .. 2 reaches 0 .. 3, and one over 2 .. 3 reaches 1 .. 4,
    // where 4 is the classical wire; reach then does not visit m_slots a second time for a
    // condition.
    const size_t last = std::min(high + 1, m_slots);
    const auto reach = [&](const auto& visit) {
        for (size_t s = first; s <= last; ++s) visit(s);
        if (condition && last < m_slots) visit(m_slots);
    };
    size_t top = 0;
    reach([&](size_t s) { top = std::max({top, m_marked[s], m_walled[s]}); });
    // The condition's line crosses every wire below on its way to the
    // classical one: it lands after every bracket there, so that it never
    // runs through another branch between its brackets.
    if (condition)
        for (size_t s = last + 1; s < m_slots; ++s) top = std::max(top, m_walled[s]);
    const size_t layer = top + 1;
    // Plain assignment cannot lower an entry, as layer exceeds each m_walled value just read over
    // the same slots. m_last stays as it is: operation consults m_walled itself.
    reach([&](size_t s) { m_walled[s] = layer; });
    return layer;
}

namespace {

template <typename Visit>
void for_each_qubit(const QProgOperation& element, const Visit& visit) {
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, QGate>) {
                for (const size_t q : op.targets_view()) visit(q);
                for (const size_t q : op.controls_view()) visit(q);
            } else if constexpr (std::is_same_v<T, QCircuit>) {
                for (const size_t q : op.qubits()) visit(q);
                for (const size_t q : op.control_qubits()) visit(q);
            } else if constexpr (std::is_same_v<T, QMeasure>) {
                visit(op.get_qubit());
            } else {
                for (const size_t q : op.qubits()) visit(q);
            }
        },
        element);
}

bool is_bracket(const QProgOperation& element) {
    const auto* prog = std::get_if<QProg>(&element);
    return prog != nullptr &&
           (prog->type == QIF || prog->type == QELSEIF || prog->type == QELSE || prog->type == QENDIF);
}

}  // namespace

std::vector<std::vector<QProgOperation>> program_layers(std::vector<QProgOperation>& flat) {
    static constexpr const char* kWho = "DrawPicture: the layers of a program";
    using DrawTextRows::reserve_list;
    size_t count = 0;
    bool brackets = false;
    for (const auto& element : flat) {
        // Repeated qubits count too, so this is the exact number of push_back calls below, before
        // duplicates are erased.
        for_each_qubit(element, [&](size_t) { ++count; });
        brackets = brackets || is_bracket(element);
    }
    std::vector<size_t> qubits;
    reserve_list(qubits, count, kWho);
    for (const auto& element : flat) for_each_qubit(element, [&](size_t q) { qubits.push_back(q); });
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    // The match is exact because the list holds the qubits of all elements: 7, 3, 7 become {3, 7},
    // and slot(7) is 1.
    const auto slot = [&](size_t q) {
        return static_cast<size_t>(std::lower_bound(qubits.begin(), qubits.end(), q) - qubits.begin());
    };

    LayerRule rule;
    rule.reset(qubits.size(), brackets);
    // 1 + each element's layer, 0 for none.
    std::vector<size_t> layer_of;
    reserve_list(layer_of, flat.size(), kWho);
    layer_of.assign(flat.size(), 0);
    size_t layers = 0;
    for (size_t i = 0; i < flat.size(); ++i) {
        const QProgOperation& element = flat[i];
        if (is_bracket(element)) {
            size_t low = SIZE_MAX;
            size_t high = 0;
            for_each_qubit(element, [&](size_t q) {
                low = std::min(low, q);
                high = std::max(high, q);
            });
            // Without qubits low is still SIZE_MAX and high 0; the element keeps layer 0 and slot
            // is not asked for a number it does not hold.
            if (low > high) continue;
            const QProgType type = std::get<QProg>(element).type;
            layer_of[i] = rule.bracket(slot(low), slot(high), type == QIF || type == QELSEIF);
        } else {
            const auto slots = [&](const auto& visit) { for_each_qubit(element, [&](size_t q) { visit(slot(q)); }); };
            layer_of[i] = rule.operation(slots, std::holds_alternative<QMeasure>(element));
        }
        layers = std::max(layers, layer_of[i]);
    }

    std::vector<size_t> sizes;
    reserve_list(sizes, layers, kWho);
    sizes.assign(layers, 0);
    for (const size_t l : layer_of)
        if (l != 0) ++sizes[l - 1];
    size_t bytes = Utils::heap_block(Utils::bytes_of(layers, sizeof(std::vector<QProgOperation>)));
    size_t placed = 0;
    for (const size_t n : sizes) {
        bytes = Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(n, sizeof(QProgOperation))));
        placed += n;
    }
    Utils::require_memory(bytes, [&] { return fmt::format("{}: {} operations in {} layers", kWho, placed, layers); });
    std::vector<std::vector<QProgOperation>> out(layers);
    // Reserving the counted sizes keeps push_back from reallocating, so the memory used matches
    // the sum checked above.
    for (size_t l = 0; l < layers; ++l) out[l].reserve(sizes[l]);
    // Walking flat in order gives program order within a layer. Placed elements are left
    // moved-from in flat, so a caller must not read them afterwards.
    for (size_t i = 0; i < flat.size(); ++i)
        if (layer_of[i] != 0) out[layer_of[i] - 1].push_back(std::move(flat[i]));
    return out;
}

}  // namespace Veltra3
