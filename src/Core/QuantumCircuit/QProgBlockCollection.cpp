// Regrouping a program's gates into blocks of few qubits, each folded into
// one dense gate.
#include "Core/QuantumCircuit/QProgBlockCollection.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/LayerUtils.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// Groups a program's gates into blocks on few qubits and replaces each block by a single gate.
// QProg::collect_nq_blocks picks the gates to keep, passes them to collect_gate_blocks and puts
// the measurements after the result. BlockCollector walks the gates layer by layer, adds each to
// an existing block or opens a new one, and records which block must run before which. Its order()
// then turns these dependencies into levels, and generate_operation_oracle folds the blocks in
// that order. Gates and blocks are referred to by index throughout, and joining must not create a
// cycle between blocks, or no order would exist.
constexpr const char* more_than_two = "QProg::collect_nq_blocks not support circuits with more than two qubits";

// An edge to a successor means that some gate there directly follows a gate of this block on a
// shared qubit, so this block must be emitted first.
struct Block {
    std::vector<size_t> gates;   // gate numbers in joining order; the first opened the block
    std::vector<size_t> qubits;  // distinct, in the order they joined
    std::vector<int> successors; // distinct
};

bool holds(const std::vector<size_t>& set, size_t q) { return std::find(set.begin(), set.end(), q) != set.end(); }

constexpr size_t kPairList = sizeof(std::vector<size_t>) + Utils::heap_block(2 * sizeof(size_t));
// The collector's memory per gate, each gate counted as a block of its own
// (the most blocks there can be): its qubit list twice (all qubits, and the
// pair that places it in a layer), the layering (two sorted qubit tables
// grown by doubling, the last layer per qubit, its index and at most one
// new layer), its predecessors, layer and block, and a block with its three
// lists, its mark, in-degree and place in the order.
constexpr size_t kCollectorBytesPerGate =
    2 * kPairList + 2 * (2 * 2 * sizeof(size_t)) + 2 * sizeof(long) + sizeof(size_t) + kPairList +
    sizeof(std::array<long, 2>) + sizeof(size_t) + sizeof(int) + sizeof(Block) +
    3 * Utils::heap_block(2 * sizeof(size_t)) + sizeof(unsigned) + 3 * sizeof(int) + kPairList;

// Greedy: once a gate has a block it is not moved again. The gate list is held by reference and
// must outlive the object. Call collect() once per object, because it appends to m_blocks without
// clearing it.
class BlockCollector {
public:
    BlockCollector(const std::vector<QGate>& gates, int n) : m_gates(gates), m_n(n) {}

    std::vector<std::vector<int>> collect() {
        const size_t count = m_gates.size();
        std::vector<std::vector<size_t>> layer_qubits(count);
        m_qubits.resize(count);
        for (size_t g = 0; g < count; ++g) {
            const QGate& gate = m_gates[g];
            // Position j in this list is also position j in m_pred[g], so both must keep the same
            // qubit order. The layering gets its own list, with the target first.
            m_qubits[g] = gate.qubits();
            const std::vector<size_t> targets = gate.target_qubits();
            // collect_gate_blocks let only gates of one or two qubits in.
            if (gate.qubits_num() == 1)
                layer_qubits[g] = {targets[0]};
            else
                layer_qubits[g] = gate.control_qubits().empty() ? std::vector<size_t>{targets[0], targets[1]}
                                                                : std::vector<size_t>{targets[0], gate.control_qubits()[0]};
        }
        const auto layers = Utils::seperate_into_different_layers(layer_qubits);

        // Predecessor of each gate on each of its qubits (-1: first there).
        const Utils::QubitSlots<size_t> slots(m_qubits);
        std::vector<long> last_on(slots.size(), -1);
        // Two slots suffice because gates on more than two qubits were rejected earlier. Example:
        // with gate 0 on qubit 0 and gate 1 on qubits {0, 1}, gate 1 gets {0, -1}.
        m_pred.assign(count, {-1, -1});
        for (size_t g = 0; g < count; ++g)
            for (size_t j = 0; j < m_qubits[g].size(); ++j) {
                const size_t slot = slots(m_qubits[g][j]);
                m_pred[g][j] = last_on[slot];
                last_on[slot] = static_cast<long>(g);
            }

        m_layer.assign(count, 0);
        m_block.assign(count, -1);
        // A gate's predecessors must be assigned before the gate itself, since assign() and join()
        // look up their blocks. The gate just before it in the same layer is passed along as a
        // possible partner.
        for (size_t l = 0; l < layers.size(); ++l)
            for (size_t k = 0; k < layers[l].size(); ++k) assign(layers[l][k], l, k == 0 ? -1 : static_cast<long>(layers[l][k - 1]));
        return order();
    }

