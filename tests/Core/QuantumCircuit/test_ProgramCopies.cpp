// Copies of whole programs and circuits, and the counts that need none.
//
// count_ops and depth read the gates where they are stored: on seeded random
// programs (nested circuits with dagger and control marks, sub-programs,
// measurements, Kraus nodes, branches and loops) they equal the counts of
// the gate list that gate_operations copies out. Every form that copies a
// whole program or circuit asks the memory check first: with a small room
// injected, each is refused with the memory error naming what it needed,
// the object is left as it was and the same call gives the same result once
// the room suffices; the counts go on in that room. The bytes asked for
// follow what the copies take on the heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QProgBlockCollection.h"
#include "MarkedCircuits.h"
#include "MemoryRoom.h"
#include "NoisyPrograms.h"

using namespace Veltra3;

namespace {

using veltra_test::describe;
using veltra_test::MemoryRoom;
using Counts = std::unordered_map<std::string, int>;

std::string listing(const std::vector<QGate>& gates) {
    std::string text;
    for (const auto& g : describe(gates)) text += g + " ";
    return text;
}

// The reference the in-place counts are held to, read from a copied gate
// list. Depth: each gate sits one level above the highest level reached so
// far on any of its qubits (controls and targets).
size_t depth_of(const std::vector<QGate>& gates) {
    std::map<size_t, size_t> level;
    size_t depth = 0;
    for (const auto& g : gates) {
        const std::vector<size_t> qs = g.qubits();
        size_t c = 0;
        for (const size_t q : qs) c = std::max(c, level[q]);
        for (const size_t q : qs) level[q] = c + 1;
        depth = std::max(depth, c + 1);
    }
    return depth;
}

// Gate counts keyed by name with one "C" per control qubit ("CCX").
Counts count_ops_of(const std::vector<QGate>& gates) {
    Counts counts;
    for (const auto& g : gates) ++counts[std::string(g.control_qubits().size(), 'C') + g.name()];
    return counts;
}

// A branch on bit `bit` into `body`, with an else body of one gate.
QProg branch_on(size_t bit, const QProg& body, const QProg& otherwise) {
    QProg b = QProg::get_prog(QIF, {}, CBitConditionExpression({bit}));
    b.operation_list[0] = body;
    b.add_condition_branch(CBitConditionExpression(), otherwise);
    b.finished_branch();
    b.invalidate_caches();
    return b;
}

// A random program with control flow (random_branching_case) around which
// a random marked circuit sits at the top, daggered, controlled by a fresh
// qubit inside a plain sub-program, and inside both bodies of a branch.
QProg random_program(unsigned seed, QCircuit* circuit_out = nullptr) {
    veltra_test::MarkedCircuitOptions options;
    options.qubits = 3 + seed % 5;
    options.depth = 1 + static_cast<int>(seed % 3);
    const QCircuit c = veltra_test::random_marked_circuit(seed, options).circuit;
    if (circuit_out != nullptr) *circuit_out = c;
    // Their exact distributions take long to make; the programs are kept.
    static std::map<unsigned, QProg> branching;
    const unsigned key = seed % 24 + 1;
    if (branching.count(key) == 0) branching[key] = veltra_test::random_branching_case(key, key % 2 == 0, 3).program;
    QProg p = branching[key];
    QProg plain;
    plain << c.control(options.qubits + 3) << CNOT(0, 1).control({5});
    QProg body;
    body << c.dagger() << H(2);
    QProg otherwise;
    otherwise << c;
    p << c << c.dagger() << plain << branch_on(0, body, otherwise) << QMeasure(1, 2);
    return p;
}

// Everything a program's queries show, for comparing before and after a
// refusal.
std::string snapshot(const QProg& p) {
    std::string text = p.name + " " + std::to_string(p.operation_list.size()) + " " + std::to_string(p.type) + ":";
    text += listing(p.gate_operations());
    for (const size_t q : p.qubits()) text += " q" + std::to_string(q);
    for (const size_t b : p.cbits()) text += " c" + std::to_string(b);
    return text;
}

std::string snapshot(const QCircuit& c) {
    std::string text = c.name + " " + std::to_string(c.operations.size()) + ":" + listing(c.gate_operations());
    for (const auto& mark : c.control_marks)
        text += " [" + std::to_string(mark.begin) + "," + std::to_string(mark.end) + ")" +
                std::to_string(mark.qubits.size());
    for (const auto& [length, flag] : c.dagger_marks) text += " d" + std::to_string(length) + (flag ? "+" : "-");
    return text;
}

// A snapshot without the generated name and the counts before its colon:
// copies get names of their own, whose digits vary with the name counter.
std::string without_name(const std::string& text) { return text.substr(text.find(':') + 1); }

std::string layers_text(const std::vector<std::vector<QProgOperation>>& layers) {
    std::string text;
    for (const auto& layer : layers) {
        text += "|";
        for (const auto& op : layer) text += std::to_string(op.index());
    }
    return text;
}

template <typename T>
std::string nested_text(const std::vector<std::vector<T>>& lists) {
    std::string text;
    for (const auto& list : lists) {
        text += "|";
        for (const auto& x : list) text += std::to_string(x) + ",";
    }
    return text;
}

// The bytes a refusal says were needed.
size_t needed_bytes(const std::string& refusal) {
    const size_t end = refusal.find(" bytes needed");
    const size_t start = refusal.rfind(' ', end - 1) + 1;
    return std::stoull(refusal.substr(start, end - start));
}

// Heap bytes in use, mapped blocks included.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

TEST(ProgramCopies, CountsInPlaceEqualTheCountsOfTheGateLists) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        QCircuit c;
        const QProg p = random_program(seed, &c);
        for (const bool two : {false, true}) {
            const std::vector<QGate> circuit_gates = c.gate_operations(two);
            const std::vector<QGate> program_gates = p.gate_operations(two);
            EXPECT_EQ(c.count_ops(two), count_ops_of(circuit_gates)) << "seed " << seed << " " << two;
            EXPECT_EQ(c.depth(two), depth_of(circuit_gates)) << "seed " << seed << " " << two;
            EXPECT_EQ(p.count_ops(two), count_ops_of(program_gates)) << "seed " << seed << " " << two;
            EXPECT_EQ(static_cast<size_t>(p.depth(two)), depth_of(program_gates))
                << "seed " << seed << " " << two;
        }
        // The two-qubit filter takes the qubits of each gate with its marks.
        std::vector<QGate> filtered;
        for (const QGate& g : p.gate_operations(false))
            if (g.qubits_num() == 2) filtered.push_back(g);
        EXPECT_EQ(listing(p.gate_operations(true)), listing(filtered)) << "seed " << seed;
    }
}

