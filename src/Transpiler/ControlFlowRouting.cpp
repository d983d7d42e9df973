#include "ControlFlowRouting.h"

#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Transpiler/DAG.h"

namespace Veltra3 {

namespace {
const std::vector<std::vector<double>> kExactReadOut{{1.0, 0.0}, {0.0, 1.0}};
}  // namespace

bool joins_a_run(const QProgOperation& op) {
    if (std::holds_alternative<QGate>(op)) return true;
    const auto* m = std::get_if<QMeasure>(&op);
    if (m == nullptr) return false;
    return m->get_read_out_probs() == kExactReadOut;
}

namespace {

// Logical qubit -> physical node, over the program's qubits only.
using Layout = std::map<size_t, int>;

// A spanning forest of the chip, for moving qubits along tree paths.
struct Forest {
    std::vector<int> order;  // breadth first, root of each tree first
    std::vector<int> parent;
    std::vector<int> depth;
    std::vector<std::vector<int>> neighbours;  // tree edges only
};

Forest spanning_forest(const DAG& chip) {
    Forest f;
    const size_t n = chip.adjacency.size();
    f.parent.assign(n, -1);
    f.depth.assign(n, -1);
    f.neighbours.assign(n, {});
    for (int root : chip.node_set) {
        if (f.depth[root] >= 0) continue;
        f.depth[root] = 0;
        std::queue<int> next;
        next.push(root);
        while (!next.empty()) {
            const int v = next.front();
            next.pop();
            f.order.push_back(v);
            for (int w : chip.adjacency[v]) {
                if (f.depth[w] >= 0) continue;
                f.depth[w] = f.depth[v] + 1;
                f.parent[w] = v;
                f.neighbours[v].push_back(w);
                f.neighbours[w].push_back(v);
                next.push(w);
            }
        }
    }
    return f;
}

// The tree path from a to b, both included (one tree).
std::vector<int> tree_path(const Forest& f, int a, int b) {
    std::vector<int> up_a{a}, up_b{b};
    while (up_a.back() != up_b.back()) {
        if (f.depth[up_a.back()] == 0 && f.depth[up_b.back()] == 0)
            throw std::logic_error("route_with_control_flow: a qubit would move between parts of the chip");
        if (f.depth[up_a.back()] >= f.depth[up_b.back()])
            up_a.push_back(f.parent[up_a.back()]);
        else
            up_b.push_back(f.parent[up_b.back()]);
    }
    up_b.pop_back();
    up_a.insert(up_a.end(), up_b.rbegin(), up_b.rend());
    return up_a;
}

// Operator bit j of a Kraus node is the j-th smallest of its qubits. When
// the places of its qubits come in another order than the qubits, the
// operators are rewritten so that each bit still stands for the same
// logical qubit.
Karus placed_kraus(const Karus& node, const Layout& layout) {
    const std::vector<size_t> logical = node.qubits();
    std::vector<size_t> physical;
    physical.reserve(logical.size());
    for (size_t q : logical) physical.push_back(static_cast<size_t>(layout.at(q)));
    std::vector<size_t> logical_sorted = logical, physical_sorted = physical;
    std::sort(logical_sorted.begin(), logical_sorted.end());
    std::sort(physical_sorted.begin(), physical_sorted.end());
    // old_bit[j]: the operator bit of the logical qubit placed on the j-th
    // smallest node.
    const size_t k = logical.size();
    std::vector<size_t> old_bit(k);
    bool same_order = true;
    for (size_t j = 0; j < k; ++j) {
        const size_t i = static_cast<size_t>(std::find(physical.begin(), physical.end(), physical_sorted[j]) -
                                             physical.begin());
        old_bit[j] = static_cast<size_t>(
            std::lower_bound(logical_sorted.begin(), logical_sorted.end(), logical[i]) - logical_sorted.begin());
        same_order = same_order && old_bit[j] == j;
    }
    if (same_order) return Karus(physical, node.karus_matrices());
    const size_t d = size_t{1} << k;
    auto old_index = [&](size_t x) {
        size_t y = 0;
        for (size_t j = 0; j < k; ++j) y |= ((x >> j) & 1) << old_bit[j];
        return y;
    };
    std::vector<Karus::Matrix> operators;
    for (const Karus::Matrix& m : node.karus_matrices()) {
        // A malformed operator stays as it is, for the engine to refuse.
        if (m.size() != d * d) {
            operators.push_back(m);
            continue;
        }
        // Column-major: entry (r, c) at c * d + r.
        Karus::Matrix placed(m.size());
        for (size_t c = 0; c < d; ++c)
            for (size_t r = 0; r < d; ++r) placed[c * d + r] = m[old_index(c) * d + old_index(r)];
        operators.push_back(std::move(placed));
    }
    return Karus(physical, operators);
}

class Router {
public:
    Router(DAGQCircuit& dag, const std::vector<std::vector<int>>& topology, const RunTranspiler& run,
           std::vector<size_t> qubits)
        : m_dag(dag), m_run(run), m_chip(topology), m_qubits(std::move(qubits)) {
        m_chip.generate_adj_mat();
        m_chip.largest_connected_component();
        for (size_t q : m_qubits)
            if (auto it = dag.mapping.find(static_cast<int>(q)); it != dag.mapping.end()) m_layout[q] = it->second;
    }