    const std::vector<Block>& blocks() const { return m_blocks; }

private:
    // Tries the blocks of the predecessors first, then the block of the layer neighbour, and
    // otherwise opens a block. Example with m_n = 2: gates on qubit 0 and qubit 1 sharing the
    // first layer end up in block 0 through the neighbour rule. A following gate on {0, 1} finds
    // both predecessors there and joins too, giving one block of three gates.
    void assign(size_t g, size_t layer, long previous_in_layer) {
        m_layer[g] = layer;
        const auto& qs = m_qubits[g];
        std::vector<int> pred_blocks;
        for (size_t j = 0; j < qs.size(); ++j)
            pred_blocks.push_back(m_pred[g][j] < 0 ? -1 : m_block[static_cast<size_t>(m_pred[g][j])]);

        size_t threshold = 0;
        const int b0 = pred_blocks[0];
        const int b1 = qs.size() > 1 ? pred_blocks[1] : -1;
        if (b0 >= 0 && b1 >= 0) {
            // The block already holds both qubits and contains both predecessors, so it neither
            // grows nor gains an incoming edge. No size or cycle test is needed.
            if (b0 == b1) return join(g, b0);
            const size_t f0 = m_blocks[static_cast<size_t>(b0)].gates.front();
            const size_t f1 = m_blocks[static_cast<size_t>(b1)].gates.front();
            threshold = std::max(f0, f1);
            if (m_layer[f0] != m_layer[f1]) {
                // The candidate is the block whose opening gate lies in the later layer. With
                // equal layers there is no candidate, and the gate goes on to the neighbour rule.
                const int candidate = m_layer[f0] <= m_layer[f1] ? b1 : b0;
                const auto& s = m_blocks[static_cast<size_t>(candidate)].qubits;
                // If the candidate holds both qubits, the other block took one of them over later
                // and so already depends on the candidate. Joining would close a cycle.
                const bool both = holds(s, qs[0]) && holds(s, qs[1]);
                // The candidate holds one of the two qubits through its predecessor gate, so
                // joining adds exactly one. A size below m_n therefore leaves room: with m_n = 3,
                // a block on {0, 1} can take a gate on {1, 2}.
                if (static_cast<int>(s.size()) < m_n && !both && acyclic_join(candidate, pred_blocks))
                    return join(g, candidate);
            }
        } else if (b0 >= 0 || b1 >= 0) {
            const int b = b0 >= 0 ? b0 : b1;
            const auto& s = m_blocks[static_cast<size_t>(b)].qubits;
            // A one-qubit gate adds nothing here; a two-qubit gate adds the qubit that has no
            // predecessor. With m_n = 3 and three qubits held, the test below gives 1 for the
            // former, which joins, and 0 for the latter, which does not.
            int fresh = 0;
            for (const size_t q : qs) fresh += holds(s, q) ? 0 : 1;
            // The other qubit, if any, has no predecessor: joining adds no
            // dependency between blocks.
            if (m_n + 1 - static_cast<int>(s.size()) - fresh != 0) return join(g, b);
        }

        // Layer-neighbour rule.
        if (previous_in_layer < 0) return open(g);
        const int p = m_block[static_cast<size_t>(previous_in_layer)];
        const Block& pb = m_blocks[static_cast<size_t>(p)];
        const auto size = static_cast<int>(pb.qubits.size());
        bool refuse = threshold > m_layer[pb.gates.front()] || size == m_n + 1 ||
                      size + static_cast<int>(qs.size()) > m_n;
        // The neighbour's block must share no qubit with the gate, so joining adds all of the
        // gate's qubits; the size test above counts on that.
        for (const size_t q : qs) refuse = refuse || holds(pb.qubits, q);
        if (refuse || !acyclic_join(p, pred_blocks)) return open(g);
        join(g, p);
    }

