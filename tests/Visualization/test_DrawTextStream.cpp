// The stream drawing (draw_text_picture, operator<<) against the layered
// drawing of gate copies, the wires of qubits anywhere in 0 .. 2^64 - 1
// checked against an independent reading of the picture, the sweeps of
// again_layer against their plain rule, and pictures beyond the memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "MarkedCircuits.h"
#include "MemoryRoom.h"
#include "PictureCases.h"
#include "Visualization/DrawText.h"

using namespace Veltra3;
using picture_cases::layered;

namespace {

// Qubits on both sides of every word boundary a key type could cut at.
const std::vector<size_t> kFar = {0,           1,           (size_t{1} << 31) - 1, size_t{1} << 31,
                                  size_t{1} << 32, size_t{1} << 63, ~size_t{0}};

// Qubit q of 0 .. n-1 becomes the q-th of `targets`.
std::map<size_t, size_t> spread_map(size_t n, const std::vector<size_t>& targets) {
    std::map<size_t, size_t> map;
    for (size_t q = 0; q < n; ++q) map[q] = targets[q];
    return map;
}

QProg branch_of(std::mt19937_64& rng, const std::vector<QProg>& bodies) {
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({rng() % 3}));
    std::get<QProg>(branch.operation_list[0]) = bodies[0];
    branch.invalidate_caches();
    for (size_t i = 1; i < bodies.size(); ++i) {
        const bool last_else = i + 1 == bodies.size() && rng() % 2 == 0;
        // Conditions differ, as a branch requires.
        branch.add_condition_branch(last_else ? CBitConditionExpression() : CBitConditionExpression({i + 3, rng() % 3}),
                                    bodies[i]);
    }
    branch.finished_branch();
    return branch;
}

// A program of marked circuits, gates, measurements, Kraus nodes, nested
// plain programs, branches (a body of a body included) and loops, on the
// qubits 0 .. n-1.
QProg random_program(std::mt19937_64& rng, size_t n, int depth) {
    QProg prog;
    const size_t count = 2 + rng() % 5;
    for (size_t i = 0; i < count; ++i) {
        const unsigned pick = rng() % 10;
        if (pick < 3) {
            veltra_test::MarkedCircuitOptions options;
            options.qubits = n;
            options.operations = 2 + rng() % 5;
            prog << veltra_test::random_marked_circuit(static_cast<unsigned>(rng()), options).circuit;
        } else if (pick < 5) {
            prog << QMeasure(rng() % n, rng() % 12);
        } else if (pick < 6) {
            const size_t a = rng() % n;
            prog << CNOT(a, (a + 1 + rng() % (n - 1)) % n);
        } else if (pick < 7) {
            prog << Karus({rng() % n}, {});
        } else if (depth > 0 && pick < 8) {
            prog << random_program(rng, n, depth - 1);
        } else if (depth > 0 && pick < 9) {
            std::vector<QProg> bodies;
            for (size_t b = 0; b < 1 + rng() % 3; ++b) bodies.push_back(random_program(rng, n, depth - 1));
            prog << branch_of(rng, bodies);
        } else if (depth > 0) {
            QProg loop = QProg::get_prog(QWHILE, {}, CBitConditionExpression({0}));
            loop << random_program(rng, n, depth - 1);
            prog << loop;
        } else {
            prog << H(rng() % n);
        }
    }
    return prog;
}

// Refreshes the qubit caches of every program inside `prog`. The layered
// drawing reads a branch's qubits from its flattened copy, which takes the
// branch's cache as it is; a stale cache is then refilled from the flattened
// bodies, where a circuit's control mark that covers no gate no longer
// names its qubits. Settled first, both drawings read the branch's own.
void settle(const QProg& prog) {
    prog.qubits();
    for (const auto& element : prog.operation_list)
        if (const auto* sub = std::get_if<QProg>(&element)) settle(*sub);
}

