#include "Transpiler/DAGQCircuit.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

constexpr size_t default_index_room = 5000;
constexpr int last_ordinary_kind = 54;

bool is_special(const QGate& gate) { return static_cast<int>(gate.gate_type()) > last_ordinary_kind; }

}  // namespace

void DAGNode::remove_pre_node(size_t idx) {
    auto it = std::find_if(pre_nodes.begin(), pre_nodes.end(), [idx](const DAGNode* n) { return n->index == idx; });
    if (it != pre_nodes.end()) pre_nodes.erase(it);
}

void DAGNode::remove_post_node(size_t idx) {
    auto it = std::find_if(post_nodes.begin(), post_nodes.end(), [idx](const DAGNode* n) { return n->index == idx; });
    if (it != post_nodes.end()) post_nodes.erase(it);
}

void DAGNode::remove_edges() {
    for (DAGNode* p : pre_nodes) p->post_nodes.remove(this);
    for (DAGNode* s : post_nodes) s->pre_nodes.remove(this);
}

namespace {
// Tables up to this size are made without asking: the check reads the
// system's files, and a table grown qubit by qubit would ask again and again.
constexpr size_t unchecked_table_bytes = size_t{1} << 20;
}  // namespace

void require_qubit_table(size_t largest_qubit, size_t entry_bytes, const char* what, size_t held) {
    const size_t entries = largest_qubit == SIZE_MAX ? SIZE_MAX : largest_qubit + 1;
    const size_t bytes = Utils::bytes_of(entries, entry_bytes);
    if (bytes <= unchecked_table_bytes) return;
    Utils::require_memory(bytes, [&] { return fmt::format("{} for qubits 0 to {}", what, largest_qubit); }, held);
}

namespace {

// A list of `count` copies of node gates, for the member named `who`.
void require_gate_list(size_t count, const char* who) {
    Utils::require_memory(Utils::bytes_of(count, detail::LIST_GATE_BYTES),
                          [&] { return fmt::format("DAGQCircuit::{}: a list of {} gates", who, count); });
}

// `count` new nodes, for the member named `who`.
void require_nodes(size_t count, const char* who) {
    Utils::require_memory(Utils::bytes_of(count, detail::GRAPH_NODE_BYTES),
                          [&] { return fmt::format("DAGQCircuit::{}: {} new nodes", who, count); });
}

// The copy constructor's check, made before any member is copied; returns
// the source's next_index.
size_t checked_copy_size(const DAGQCircuit& other) {
    const size_t count = other.node_list.size();
    Utils::require_memory(Utils::bytes_of(count, detail::GRAPH_NODE_BYTES + detail::GRAPH_EDGE_BYTES),
                          [count] { return fmt::format("DAGQCircuit: a copy of a graph of {} nodes", count); });
    return other.next_index;
}

}  // namespace

bool check_gate_connected(const QGate& a, const QGate& b, std::set<int>& shared) {
    const auto qa = a.qubits();
    bool connected = false;
    for (size_t q : b.qubits())
        if (std::find(qa.begin(), qa.end(), q) != qa.end()) {
            shared.insert(static_cast<int>(q));
            connected = true;
        }
    return connected;
}

DAGQCircuit::DAGQCircuit() { node_index.reserve(default_index_room); }

DAGQCircuit::DAGQCircuit(const DAGQCircuit& other)
    : next_index(checked_copy_size(other)),
      cached_circuit(other.cached_circuit),
      circuit_stale(other.circuit_stale),
      mapping(other.mapping),
      m_edges_dangling(other.m_edges_dangling),
      m_index_follows_list(other.m_index_follows_list) {
    if (other.m_edge_arrays_kept) {
        m_edge_arrays = other.m_edge_arrays;
        m_edge_arrays_kept = true;
    }
    node_index.assign(next_index, nullptr);
    m_position.resize(next_index);
    for (const DAGNode& n : other.node_list) {
        auto it = node_list.emplace(node_list.end(), n.index, n.gate);
        node_index[n.index] = &*it;
        m_position[n.index] = it;
    }
    // Edge lists that may name released nodes are not followed: the copy
    // then waits for build like the original.
    if (m_edges_dangling) return;
    auto copy = node_list.begin();
    for (const DAGNode& n : other.node_list) {
        for (const DAGNode* p : n.pre_nodes) copy->pre_nodes.push_back(node_index[p->index]);
        for (const DAGNode* s : n.post_nodes) copy->post_nodes.push_back(node_index[s->index]);
        ++copy;
    }
}

