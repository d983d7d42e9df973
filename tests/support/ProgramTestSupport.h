#pragma once
// Random programs with mid-circuit measurements, bits written more than
// once, read-out errors, Kraus nodes, branches and loops, the small chips
// they are routed onto, and the checks of a transpiled program: the exact
// outcome distribution of the input, every two-qubit gate (bodies included)
// on a coupling edge, and every gate in the basis.
#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/Topology.h"

namespace program_test {

using namespace Veltra3;

struct Chip {
    std::string name;
    std::vector<std::vector<int>> edges;
};

// Line, ring and grid chips of at most six nodes, so that the dense
// enumeration of an output stays small.
inline std::vector<Chip> small_chips() {
    std::vector<std::vector<int>> ring = generate_topology(5, "linear");
    ring.push_back({0, 4});
    return {{"line of 5", generate_topology(5, "linear")},
            {"ring of 5", ring},
            {"grid of 2x3", {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}}}};
}

inline bool on_edge(const std::vector<std::vector<int>>& edges, size_t a, size_t b) {
    return std::any_of(edges.begin(), edges.end(), [&](const std::vector<int>& e) {
        return (e[0] == static_cast<int>(a) && e[1] == static_cast<int>(b)) ||
               (e[0] == static_cast<int>(b) && e[1] == static_cast<int>(a));
    });
}

// The two-qubit gates of `prog`, bodies of branches and loops included,
// that act on no coupling edge, as "NAME(a,b)".
inline std::vector<std::string> gates_off_the_chip(const QProg& prog, const std::vector<std::vector<int>>& edges) {
    std::vector<std::string> off;
    for (const QGate& g : prog.gate_operations(false)) {
        const auto qs = g.qubits();
        if (g.gate_type() < GateType::BARRIER && qs.size() > 2)
            off.push_back(g.name() + " on more than two qubits");
        else if (qs.size() == 2 && !on_edge(edges, qs[0], qs[1]))
            off.push_back(g.name() + "(" + std::to_string(qs[0]) + "," + std::to_string(qs[1]) + ")");
    }
    return off;
}

// The gates of `prog`, bodies of branches and loops included, whose kind is
// neither in `basis` nor BARRIER, ECHO or IDLE, as "NAME on q,r".
inline std::vector<std::string> gates_outside_the_basis(const QProg& prog, const std::vector<GateType>& basis) {
    std::vector<std::string> outside;
    for (const QGate& g : prog.gate_operations(false)) {
        if (g.gate_type() >= GateType::BARRIER || std::find(basis.begin(), basis.end(), g.gate_type()) != basis.end())
            continue;
        std::string where;
        for (const size_t q : g.qubits()) where += (where.empty() ? "" : ",") + std::to_string(q);
        outside.push_back(g.name() + " on " + where);
    }
    return outside;
}

// What a random program may hold besides gates and plain measurements.
struct Kinds {
    bool read_out = false;
    bool kraus = false;
    bool branch = false;
    bool loop = false;
};

class RandomProgram {
public:
    RandomProgram(size_t qubits, size_t cbits, unsigned seed) : m_qubits(qubits), m_cbits(cbits), m_rng(seed) {}

    // `length` elements on the top level; bodies are shorter and nest at
    // most once.
    QProg make(size_t length, Kinds kinds) { return sequence(length, kinds, 0); }

private:
    size_t qubit() { return m_rng() % m_qubits; }
    size_t bit() { return m_rng() % m_cbits; }
    double angle() { return std::uniform_real_distribution<double>(-3.0, 3.0)(m_rng); }