// "" when equal, else the first line where the texts differ.
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::stringstream a(got), b(want);
    std::string x, y;
    for (size_t line = 0;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, x));
        const bool more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a || !more_b || x != y)
            return "line " + std::to_string(line) + ":\n got  " + (more_a ? x : "(end)") + "\n want " +
                   (more_b ? y : "(end)");
    }
}

}  // namespace

TEST(DrawTextStream, MatchesTheLayeredDrawingOfCopies) {
    const std::vector<std::pair<bool, unsigned int>> forms = {{true, 120}, {false, 0}, {true, 37}};
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937_64 rng(seed);
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 3 + rng() % 4;
        options.operations = 4 + rng() % 10;
        QCircuit circuit = veltra_test::random_marked_circuit(seed, options).circuit;
        QProg prog = random_program(rng, options.qubits, 2);
        // Every third case on qubits far apart.
        if (seed % 3 == 0) {
            std::vector<size_t> far = kFar;
            std::shuffle(far.begin(), far.end(), rng);
            const auto map = spread_map(options.qubits, far);
            circuit.remap(map);
            prog.remap(map, {});
        }
        // The picture does not depend on whether the caches were filled.
        const QProg fresh = prog;
        const std::string first = draw_text_picture(fresh, true, 120);
        settle(prog);
        for (const auto& [show, width] : forms) {
            ASSERT_EQ(first_difference(draw_text_picture(circuit, show, width), layered(circuit, show, width)), "")
                << "circuit, seed " << seed << ", show " << show << ", width " << width;
            ASSERT_EQ(first_difference(draw_text_picture(prog, show, width), layered(prog, show, width)), "")
                << "program, seed " << seed << ", show " << show << ", width " << width;
        }
        EXPECT_EQ(first, draw_text_picture(prog, true, 120)) << "seed " << seed;
        std::ostringstream streamed;
        streamed << circuit << prog;
        EXPECT_EQ(streamed.str(), draw_text_picture(circuit) + draw_text_picture(prog)) << "seed " << seed;
    }
    // A program that is itself a branch, or holds a body that is one.
    std::mt19937_64 rng(7);
    QProg inner = branch_of(rng, {random_program(rng, 4, 1), random_program(rng, 4, 1)});
    QProg outer = branch_of(rng, {random_program(rng, 4, 1)});
    std::get<QProg>(outer.operation_list[0]) = inner;
    outer.invalidate_caches();
    settle(outer);
    settle(inner);
    for (const QProg* p : {&inner, &outer})
        EXPECT_EQ(first_difference(draw_text_picture(*p, true, 50), layered(*p, true, 50)), "");
    // The structure errors of flattening come first, as they did.
    QProg broken = QProg::get_prog(QWHILE, {0}, CBitConditionExpression({0}));
    broken.operation_list.emplace_back(H(0));
    QProg holder;
    holder << H(0) << broken;
    EXPECT_THROW(draw_text_picture(holder, true, 0), std::bad_variant_access);
}

