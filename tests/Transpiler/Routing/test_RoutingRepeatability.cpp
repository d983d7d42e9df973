// The routed output of fixed circuits from fixed starting layouts, compared
// gate by gate (through a digest of the gate list text and the final layout)
// with the output recorded before the search was reorganised for speed. The
// search's choices (candidates, ties, decay resets, the shortest-path
// fallback) must not change with its data structures.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "RoutingTestHelpers.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Topology.h"

using namespace Veltra3;
using routing_test::Layout;
using routing_test::parameter;
using Edges = std::vector<std::vector<int>>;

namespace {

// Built on the first call and shared by inputs_of, run_trial and the test. The method under test
// is not taken from this object's constructor: it travels with each call, as an argument to
// sabre_mapping or inside the parameter given to operate.
const RoutingPass& pass() {
    static const RoutingPass p("default", 1);
    return p;
}

// The classical bit is stored as a floating-point parameter, so it reaches the digest through the
// gate's parameter list: a measurement sent to another bit changes the digest.
QGate measure(size_t qubit, size_t bit) { return QGate(GateType::Measure, {qubit}, {static_cast<double>(bit)}); }

// Random one- and two-qubit gates on qubits 0..n-1, then one measurement per
// qubit into its own bit.
std::vector<QGate> random_measured(size_t n, size_t count, unsigned seed) {
    // The output sequence of mt19937 is fixed by the C++ standard, and plain modulo is used
    // instead of a library distribution, whose results may differ between implementations. The
    // same seed therefore gives the same circuit everywhere, which the recorded digests rely on.
    std::mt19937 rng(seed);
    std::vector<QGate> gates;
    for (size_t i = 0; i < count; ++i) {
        // The offset 1 + rng() % (n - 1) lies in 1..n-1, so b can never equal a. With n = 6, a = 4
        // and a draw of 3 the sum is 8 and b is 2. n must be at least 2, or the modulus would be
        // zero. b is drawn even when the gate turns out to need one qubit; skipping that draw
        // would shift every later gate and invalidate the digests.
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 5) {
            case 0: gates.push_back(H(a)); break;
            // The angles are multiples of 0.25 from 0 to 3.75, which a double holds exactly, so no
            // rounding enters the text that is hashed.
            case 1: gates.push_back(RY(a, 0.25 * static_cast<double>(rng() % 16))); break;
            case 2: gates.push_back(CZ(a, b)); break;
            case 3: gates.push_back(CP(a, b, 0.125 * static_cast<double>(rng() % 32))); break;
            default: gates.push_back(CNOT(a, b)); break;
        }
    }
    // The measurements also make sure that each of the n qubits occurs in some gate, however the
    // random draws fell, so the set of used qubits is exactly 0..n-1.
    for (size_t q = 0; q < n; ++q) gates.push_back(measure(q, q));
    return gates;
}

// Every pair of qubits interacts once, which puts far more long-range demand on a sparse chip than
// its size suggests: n = 8 gives 8 H gates, 28 CP gates and 8 measurements.
std::vector<QGate> qft_like(size_t n) {
    std::vector<QGate> gates;
    for (size_t i = 0; i < n; ++i) {
        gates.push_back(H(i));
        // The angle halves with each step of distance between the qubits: j - i = 1 gives pi/2 and
        // j - i = 3 gives pi/8. The shift is at most n - 1, which has to stay below the bit width
        // of size_t.
        for (size_t j = i + 1; j < n; ++j) gates.push_back(CP(j, i, M_PI / static_cast<double>(size_t{1} << (j - i))));
    }
    for (size_t q = 0; q < n; ++q) gates.push_back(measure(q, q));
    return gates;
}

Edges ring(int n) {
    Edges e;
    // The modulo closes the cycle: for n = 6 the last edge is {5, 0}.
    for (int i = 0; i < n; ++i) e.push_back({i, (i + 1) % n});
    return e;
}

// A ring on the even ids 0..2(n-1) plus a separate pair: ids with holes and
// a second component.
Edges sparse_ring(int n) {
    Edges e;
    // The wrap is applied to the position before doubling, so ids stay even: for n = 9 the last
    // edge is {16, 0}.
    for (int i = 0; i < n; ++i) e.push_back({2 * i, 2 * ((i + 1) % n)});
    // Both ids are odd and above the largest ring id, so the pair can never touch the ring. For n
    // = 9 the ring ends at 16 and the pair is 19 and 21.
    e.push_back({2 * n + 1, 2 * n + 3});
    return e;
}