    // Whether g may join block b without closing a cycle: every block that
    // holds a predecessor of g gains an edge to b, so none of them may be
    // reachable from b.
    bool acyclic_join(int b, const std::vector<int>& pred_blocks) {
        bool any = false;
        for (const int p : pred_blocks) any = any || (p >= 0 && p != b);
        // With no predecessor in another block, joining adds no incoming edge to b, so no cycle
        // can arise.
        if (!any) return true;
        // A fresh stamp makes all earlier marks stale without clearing the array. Blocks added
        // since the last search start at 0, which differs from the first stamp, 1.
        ++m_stamp;
        m_seen.resize(m_blocks.size(), 0);
        std::vector<int> stack{b};
        m_seen[static_cast<size_t>(b)] = m_stamp;
        while (!stack.empty()) {
            const int x = stack.back();
            stack.pop_back();
            for (const int y : m_blocks[static_cast<size_t>(x)].successors) {
                if (m_seen[static_cast<size_t>(y)] == m_stamp) continue;
                // The -1 entries match no block number. An entry equal to b does no harm, since b
                // was marked before the search and is skipped above.
                if (std::find(pred_blocks.begin(), pred_blocks.end(), y) != pred_blocks.end()) return false;
                m_seen[static_cast<size_t>(y)] = m_stamp;
                stack.push_back(y);
            }
        }
        return true;
    }

    // Applies no size limit, so a two-qubit gate gets a two-qubit block even when m_n is 1.
    // Growing m_blocks may move its elements: references to blocks taken earlier must not be used
    // after this call.
    void open(size_t g) {
        m_blocks.emplace_back();
        join(g, static_cast<int>(m_blocks.size() - 1));
    }

    void join(size_t g, int b) {
        m_block[g] = b;
        Block& block = m_blocks[static_cast<size_t>(b)];
        block.gates.push_back(g);
        for (const size_t q : m_qubits[g])
            if (!holds(block.qubits, q)) block.qubits.push_back(q);
        // Records the dependencies the gate brings with it. Predecessors inside b give no edge,
        // and two predecessors in the same other block give just one.
        for (size_t j = 0; j < m_qubits[g].size(); ++j) {
            if (m_pred[g][j] < 0) continue;
            auto& succ = m_blocks[static_cast<size_t>(m_block[static_cast<size_t>(m_pred[g][j])])].successors;
            if (m_block[static_cast<size_t>(m_pred[g][j])] != b && std::find(succ.begin(), succ.end(), b) == succ.end())
                succ.push_back(b);
        }
    }

    // Levels of blocks in dependency order (first in, first out).
    std::vector<std::vector<int>> order() const {
        // Counts incoming edges; a block becomes ready when its count drops to zero. Example: if
        // blocks 0 and 1 both lead to 2, the levels are {0, 1} and {2}.
        std::vector<int> in_degree(m_blocks.size(), 0);
        for (const Block& b : m_blocks)
            for (const int s : b.successors) ++in_degree[static_cast<size_t>(s)];
        std::deque<int> queue;
        for (size_t b = 0; b < m_blocks.size(); ++b)
            if (in_degree[b] == 0) queue.push_back(static_cast<int>(b));
        std::vector<std::vector<int>> levels;
        size_t emitted = 0;
        while (!queue.empty()) {
            // The queue is copied and emptied first, so blocks released while walking this level
            // form the next one.
            std::vector<int> level(queue.begin(), queue.end());
            queue.clear();
            for (const int b : level)
                for (const int s : m_blocks[static_cast<size_t>(b)].successors)
                    if (--in_degree[static_cast<size_t>(s)] == 0) queue.push_back(s);
            emitted += level.size();
            levels.push_back(std::move(level));
        }
        // Blocks on a cycle, or behind one, never reach in-degree zero and would silently vanish
        // from the result.
        if (emitted != m_blocks.size())
            throw std::logic_error("QProg::collect_nq_blocks: " + std::to_string(m_blocks.size() - emitted) +
                                   " blocks depend on each other in a cycle");
        return levels;
    }