namespace {

// Qubit numbers on both sides of the end of the depth count's table
// (2^16) and far beyond it; the counts in place must find every one where
// the copies put it.
QCircuit spread_circuit(std::mt19937& rng, int nesting, size_t& fresh) {
    static const std::vector<size_t> spread = {0,     3,           65534,       65535, 65536,
                                               65537, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{1} << 30};
    auto pick = [&] { return spread[rng() % spread.size()]; };
    QCircuit c;
    const size_t count = 3 + rng() % 6;
    for (size_t i = 0; i < count; ++i) {
        const size_t a = pick();
        size_t b = pick();
        while (b == a) b = pick();
        switch (rng() % 5) {
            case 0: c << H(a); break;
            case 1: c << CNOT(a, b); break;
            case 2: c << RX(a, 0.25).control({b}); break;
            case 3: c << CZ(a, b); break;
            default:
                if (nesting > 0)
                    c << spread_circuit(rng, nesting - 1, fresh);
                else
                    c << X(b);
        }
    }
    // Each mark takes a qubit no gate uses.
    if (rng() % 2 == 0) c.control_in_place({fresh++});
    if (rng() % 2 == 0) c.dagger_in_place();
    // A later gate may use a mark's qubit: the mark does not cover it.
    if (rng() % 3 == 0) c << CNOT(pick(), fresh - 1);
    return c;
}

}  // namespace

TEST(ProgramCopies, CountsInPlaceOnQubitsSpreadAcrossTheTable) {
    struct Row {
        std::string name;
        QCircuit circuit;
    };
    std::vector<Row> rows;
    {
        QCircuit c;
        c << CNOT(3, size_t{1} << 20) << H(65536) << CNOT(65535, 65536);
        c.control_in_place({size_t{1} << 17});
        c << CNOT(size_t{1} << 20, 65535);
        rows.push_back({"CNOT(3, 2^20) under a control mark", c});
    }
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        size_t fresh = (size_t{1} << 18) + 1000 * seed;
        rows.push_back({"seed " + std::to_string(seed), spread_circuit(rng, 2, fresh)});
    }
    for (const Row& row : rows) {
        const QCircuit& c = row.circuit;
        QProg body;
        body << c.dagger() << CNOT(size_t{1} << 30, 65536);
        QProg p;
        p << c << body << H(65535) << c;
        for (const bool two : {false, true}) {
            const std::vector<QGate> circuit_gates = c.gate_operations(two);
            const std::vector<QGate> program_gates = p.gate_operations(two);
            EXPECT_EQ(c.count_ops(two), count_ops_of(circuit_gates)) << row.name << " " << two;
            EXPECT_EQ(c.depth(two), depth_of(circuit_gates)) << row.name << " " << two;
            EXPECT_EQ(p.count_ops(two), count_ops_of(program_gates)) << row.name << " " << two;
            EXPECT_EQ(static_cast<size_t>(p.depth(two)), depth_of(program_gates)) << row.name << " " << two;
        }
    }
}