DAGQCircuit::DAGQCircuit(DAGQCircuit&& other) noexcept
    : measure_gates(std::move(other.measure_gates)),
      node_list(std::move(other.node_list)),
      node_index(std::move(other.node_index)),
      next_index(other.next_index),
      cached_circuit(std::move(other.cached_circuit)),
      circuit_stale(other.circuit_stale),
      mapping(std::move(other.mapping)),
      layout_done(other.layout_done),
      m_position(std::move(other.m_position)),
      m_edges_dangling(other.m_edges_dangling),
      m_index_follows_list(other.m_index_follows_list),
      m_edge_arrays(std::move(other.m_edge_arrays)),
      m_edge_arrays_kept(other.m_edge_arrays_kept) {
    other.drop_edge_arrays();
    other.node_list.clear();
    other.node_index.clear();
    other.m_position.clear();
    other.next_index = 0;
    other.m_edges_dangling = false;
    other.m_index_follows_list = true;
}

DAGQCircuit& DAGQCircuit::operator=(DAGQCircuit&& other) {
    if (this == &other) return *this;
    node_list = std::move(other.node_list);
    node_index = std::move(other.node_index);
    m_position = std::move(other.m_position);
    mapping = std::move(other.mapping);
    next_index = other.next_index;
    cached_circuit = other.cached_circuit;
    circuit_stale = other.circuit_stale;
    m_edges_dangling = other.m_edges_dangling;
    m_index_follows_list = other.m_index_follows_list;
    m_edge_arrays = std::move(other.m_edge_arrays);
    m_edge_arrays_kept = other.m_edge_arrays_kept;
    // The source keeps a consistent (empty) graph.
    other.drop_edge_arrays();
    other.node_list.clear();
    other.node_index.clear();
    other.m_position.clear();
    other.mapping.clear();
    other.next_index = 0;
    other.m_edges_dangling = false;
    other.m_index_follows_list = true;
    return *this;
}

template <typename Gate>
std::list<DAGNode>::iterator DAGQCircuit::create_node(std::list<DAGNode>::iterator before, Gate&& gate) {
    // The gate is copied or moved once, straight into the list's node.
    auto it = node_list.emplace(before, next_index, std::forward<Gate>(gate));
    drop_edge_arrays();
    if (before != node_list.end()) m_index_follows_list = false;
    try {
        node_index.push_back(&*it);
        m_position.push_back(it);
    } catch (...) {
        node_index.resize(next_index);
        node_list.erase(it);
        throw;
    }
    ++next_index;
    return it;
}

void DAGQCircuit::append_node(const QGate& gate) { create_node(node_list.end(), gate); }

void DAGQCircuit::append_moved(QGate&& gate) { create_node(node_list.end(), std::move(gate)); }

void DAGQCircuit::release_slot(size_t idx) {
    node_index[idx] = nullptr;
    m_position[idx] = {};
}

void DAGQCircuit::require_built_edges() const {
    if (m_edges_dangling)
        throw std::runtime_error("DAGQCircuit: edges name removed nodes; call build() before following them");
}

void DAGQCircuit::clear() {
    drop_edge_arrays();
    node_list.clear();
    node_index.clear();
    m_position.clear();
    next_index = 0;
    circuit_stale = true;
    m_edges_dangling = false;
    m_index_follows_list = true;
}