// FNV-1a over the gate list text and the final layout.
std::uint64_t digest(const std::vector<QGate>& gates, const Layout& layout) {
    std::string text;
    for (const QGate& g : gates) {
        // The markers c and p keep the three number lists apart. Without them a gate with target 1
        // and control 0 would read the same as one with targets 1 and 0.
        text += g.name();
        for (size_t q : g.target_qubits()) text += fmt::format(" {}", q);
        text += " c";
        for (size_t q : g.control_qubits()) text += fmt::format(" {}", q);
        text += " p";
        // Seventeen significant digits are enough to tell any two distinct doubles apart, so a
        // parameter that changes only in its last bit still changes the digest.
        for (double p : g.parameters()) text += fmt::format(" {:.17g}", p);
        text += g.is_dagger() ? "+;" : ";";
    }
    // Copying into an ordered map fixes the order by logical qubit, so the digest depends on the
    // layout's contents and not on how Layout happens to iterate.
    const std::map<int, int> sorted(layout.begin(), layout.end());
    for (const auto& [l, p] : sorted) text += fmt::format("{}>{};", l, p);
    std::uint64_t h = 1469598103934665603ull;
    // Reading the bytes as unsigned keeps a value above 127 from being sign-extended, which would
    // flip the upper bits of the hash on platforms where char is signed.
    for (unsigned char c : text) {
        h ^= c;
        // The product wraps modulo 2^64, which is well defined for an unsigned type and is what
        // the hash expects.
        h *= 1099511628211ull;
    }
    return h;
}

// The inputs the routing pass prepares for a search of `gates`.
struct Inputs {
    // Entry i holds the qubits of gate i, whatever their number, so this vector runs parallel to
    // the gate list.
    std::vector<std::vector<size_t>> gate_qubits;
    Q2GateLists lists;
    // Positions of the one-qubit gates in the gate list; measurements count among them.
    std::set<size_t> singles;
};

// Everything collected here refers to gates by their position in the list passed in. The result is
// therefore valid for that exact order only, and a reversed circuit needs a call of its own.
Inputs inputs_of(const std::vector<QGate>& gates) {
    Inputs in;
    std::vector<std::vector<size_t>> entries;
    for (size_t i = 0; i < gates.size(); ++i) {
        const auto qs = gates[i].qubits();
        in.gate_qubits.push_back(qs);
        // The gate's position goes last, after its two qubits: a CZ on qubits 2 and 1 at position
        // 4 becomes {2, 1, 4}. Entries are added in circuit order.
        if (qs.size() == 2) entries.push_back({qs[0], qs[1], i});
        if (qs.size() == 1) in.singles.insert(i);
    }
    in.lists = pass().get_q2_gates_layers_list(entries);
    return in;
}

struct Case {
    // The chip and circuit names only form the label under which the digest is looked up; the
    // edges and gates below decide what is routed. Renaming a case makes its recorded entries
    // unfindable.
    std::string chip;
    Edges edges;
    std::string circuit;
    std::vector<QGate> gates;
};

// Each circuit must use no more qubits than the largest component of its chip has nodes, because
// run_trial gives the i-th used qubit the i-th node of that component without checking the size.
// Changing a seed, a gate count or a topology changes the digests of that case.
std::vector<Case> cases() {
    return {
        {"line8", generate_topology(8, "linear"), "random6", random_measured(6, 120, 1)},
        {"line8", generate_topology(8, "linear"), "qft8", qft_like(8)},
        {"ring6", ring(6), "random6", random_measured(6, 120, 2)},
        {"grid5", generate_topology(16, "square"), "random20", random_measured(20, 400, 3)},
        {"grid5", generate_topology(16, "square"), "qft12", qft_like(12)},
        {"grid6", generate_topology(25, "square"), "random36", random_measured(36, 600, 4)},
        {"sparse", sparse_ring(9), "random7", random_measured(7, 150, 5)},
        {"line16", generate_topology(16, "linear"), "qft16", qft_like(16)},
        {"line12", generate_topology(12, "linear"), "random4", random_measured(4, 200, 8)},
        {"grid4", generate_topology(9, "square"), "random5", random_measured(5, 200, 9)},
        {"line20", generate_topology(20, "linear"), "random3", random_measured(3, 60, 10)},
        {"grid10", generate_topology(81, "square"), "random60", random_measured(60, 1500, 6)},
        {"grid10", generate_topology(81, "square"), "random100", random_measured(100, 2500, 7)},
    };
}

