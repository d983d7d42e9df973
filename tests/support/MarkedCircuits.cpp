/*
 * Builds a random circuit and, step by step alongside it, a tree of nodes that records what the
 * circuit should do. Each random choice is applied twice, once to the library's circuit and once
 * to the tree, and the two must stay in step. A mark covers everything built so far, so the tree
 * wraps its current sequence in a new node and goes on in a fresh sequence. Applying the circuit
 * to a state walks the tree recursively, passing down whether the adjoint is wanted. The unitary
 * is assembled from such walks over the basis states.
 */
#include "MarkedCircuits.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TextbookGates.h"

namespace veltra_test {

using M = Eigen::MatrixXcd;
using V = Eigen::VectorXcd;

// A gate (its matrix on `targets`, under `controls`), or a sequence of
// nodes, each of them taken as its adjoint when `dagger`, or controlled.
struct MarkedCircuit::Node {
    enum Kind { Gate, Sequence, Controlled } kind = Sequence;
    M matrix;
    std::vector<size_t> targets;
    std::vector<size_t> controls;
    std::vector<std::shared_ptr<const Node>> children;
    // Taken relative to the parent: an adjoint asked for from above cancels it.
    bool dagger = false;
};

namespace {

using namespace Veltra3;
using Node = MarkedCircuit::Node;
using NodePtr = std::shared_ptr<const Node>;

// The projection of psi onto the states in which every control reads 1.
V controls_set(const V& psi, const std::vector<size_t>& controls) {
    V out = psi;
    for (Eigen::Index x = 0; x < psi.size(); ++x)
        for (const size_t c : controls)
            if (((static_cast<size_t>(x) >> c) & 1U) == 0) {
                out[x] = 0.0;
                break;
            }
    return out;
}

V apply_node(const Node& node, const V& psi, bool adjoint) {
    // Two adjoints cancel. For the sequence A, B-daggered under an adjoint, the children run in
    // reverse: B-daggered becomes plain B, then A runs as its adjoint, which is the adjoint of the
    // whole.
    const bool dagger = adjoint != node.dagger;
    switch (node.kind) {
        case Node::Gate:
            // The controls stay as they are, because the adjoint of a controlled operator is the
            // controlled adjoint. The cast to M gives both arms of the conditional one type.
            return apply_embedded(psi, dagger ? M(node.matrix.adjoint()) : node.matrix, node.targets, node.controls);
        case Node::Controlled: {
            // The controlled part never touches the controls.
            const V on = controls_set(psi, node.controls);
            // By linearity the state splits into the part with all controls at 1, which goes
            // through the child, and the rest, which is kept. A controlled node therefore needs
            // exactly one child.
            return psi - on + apply_node(*node.children.front(), on, dagger);
        }
        case Node::Sequence:
        default: {
            V out = psi;
            if (dagger)
                for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
                    out = apply_node(**it, out, true);
            else
                for (const NodePtr& child : node.children) out = apply_node(*child, out, false);
            return out;
        }
    }
}

class Builder {
public:
    // Every choice is drawn from the one generator, so adding, removing or reordering a draw
    // changes the circuits that existing seeds give.
    Builder(unsigned seed, const MarkedCircuitOptions& options) : m_rng(seed), m_options(options) {
        for (const auto& [name, kind] : textbook::kinds()) {
            // Projectors are not unitary, so a circuit that holds one has no unitary action; they
            // enter only on request.
            const bool projector = name == "P0" || name == "P1" || name == "P00" || name == "P11";
            if (!projector || options.projectors) m_names.push_back(name);
        }
    }

    MarkedCircuit build() {
        MarkedCircuit out;
        std::set<size_t> used;
        out.reference = circuit(m_options.operations, m_options.depth, out.circuit, used);
        out.qubits = n();
        return out;
    }

private:
    size_t n() const { return m_options.qubits; }

