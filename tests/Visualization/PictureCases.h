#pragma once
// Seeded random circuits and programs to draw, each with the list of what
// its picture must show: every operation in program order with the text of
// its box, the qubits it marks and how. Header only and built from the
// public gate makers, so the same seed gives the same case in any build of
// the library (the raw 64-bit draws of std::mt19937_64 are fixed by the
// standard; nothing here uses a distribution).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "Core/QuantumCircuit/CBitConditionExpression.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Visualization/DrawText.h"

namespace picture_cases {

// How an operation is drawn.
enum class Look {
    Box,      // a one-wire box on `box`, a dot on every other qubit of `marks`
    Swap,     // "X" on both targets, a dot on every control
    Span,     // one box over every wire from the lowest to the highest target
    Barrier,  // "!" on every target
    Measure,  // "┤M├" on the qubit, its bit number under the classical wire
    Hidden,   // nothing (a kind the drawer leaves out)
    Open,     // a branch's bracket over every wire from the lowest to the
              // highest of `marks`, each of `marks` numbered, `text` after
              // the first; `condition` under the classical wire
    Close,    // the end of that bracket, "QENDIF" on the first wire
};

struct Op {
    Look look = Look::Hidden;
    std::string text;            // the box text: name, parameters, ".dag"
    size_t box = 0;              // Box: the boxed qubit
    std::vector<size_t> marks;   // Box, Swap, Barrier: the qubits marked
    std::vector<size_t> targets; // Span: the targets in the gate's order; Swap: both ends
    size_t qubit = 0;            // Measure
    size_t bit = 0;              // Measure
    std::string condition;       // Open: its text, "" for none
    std::vector<size_t> qubits;  // every qubit the operation names (its wires)
};

struct Shape {
    bool wide_labels = true;  // qubits up to 2^64 - 1, labels of any width
    bool many_bits = true;    // bit numbers of three and more digits
    bool barriers = true;
    bool branches = false;    // programs with branches (QIF, QELSEIF, QELSE)
};

struct Case {
    bool program = false;
    Veltra3::QCircuit circuit;
    Veltra3::QProg prog;
    std::vector<Op> ops;
    bool param_show = false;
    unsigned int line_width = 0;
    int precision = 8;  // the print option the case's texts assume
};

namespace detail {

inline size_t pick(std::mt19937_64& rng, size_t n) { return static_cast<size_t>(rng() % n); }

inline size_t random_qubit(std::mt19937_64& rng, bool wide) {
    static const size_t far[] = {(size_t{1} << 31) - 1, size_t{1} << 31, size_t{1} << 32, size_t{1} << 63,
                                 ~size_t{0}, ~size_t{0} - 1};
    switch (pick(rng, wide ? 6 : 3)) {
        case 0:
        case 1: return pick(rng, 12);
        case 2: return pick(rng, 1000);
        case 3: return 1000 + pick(rng, 100000000);
        case 4: return far[pick(rng, 6)];
        default: return rng() >> pick(rng, 64);
    }
}

inline size_t random_bit(std::mt19937_64& rng, bool many) {
    switch (pick(rng, many ? 5 : 2)) {
        case 0: return pick(rng, 10);
        case 1: return pick(rng, 100);
        case 2: return 100 + pick(rng, 100000);
        case 3: return ~size_t{0} - pick(rng, 2);
        default: return rng() >> pick(rng, 64);
    }
}

inline double random_angle(std::mt19937_64& rng) {
    // Eighths print exactly at any precision; now and then a wide value.
    const double eighth = (static_cast<double>(pick(rng, 81)) - 40.0) / 8.0;
    return pick(rng, 8) == 0 ? eighth * 98765.0 : eighth;
}

inline std::string box_text(const Veltra3::QGate& gate, bool show, int precision) {
    std::string text = gate.name();
    if (!show) return text;
    const auto& parameters = gate.parameters_view();
    if (!parameters.empty()) {
        text += "(";
        for (size_t i = 0; i < parameters.size(); ++i)
            text += (i == 0 ? "" : ", ") + fmt::format("{:.{}f}", parameters[i], precision);
        text += ")";
    }
    if (gate.is_dagger()) text += ".dag";
    return text;
}

// `count` distinct qubits of `pool`, in random order.
inline std::vector<size_t> some(std::mt19937_64& rng, std::vector<size_t> pool, size_t count) {
    for (size_t i = 0; i < count; ++i) std::swap(pool[i], pool[i + pick(rng, pool.size() - i)]);
    pool.resize(count);
    return pool;
}

// Appends to c.ops one random operation of a drawn kind (or of a kind the
// drawer leaves out) on qubits of `pool`, and gives its gate to add_gate or
// its measurement (programs only) to add_measure.
template <typename AddGate, typename AddMeasure>
void random_operation(std::mt19937_64& rng, Case& c, const std::vector<size_t>& pool, const Shape& shape,
                      const AddGate& add_gate, const AddMeasure& add_measure) {
    using namespace Veltra3;
    const size_t n = pool.size();
    Op op;
    const bool dagger = pick(rng, 3) == 0;
    const auto finish = [&](QGate gate, Op o) {
        if (dagger) gate = gate.dagger();
        o.text = box_text(gate, c.param_show, c.precision);
        o.qubits = gate.qubits();
        c.ops.push_back(o);
        add_gate(gate);
    };
    const size_t kind = pick(rng, c.program ? 20 : 17);
    if (kind < 6) {
        // One target, up to three controls.
        static const GateType kinds[] = {GateType::P0, GateType::P1, GateType::I,   GateType::X,  GateType::Y,
                                         GateType::Z,  GateType::X1, GateType::Y1,  GateType::Z1, GateType::H,
                                         GateType::T,  GateType::S,  GateType::P,   GateType::RX, GateType::RY,
                                         GateType::RZ, GateType::RPHI, GateType::U1, GateType::U2,
                                         GateType::U3, GateType::U4, GateType::ECHO, GateType::IDLE};
        const GateType k = kinds[pick(rng, sizeof(kinds) / sizeof(kinds[0]))];
        const bool plain = k == GateType::ECHO || k == GateType::IDLE;
        const auto qs = some(rng, pool, 1 + (plain ? 0 : pick(rng, std::min<size_t>(4, n))));
        std::vector<double> parameters(static_cast<size_t>(std::max(0, gate_kind_table[k].params)));
        for (auto& p : parameters) p = random_angle(rng);
        QGate gate(k, {qs[0]}, std::vector<size_t>(qs.begin() + 1, qs.end()), parameters);
        op.look = Look::Box;
        op.box = qs[0];
        op.marks = qs;
        finish(gate, op);
    } else if (kind < 9) {
        static const GateType kinds[] = {GateType::CNOT, GateType::CZ, GateType::CU, GateType::CP};
        const GateType k = kinds[pick(rng, 4)];
        const auto qs = some(rng, pool, 2 + pick(rng, std::min<size_t>(3, n - 1)));
        std::vector<double> parameters(static_cast<size_t>(gate_kind_table[k].params));
        for (auto& p : parameters) p = random_angle(rng);
        QGate gate(k, {qs[0], qs[1]}, std::vector<size_t>(qs.begin() + 2, qs.end()), parameters);
        op.look = Look::Box;
        op.box = qs[1];
        op.marks = qs;
        finish(gate, op);
    } else if (kind < 11) {
        static const GateType kinds[] = {GateType::ISWAP, GateType::SQISWAP, GateType::SWAP};
        const auto qs = some(rng, pool, 2 + pick(rng, std::min<size_t>(3, n - 1)));
        QGate gate(kinds[pick(rng, 3)], {qs[0], qs[1]}, std::vector<size_t>(qs.begin() + 2, qs.end()), {});
        op.look = Look::Swap;
        op.marks = qs;
        op.targets = {qs[0], qs[1]};
        finish(gate, op);
    } else if (kind < 13) {
        // Two-qubit boxes (their controls are not drawn) and oracles.
        static const GateType kinds[] = {GateType::MS,  GateType::RYY, GateType::RXX,
                                         GateType::RZZ, GateType::RZX, GateType::ORACLE};
        const GateType k = kinds[pick(rng, 6)];
        const size_t targets = k == GateType::ORACLE ? 2 + pick(rng, std::min<size_t>(3, n - 1)) : 2;
        const auto qs = some(rng, pool, targets + pick(rng, std::min<size_t>(2, n - targets + 1)));
        const std::vector<size_t> ts(qs.begin(), qs.begin() + static_cast<std::ptrdiff_t>(targets));
        const std::vector<size_t> cs(qs.begin() + static_cast<std::ptrdiff_t>(targets), qs.end());
        QGate gate = k == GateType::ORACLE
                         ? QOracle(ts, Eigen::MatrixXcd::Identity(size_t{1} << targets, size_t{1} << targets))
                         : QGate(k, ts, gate_kind_table[k].params == 1
                                            ? std::vector<double>{random_angle(rng)}
                                            : std::vector<double>{});
        gate.control_in_place(cs);
        op.look = Look::Span;
        op.targets = ts;
        finish(gate, op);
    } else if (kind < 14) {
        // Kinds left out: two-target projectors, three-target TOFFOLI.
        if (pick(rng, 2) == 0 || n < 3)
            finish(QGate(pick(rng, 2) == 0 ? GateType::P00 : GateType::P11, some(rng, pool, 2), {}), op);
        else
            finish(QGate(GateType::TOFFOLI, some(rng, pool, 3), {}), op);
    } else if (kind < 17) {
        if (!shape.barriers) return;
        const auto qs = some(rng, pool, pick(rng, 9) == 0 ? 0 : 1 + pick(rng, n));
        QGate gate = BARRIER(qs);
        if (dagger) gate = gate.dagger();
        // Daggered and shown, it is an ordinary gate named BARRIER.dag:
        // one box on one qubit, and no drawing for more.
        op.look = !(dagger && c.param_show) ? Look::Barrier : qs.size() == 1 ? Look::Box : Look::Hidden;
        op.marks = qs;
        if (!qs.empty()) op.box = qs[0];
        op.text = box_text(gate, c.param_show, c.precision);
        op.qubits = qs;
        c.ops.push_back(op);
        add_gate(gate);
    } else {
        op.look = Look::Measure;
        op.qubit = pool[pick(rng, n)];
        op.bit = random_bit(rng, shape.many_bits);
        op.qubits = {op.qubit};
        c.ops.push_back(op);
        add_measure(QMeasure(op.qubit, op.bit));
    }
}

// The condition of a new body of a branch whose conditions so far have the
// hashes `hashes` (which it joins), the else condition when `otherwise` and
// the branch has none yet; `otherwise` tells which it is. `marker` becomes
// the body's bracket with the condition's text ("" for the else body).
inline Veltra3::CBitConditionExpression random_condition(std::mt19937_64& rng, const Shape& shape, bool& otherwise,
                                                         std::vector<size_t>& hashes, Op& marker) {
    using Veltra3::CBitConditionExpression;
    std::vector<size_t> bits;
    CBitConditionExpression condition;
    // Conditions of one branch differ; the else condition counts as the one
    // without bits.
    for (;;) {
        bits.clear();
        for (size_t k = otherwise ? 0 : pick(rng, 8) == 0 ? 0 : 1 + pick(rng, 3); k > 0; --k)
            bits.push_back(random_bit(rng, shape.many_bits));
        condition = otherwise ? CBitConditionExpression() : CBitConditionExpression(bits);
        if (std::find(hashes.begin(), hashes.end(), condition.hash) == hashes.end()) break;
        otherwise = false;
    }
    hashes.push_back(condition.hash);
    std::sort(bits.begin(), bits.end());
    marker.look = Look::Open;
    if (!otherwise) {
        for (size_t k = 0; k < bits.size(); ++k) marker.condition += (k == 0 ? "" : ",") + std::to_string(bits[k]);
        marker.condition += ":All 0b1";
    }
    return condition;
}

// The brackets of a branch whose bodies' operations are c.ops[starts[0] ..]:
// each body's bracket goes before it and the closing one after them all,
// over the qubits of every body (none drawn for a branch on no qubit).
inline void place_brackets(Case& c, std::vector<Op> brackets, const std::vector<size_t>& starts) {
    std::vector<size_t> used;
    for (size_t k = starts.front(); k < c.ops.size(); ++k)
        used.insert(used.end(), c.ops[k].qubits.begin(), c.ops[k].qubits.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    Op end;
    end.look = Look::Close;
    brackets.push_back(end);
    for (auto& marker : brackets) {
        marker.marks = marker.qubits = used;
        if (used.empty()) marker.look = Look::Hidden;
    }
    c.ops.push_back(brackets.back());
    for (size_t k = starts.size(); k-- > 0;)
        c.ops.insert(c.ops.begin() + static_cast<std::ptrdiff_t>(starts[k]), brackets[k]);
}

inline Veltra3::QProg random_branch(std::mt19937_64& rng, Case& c, const std::vector<size_t>& pool,
                                    const Shape& shape, int depth);

// `count` random operations and, below `depth` 3, branches, appended to
// c.ops and returned as a program.
inline Veltra3::QProg random_block(std::mt19937_64& rng, Case& c, const std::vector<size_t>& pool, const Shape& shape,
                                   int depth, size_t count) {
    using namespace Veltra3;
    QProg prog;
    for (size_t i = 0; i < count; ++i) {
        if (depth < 3 && pick(rng, 4) == 0)
            prog << random_branch(rng, c, pool, shape, depth + 1);
        else
            random_operation(rng, c, pool, shape, [&](const QGate& g) { prog << g; },
                             [&](const QMeasure& m) { prog << m; });
    }
    return prog;
}

// A branch of one to three bodies (QIF, QELSEIF, the last one QELSE now
// and then) of zero to four elements each; every other branch keeps to a
// run of two or more neighbouring wires of `pool`, so that its brackets
// leave wires free above and below.
inline Veltra3::QProg random_branch(std::mt19937_64& rng, Case& c, const std::vector<size_t>& whole_pool,
                                    const Shape& shape, int depth) {
    using namespace Veltra3;
    std::vector<size_t> pool = whole_pool;
    if (pool.size() > 2 && pick(rng, 2) == 0) {
        std::sort(pool.begin(), pool.end());
        const size_t count = 2 + pick(rng, pool.size() - 1);
        const size_t first = pick(rng, pool.size() - count + 1);
        pool = std::vector<size_t>(pool.begin() + static_cast<std::ptrdiff_t>(first),
                                   pool.begin() + static_cast<std::ptrdiff_t>(first + count));
    }
    const size_t bodies = 1 + pick(rng, 3);
    std::vector<size_t> hashes, starts;
    std::vector<Op> brackets;
    QProg branch;
    for (size_t b = 0; b < bodies; ++b) {
        bool otherwise = b > 0 && b + 1 == bodies && pick(rng, 2) == 0;
        Op marker;
        const CBitConditionExpression condition = random_condition(rng, shape, otherwise, hashes, marker);
        marker.text = b == 0 ? "QIF" : otherwise ? "QELSE" : "QELSEIF";
        brackets.push_back(marker);
        starts.push_back(c.ops.size());
        const QProg body = random_block(rng, c, pool, shape, depth, pick(rng, 5));
        if (b == 0) {
            branch = QProg::get_prog(QIF, {}, condition);
            std::get<QProg>(branch.operation_list[0]) = body;
            branch.invalidate_caches();
        } else {
            branch.add_condition_branch(condition, body);
        }
    }
    branch.finished_branch();
    place_brackets(c, brackets, starts);
    return branch;
}

}  // namespace detail

// One random case: 2 to 8 wires, 1 to 16 operations of every drawn kind
// (one-qubit gates with up to three controls, controlled gates, swaps,
// two-qubit boxes, oracles over two to four qubits, barriers, measurements
// in programs) and kinds the drawer leaves out; gates daggered at random,
// some operations inside nested circuits or programs or, with
// `shape.branches`, inside the bodies of branch programs; parameters shown
// or not; a line width of 0 or 40 to 200.
inline Case random_case(std::uint64_t seed, const Shape& shape) {
    using namespace Veltra3;
    using detail::pick;
    std::mt19937_64 rng(seed);
    Case c;
    c.program = pick(rng, 2) == 0 || shape.branches;
    c.param_show = pick(rng, 2) == 0;
    c.line_width = pick(rng, 3) == 0 ? 0u : static_cast<unsigned int>(40 + pick(rng, 161));
    const size_t n = 2 + pick(rng, 7);
    std::vector<size_t> pool;
    while (pool.size() < n) {
        const size_t q = detail::random_qubit(rng, shape.wide_labels);
        if (std::find(pool.begin(), pool.end(), q) == pool.end()) pool.push_back(q);
    }
    QCircuit inner_circuit;
    QProg inner_prog;
    bool inner_open = false;
    // An open branch: its program, the body being filled and its
    // condition, and where in `ops` each body's bracket goes once the
    // branch's qubits are known.
    QProg branch, body;
    CBitConditionExpression condition;
    std::vector<size_t> hashes, starts;
    std::vector<Op> brackets;
    bool branch_open = false, else_given = false;
    const auto add_gate = [&](const QGate& gate) {
        if (inner_open && c.program) inner_prog << gate;
        else if (inner_open) inner_circuit << gate;
        else if (branch_open) body << gate;
        else if (c.program) c.prog << gate;
        else c.circuit << gate;
    };
    // A new body: QIF first, then QELSEIF or (once) QELSE, each under a
    // condition of its own.
    const auto start_body = [&] {
        bool otherwise = !brackets.empty() && pick(rng, 3) == 0;
        Op marker;
        condition = detail::random_condition(rng, shape, otherwise, hashes, marker);
        marker.text = brackets.empty() ? "QIF" : otherwise ? "QELSE" : "QELSEIF";
        else_given = otherwise;
        brackets.push_back(marker);
        starts.push_back(c.ops.size());
        body = QProg();
    };
    const auto end_body = [&] {
        if (brackets.size() == 1) {
            branch = QProg::get_prog(QIF, {}, condition);
            std::get<QProg>(branch.operation_list[0]) = body;
            branch.invalidate_caches();
        } else {
            branch.add_condition_branch(condition, body);
        }
    };
    // The brackets go before their bodies, over the qubits of all bodies.
    const auto close_branch = [&] {
        if (!branch_open) return;
        end_body();
        branch.finished_branch();
        detail::place_brackets(c, brackets, starts);
        c.prog << branch;
        hashes.clear();
        starts.clear();
        brackets.clear();
        branch_open = false;
    };
    const auto close_inner = [&] {
        if (!inner_open) return;
        const auto& list = inner_prog.operation_list;
        const bool gates_only =
            std::all_of(list.begin(), list.end(), [](const auto& e) { return std::holds_alternative<QGate>(e); });
        // Now and then a program's gates go in as a circuit.
        if (c.program && gates_only && pick(rng, 2) == 0) {
            QCircuit as_circuit;
            for (const auto& element : list) as_circuit << std::get<QGate>(element);
            c.prog << as_circuit;
        } else if (c.program) {
            c.prog << inner_prog;
        } else {
            c.circuit << inner_circuit;
        }
        inner_circuit = QCircuit();
        inner_prog = QProg();
        inner_open = false;
    };

    const size_t count = 1 + pick(rng, 16);
    for (size_t i = 0; i < count; ++i) {
        if (shape.branches && c.program && !inner_open) {
            if (!branch_open && pick(rng, 5) == 0) {
                branch_open = true;
                start_body();
            } else if (branch_open && pick(rng, 4) == 0) {
                if (else_given || pick(rng, 2) == 0) {
                    close_branch();
                } else {
                    end_body();
                    start_body();
                }
            }
        }
        if (!branch_open && !inner_open && pick(rng, 8) == 0) inner_open = true;
        else if (inner_open && pick(rng, 4) == 0) close_inner();
        detail::random_operation(rng, c, pool, shape, add_gate, [&](const QMeasure& m) {
            if (inner_open) inner_prog << m;
            else if (branch_open) body << m;
            else c.prog << m;
        });
    }
    close_inner();
    close_branch();
    return c;
}

// A random program around at least one branch, its branches nested up to
// three deep (QIF, QELSEIF, QELSE; bodies of zero to four elements), with
// operations of every drawn kind before, inside and after them: 2 to 8
// wires whose labels fit six columns or are of any width, bit numbers
// narrow or wide, parameters shown or not, a line width of 0 or 40 to 200.
inline Case random_branch_case(std::uint64_t seed) {
    using detail::pick;
    std::mt19937_64 rng(seed);
    Case c;
    c.program = true;
    c.param_show = pick(rng, 2) == 0;
    c.line_width = pick(rng, 3) == 0 ? 0u : static_cast<unsigned int>(40 + pick(rng, 161));
    const bool wide = pick(rng, 2) == 0;
    const Shape shape{wide, wide, true, true};
    const size_t n = 2 + pick(rng, 7);
    std::vector<size_t> pool;
    while (pool.size() < n) {
        const size_t q = detail::random_qubit(rng, shape.wide_labels);
        if (std::find(pool.begin(), pool.end(), q) == pool.end()) pool.push_back(q);
    }
    c.prog << detail::random_block(rng, c, pool, shape, 0, pick(rng, 5));
    c.prog << detail::random_branch(rng, c, pool, shape, 1);
    c.prog << detail::random_block(rng, c, pool, shape, 0, pick(rng, 7));
    return c;
}

// Sets the process-wide print options for a test and restores them after.
class PrintOptions {
public:
    PrintOptions() : m_saved(Veltra3::VeltraOptions::cout_options) {}
    ~PrintOptions() { Veltra3::VeltraOptions::cout_options = m_saved; }
    PrintOptions(const PrintOptions&) = delete;
    PrintOptions& operator=(const PrintOptions&) = delete;

private:
    std::unordered_map<std::string, int> m_saved;
};

// The drawing as the layered DrawPicture makes it from copies: the circuit's
// gates as a new circuit (then again_layer), the program flattened.
inline std::string layered(const Veltra3::QCircuit& circuit, bool show, unsigned int width) {
    Veltra3::QCircuit gates;
    for (auto& gate : circuit.gate_operations(false)) gates << std::move(gate);
    Veltra3::DrawPicture picture(gates, {{"all", 1}}, width);
    picture.set_param_show(show);
    std::vector<size_t> qubits = circuit.qubits();
    const std::vector<size_t> controls = circuit.control_qubits();
    qubits.insert(qubits.end(), controls.begin(), controls.end());
    if (qubits.empty()) qubits.push_back(0);
    picture.init(qubits, qubits);
    picture.draw_by_layer();
    return picture.present("");
}

inline std::string layered(const Veltra3::QProg& prog, bool show, unsigned int width) {
    Veltra3::DrawPicture picture(prog.flatten(), {{"all", 1}}, width);
    picture.set_param_show(show);
    std::vector<size_t> qubits = prog.qubits();
    if (qubits.empty()) qubits.push_back(0);
    std::vector<size_t> cbits = prog.cbits();
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    return picture.present("");
}

// The picture of a case as the stream output draws it.
inline std::string draw(const Case& c) {
    return c.program ? Veltra3::draw_text_picture(c.prog, c.param_show, c.line_width)
                     : Veltra3::draw_text_picture(c.circuit, c.param_show, c.line_width);
}

inline std::string draw_layered(const Case& c) {
    return c.program ? layered(c.prog, c.param_show, c.line_width) : layered(c.circuit, c.param_show, c.line_width);
}

// FNV-1a, 64 bits: a picture's fingerprint in a stored table.
inline std::uint64_t fingerprint(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char ch : text) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace picture_cases