    const std::vector<QGate>& m_gates;
    const int m_n;
    std::vector<std::vector<size_t>> m_qubits;
    std::vector<std::array<long, 2>> m_pred;
    std::vector<size_t> m_layer;
    // Block number of each gate, -1 until it is assigned.
    std::vector<int> m_block;
    std::vector<Block> m_blocks;
    std::vector<unsigned> m_seen;
    unsigned m_stamp = 0;
};

}  // namespace

std::vector<QGate> collect_gate_blocks(const std::vector<QGate>& gates, int max_qubits) {
    // Must run before the collector, which reads up to two qubits per gate and stores predecessors
    // in a fixed array of two.
    for (const QGate& gate : gates)
        if (gate.qubits_num() != 1 && gate.qubits_num() != 2) throw std::runtime_error(more_than_two);
    OperationHandler::require_copy(Utils::bytes_of(gates.size(), kCollectorBytesPerGate), "collect_gate_blocks",
                                   gates.size(), "gates to regroup");
    BlockCollector collector(gates, max_qubits);
    const auto levels = collector.collect();

    // Each folded gate's matrix is asked for where it is made.
    std::vector<QGate> folded;
    // The number of blocks is known only after collecting, so this request is separate from the
    // one for the collector's tables.
    OperationHandler::require_copy(Utils::bytes_of(collector.blocks().size(), sizeof(QGate)), "collect_gate_blocks",
                                   collector.blocks().size(), "folded blocks");
    folded.reserve(collector.blocks().size());
    size_t emitted = 0;
    for (const auto& level : levels)
        for (const int b : level) {
            const Block& block = collector.blocks()[static_cast<size_t>(b)];
            std::vector<QGate> members;
            members.reserve(block.gates.size());
            // Joining order keeps gates that share a qubit in program order, which the folding
            // relies on because it applies them in list order.
            for (const size_t g : block.gates) members.push_back(gates[g]);
            emitted += members.size();
            // A copy is needed because generate_operation_oracle sorts the list it is given, while
            // the collector's blocks are const here.
            std::vector<size_t> qubits = block.qubits;
            folded.push_back(QProg::generate_operation_oracle(members, qubits));
        }
    if (emitted != gates.size())
        throw std::logic_error("QProg::collect_nq_blocks: " + std::to_string(emitted) + " of " +
                               std::to_string(gates.size()) + " gates were emitted");
    return folded;
}

QProg QProg::collect_nq_blocks(int max_qubits) const {
    std::vector<QGate> gates = gate_operations(false);
    OperationHandler::require_copy(Utils::bytes_of(gates.size(), sizeof(QGate)), "QProg::collect_nq_blocks",
                                   gates.size(), "gates kept");
    std::vector<QGate> kept;
    kept.reserve(gates.size());
    for (QGate& gate : gates) {
        const int kind = static_cast<int>(gate.gate_type());
        // Relies on the numeric order of GateType: kinds from BARRIER upwards are dropped, except
        // Measure. Moving enumerators across BARRIER changes what is kept.
        if (kind < static_cast<int>(GateType::BARRIER) || kind == static_cast<int>(GateType::Measure))
            kept.push_back(std::move(gate));
    }
    // Assigning an empty vector gives the storage back before the regrouping allocates its own;
    // clear() would keep the capacity.
    gates = std::vector<QGate>();
    std::vector<QGate> blocks = collect_gate_blocks(kept, max_qubits);
    kept = std::vector<QGate>();
    std::vector<Element> measures = get_measure_nodes();
    const size_t count = blocks.size() + measures.size();
    OperationHandler::require_copy(Utils::bytes_of(count, sizeof(Element)), "QProg::collect_nq_blocks", count,
                                   "operations in the result");
    QProg result;
    result.operation_list.reserve(count);
    // Blocks go in first, in dependency order, and the measure nodes follow them all, wherever
    // they stood in the program.
    for (QGate& block : blocks) result << std::move(block);
    for (auto& measure : measures) result << std::move(measure);
    return result;
}

}  // namespace Veltra3