    // Fills `c` and returns its reference; `used` collects every qubit it
    // touches.
    NodePtr circuit(size_t operations, int depth, QCircuit& c, std::set<size_t>& used) {
        auto current = std::make_shared<Node>();
        for (size_t i = 0; i < operations; ++i) {
            // With no depth left, a pick of 6 falls through to the control mark, and without
            // control marks the picks 6 to 8 that get that far become daggers.
            const unsigned pick = m_rng() % 10;
            if (pick < 6) {
                current->children.push_back(gate(c, used));
            } else if (pick < 7 && depth > 0) {
                QCircuit sub;
                // The sub-circuit gets a set of its own, because its inner control marks need only
                // avoid the qubits it uses itself. The set is then added to the outer one, whose
                // later marks must avoid them too.
                std::set<size_t> sub_used;
                current->children.push_back(circuit(2 + m_rng() % 4, depth - 1, sub, sub_used));
                c << sub;
                used.insert(sub_used.begin(), sub_used.end());
            } else if (pick < 9 && m_options.control_marks) {
                // A control on qubits the circuit does not use yet (also an
                // empty circuit's control, which covers nothing).
                std::vector<size_t> free;
                for (size_t q = 0; q < n(); ++q)
                    if (!used.count(q)) free.push_back(q);
                if (free.empty()) continue;
                std::shuffle(free.begin(), free.end(), m_rng);
                free.resize(1 + m_rng() % std::min<size_t>(2, free.size()));
                c.control_in_place(free);
                auto controlled = std::make_shared<Node>();
                controlled->kind = Node::Controlled;
                controlled->controls = free;
                // Everything so far moves under the mark, and the new sequence starts with that
                // node as its only child, so later operations stay outside the control. An empty
                // sequence makes the node the identity.
                controlled->children.push_back(std::move(current));
                current = std::make_shared<Node>();
                current->children.push_back(std::move(controlled));
                // The controls now count as used, so a later mark on this circuit cannot pick them
                // again.
                used.insert(free.begin(), free.end());
            } else {
                c.dagger_in_place();
                auto daggered = std::make_shared<Node>();
                daggered->dagger = true;
                daggered->children.push_back(std::move(current));
                current = std::make_shared<Node>();
                current->children.push_back(std::move(daggered));
            }
        }
        return current;
    }

    NodePtr gate(QCircuit& c, std::set<size_t>& used) {
        // One shuffled permutation serves the whole gate: the first `width` entries are its
        // targets and the next ones its own controls, so the two can never overlap.
        std::vector<size_t> order(n());
        for (size_t q = 0; q < n(); ++q) order[q] = q;
        std::shuffle(order.begin(), order.end(), m_rng);
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        auto node = std::make_shared<Node>();
        node->kind = Node::Gate;
        QGate g;
        size_t width;
        const size_t widest = std::min(n(), m_options.max_width);
        if (m_options.oracles && m_rng() % 8 == 0) {
            width = 1 + m_rng() % std::min<size_t>(3, widest);
            node->matrix = random_unitary(size_t{1} << width, static_cast<unsigned>(m_rng()));
            node->targets.assign(order.begin(), order.begin() + static_cast<long>(width));
            g = QOracle(node->targets, node->matrix);
        } else {
            std::string name;
            GateType type;
            // Draws again until the kind fits. This ends only if some kind is no wider than
            // `widest`, so the options must allow at least one qubit.
            do {
                name = m_names[m_rng() % m_names.size()];
                type = gate_name_to_type.at(name);
                width = static_cast<size_t>(gate_kind_info(type).qubits);
            } while (width > widest);
            const textbook::Kind& kind = textbook::kinds().at(name);
            std::vector<double> params;
            for (int p = 0; p < gate_kind_info(type).params; ++p) params.push_back(angle(m_rng));
            const std::vector<size_t> targets(order.begin(), order.begin() + static_cast<long>(width));
            g = QGate(type, targets, params);
            // A kind whose leading targets control a one-qubit operator is
            // kept in that form.
            node->matrix = kind.op(params);
            // With width 3 and kind.controls 2, the operator acts on the third target under the
            // first two; with kind.controls 0 all targets stay targets.
            node->targets.assign(targets.begin() + kind.controls, targets.end());
            node->controls.assign(targets.begin(), targets.begin() + kind.controls);
        }
        // Own controls on qubits the gate does not act on.
        const size_t room = widest - width;
        if (room > 0 && m_rng() % 3 == 0) {
            // Takes one or two controls, never more than the room left: with max_width 3 and a
            // gate of width 2 there is exactly one, order[2].
            const std::vector<size_t> controls(
                order.begin() + static_cast<long>(width),
                order.begin() + static_cast<long>(width + 1 + m_rng() % std::min<size_t>(room, 2)));
            g.control_in_place(controls);
            node->controls.insert(node->controls.end(), controls.begin(), controls.end());
        }
        if (m_rng() % 3 == 0) {
            g.dagger_in_place();
            node->dagger = true;
        }
        for (const size_t q : g.qubits()) used.insert(q);
        c << g;
        return node;
    }

    std::mt19937 m_rng;
    MarkedCircuitOptions m_options;
    std::vector<std::string> m_names;
};

}  // namespace

V MarkedCircuit::apply(const V& psi) const { return apply_node(*reference, psi, false); }

M MarkedCircuit::unitary() const {
    const auto dim = Eigen::Index{1} << qubits;
    M u(dim, dim);
    // Column c is the image of basis state c, so this costs 2^qubits walks of the tree.
    for (Eigen::Index c = 0; c < dim; ++c) u.col(c) = apply(V::Unit(dim, c));
    return u;
}

MarkedCircuit random_marked_circuit(unsigned seed, const MarkedCircuitOptions& options) {
    return Builder(seed, options).build();
}

}  // namespace veltra_test