namespace {

// One reading of a picture drawn without wraps, independent of the drawer:
// rows as code points, the wires' labels, and per wire the items of its
// middle row (boxes, control dots, crossings, swap ends) with their columns.
struct Reading {
    struct Item {
        std::string what;  // "box NAME", "*", "+", "X", "#" (a measurement line)
        size_t column;
        size_t width;
    };
    std::vector<std::u32string> tops, mids;
    std::u32string class_top, class_mid, class_bottom;
    std::vector<std::string> labels;
    std::vector<std::vector<Item>> items;
};

std::u32string decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

Reading read_picture(const std::string& text, size_t wires) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    Reading r;
    EXPECT_EQ(lines.size(), 2 * wires + 5) << text;
    if (lines.size() != 2 * wires + 5) return r;
    for (size_t k = 0; k < wires; ++k) {
        r.tops.push_back(decode(lines[1 + 2 * k]));
        const std::string& mid = lines[2 + 2 * k];
        r.mids.push_back(decode(mid));
        r.labels.push_back(mid.substr(2, mid.find(':') - 2));
        std::vector<Reading::Item> items;
        const std::u32string& row = r.mids.back();
        for (size_t c = row.find(U"|0>") + 3; c < row.size(); ++c) {
            const char32_t ch = row[c];
            if (ch == U'─' || ch == U' ') continue;
            if (ch == U'┤') {
                const size_t end = row.find(U'├', c);
                std::string name;
                for (size_t k2 = c + 1; k2 < end; ++k2) name += static_cast<char>(row[k2]);
                items.push_back({"box " + name, c, end + 1 - c});
                c = end;
            } else if (ch == U'*') {
                items.push_back({"*", c, 1});
            } else if (ch == U'┼') {
                items.push_back({"+", c, 1});
            } else if (ch == U'X') {
                items.push_back({"X", c, 1});
            } else if (ch == U'╫') {
                items.push_back({"#", c, 1});
            } else {
                ADD_FAILURE() << "unexpected character at column " << c << " of wire " << k << ":\n" << text;
            }
        }
        r.items.push_back(items);
    }
    r.class_top = decode(lines[1 + 2 * wires]);
    r.class_mid = decode(lines[2 + 2 * wires]);
    r.class_bottom = decode(lines[3 + 2 * wires]);
    return r;
}

struct ChainOp {
    enum Kind { Single, Controlled, Swap, Measure } kind;
    std::vector<size_t> targets, controls;
    std::string name;
    size_t bit = 0;
};

// Operations each sharing a qubit with the one before, so that each is a
// layer of its own and the picture shows them in order.
std::vector<ChainOp> random_chain(std::mt19937_64& rng, const std::vector<size_t>& qubits, size_t count) {
    std::vector<ChainOp> ops;
    std::vector<size_t> last{qubits[rng() % qubits.size()]};
    for (size_t i = 0; i < count; ++i) {
        std::vector<size_t> pool = qubits;
        std::shuffle(pool.begin(), pool.end(), rng);
        ChainOp op;
        op.kind = static_cast<ChainOp::Kind>(rng() % 4);
        const size_t controls = op.kind == ChainOp::Single ? rng() % 3 : op.kind == ChainOp::Swap ? rng() % 2 : 0;
        // The shared qubit comes first or, when the operation has a second
        // qubit, second.
        const bool second = controls > 0 || op.kind == ChainOp::Controlled || op.kind == ChainOp::Swap;
        const size_t shared = last[rng() % last.size()];
        pool.erase(std::find(pool.begin(), pool.end(), shared));
        pool.insert(pool.begin() + static_cast<std::ptrdiff_t>(second ? rng() % 2 : 0), shared);
        if (op.kind == ChainOp::Single) {
            op.targets = {pool[0]};
            op.controls.assign(pool.begin() + 1, pool.begin() + 1 + static_cast<std::ptrdiff_t>(controls));
            op.name = rng() % 2 ? "H" : "X";
        } else if (op.kind == ChainOp::Controlled) {
            op.targets = {pool[0], pool[1]};
            op.name = rng() % 2 ? "CNOT" : "CZ";
        } else if (op.kind == ChainOp::Swap) {
            op.targets = {pool[0], pool[1]};
            op.controls.assign(pool.begin() + 2, pool.begin() + 2 + static_cast<std::ptrdiff_t>(controls));
        } else {
            op.targets = {shared};
            op.bit = rng() % 100;
        }
        last = op.targets;
        last.insert(last.end(), op.controls.begin(), op.controls.end());
        ops.push_back(op);
    }
    return ops;
}

QGate gate_of(const ChainOp& op) {
    if (op.kind == ChainOp::Single)
        return (op.name == "H" ? H(op.targets[0]) : X(op.targets[0])).control(op.controls);
    if (op.kind == ChainOp::Controlled)
        return op.name == "CNOT" ? CNOT(op.targets[0], op.targets[1]) : CZ(op.targets[0], op.targets[1]);
    return SWAP(op.targets[0], op.targets[1]).control(op.controls);
}