    QProg route(const QProg& prog) {
        QProg out;
        if (prog.type != NORMAL)
            out << kept(QProgOperation(prog.flatten()));
        else
            sequence(prog.flatten_operations(), out);
        return out;
    }

private:
    void sequence(const std::vector<QProgOperation>& ops, QProg& out) {
        QProg pending;
        for (const QProgOperation& op : ops) {
            if (joins_a_run(op)) {
                pending << op;
                continue;
            }
            flush(pending, out);
            out << kept(op);
        }
        flush(pending, out);
    }

    void flush(QProg& pending, QProg& out) {
        if (pending.operation_list.empty()) return;
        m_dag.from_qprog(pending, false, false);
        m_dag.mapping.clear();
        for (const auto& [l, p] : m_layout) m_dag.mapping[static_cast<int>(l)] = p;
        // A layout the layout pass found for an earlier run says nothing
        // about this one: route it from where the qubits sit.
        m_dag.layout_done = false;
        m_run(m_dag);
        out << m_dag.to_qprog();
        m_layout.clear();
        for (size_t q : m_qubits)
            if (auto it = m_dag.mapping.find(static_cast<int>(q)); it != m_dag.mapping.end()) m_layout[q] = it->second;
        pending = QProg();
    }

    // Places the program's qubits that no run has placed on free nodes, the
    // largest connected part first. Such a qubit is still |0>, and so is
    // every node that holds none of the program's qubits.
    void complete_layout() {
        if (m_layout.size() == m_qubits.size()) return;
        std::set<int> taken;
        for (const auto& [l, p] : m_layout) taken.insert(p);
        std::vector<int> free;
        for (size_t node : m_chip.largest_component)
            if (taken.insert(static_cast<int>(node)).second) free.push_back(static_cast<int>(node));
        for (int node : m_chip.node_set)
            if (taken.insert(node).second) free.push_back(node);
        auto next = free.begin();
        for (size_t q : m_qubits) {
            if (m_layout.count(q)) continue;
            if (next == free.end())
                throw std::runtime_error(fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                                     m_qubits.size(), m_chip.node_set.size()));
            m_layout[q] = *next++;
        }
    }

    QProgOperation kept(const QProgOperation& op) {
        complete_layout();
        if (const auto* k = std::get_if<Karus>(&op)) return placed_kraus(*k, m_layout);
        std::map<size_t, size_t> places;
        for (const auto& [l, p] : m_layout) places[l] = static_cast<size_t>(p);
        const auto* p = std::get_if<QProg>(&op);
        if (p == nullptr || (p->type != QIF && p->type != QWHILE)) {
            std::vector<QProgOperation> one{op};
            OperationHandler::remap(one, places, {});
            return std::move(one.front());
        }
        QProg routed = *p;
        const char* kind = p->type == QIF ? "branch" : "loop";
        for (size_t i = 0; i < routed.operation_list.size(); ++i)
            routed.operation_list[i] = routed_body(std::get<QProg>(p->operation_list[i]), i, kind, p->name);
        // The register lists the bodies' qubits again, now physical.
        routed.qubit_register.clear_qubits();
        routed.invalidate_caches();
        return routed;
    }