// These strings select the cost function and are also part of each label. Together with 13 cases
// and three digests per method they make 117 table entries.
const std::vector<std::string> methods{"default", "decay", "lookahead"};

// Case label -> digest of: the search from a fixed scrambled layout through
// the pass, and the two trials' three sweeps (forward and backward layout
// only, then routing) from their starting layouts.
const std::map<std::string, std::uint64_t> expected = {
    {"line8 random6 default trial0", 0x7f1fadb9aa89d971ull},
    {"line8 random6 default trial1", 0x2493821522eb46d4ull},
    {"line8 random6 default user", 0x7fc4a2f27800577bull},
    {"line8 random6 decay trial0", 0x874b90e018c0713full},
    {"line8 random6 decay trial1", 0xebc7c9ddedc0647eull},
    {"line8 random6 decay user", 0x2e14336ba82cfaabull},
    {"line8 random6 lookahead trial0", 0x157309fe5fd6af3full},
    {"line8 random6 lookahead trial1", 0x157309fe5fd6af3full},
    {"line8 random6 lookahead user", 0xd9cac3cd5f51dc52ull},
    {"line8 qft8 default trial0", 0x166624e424e64d71ull},
    {"line8 qft8 default trial1", 0x225cdfe9cc44a854ull},
    {"line8 qft8 default user", 0x4477c6f42d014054ull},
    {"line8 qft8 decay trial0", 0x01d45e27da683823ull},
    {"line8 qft8 decay trial1", 0x92e47a0601cc2fedull},
    {"line8 qft8 decay user", 0x366a4d26119c0c4eull},
    {"line8 qft8 lookahead trial0", 0x16cea7a36b4b33d7ull},
    {"line8 qft8 lookahead trial1", 0x96189db4482128f6ull},
    {"line8 qft8 lookahead user", 0x366a4d26119c0c4eull},
    {"ring6 random6 default trial0", 0x7d50ef1670a8bb4bull},
    {"ring6 random6 default trial1", 0x725ab02265759567ull},
    {"ring6 random6 default user", 0x2bf40455d435bcb9ull},
    {"ring6 random6 decay trial0", 0x055ac3b51d1f8298ull},
    {"ring6 random6 decay trial1", 0x3fdba5c90bee001bull},
    {"ring6 random6 decay user", 0x20a5d8dbbe01e1eaull},
    {"ring6 random6 lookahead trial0", 0xbf7da76021ffbb0dull},
    {"ring6 random6 lookahead trial1", 0xb63a0b1ba4a90c80ull},
    {"ring6 random6 lookahead user", 0x89b98af12b289a4aull},
    {"grid5 random20 default trial0", 0x832cb3fe6ff6421eull},
    {"grid5 random20 default trial1", 0x2a12be60d2517779ull},
    {"grid5 random20 default user", 0x9ad6d99b4f078548ull},
    {"grid5 random20 decay trial0", 0x115ecc43f41f5237ull},
    {"grid5 random20 decay trial1", 0x6e79fac9f16bd3c5ull},
    {"grid5 random20 decay user", 0x972e9911f0d1be1dull},
    {"grid5 random20 lookahead trial0", 0x33fa088d1c431cc9ull},
    {"grid5 random20 lookahead trial1", 0xd3da2fccc4ffb3c9ull},
    {"grid5 random20 lookahead user", 0x2eea4168e86eab9cull},
    {"grid5 qft12 default trial0", 0x85f1d19ed18c3592ull},
    {"grid5 qft12 default trial1", 0x7723b9bcea6b2eabull},
    {"grid5 qft12 default user", 0x3f059bd656bf5b11ull},
    {"grid5 qft12 decay trial0", 0xdc072ab6f0994ea1ull},
    {"grid5 qft12 decay trial1", 0x80876cb7ba10f547ull},
    {"grid5 qft12 decay user", 0x29595a8a4e0d4e2eull},
    {"grid5 qft12 lookahead trial0", 0xfa6d990ce5d6e492ull},
    {"grid5 qft12 lookahead trial1", 0xda2dff8618503fecull},
    {"grid5 qft12 lookahead user", 0x3f139c25bdc33e43ull},
    {"grid6 random36 default trial0", 0x6790567a78fd9322ull},
    {"grid6 random36 default trial1", 0x88dff73b3392ceb0ull},
    {"grid6 random36 default user", 0xa1035e59d2cb4d64ull},
    {"grid6 random36 decay trial0", 0x76cc1f439302ed37ull},
    {"grid6 random36 decay trial1", 0x1c51222c4d25bbd7ull},
    {"grid6 random36 decay user", 0x39b86e10fc2dd530ull},
    {"grid6 random36 lookahead trial0", 0x283adb4a6fe5eb1bull},
    {"grid6 random36 lookahead trial1", 0x47cedce5985dfe95ull},
    {"grid6 random36 lookahead user", 0x1f4816272fd05a07ull},
    {"sparse random7 default trial0", 0xd133890f610157a3ull},
    {"sparse random7 default trial1", 0x1fc11704182aa363ull},
    {"sparse random7 default user", 0x17fc8a1f09d7cc32ull},
    {"sparse random7 decay trial0", 0x45ecb7e2edefdeeaull},
    {"sparse random7 decay trial1", 0xaa0008fda07cbe3dull},
    {"sparse random7 decay user", 0xa5e903485be8c735ull},
    {"sparse random7 lookahead trial0", 0x5f8eb6d5bea046acull},
    {"sparse random7 lookahead trial1", 0x5d0e31aa61bde5b4ull},
    {"sparse random7 lookahead user", 0x1035f472a2ac3dafull},
    {"line16 qft16 default trial0", 0x2c772b2f2f6307eeull},
    {"line16 qft16 default trial1", 0xacbddcad189d8359ull},
    {"line16 qft16 default user", 0xf272ef0082ac5687ull},
    {"line16 qft16 decay trial0", 0x5d7716a942941800ull},
    {"line16 qft16 decay trial1", 0xcc014062670fe078ull},
    {"line16 qft16 decay user", 0x65490a5d85cb8233ull},
    {"line16 qft16 lookahead trial0", 0x6e1d63dffec4a276ull},
    {"line16 qft16 lookahead trial1", 0xc32a0c5ae7999065ull},
    {"line16 qft16 lookahead user", 0x7b0ce95af03d8ca9ull},
    {"line12 random4 default trial0", 0x2cdbe6e2cfffa9d0ull},
    {"line12 random4 default trial1", 0xfa5cd5508b9843dfull},
    {"line12 random4 default user", 0x5a66ca422e07ce42ull},
    {"line12 random4 decay trial0", 0x1f42966a9e89dc55ull},
    {"line12 random4 decay trial1", 0x1f42966a9e89dc55ull},
    {"line12 random4 decay user", 0xea8de1ecb4780948ull},
    {"line12 random4 lookahead trial0", 0x79849393a505b7d1ull},
    {"line12 random4 lookahead trial1", 0x79849393a505b7d1ull},
    {"line12 random4 lookahead user", 0xea8de1ecb4780948ull},
    {"grid4 random5 default trial0", 0x2f34b1b62d74c00eull},
    {"grid4 random5 default trial1", 0xbe60d1ca4794e849ull},
    {"grid4 random5 default user", 0x42b4cf46290abe72ull},
    {"grid4 random5 decay trial0", 0xf59bf192cf950558ull},
    {"grid4 random5 decay trial1", 0x4b1e6894d84f9c94ull},
    {"grid4 random5 decay user", 0x61d89d99f550753eull},
    {"grid4 random5 lookahead trial0", 0x4a251d285959f934ull},
    {"grid4 random5 lookahead trial1", 0x70969863d22983f6ull},
    {"grid4 random5 lookahead user", 0xf0d6dcc41a752b7bull},
    {"line20 random3 default trial0", 0xb3fdcae0a945c551ull},
    {"line20 random3 default trial1", 0x9f626f30dfe73eb6ull},
    {"line20 random3 default user", 0xc7eb0cab7b85a646ull},
    {"line20 random3 decay trial0", 0x0740ebbf731a8a1bull},
    {"line20 random3 decay trial1", 0x0740ebbf731a8a1bull},
    {"line20 random3 decay user", 0x3fdb4da3e236b196ull},
    {"line20 random3 lookahead trial0", 0x0740ebbf731a8a1bull},
    {"line20 random3 lookahead trial1", 0x0740ebbf731a8a1bull},
    {"line20 random3 lookahead user", 0x6cd28569e558cfeeull},
    {"grid10 random60 default trial0", 0x99cd3679b3beb6a0ull},
    {"grid10 random60 default trial1", 0x0d5bfe2034a0be07ull},
    {"grid10 random60 default user", 0x560bd308196c35eaull},
    {"grid10 random60 decay trial0", 0x558dd7a771761a37ull},
    {"grid10 random60 decay trial1", 0x160da265ac938c76ull},
    {"grid10 random60 decay user", 0xd43d0c4be48f6e2bull},
    {"grid10 random60 lookahead trial0", 0x4a7442ab3267fad5ull},
    {"grid10 random60 lookahead trial1", 0x60f5b81060a56a26ull},
    {"grid10 random60 lookahead user", 0xf767b1cde5f400a9ull},
    {"grid10 random100 default trial0", 0x41be48076728c091ull},
    {"grid10 random100 default trial1", 0xc941da91a89a5497ull},
    {"grid10 random100 default user", 0xf3bf747785f25685ull},
    {"grid10 random100 decay trial0", 0x478406818f6abdb6ull},
    {"grid10 random100 decay trial1", 0xd7f698c0e15b271eull},
    {"grid10 random100 decay user", 0xab7ecba020699d6aull},
    {"grid10 random100 lookahead trial0", 0xe87dc42739bd90ebull},
    {"grid10 random100 lookahead trial1", 0xae415436cd98b0d2ull},
    {"grid10 random100 lookahead user", 0xa7f05ad3931e92d1ull},
};