void DAGQCircuit::refill(std::vector<std::list<DAGNode>>& parts) {
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    Utils::require_memory(Utils::bytes_of(total, sizeof(DAGNode*) + sizeof(std::list<DAGNode>::iterator)),
                          [total] { return fmt::format("DAGQCircuit::refill: the index tables of {} nodes", total); });
    std::vector<DAGNode*> index;
    std::vector<std::list<DAGNode>::iterator> position;
    index.reserve(total);
    position.reserve(total);
    clear();
    for (auto& part : parts) node_list.splice(node_list.end(), part);
    size_t i = 0;
    for (auto it = node_list.begin(); it != node_list.end(); ++it, ++i) {
        it->index = i;
        it->pre_nodes.clear();
        it->post_nodes.clear();
        index.push_back(&*it);
        position.push_back(it);
    }
    node_index = std::move(index);
    m_position = std::move(position);
    next_index = total;
}

std::vector<QGate> DAGQCircuit::take_gates() {
    const size_t count = node_list.size();
    // The gates' own lists move with them: only the list's array is new.
    Utils::require_memory(Utils::bytes_of(count, sizeof(QGate)),
                          [count] { return fmt::format("DAGQCircuit::take_gates: a list of {} gates", count); });
    std::vector<QGate> gates;
    gates.reserve(count);
    for (DAGNode& node : node_list) gates.push_back(std::move(node.gate));
    clear();
    return gates;
}

void DAGQCircuit::from_circuit(const QCircuit& circuit, bool flag) {
    const size_t count = circuit.gate_count();
    // The flat list, then the nodes, which take its gates over.
    Utils::require_memory(
        Utils::bytes_of(count, detail::LIST_GATE_BYTES + detail::GRAPH_NODE_BYTES - detail::GATE_HEAP_BYTES),
        [count] { return fmt::format("DAGQCircuit::from_circuit: the graph of {} gates", count); });
    clear();
    std::vector<QGate> gates = circuit.gate_operations(flag);
    // Room for the circuit's gates only: a fixed room of millions of slots
    // costs more than loading a small circuit.
    node_index.reserve(gates.size());
    m_position.reserve(gates.size());
    for (auto& g : gates)
        if (!is_special(g)) create_node(node_list.end(), std::move(g));
}

namespace {

// The gates and measurements that QProg::flatten_operations would give:
// circuits count their gates, plain sub-programs their own elements.
size_t loadable_count(const QProg& prog) {
    size_t count = 0;
    for (const auto& element : prog.operation_list) {
        if (std::holds_alternative<QGate>(element) || std::holds_alternative<QMeasure>(element))
            ++count;
        else if (const auto* c = std::get_if<QCircuit>(&element))
            count += c->gate_count();
        else if (const auto* p = std::get_if<QProg>(&element); p != nullptr && p->type == NORMAL)
            count += loadable_count(*p);
    }
    return count;
}

// QProg::flatten of a branch or loop program refuses an element that is not
// a program (at any depth below it); loading refuses what flattening would.
void require_flattenable(const QProg& prog) {
    for (const auto& element : prog.operation_list) {
        const auto* body = std::get_if<QProg>(&element);
        if (prog.type != NORMAL && body == nullptr) throw UnexpectedIndex{};
        if (body != nullptr) require_flattenable(*body);
    }
}

}  // namespace

// Walks the program as flatten_operations orders it, without building the
// flat list: every gate is copied once, into its node.
void DAGQCircuit::load_program(const QProg& prog, bool check_controls, std::vector<QGate>& scratch) {
    auto take = [&](auto&& gate) {
        if (check_controls && gate.controls_view().size() > 5)
            throw std::runtime_error("Your circuit contains control gates with more than 5 qubits.");
        create_node(node_list.end(), std::forward<decltype(gate)>(gate));
    };
    for (const auto& element : prog.operation_list) {
        if (const auto* g = std::get_if<QGate>(&element)) {
            take(*g);
        } else if (const auto* m = std::get_if<QMeasure>(&element)) {
            QGate measure = QGateImplementation::getInstance().implement(
                GateType::Measure, {m->get_qubit()}, {}, {static_cast<double>(m->get_cbit().index)});
            measure_gates.push_back(measure);
            take(std::move(measure));
        } else if (const auto* c = std::get_if<QCircuit>(&element)) {
            scratch.clear();
            c->append_gate_operations(scratch, false);
            for (QGate& g : scratch) take(std::move(g));
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            // Branch and loop programs are skipped once flattened.
            if (p->type == NORMAL)
                load_program(*p, check_controls, scratch);
            else
                require_flattenable(*p);
        }
    }
}