    QProg routed_body(const QProg& body, size_t index, const char* kind, const std::string& name) {
        const Layout entry = m_layout;
        QProg out;
        out.control_flow = body.control_flow;
        try {
            sequence(body.flatten_operations(), out);
            restore(entry, out);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(
                fmt::format("Transpiler: cannot route body {} of the {} program {}: {}", index, kind, name, e.what()));
        }
        return out;
    }

    // Moves every qubit back to its node in `entry` by SWAP gates along a
    // spanning forest: the nodes are settled leaves first (reverse breadth
    // first order), each receiving its qubit, or a node holding none, along
    // the tree path through the nodes not yet settled, which therefore stay
    // connected and never disturb a settled node.
    void restore(const Layout& entry, QProg& out) {
        if (m_layout == entry) return;
        std::unordered_map<int, size_t> holder, wanted;
        for (const auto& [l, p] : m_layout) holder[p] = l;
        for (const auto& [l, p] : entry) wanted[p] = l;
        const Forest f = spanning_forest(m_chip);
        std::vector<char> settled(f.parent.size(), 0);
        auto swap_nodes = [&](int a, int b) {
            const auto ha = holder.find(a), hb = holder.find(b);
            const bool has_a = ha != holder.end(), has_b = hb != holder.end();
            const size_t la = has_a ? ha->second : 0, lb = has_b ? hb->second : 0;
            holder.erase(a);
            holder.erase(b);
            if (has_a) {
                holder[b] = la;
                m_layout[la] = b;
            }
            if (has_b) {
                holder[a] = lb;
                m_layout[lb] = a;
            }
            out << SWAP(static_cast<size_t>(a), static_cast<size_t>(b));
        };
        for (auto v = f.order.rbegin(); v != f.order.rend(); ++v) {
            const auto want = wanted.find(*v);
            const auto has = holder.find(*v);
            int from = -1;
            if (want != wanted.end()) {
                if (has == holder.end() || has->second != want->second) from = m_layout.at(want->second);
            } else if (has != holder.end()) {
                from = nearest_unheld(f, *v, settled, holder);
            }
            if (from >= 0) {
                const std::vector<int> path = tree_path(f, from, *v);
                for (size_t k = 0; k + 1 < path.size(); ++k) swap_nodes(path[k], path[k + 1]);
            }
            settled[*v] = 1;
        }
    }

    // The node nearest to v in the unsettled part of its tree that holds
    // none of the program's qubits; one exists because the unsettled nodes
    // of a tree hold as many qubits as they want.
    static int nearest_unheld(const Forest& f, int v, const std::vector<char>& settled,
                              const std::unordered_map<int, size_t>& holder) {
        std::vector<char> seen(f.parent.size(), 0);
        std::queue<int> next;
        next.push(v);
        seen[v] = 1;
        while (!next.empty()) {
            const int u = next.front();
            next.pop();
            if (!holder.count(u)) return u;
            for (int w : f.neighbours[u])
                if (!settled[w] && !seen[w]) {
                    seen[w] = 1;
                    next.push(w);
                }
        }
        throw std::logic_error("route_with_control_flow: no free node left in a part of the chip");
    }

    DAGQCircuit& m_dag;
    const RunTranspiler& m_run;
    DAG m_chip;
    std::vector<size_t> m_qubits;  // ascending
    Layout m_layout;
};

}  // namespace

QProg route_with_control_flow(const QProg& prog, DAGQCircuit& dag, const std::vector<std::vector<int>>& topology,
                              const RunTranspiler& run) {
    std::vector<size_t> qubits = prog.qubits();
    std::sort(qubits.begin(), qubits.end());
    return Router(dag, topology, run, std::move(qubits)).route(prog);
}

}  // namespace Veltra3