    QGate gate() {
        std::vector<size_t> q(m_qubits);
        for (size_t i = 0; i < m_qubits; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), m_rng);
        switch (m_rng() % 9) {
            case 0: return H(q[0]);
            case 1: return RY(q[0], angle());
            case 2: return U3(q[0], angle(), angle(), angle());
            case 3: return CZ(q[0], q[1]);
            case 4: return RZ(q[1], angle()).control(q[0]);
            case 5: return m_qubits > 2 ? QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {}) : SWAP(q[0], q[1]);
            default: return CNOT(q[0], q[1]);
        }
    }

    // One of two operators: the qubit's population decays with a random
    // strength (one qubit), or a random Pauli pair acts (two qubits).
    Karus kraus() {
        const double p = std::uniform_real_distribution<double>(0.1, 0.9)(m_rng);
        const double a = std::sqrt(p), b = std::sqrt(1 - p);
        if (m_qubits < 2 || m_rng() % 2 == 0) return Karus({qubit()}, {{1, 0, 0, b}, {0, 0, a, 0}});
        const size_t x = qubit(), y = (x + 1 + m_rng() % (m_qubits - 1)) % m_qubits;
        // sqrt(p) I and sqrt(1-p) X(low) Z(high) over the two qubits
        // ascending, column by column.
        Karus::Matrix identity(16, 0.0), flip(16, 0.0);
        for (size_t i = 0; i < 4; ++i) {
            identity[i * 4 + i] = a;
            const size_t row = i ^ 1;
            flip[i * 4 + row] = ((row >> 1) & 1) ? -b : b;
        }
        return Karus({x, y}, {identity, flip});
    }

    QMeasure noisy_measure() {
        QMeasure m{Qubit(qubit()), CBit(bit())};
        const double e0 = std::uniform_real_distribution<double>(0.05, 0.3)(m_rng);
        const double e1 = std::uniform_real_distribution<double>(0.05, 0.3)(m_rng);
        m.set_read_out_error({{1 - e0, e0}, {e1, 1 - e1}});
        return m;
    }

    CBitConditionExpression condition() {
        if (m_rng() % 4 == 0) return CBitConditionExpression(std::vector<size_t>{bit(), bit()});
        return CBitConditionExpression(std::vector<size_t>{bit()});
    }

    QProg branch(Kinds kinds, int depth) {
        QProg p = QProg::get_prog(QIF, {}, condition());
        p.operation_list[0] = sequence(2 + m_rng() % 4, kinds, depth + 1);
        if (m_rng() % 2 == 0) {
            const CBitConditionExpression second = condition();
            if (second.hash != p.branch_exps().front().hash)
                p.add_condition_branch(second, sequence(1 + m_rng() % 3, kinds, depth + 1));
        }
        if (m_rng() % 2 == 0) p.add_condition_branch(CBitConditionExpression(), sequence(1 + m_rng() % 3, kinds, depth + 1));
        p.invalidate_caches();
        return p;
    }

    // The body ends with a measurement into the loop's bit, so that the
    // loop may end.
    QProg loop(Kinds kinds, int depth) {
        const size_t c = bit();
        QProg body = sequence(1 + m_rng() % 4, kinds, depth + 1);
        body << QMeasure(Qubit(qubit()), CBit(c));
        QProg p = QProg::get_prog(QWHILE, {}, CBitConditionExpression({c}));
        p << body;
        return p;
    }

    QProg sequence(size_t length, Kinds kinds, int depth) {
        QProg p;
        for (size_t i = 0; i < length; ++i) {
            const unsigned pick = m_rng() % 20;
            if (pick < 3) {
                p << QMeasure(Qubit(qubit()), CBit(bit()));
            } else if (pick == 3 && kinds.read_out) {
                p << noisy_measure();
            } else if (pick == 4 && kinds.kraus) {
                p << kraus();
            } else if (pick == 5 && kinds.branch && depth < 2) {
                p << branch(kinds, depth);
            } else if (pick == 6 && kinds.loop && depth < 2) {
                p << loop(kinds, depth);
            } else {
                p << gate();
            }
        }
        return p;
    }

    size_t m_qubits;
    size_t m_cbits;
    std::mt19937 m_rng;
};

}  // namespace program_test