// Checks the picture of `ops` against what each operation must show: its
// items on the wires of its qubits (in ascending qubit order, labelled with
// the qubit's full number), crossings on the wires between, all in one
// column, and a vertical line joining them down to the lowest; a
// measurement's box, the double line down to the classical wire and its bit.
void check_chain(const std::string& text, const std::vector<ChainOp>& ops, const std::string& where) {
    std::set<size_t> used;
    for (const auto& op : ops) {
        used.insert(op.targets.begin(), op.targets.end());
        used.insert(op.controls.begin(), op.controls.end());
    }
    const std::vector<size_t> wires(used.begin(), used.end());
    const Reading r = read_picture(text, wires.size());
    if (r.mids.size() != wires.size()) return;
    for (size_t k = 0; k < wires.size(); ++k)
        ASSERT_EQ(r.labels[k], std::to_string(wires[k])) << where << ", wire " << k << "\n" << text;
    std::vector<size_t> next(wires.size(), 0);  // next unread item per wire
    size_t measured = 0;
    const auto index_of = [&](size_t q) {
        return static_cast<size_t>(std::find(wires.begin(), wires.end(), q) - wires.begin());
    };
    const auto take = [&](size_t k, const std::string& what, size_t j) -> const Reading::Item* {
        if (next[k] >= r.items[k].size()) {
            ADD_FAILURE() << where << ", op " << j << ": wire " << k << " lacks '" << what << "'\n" << text;
            return nullptr;
        }
        const auto& item = r.items[k][next[k]++];
        EXPECT_EQ(item.what, what) << where << ", op " << j << ", wire " << k << "\n" << text;
        return &item;
    };
    for (size_t j = 0; j < ops.size(); ++j) {
        const ChainOp& op = ops[j];
        if (op.kind == ChainOp::Measure) {
            const size_t k = index_of(op.targets[0]);
            const auto* box = take(k, "box M", j);
            if (box == nullptr) return;
            // The line leaves from the middle of "┤M├".
            const size_t c = box->column + 1;
            for (size_t below = k + 1; below < wires.size(); ++below) {
                const auto* line = take(below, "#", j);
                if (line == nullptr) return;
                EXPECT_EQ(line->column, c) << where << ", op " << j;
                EXPECT_TRUE(r.tops[below][c] == U'╥' || r.tops[below][c] == U'║') << where << ", op " << j;
            }
            EXPECT_TRUE(r.class_top[c] == U'║' || (k + 1 == wires.size() && r.class_top[c] == U'╥'))
                << where << ", op " << j << "\n" << text;
            EXPECT_EQ(r.class_mid[c], U'╩') << where << ", op " << j << "\n" << text;
            const std::string bit = (op.bit < 10 ? " " : "") + std::to_string(op.bit);
            EXPECT_EQ(r.class_bottom.substr(c, 2), decode(bit)) << where << ", op " << j << "\n" << text;
            ++measured;
            continue;
        }
        std::vector<size_t> qubits = op.targets;
        qubits.insert(qubits.end(), op.controls.begin(), op.controls.end());
        const size_t lo = index_of(*std::min_element(qubits.begin(), qubits.end()));
        const size_t hi = index_of(*std::max_element(qubits.begin(), qubits.end()));
        const bool boxed = op.kind != ChainOp::Swap;
        const size_t box_qubit = op.kind == ChainOp::Single ? op.targets[0] : op.targets[1];
        size_t column = SIZE_MAX;
        for (size_t k = lo; k <= hi; ++k) {
            const size_t q = wires[k];
            const bool target = std::count(op.targets.begin(), op.targets.end(), q) != 0;
            const bool control = std::count(op.controls.begin(), op.controls.end(), q) != 0 ||
                                 (op.kind == ChainOp::Controlled && q == op.targets[0]);
            const bool box = boxed && q == box_qubit;
            const std::string what = box ? "box " + op.name
                                     : op.kind == ChainOp::Swap && target ? "X"
                                     : control ? "*" : "+";
            const auto* item = take(k, what, j);
            if (item == nullptr) return;
            const size_t c = box ? item->column + item->width / 2 : item->column;
            if (column == SIZE_MAX) column = c;
            EXPECT_EQ(c, column) << where << ", op " << j << ", wire " << k << "\n" << text;
            if (k > lo) {
                const char32_t joint = r.tops[k][column];
                EXPECT_TRUE(joint == U'│' || joint == U'┬' || joint == U'┴')
                    << where << ", op " << j << ": no line into wire " << k << "\n" << text;
            }
        }
    }
    for (size_t k = 0; k < wires.size(); ++k)
        EXPECT_EQ(next[k], r.items[k].size()) << where << ": more items on wire " << k << "\n" << text;
    EXPECT_EQ(std::count(r.class_mid.begin(), r.class_mid.end(), U'╩'), static_cast<std::ptrdiff_t>(measured));
}

}  // namespace