// The pass's trial t, its sweeps run here one after another so that no race
// decides the result.
std::pair<std::vector<QGate>, Layout> run_trial(const Case& c, const std::string& method, int t) {
    const auto param = parameter(c.edges, method);
    DAG chip = param.chip_topology;
    // An ordered set removes duplicates and yields the qubits in ascending order, which the two
    // starting layouts below depend on.
    std::set<size_t> used_set;
    for (const auto& g : c.gates)
        for (size_t q : g.qubits()) used_set.insert(q);
    const std::vector<size_t> used(used_set.begin(), used_set.end());
    // Idle entries are chip nodes whose number is not already the id of a used qubit. On the
    // sparse chip with qubits 0..6 in use, nodes 0, 2, 4 and 6 are left out, and 8, 10, 12, 14,
    // 16, 19 and 21 remain.
    std::vector<size_t> idle;
    for (int n : chip.node_set)
        if (!used_set.count(static_cast<size_t>(n))) idle.push_back(static_cast<size_t>(n));
    // Reversing moves gate i to position size - 1 - i, so the forward inputs cannot be reused for
    // the backward sweep.
    const std::vector<QGate> reversed(c.gates.rbegin(), c.gates.rend());
    const Inputs forward = inputs_of(c.gates), backward = inputs_of(reversed);
    // Trial 0 puts the used qubits on the component's nodes in ascending order, trial 1 in
    // descending order. With qubits 0..5, trial 1 places qubit 5 on the component's first node and
    // qubit 0 on its sixth.
    Layout mapping;
    for (size_t i = 0; i < used.size(); ++i)
        mapping[static_cast<int>(t == 0 ? used[i] : used[used.size() - 1 - i])] =
            static_cast<int>(chip.largest_component[i]);
    // Nothing in this function sets the flag, so each sweep runs to its end and the result does
    // not depend on timing.
    std::atomic<bool> stop{false};
    // The returned circuit is dropped, because this sweep matters only for what it does to the
    // mapping: the search updates it in place, and the layout it ends with is where the next sweep
    // starts.
    pass().sabre_mapping(c.gates, forward.gate_qubits, used, idle, forward.lists, forward.singles, chip, mapping, stop,
                         method, true);
    // Walking the circuit from its end back to its start leaves a layout shaped by the first
    // gates, which is the one the routing sweep wants to begin with. The three calls must keep
    // this order, since each reads the mapping left by the one before.
    pass().sabre_mapping(reversed, backward.gate_qubits, used, idle, backward.lists, {}, chip, mapping, stop, method,
                         true);
    // Only this sweep produces gates. The call also moves the mapping on to the final layout, so
    // the pair returned below describes the state after the last gate and not the layout the
    // routing began with.
    DAGQCircuit out = pass().sabre_mapping(c.gates, forward.gate_qubits, used, idle, forward.lists, forward.singles,
                                           chip, mapping, stop, method, false);
    return {out.gate_list(), mapping};
}

}  // namespace