void DAGQCircuit::from_qprog(const QProg& prog, bool, bool check_controls) {
    const size_t count = loadable_count(prog);
    Utils::require_memory(Utils::bytes_of(count, detail::GRAPH_NODE_BYTES), [count] {
        return fmt::format("DAGQCircuit::from_qprog: the graph of {} gates", count);
    });
    clear();
    node_index.reserve(count);
    m_position.reserve(count);
    std::vector<QGate> scratch;
    try {
        load_program(prog, check_controls, scratch);
    } catch (...) {
        clear();
        throw;
    }
}

void DAGQCircuit::build() { link_all(false); }

void DAGQCircuit::require_edge_room(size_t nodes) const {
    // The cells of kept edges and the arrays' storage are reused; edge
    // cells the arrays do not account for are not counted.
    const EdgeArrays& a = m_edge_arrays;
    size_t held = sizeof(uint32_t) * (a.order.capacity() + a.pre_begin.capacity() + a.pre.capacity() +
                                      a.post_begin.capacity() + a.post.capacity());
    if (m_edge_arrays_kept) held += 2 * a.pre.size() * detail::heap_block(3 * sizeof(void*));
    Utils::require_memory(Utils::bytes_of(nodes, detail::GRAPH_EDGE_BYTES),
                          [nodes] { return fmt::format("DAGQCircuit::build: the edges of {} nodes", nodes); }, held);
}