TEST(DrawTextStream, FarQubitsKeepTheirOwnWires) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 rng(seed);
        std::vector<size_t> qubits = kFar;
        // Two more anywhere, and some of the fixed ones left out.
        qubits.push_back(rng());
        qubits.push_back(rng() >> (rng() % 64));
        std::shuffle(qubits.begin(), qubits.end(), rng);
        qubits.resize(3 + rng() % (qubits.size() - 2));
        std::sort(qubits.begin(), qubits.end());
        qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
        if (qubits.size() < 3) continue;
        const std::vector<ChainOp> ops = random_chain(rng, qubits, 4 + rng() % 8);
        QCircuit circuit;
        QProg prog;
        bool measures = false;
        for (const auto& op : ops) {
            if (op.kind == ChainOp::Measure) {
                prog << QMeasure(op.targets[0], op.bit);
                measures = true;
            } else {
                circuit << gate_of(op);
                prog << gate_of(op);
            }
        }
        const std::string where = "seed " + std::to_string(seed);
        check_chain(draw_text_picture(prog, false, 0), ops, where + ", program");
        check_chain(layered(prog, false, 0), ops, where + ", layered program");
        if (!measures) check_chain(draw_text_picture(circuit, false, 0), ops, where + ", circuit");
    }
    // The circuit of the report: the control line reaches the wire of 2^32.
    QCircuit circuit;
    circuit << H(0) << X(size_t{1} << 32) << CNOT(0, size_t{1} << 32);
    const std::string text = draw_text_picture(circuit, false, 0);
    const Reading r = read_picture(text, 2);
    ASSERT_EQ(r.labels, (std::vector<std::string>{"0", "4294967296"}));
    ASSERT_EQ(r.items[0].size(), 2u);
    ASSERT_EQ(r.items[1].size(), 2u);
    EXPECT_EQ(r.items[1][0].what, "box X");
    EXPECT_EQ(r.items[1][1].what, "box CNOT");
    EXPECT_EQ(r.items[0][1].column, r.items[1][1].column + 3);
}