// For each case and method three digests are computed: one from a given layout and one for each
// trial. Differences are gathered and reported once at the end, so that a single failing run shows
// every affected label and not just the first.
TEST(RoutingRepeatability, FixedCircuitsGiveTheRecordedOutput) {
    std::string fresh;  // the table to paste when the recorded output is meant to change
    std::string differing;
    for (const Case& c : cases()) {
        for (const std::string& method : methods) {
            // The ordered map yields trial0, trial1, user, the same order as in the recorded
            // table, so printed lines can replace existing ones directly.
            std::map<std::string, std::uint64_t> got;
            // A fixed scrambled layout: logical i on component position (7i + 3) mod size.
            const auto param = parameter(c.edges, method);
            const auto& component = param.chip_topology.largest_component;
            std::set<size_t> used;
            for (const auto& g : c.gates)
                for (size_t q : g.qubits()) used.insert(q);
            DAGQCircuit dag;
            for (const auto& g : c.gates) dag.append(g);
            // k counts the used qubits in ascending order. The formula gives distinct nodes only
            // while the component size is not a multiple of 7: for size 8 it yields 3, 2, 1, 0, 7,
            // 6, 5, 4, but for size 14 the first and third qubit would both get node 3. Keep this
            // in mind when adding a chip.
            size_t k = 0;
            for (size_t q : used)
                dag.mapping[static_cast<int>(q)] = static_cast<int>(component[(7 * k++ + 3) % component.size()]);
            // The mapping set above makes the pass start from that layout. The call rewrites the
            // circuit in place, so both the gates and the mapping read from it afterwards are the
            // routed ones.
            pass().operate(dag, param);
            const auto routed = dag.gate_list();
            // This check does not depend on the recorded digests. It still catches a two-qubit
            // gate, inserted SWAPs included, placed on uncoupled nodes after the table has been
            // regenerated.
            for (const QGate& g : routed) {
                const auto qs = g.qubits();
                if (qs.size() != 2) continue;
                const auto& n = param.chip_topology.adjacency.at(qs[0]);
                EXPECT_NE(std::find(n.begin(), n.end(), static_cast<int>(qs[1])), n.end())
                    << c.chip << " " << c.circuit << " " << method << ": " << g.name() << " off the edges";
            }
            got["user"] = digest(routed, dag.mapping);
            for (int t = 0; t < 2; ++t) {
                const auto [gates, layout] = run_trial(c, method, t);
                got["trial" + std::to_string(t)] = digest(gates, layout);
            }
            // Without a layout the pass races the same two trials: its output is one of theirs.
            DAGQCircuit raced;
            for (const auto& g : c.gates) raced.append(g);
            pass().operate(raced, param);
            const auto raced_digest = digest(raced.gate_list(), raced.mapping);
            // Which trial wins is not fixed, so either digest is accepted. Gates from one trial
            // combined with the layout of the other would normally match neither. The check has to
            // follow the loop above, since operator[] on a missing key would insert a zero and
            // compare against that.
            EXPECT_TRUE(raced_digest == got["trial0"] || raced_digest == got["trial1"])
                << c.chip << " " << c.circuit << " " << method;
            for (const auto& [path, value] : got) {
                const std::string label = c.chip + " " + c.circuit + " " + method + " " + path;
                // The line is written as C++ source for the table: doubled braces print as single
                // ones, and the padding to 16 digits keeps leading zeros, as in
                // 0x01d45e27da683823.
                fresh += fmt::format("    {{\"{}\", 0x{:016x}ull}},\n", label, value);
                const auto it = expected.find(label);
                // A label without a recorded entry counts as a difference and is reported as
                // "none", so a new case fails until its digests are added. The reverse is not
                // noticed: a table entry that no case produces is simply never looked up.
                if (it == expected.end() || it->second != value)
                    differing += fmt::format("  {}: 0x{:016x}, recorded {}\n", label, value,
                                             it == expected.end() ? "none" : fmt::format("0x{:016x}", it->second));
            }
        }
    }
    // The table printed on failure holds every label, including those that still match, so it can
    // replace the recorded one as a whole.
    EXPECT_TRUE(differing.empty()) << "outputs that differ from the recorded ones:\n"
                                   << differing << "the table of this build:\n"
                                   << fresh;
}