// Marks that name a control the gate already has (possible only by
// writing the marks directly) add it once, in the counts as in the copies.
TEST(ProgramCopies, MarkControlsAGateAlreadyHasCountOnce) {
    QCircuit c;
    c << X(0).control({5}) << CNOT(1, 2) << H(3);
    c.control_marks.push_back(ControlMark{0, 2, {5, 6}});
    c.control_marks.push_back(ControlMark{2, 3, {5}});
    EXPECT_EQ(listing(c.gate_operations()), "X(0)c[5,6] CNOT(1,2)c[5,6] H(3)c[5] ");
    EXPECT_EQ(c.count_ops(), (Counts{{"CCX", 1}, {"CCCNOT", 1}, {"CH", 1}}));
    EXPECT_EQ(c.count_ops(true), (Counts{{"CH", 1}}));
    EXPECT_EQ(c.depth(), 3u);
    EXPECT_EQ(c.depth(true), 1u);
}

TEST(ProgramCopies, EachCopyIsRefusedWithoutChange) {
    const bool fusion = fusion_hook().fuse_program != nullptr;
    // An entry point, the start of its refusal, and its result as text; it
    // may change the objects it is given.
    struct Case {
        const char* name;
        std::string what;
        std::function<std::string(QProg&, QCircuit&)> run;
    };
    std::map<std::string, int> all{{"all", 1}};
    // Gates of one and two qubits, as block collection takes them.
    veltra_test::MarkedCircuitOptions two_wide;
    two_wide.control_marks = false;
    two_wide.max_width = 2;
    const QProg narrow(veltra_test::random_marked_circuit(5, two_wide).circuit);
    const std::vector<Case> cases = {
        {"program gate list", "QProg::gate_operations: ",
         [](QProg& p, QCircuit&) { return listing(p.gate_operations()); }},
        {"program two-qubit gate list", "QProg::gate_operations: ",
         [](QProg& p, QCircuit&) { return listing(p.gate_operations(true)); }},
        {"program gates appended", "QProg::append_gate_operations: ",
         [](QProg& p, QCircuit&) {
             std::vector<QGate> out{H(9)};
             p.append_gate_operations(out);
             return listing(out);
         }},
        {"program to circuit", "QProg::to_circuit: ",
         [](QProg& p, QCircuit&) { return listing(p.to_circuit().gate_operations()); }},
        {"program operations", "QProg::operations: ",
         [](QProg& p, QCircuit&) { return std::to_string(p.operations().size()); }},
        {"program flat operations", "QProg::flatten_operations: ",
         [](QProg& p, QCircuit&) { return std::to_string(p.flatten_operations().size()); }},
        {"program flattened", "QProg::flatten: ",
         [](QProg& p, QCircuit&) { return without_name(snapshot(p.flatten())); }},
        {"program renumbered by map", "QProg::flatten: ",
         [](QProg& p, QCircuit&) {
             p.remap(std::map<size_t, size_t>{{0, 40}}, {});
             return without_name(snapshot(p));
         }},
        {"program renumbered by table", "QProg::flatten: ",
         [](QProg& p, QCircuit&) {
             std::vector<int> qubits(64), bits(16);
             for (size_t i = 0; i < qubits.size(); ++i) qubits[i] = static_cast<int>(63 - i);
             for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<int>(i ^ 1);
             p.remap(qubits, bits);
             return without_name(snapshot(p));
         }},
        {"program layers", "OperationHandler::expand_circuit: ",
         [](QProg& p, QCircuit&) { return layers_text(p.layers_of_operation()); }},
        {"program layers opened", "OperationHandler::expand_circuit: ",
         [all](QProg& p, QCircuit&) { return layers_text(p.layers_of_operation(all)); }},
        {"program measurements", "QProg::get_measure_nodes: ",
         [](QProg& p, QCircuit&) { return std::to_string(p.get_measure_nodes().size()); }},
        {"program of narrow gates in blocks", "QProg::gate_operations: ",
         [&narrow](QProg&, QCircuit&) { return without_name(snapshot(narrow.collect_nq_blocks(2))); }},
        {"program of a circuit", "QProg(QCircuit): ",
         [](QProg&, QCircuit& c) { return without_name(snapshot(QProg(c))); }},
        {"list gate list", "OperationHandler::gate_operations: ",
         [](QProg& p, QCircuit&) { return listing(OperationHandler::gate_operations(p.operation_list, false)); }},
        {"list expanded", "OperationHandler::expand_circuit: ",
         [all](QProg& p, QCircuit&) {
             std::map<std::string, int> options = all;
             return std::to_string(OperationHandler::expand_circuit(p.operation_list, options).size());
         }},
        {"circuit gate list", "QCircuit::gate_operations: ",
         [](QProg&, QCircuit& c) { return listing(c.gate_operations()); }},
        {"circuit gates appended", "QCircuit::append_gate_operations: ",
         [](QProg&, QCircuit& c) {
             std::vector<QGate> out;
             c.append_gate_operations(out);
             return listing(out);
         }},
        {"circuit gates appended as operations", "QCircuit::append_gate_operations: ",
         [](QProg&, QCircuit& c) {
             std::vector<QProgOperation> out;
             c.append_gate_operations(out);
             return std::to_string(out.size());
         }},
        {"circuit dagger", "QCircuit::dagger: ",
         [](QProg&, QCircuit& c) { return without_name(snapshot(c.dagger())); }},
        {"circuit controlled", "QCircuit::control: ",
         [](QProg&, QCircuit& c) { return without_name(snapshot(c.control(60))); }},
        {"circuit marked operations", "QCircuit::marked_operations: ",
         [](QProg&, QCircuit& c) { return std::to_string(c.marked_operations().size()); }},
        {"circuit layers", "QCircuit::marked_operations: ",
         [](QProg&, QCircuit& c) { return layers_text(c.layers_of_operation()); }},
        {"two-qubit circuit qubit lists", "QCircuit::get_qubits_of_gates: ",
         [](QProg&, QCircuit&) {
             QCircuit narrow;
             narrow << H(0) << CNOT(0, 1) << CZ(1, 2) << H(2);
             narrow.control_marks.push_back(ControlMark{0, 1, {4}});
             return nested_text(narrow.get_qubits_of_gates());
         }},
        {"two-qubit circuit gate layers", "QCircuit::get_qubits_of_gates: ",
         [](QProg&, QCircuit&) {
             QCircuit narrow;
             narrow << H(0) << CNOT(0, 1) << CZ(1, 2) << H(2);
             return nested_text(narrow.layers_of_gate());
         }},
        {"gate blocks", "collect_gate_blocks: ",
         [](QProg&, QCircuit&) {
             return std::to_string(collect_gate_blocks({H(0), CNOT(0, 1), CZ(1, 2), H(2)}, 2).size());
         }},
    };
    for (const Case& test : cases) {
        QCircuit c;
        const QProg source = random_program(7, &c);
        QProg p = source;
        QProg p_copy = p;
        QCircuit c_copy = c;
        const std::string expected = test.run(p_copy, c_copy);
        const std::string before = snapshot(p);
        const std::string circuit_before = snapshot(c);
        {
            MemoryRoom room(64);
            const std::string refusal = veltra_test::memory_refusal([&] { test.run(p, c); });
            EXPECT_EQ(refusal.rfind(test.what, 0), 0u) << test.name << ": " << refusal;
            EXPECT_NE(refusal.find(" bytes needed, 64 bytes available"), std::string::npos)
                << test.name << ": " << refusal;
        }
        EXPECT_EQ(snapshot(p), before) << test.name;
        EXPECT_EQ(snapshot(c), circuit_before) << test.name;
        EXPECT_EQ(test.run(p, c), expected) << test.name;
    }
    if (fusion) {
        QProg p = random_program(8);
        const std::string before = snapshot(p);
        QProg fused = p;
        fused.fusion();
        {
            MemoryRoom room(64);
            EXPECT_EQ(veltra_test::memory_refusal([&] { p.fusion(); }).rfind("fusion: ", 0), 0u);
        }
        EXPECT_EQ(snapshot(p), before);
        p.fusion();
        EXPECT_EQ(listing(p.gate_operations()), listing(fused.gate_operations()));
    }
}