TEST(DrawTextStream, SweepsFollowThePlainRule) {
    // The rule as first written: each sweep takes, in order, the operations
    // none of whose qubits lies in the span of one taken before it.
    const auto plain = [](std::vector<std::vector<size_t>> lists) {
        std::vector<size_t> sizes;
        std::vector<size_t> order;
        for (;;) {
            std::vector<std::pair<size_t, size_t>> spans;
            std::vector<size_t> picked;
            for (size_t i = 0; i < lists.size(); ++i) {
                if (lists[i].empty()) continue;
                bool hit = false;
                for (const size_t q : lists[i])
                    for (const auto& [lo, hi] : spans) hit = hit || (lo <= q && q <= hi);
                if (hit) continue;
                spans.emplace_back(*std::min_element(lists[i].begin(), lists[i].end()),
                                   *std::max_element(lists[i].begin(), lists[i].end()));
                picked.push_back(i);
            }
            if (picked.empty()) break;
            for (const size_t i : picked) {
                order.push_back(i);
                lists[i].clear();
            }
            sizes.push_back(picked.size());
        }
        return std::make_pair(sizes, order);
    };
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937_64 rng(seed);
        const size_t span = 2 + rng() % 40;
        const size_t count = 1 + rng() % 12;
        // Disjoint qubits per operation, as a layer has; a few nested spans.
        std::vector<size_t> pool(span);
        for (size_t q = 0; q < span; ++q) pool[q] = q * 1000003 + (seed % 2 ? kFar[5] : 0);
        std::shuffle(pool.begin(), pool.end(), rng);
        std::vector<std::vector<size_t>> lists;
        DrawPicture::Layers layers(1);
        size_t at = 0;
        for (size_t i = 0; i < count && at + 2 <= pool.size(); ++i) {
            const bool two = rng() % 3 != 0;
            std::vector<size_t> qs(pool.begin() + static_cast<std::ptrdiff_t>(at),
                                   pool.begin() + static_cast<std::ptrdiff_t>(at + (two ? 2 : 1)));
            at += qs.size();
            layers[0].push_back(two ? QProgOperation(CNOT(qs[0], qs[1])) : QProgOperation(H(qs[0])));
            lists.push_back(qs);
        }
        const auto [sizes, order] = plain(lists);
        DrawPicture picture(QProg(), layers, {{"all", 1}}, 0);
        picture.again_layer();
        std::vector<size_t> got_sizes;
        std::vector<size_t> got_order;
        for (const auto& layer : picture.layers()) {
            got_sizes.push_back(layer.size());
            for (const auto& op : layer) {
                const std::vector<size_t> qs = std::get<QGate>(op).qubits();
                const auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) {
                    return std::set<size_t>(l.begin(), l.end()) == std::set<size_t>(qs.begin(), qs.end());
                });
                got_order.push_back(static_cast<size_t>(it - lists.begin()));
            }
        }
        EXPECT_EQ(got_sizes, sizes) << "seed " << seed;
        EXPECT_EQ(got_order, order) << "seed " << seed;
    }
}

namespace {

QCircuit many_gates(size_t gates, size_t qubits) {
    std::mt19937_64 rng(11);
    QCircuit circuit;
    for (size_t i = 0; i < gates; ++i) {
        const size_t a = rng() % qubits;
        const size_t b = (a + 1 + rng() % (qubits - 1)) % qubits;
        if (i % 2 == 0)
            circuit << RX(a, 0.5);
        else
            circuit << CNOT(a, b);
    }
    return circuit;
}

}  // namespace

