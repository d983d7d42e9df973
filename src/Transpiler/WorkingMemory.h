#pragma once
// The bytes the transpiler's structures take per gate, and the check of
// output that grows gate by gate, for the memory check that runs before
// every structure whose size the input or the output decides.
//
// The figures follow the heap's blocks (Utils::heap_block) and the sizes of
// the types; the benchmark
// bench_transpiler_memory prints the bytes per gate of a finished program
// beside them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

using Utils::heap_block;

// A gate's own lists, qubits and parameters, up to three entries each: the
// basic gates, SWAP and the gates of a routed program.
inline constexpr size_t GATE_HEAP_BYTES = 2 * heap_block(3 * sizeof(size_t));
// A gate in a std::vector<QGate>.
inline constexpr size_t LIST_GATE_BYTES = sizeof(QGate) + GATE_HEAP_BYTES;
// A gate in a program's or a circuit's operation list.
inline constexpr size_t PROGRAM_GATE_BYTES = sizeof(QProgOperation) + GATE_HEAP_BYTES;
// A graph node: its list cell, its slots in the two index tables and its
// gate's lists.
inline constexpr size_t GRAPH_NODE_BYTES = heap_block(sizeof(DAGNode) + 2 * sizeof(void*)) + sizeof(DAGNode*) +
                                           sizeof(std::list<DAGNode>::iterator) + GATE_HEAP_BYTES;
// The edges build gives a node of at most two qubits: two predecessor and
// two successor cells at most, and its entries in the kept edge arrays
// (order, two row starts, two predecessor and two successor entries).
inline constexpr size_t GRAPH_EDGE_BYTES = 4 * heap_block(3 * sizeof(void*)) + 7 * sizeof(std::uint32_t);

// Output made item by item, asked of the memory check a block of items
// ahead, so that the check (which may read the system's files) runs once
// per block. Blocks grow with the output, from 1,024 items to 4,096: small
// work asks for little. One object per thread.
class GrowthCheck {
public:
    // A refusal reads "<what>, <block> more after <made>: ...". With
    // `sharers` threads growing outputs at the same time, each asks for room
    // for a block of every one of them: a block granted and not yet taken
    // is not seen by the next measurement.
    GrowthCheck(size_t item_bytes, std::string what, size_t sharers = 1)
        : m_item_bytes(item_bytes), m_sharers(sharers), m_what(std::move(what)) {}

    // Called before each item is made.
    void next() {
        if (m_made++ == m_granted) grant();
    }

private:
    void grant();

    size_t m_item_bytes;
    size_t m_sharers;
    std::string m_what;
    size_t m_made = 0;
    size_t m_granted = 0;
};

}  // namespace Veltra3::detail