// A refusal names the number of elements the copy would have held.
TEST(ProgramCopies, RefusalsNameWhatTheCopyHolds) {
    QCircuit c;
    const QProg plain = random_program(11, &c);
    QProg inner;
    inner << c << H(1);
    const QProg branch = branch_on(2, plain, inner);
    // The number after "<who>: ".
    auto named_count = [](const std::string& refusal) {
        const size_t start = refusal.find(": ") + 2;
        return std::stoull(refusal.substr(start, refusal.find(' ', start) - start));
    };
    struct Case {
        const char* name;
        std::function<void()> copy;
        size_t held;
    };
    size_t branch_flat = 0;
    for (const auto& body : branch.flatten().operation_list) branch_flat += std::get<QProg>(body).operation_list.size();
    const std::vector<Case> cases = {
        {"plain program flattened", [&] { plain.flatten(); }, plain.flatten().operation_list.size()},
        {"branch program flattened (its bodies' elements)", [&] { branch.flatten(); }, branch_flat},
        {"circuit dagger", [&] { c.dagger(); }, c.gate_operations().size()},
        {"program of a circuit", [&] { QProg{c}; }, c.gate_operations().size()},
    };
    for (const Case& test : cases) {
        std::string refusal;
        {
            MemoryRoom room(0);
            refusal = veltra_test::memory_refusal(test.copy);
        }
        EXPECT_EQ(named_count(refusal), test.held) << test.name << ": " << refusal;
    }
}