TEST(DrawTextStream, PicturesBeyondTheMemoryAreRefused) {
    using veltra_test::memory_refusal;
    using veltra_test::MemoryRoom;
    // About 2 MB of text in wrapped lines, or in one line per wire. An
    // injected room is compared with each ask alone; half a megabyte is less
    // than the largest piece of text and the joined text ask for.
    const QCircuit circuit = many_gates(4000, 20);
    QProg prog(circuit);
    prog << QMeasure(3, 3);
    for (const unsigned int width : {120u, 0u}) {
        const std::string circuit_text = draw_text_picture(circuit, true, width);
        const std::string prog_text = draw_text_picture(prog, true, width);
        ASSERT_GT(circuit_text.size(), size_t{3} << 19);
        {
            const MemoryRoom room(size_t{1} << 19);
            for (const auto& refusal : {memory_refusal([&] { draw_text_picture(circuit, true, width); }),
                                        memory_refusal([&] { draw_text_picture(prog, true, width); })}) {
                EXPECT_NE(refusal.find("bytes needed, 524288 bytes available"), std::string::npos) << refusal;
                EXPECT_TRUE(refusal.rfind("draw_text_picture: ", 0) == 0 || refusal.rfind("DrawPicture: ", 0) == 0)
                    << refusal;
            }
            // The stream is written only once the picture is finished.
            std::ostringstream out;
            EXPECT_NE(memory_refusal([&] { out << circuit; }), "accepted");
            EXPECT_EQ(out.str(), "");
        }
        // A limit that holds the text (and the pieces it is joined from).
        const MemoryRoom room(size_t{12} << 20);
        EXPECT_EQ(draw_text_picture(circuit, true, width), circuit_text) << width;
        EXPECT_EQ(draw_text_picture(prog, true, width), prog_text) << width;
    }

    // A chain over 2000 wires needs at least two bytes per wire and layer:
    // refused before anything is drawn.
    QCircuit chain;
    for (size_t q = 0; q + 1 < 2000; ++q) chain << CNOT(q, q + 1);
    {
        const MemoryRoom room(size_t{4} << 20);
        EXPECT_EQ(memory_refusal([&] { draw_text_picture(chain, false, 120); }),
                  "draw_text_picture: a picture of 1999 layers on 2000 wires: 7996000 bytes needed, "
                  "4194304 bytes available");
    }

    // Parameter texts at a precision of 10^8 digits are asked for first.
    QCircuit one;
    one << RX(0, 1.0);
    auto& precision = VeltraOptions::cout_options.at("precision");
    const int saved = precision;
    precision = 100000000;
    {
        const MemoryRoom room(size_t{64} << 20);
        const std::string refusal = memory_refusal([&] { draw_text_picture(one, true, 0); });
        EXPECT_EQ(refusal.rfind("DrawPicture: the parameter text of RX at precision 100000000: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(" bytes needed, 67108864 bytes available"), std::string::npos) << refusal;
    }
    precision = saved;
}

// Joining asks for the whole text beside the pieces it is copied from,
// whatever their sizes: one piece larger than all the others together
// (a long row taken over whole) included.
TEST(DrawTextStream, JoiningPiecesAsksForTheText) {
    using veltra_test::memory_refusal;
    using veltra_test::MemoryRoom;
    const size_t large = size_t{1} << 20;
    for (const size_t small : {size_t{1}, size_t{100}, large / 2, large}) {
        const auto pieces = [&] {
            PictureText text;
            text.append(std::string(small, 'a'));
            text.adopt(std::string(large, 'b'));
            text.append('\n');
            return text;
        };
        {
            PictureText text = pieces();
            const MemoryRoom room(large / 2);
            EXPECT_NE(memory_refusal([&] { (void)text.join(); }), "accepted") << small;
        }
        PictureText text = pieces();
        const MemoryRoom room(size_t{8} << 20);
        EXPECT_EQ(text.join(), std::string(small, 'a') + std::string(large, 'b') + "\n") << small;
    }
}

// A picture written to a stream is formatted as its text would be: a field
// width pads it (on the side the adjustment names) and is used up by it.
TEST(DrawTextStream, StreamsFormatThePictureAsItsText) {
    QCircuit circuit;
    circuit << H(0) << CNOT(0, 1);
    const QProg prog(circuit);
    const std::string picture = draw_text_picture(circuit);
    const std::streamsize wide = static_cast<std::streamsize>(picture.size()) + 7;
    for (const auto adjust : {std::ios_base::left, std::ios_base::right, std::ios_base::internal}) {
        std::ostringstream got, want;
        got.setf(adjust, std::ios_base::adjustfield);
        want.setf(adjust, std::ios_base::adjustfield);
        got << std::setw(5) << circuit << 7 << std::setfill('.') << std::setw(wide) << prog << 8;
        want << std::setw(5) << picture << 7 << std::setfill('.') << std::setw(wide) << draw_text_picture(prog) << 8;
        EXPECT_EQ(got.str(), want.str()) << adjust;
    }
}