void DAGQCircuit::link_all(bool renumber) {
    const size_t size = node_list.size();
    require_edge_room(size);
    if (renumber) {
        node_index.assign(size, nullptr);
        m_position.assign(size, {});
        next_index = size;
        m_index_follows_list = true;
    }
    m_edges_dangling = false;
    drop_edge_arrays();
    // For the edge arrays, node after node in list order: its slot, and its
    // predecessors in the order they are linked (at most two), the rows by
    // list position for now; the storage of the previous build is reused.
    // Without room for them, or beyond the arrays' 32-bit numbers (a build
    // makes at most two predecessor entries per node), the graph goes
    // without.
    EdgeArrays& arrays = m_edge_arrays;
    constexpr size_t largest_number = std::numeric_limits<uint32_t>::max();
    bool record = next_index <= largest_number && size <= largest_number / 2;
    if (record) {
        try {
            arrays.order.clear();
            arrays.order.reserve(size);
            arrays.pre.clear();
            arrays.pre.reserve(2 * size);
            arrays.pre_begin.clear();
            arrays.pre_begin.reserve(size + 1);
        } catch (const std::bad_alloc&) {
            record = false;
        }
    }
    bool slots_follow_list = next_index == size;
    // A node's old edge cells are taken when the walk reaches it, before
    // anything links to it, and reused for the new edges; they are never
    // followed (they may name released nodes). The most recently taken cell
    // goes first: it is the one most likely still in cache.
    std::list<DAGNode*> spare;
    auto push = [&spare](std::list<DAGNode*>& to, DAGNode* value) {
        if (spare.empty()) {
            to.push_back(value);
            return;
        }
        to.splice(to.end(), spare, std::prev(spare.end()));
        to.back() = value;
    };
    // last[q]: the node last seen on qubit q, valid only when stamped with
    // the current epoch; a barrier, special or 3+-qubit node starts a new
    // epoch, which resets every qubit at once.
    struct Last {
        size_t epoch = 0;
        DAGNode* node = nullptr;
    };
    std::vector<Last> last(100);
    size_t epoch = 1;
    auto grow = [&last](size_t q) {
        if (q < last.size()) return;
        require_qubit_table(q, sizeof(Last), "DAGQCircuit::build: the last node of each qubit",
                            last.capacity() * sizeof(Last));
        last.resize(q + 1);
    };
    auto link = [&](size_t q, DAGNode* to) -> const DAGNode* {
        if (last[q].epoch != epoch) return nullptr;
        DAGNode* from = last[q].node;
        push(from->post_nodes, to);
        push(to->pre_nodes, from);
        if (record) arrays.pre.push_back(static_cast<uint32_t>(from->index));
        return from;
    };
    size_t i = 0;
    auto it = node_list.begin();
    try {
        for (; it != node_list.end(); ++it, ++i) {
            DAGNode& n = *it;
            if (renumber) {
                n.index = i;
                node_index[i] = &n;
                m_position[i] = it;
            }
            spare.splice(spare.end(), n.pre_nodes);
            spare.splice(spare.end(), n.post_nodes);
            if (record) {
                arrays.order.push_back(static_cast<uint32_t>(n.index));
                arrays.pre_begin.push_back(static_cast<uint32_t>(arrays.pre.size()));
                slots_follow_list = slots_follow_list && n.index == i;
            }
            const std::vector<size_t>& targets = n.gate.targets_view();
            const std::vector<size_t>& controls = n.gate.controls_view();
            const size_t count = targets.size() + controls.size();
            if (is_special(n.gate) || count > 2) {
                for (size_t q : controls) grow(q);
                for (size_t q : targets) grow(q);
                ++epoch;
                continue;
            }
            if (count == 0) throw std::runtime_error("DAGQCircuit::build:  Only supports single and double gate");
            if (count == 1) {
                // qubits() lists the controls first.
                const size_t q = targets.empty() ? controls[0] : targets[0];
                grow(q);
                link(q, &n);
                last[q] = {epoch, &n};
                continue;
            }
            // q0: first target; q1: first control, else second target.
            size_t q0, q1;
            if (targets.empty()) {
                q0 = controls[1];
                q1 = controls[0];
            } else {
                q0 = targets[0];
                q1 = controls.empty() ? targets[1] : controls[0];
            }
            grow(q0);
            grow(q1);
            const DAGNode* first = link(q0, &n);
            if (last[q1].epoch == epoch && last[q1].node != first) link(q1, &n);
            last[q0] = {epoch, &n};
            last[q1] = {epoch, &n};
        }
    } catch (...) {
        // Leave what a pass that first emptied every edge list (and
        // renumbered every node) and then stopped at this node would leave.
        for (; it != node_list.end(); ++it, ++i) {
            if (renumber) {
                it->index = i;
                node_index[i] = &*it;
                m_position[i] = it;
            }
            it->pre_nodes.clear();
            it->post_nodes.clear();
        }
        throw;
    }
    if (record) {
        arrays.pre_begin.push_back(static_cast<uint32_t>(arrays.pre.size()));
        keep_edge_arrays(slots_follow_list);
    }
}

