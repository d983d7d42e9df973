#pragma once
// Layering of elements by the qubits they touch.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace Utils {

// Dense slots 0 .. size()-1 for the distinct qubits of some lists, so that
// per-qubit tables take memory in proportion to the qubits used, whatever
// their indices (2^64 - 1 included).
template <typename T>
class QubitSlots {
public:
    template <typename Lists>
    explicit QubitSlots(const Lists& lists) {
        for (const auto& list : lists) m_qubits.insert(m_qubits.end(), list.begin(), list.end());
        std::sort(m_qubits.begin(), m_qubits.end());
        m_qubits.erase(std::unique(m_qubits.begin(), m_qubits.end()), m_qubits.end());
    }
    size_t size() const { return m_qubits.size(); }
    // The slot of a qubit of the lists.
    size_t operator()(T qubit) const {
        return static_cast<size_t>(std::lower_bound(m_qubits.begin(), m_qubits.end(), qubit) - m_qubits.begin());
    }

private:
    std::vector<T> m_qubits;
};

// Groups element indices into layers of elements on disjoint qubits.
//
// Input: one qubit list per element, in element order. An element lands in
// the first layer after every earlier element that shares a qubit with it;
// elements with an empty list appear in no layer. Layers come out in order,
// each holding ascending element indices.
//
// This is the fixed point of repeated passes in which an element is blocked
// by any earlier unplaced element on one of its qubits: an element's layer is
// one more than the largest layer of an earlier element sharing a qubit, and
// since layers along one qubit only increase, the last layer seen on each
// qubit is that maximum. One pass over the lists therefore suffices.
template <typename T>
std::vector<std::vector<T>> seperate_into_different_layers(const std::vector<std::vector<T>>& qubit_lists) {
    const QubitSlots<T> slots(qubit_lists);
    // last_layer[slot]: 1 + the layer of the last element placed on that qubit, 0 if none.
    std::vector<size_t> last_layer(slots.size(), 0);
    std::vector<std::vector<T>> layers;
    for (size_t i = 0; i < qubit_lists.size(); ++i) {
        const auto& list = qubit_lists[i];
        if (list.empty()) continue;
        size_t layer = 0;
        for (const T q : list) layer = std::max(layer, last_layer[slots(q)]);
        for (const T q : list) last_layer[slots(q)] = layer + 1;
        if (layer == layers.size()) layers.emplace_back();
        layers[layer].push_back(static_cast<T>(i));
    }
    return layers;
}

}  // namespace Utils