TEST(ProgramCopies, CountsNeedNoRoom) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        QCircuit c;
        const QProg p = random_program(seed, &c);
        const Counts program_counts = p.count_ops(), circuit_counts = c.count_ops(true);
        const int depth = p.depth();
        const size_t circuit_depth = c.depth();
        MemoryRoom room(0);
        EXPECT_EQ(p.count_ops(), program_counts) << "seed " << seed;
        EXPECT_EQ(c.count_ops(true), circuit_counts) << "seed " << seed;
        EXPECT_EQ(p.depth(), depth) << "seed " << seed;
        EXPECT_EQ(c.depth(), circuit_depth) << "seed " << seed;
    }
}

// The bytes asked for against the heap that the copies take: no less, and
// not far more.
TEST(ProgramCopies, RequestsFollowTheHeapTheCopiesTake) {
    QProg p;
    for (unsigned seed = 1; seed <= 12; ++seed) p << random_program(seed);
    QCircuit wide = veltra_test::random_marked_circuit(3).circuit;
    for (int i = 0; i < 6; ++i) wide << wide;
    wide.control_in_place({40, 41, 42});
    // Gates with more controls of their own than the copy's short path takes.
    QCircuit many_controls;
    for (size_t i = 0; i < 200; ++i) many_controls << X(i % 2).control({2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    many_controls.control_in_place({20, 21, 22});
    // The heap a copy holds while it is kept.
    auto held = [](const auto& make) {
        const size_t start = heap_in_use();
        const auto copy = make();
        return heap_in_use() - start;
    };
    struct Case {
        const char* name;
        std::function<size_t()> copy;
    };
    const std::vector<Case> cases = {
        {"program gate list", [&] { return held([&] { return p.gate_operations(); }); }},
        {"program to circuit", [&] { return held([&] { return p.to_circuit(); }); }},
        {"program flat operations", [&] { return held([&] { return p.flatten_operations(); }); }},
        {"program flattened", [&] { return held([&] { return p.flatten(); }); }},
        {"circuit gate list", [&] { return held([&] { return wide.gate_operations(); }); }},
        {"circuit dagger", [&] { return held([&] { return wide.dagger(); }); }},
        {"circuit marked operations", [&] { return held([&] { return wide.marked_operations(); }); }},
        {"many-control gate list", [&] { return held([&] { return many_controls.gate_operations(); }); }},
    };
    for (const Case& test : cases) {
        std::string refusal;
        {
            MemoryRoom room(0);
            refusal = veltra_test::memory_refusal([&] { test.copy(); });
        }
        const size_t asked = needed_bytes(refusal);
        const size_t used = test.copy();
        if (used == 0) GTEST_SKIP() << "no heap statistics";
        const double ratio = static_cast<double>(asked) / static_cast<double>(used);
        EXPECT_GE(ratio, 0.95) << test.name << ": " << asked << " asked, " << used << " taken";
        EXPECT_LE(ratio, 1.25) << test.name << ": " << asked << " asked, " << used << " taken";
    }
}