void DAGQCircuit::keep_edge_arrays(bool slots_follow_list) {
    EdgeArrays& a = m_edge_arrays;
    const size_t visits = a.order.size();
    try {
        if (!slots_follow_list) {
            // Rows by slot instead of by list position.
            std::vector<uint32_t> begin(next_index + 1, 0), pre(a.pre.size());
            for (size_t v = 0; v < visits; ++v) begin[a.order[v] + 1] = a.pre_begin[v + 1] - a.pre_begin[v];
            for (size_t i = 0; i < next_index; ++i) begin[i + 1] += begin[i];
            for (size_t v = 0; v < visits; ++v)
                std::copy(a.pre.begin() + static_cast<std::ptrdiff_t>(a.pre_begin[v]),
                          a.pre.begin() + static_cast<std::ptrdiff_t>(a.pre_begin[v + 1]),
                          pre.begin() + static_cast<std::ptrdiff_t>(begin[a.order[v]]));
            a.pre_begin = std::move(begin);
            a.pre = std::move(pre);
        }
        a.post_begin.assign(next_index + 2, 0);
        a.post.resize(a.pre.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    // A node's successors, in the order its list received them: the nodes
    // naming it as a predecessor, in list order. Entry i + 2 counts row i;
    // after the sums entry i + 1 is row i's begin, and advancing it past
    // each successor placed leaves it at row i + 1's begin.
    for (size_t from : a.pre) ++a.post_begin[from + 2];
    for (size_t i = 2; i < next_index + 2; ++i) a.post_begin[i] += a.post_begin[i - 1];
    for (const uint32_t to : a.order)
        for (size_t e = a.pre_begin[to]; e != a.pre_begin[to + 1]; ++e) a.post[a.post_begin[a.pre[e] + 1]++] = to;
    a.post_begin.pop_back();
    m_edge_arrays_kept = true;
}

void DAGQCircuit::replace_nodes(const std::function<bool(const QGate&, std::vector<QGate>&)>& replace) {
    const size_t first_new = next_index;
    std::vector<std::list<DAGNode>::iterator> replaced;
    // One buffer for every replacement: its gates are moved into the nodes
    // at once, so the memory of a replacement is reused by the next.
    std::vector<QGate> gates;
    detail::GrowthCheck growth(detail::GRAPH_NODE_BYTES, "DAGQCircuit: the nodes of replacement gates");
    try {
        for (auto it = node_list.begin(); it != node_list.end(); ++it) {
            gates.clear();
            if (!replace(it->gate, gates)) continue;
            for (QGate& g : gates) {
                growth.next();
                create_node(it, std::move(g));
            }
            replaced.push_back(it);
        }
        require_edge_room(node_list.size() - replaced.size());
    } catch (...) {
        // Every new node carries an index from first_new on, including one
        // whose table entries failed to go in.
        for (auto it = node_list.begin(); it != node_list.end();)
            it = it->index >= first_new ? node_list.erase(it) : std::next(it);
        node_index.resize(first_new);
        m_position.resize(first_new);
        next_index = first_new;
        throw;
    }
    for (auto it : replaced) node_list.erase(it);
    circuit_stale = true;
    link_all(true);
}

void DAGQCircuit::add_edge(DAGNode* from, DAGNode* to) {
    drop_edge_arrays();
    from->post_nodes.push_back(to);
    to->pre_nodes.push_back(from);
}

void DAGQCircuit::add_edge(size_t from, size_t to) { add_edge(node_index[from], node_index[to]); }

void DAGQCircuit::remove_edge(DAGNode* from, DAGNode* to) {
    drop_edge_arrays();
    from->post_nodes.remove(to);
    to->pre_nodes.remove(from);
}

void DAGQCircuit::remove_edge(size_t from, size_t to) { remove_edge(node_index[from], node_index[to]); }

void DAGQCircuit::remove_vertex(DAGNode* node) {
    require_built_edges();
    drop_edge_arrays();
    std::vector<DAGNode*> preds(node->pre_nodes.begin(), node->pre_nodes.end());
    std::vector<DAGNode*> succs(node->post_nodes.begin(), node->post_nodes.end());
    std::stable_sort(preds.begin(), preds.end(), [](const DAGNode* a, const DAGNode* b) { return a->index > b->index; });
    std::stable_sort(succs.begin(), succs.end(), [](const DAGNode* a, const DAGNode* b) { return a->index < b->index; });
    for (DAGNode* p : preds)
        for (DAGNode* s : succs) {
            std::set<int> shared;
            if (check_gate_connected(p->gate, s->gate, shared) &&
                std::find(p->post_nodes.begin(), p->post_nodes.end(), s) == p->post_nodes.end())
                add_edge(p, s);
        }
    node->remove_edges();
    const size_t idx = node->index;
    node_list.erase(m_position[idx]);
    release_slot(idx);
    circuit_stale = true;
}

void DAGQCircuit::remove_vertex(size_t idx) { remove_vertex(node_index[idx]); }

void DAGQCircuit::remove_vertexs_need_build(const std::vector<size_t>& indices) {
    for (size_t idx : indices)
        if (idx >= next_index || node_index[idx] == nullptr)
            throw std::runtime_error("DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    drop_edge_arrays();
    std::vector<size_t> order(indices);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (size_t idx : order) {
        const DAGNode& n = *node_index[idx];
        if (!n.pre_nodes.empty() || !n.post_nodes.empty()) m_edges_dangling = true;
        node_list.erase(m_position[idx]);
        release_slot(idx);
    }
    circuit_stale = true;
}

void DAGQCircuit::remove_back() {
    if (node_list.empty()) return;
    drop_edge_arrays();
    const DAGNode& n = node_list.back();
    if (!n.pre_nodes.empty() || !n.post_nodes.empty()) m_edges_dangling = true;
    release_slot(n.index);
    node_list.pop_back();
}

void DAGQCircuit::insert(size_t idx, const std::vector<QGate>& gates) {
    if (idx >= next_index || node_index[idx] == nullptr || node_index[idx] == &node_list.back())
        throw std::runtime_error("DAGQCircuit::insert: index out of range");
    require_nodes(gates.size(), "insert");
    const auto before = std::next(m_position[idx]);
    for (const QGate& g : gates) create_node(before, g);
}

// Each key's node is found through the index table; this gives the nodes
// that a scan of the list restarting at its head finds, new nodes included.
void DAGQCircuit::batch_insert(std::map<size_t, std::vector<QGate>>& groups) {
    size_t total = 0;
    for (const auto& group : groups) total += group.second.size();
    require_nodes(total, "batch_insert");
    node_index.reserve(next_index + total);
    m_position.reserve(next_index + total);
    for (const auto& [key, gates] : groups) {
        if (key >= next_index || node_index[key] == nullptr)
            throw std::runtime_error("DAGQCircuit::insert: index out of range");
        const auto before = std::next(m_position[key]);
        for (const QGate& g : gates) create_node(before, g);
    }
    circuit_stale = true;
}

// Slot order[k] of the kept arrays becomes k, as reallocate_index numbers
// the nodes: the next analysis then still reads arrays, not edge cells.
void DAGQCircuit::renumber_edge_arrays() {
    if (!m_edge_arrays_kept) return;
    EdgeArrays& a = m_edge_arrays;
    const size_t n = a.order.size();
    bool numbered = next_index == n;
    for (size_t k = 0; numbered && k < n; ++k) numbered = a.order[k] == k;
    if (numbered) return;
    try {
        std::vector<uint32_t> number(next_index, 0);
        for (size_t k = 0; k < n; ++k) number[a.order[k]] = static_cast<uint32_t>(k);
        auto renumber_rows = [&](std::vector<uint32_t>& begin, std::vector<uint32_t>& entries) {
            std::vector<uint32_t> new_begin(n + 1, 0), new_entries(entries.size());
            uint32_t e = 0;
            for (size_t k = 0; k < n; ++k) {
                new_begin[k] = e;
                const size_t slot = a.order[k];
                for (size_t f = begin[slot]; f != begin[slot + 1]; ++f) new_entries[e++] = number[entries[f]];
            }
            new_begin[n] = e;
            begin = std::move(new_begin);
            entries = std::move(new_entries);
        };
        renumber_rows(a.pre_begin, a.pre);
        renumber_rows(a.post_begin, a.post);
    } catch (const std::bad_alloc&) {
        drop_edge_arrays();
        return;
    }
    for (size_t k = 0; k < n; ++k) a.order[k] = static_cast<uint32_t>(k);
}

void DAGQCircuit::reallocate_index() {
    renumber_edge_arrays();
    const size_t n = node_list.size();
    node_index.assign(n, nullptr);
    m_position.assign(n, {});
    size_t i = 0;
    for (auto it = node_list.begin(); it != node_list.end(); ++it, ++i) {
        it->index = i;
        node_index[i] = &*it;
        m_position[i] = it;
    }
    next_index = n;
    m_index_follows_list = true;
}

size_t DAGQCircuit::get_num_gates() const { return node_list.size(); }
size_t DAGQCircuit::in_degree(size_t idx) const { return node_index[idx]->pre_nodes.size(); }
size_t DAGQCircuit::out_degree(size_t idx) const { return node_index[idx]->post_nodes.size(); }

std::vector<size_t> DAGQCircuit::in_neighbors(size_t idx) const {
    require_built_edges();
    std::vector<size_t> out;
    for (const DAGNode* p : node_index[idx]->pre_nodes) out.push_back(p->index);
    return out;
}

std::vector<size_t> DAGQCircuit::out_neighbors(size_t idx) const {
    require_built_edges();
    std::vector<size_t> out;
    out.reserve(64);
    for (const DAGNode* s : node_index[idx]->post_nodes) out.push_back(s->index);
    return out;
}

std::vector<std::vector<size_t>> DAGQCircuit::in_edges(size_t idx) const {
    require_built_edges();
    std::vector<std::vector<size_t>> out;
    for (const DAGNode* p : node_index[idx]->pre_nodes) out.push_back({p->index, idx});
    return out;
}

std::vector<std::vector<size_t>> DAGQCircuit::out_edges(size_t idx) const {
    require_built_edges();
    std::vector<std::vector<size_t>> out;
    for (const DAGNode* s : node_index[idx]->post_nodes) out.push_back({idx, s->index});
    return out;
}

std::vector<std::pair<int, int>> DAGQCircuit::edges() {
    require_built_edges();
    std::vector<std::pair<int, int>> out;
    for (const DAGNode& n : node_list)
        for (const DAGNode* s : n.post_nodes) out.emplace_back(static_cast<int>(n.index), static_cast<int>(s->index));
    return out;
}

std::vector<int> DAGQCircuit::nodes() {
    std::vector<int> out;
    out.reserve(node_list.size());
    for (const DAGNode& n : node_list) out.push_back(static_cast<int>(n.index));
    return out;
}

std::vector<int> DAGQCircuit::two_qubit_gate_nodes() {
    std::vector<int> out;
    for (const DAGNode& n : node_list)
        if (n.gate.qubits_num() == 2) out.push_back(static_cast<int>(n.index));
    return out;
}

std::vector<QGate> DAGQCircuit::gates() {
    require_gate_list(node_list.size(), "gates");
    std::vector<QGate> out;
    for (const DAGNode& n : node_list) out.push_back(n.gate);
    return out;
}

std::vector<QGate> DAGQCircuit::gate_list() {
    require_gate_list(node_list.size(), "gate_list");
    std::vector<QGate> out;
    out.reserve(node_list.size());
    for (const DAGNode& n : node_list) out.push_back(n.gate);
    return out;
}

std::vector<QGate> DAGQCircuit::two_qubit_gates() {
    std::vector<QGate> out;
    for (const DAGNode& n : node_list)
        if (n.gate.qubits_num() == 2) out.push_back(n.gate);
    return out;
}

std::vector<QGate> DAGQCircuit::get_initial_front_layer_gates() {
    std::vector<QGate> out;
    for (const DAGNode& n : node_list)
        if (n.pre_nodes.empty()) out.push_back(n.gate);
    return out;
}

QProg DAGQCircuit::to_qprog() {
    Utils::require_memory(Utils::bytes_of(node_list.size(), detail::PROGRAM_GATE_BYTES), [this] {
        return fmt::format("DAGQCircuit::to_qprog: a program of {} gates", node_list.size());
    });
    QProg prog;
    prog.operation_list.reserve(node_index.size());
    for (const DAGNode& n : node_list) {
        if (n.gate.gate_type() == GateType::Measure) {
            const auto qubits = n.gate.qubits();
            const auto params = n.gate.parameters();
            if (qubits.empty()) throw std::runtime_error("DAGQCircuit::to_qprog: a measurement node has no qubit");
            const size_t bit = params.empty() ? 0 : static_cast<size_t>(params[0]);
            prog << QMeasure(Qubit(qubits[0]), CBit(bit));
        } else {
            prog << n.gate;
        }
    }
    return prog;
}

QCircuit& DAGQCircuit::circuit() {
    if (circuit_stale) {
        Utils::require_memory(
            Utils::bytes_of(node_list.size(), sizeof(QCircuit::Element) + detail::GATE_HEAP_BYTES),
            [this] { return fmt::format("DAGQCircuit::circuit: a circuit of {} gates", node_list.size()); });
        cached_circuit = QCircuit();
        cached_circuit.operations.reserve(node_list.size());
        for (const DAGNode& n : node_list) cached_circuit << n.gate;
        circuit_stale = false;
    }
    return cached_circuit;
}

}  // namespace Veltra3
