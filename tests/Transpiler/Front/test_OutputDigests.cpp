// Fixed programs through every deterministic path of the transpiler (the
// main form without a chip and with a user mapping, the chip form without
// topology, decompose, the graph translation, the pre-translation and the
// analyses of the dependency graph), each output reduced to a 64-bit digest
// of its exact bytes: kinds, names, qubits, dagger flags and the bit
// patterns of every parameter and matrix entry. The expected digests were
// taken from these paths before they were made faster; speed work must give
// the same bytes.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/ChipBackend.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/PreTranslation.h"
#include "Transpiler/Topology.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;

namespace {

// FNV-1a over the bytes fed in.
class Digest {
public:
    // Each byte is XORed in before the multiplication, so the order of the bytes matters as well
    // as their values. The product wraps modulo 2^64, which is well defined for an unsigned type
    // and part of the hash.
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) m_hash = (m_hash ^ p[i]) * 0x100000001b3ULL;
    }
    // Feeds the eight bytes as they lie in memory, so the digests depend on the byte order of the
    // machine.
    void word(uint64_t v) { bytes(&v, sizeof v); }
    // Takes the bit pattern with no tolerance: a result that differs in its last bit, or -0.0 in
    // place of 0.0, gives another digest.
    void real(double v) { word(std::bit_cast<uint64_t>(v)); }
    // The length goes in first so that neighbouring strings cannot run together: "ab" then "c"
    // differs from "a" then "bc".
    void text(const std::string& s) {
        word(s.size());
        bytes(s.data(), s.size());
    }
    void list(const std::vector<size_t>& v) {
        word(v.size());
        for (size_t x : v) word(x);
    }
    // The leading 1 tags a gate, as 2 to 5 tag the other kinds of operation in program().
    // Parameters and matrix entries are preceded by their number, so a gate with an empty matrix
    // still feeds a zero. The order of the fields is part of the digest; changing it, or adding a
    // field, invalidates the expected tables.
    void gate(const QGate& g) {
        word(1);
        word(static_cast<uint64_t>(g.gate_type()));
        text(g.name());
        word(g.is_dagger());
        list(g.target_qubits());
        list(g.control_qubits());
        const std::vector<double> parameters = g.parameters();
        word(parameters.size());
        for (double x : parameters) real(x);
        const Eigen::MatrixXcd& m = g.oracle_matrix();
        word(static_cast<uint64_t>(m.size()));
        // Walks Eigen's storage directly, which is column by column for this matrix type, with the
        // real part before the imaginary part.
        for (Eigen::Index i = 0; i < m.size(); ++i) {
            real(m.data()[i].real());
            real(m.data()[i].imag());
        }
    }
    // Recurses into nested programs. The type and the number of operations come before the
    // contents, so moving a gate from a nested program to its parent changes the digest even when
    // the flat gate sequence stays the same.
    void program(const QProg& p) {
        word(2);
        word(static_cast<uint64_t>(p.type));
        word(p.operation_list.size());
        for (const QProgOperation& op : p.operation_list) {
            if (const auto* g = std::get_if<QGate>(&op)) {
                gate(*g);
            } else if (const auto* m = std::get_if<QMeasure>(&op)) {
                word(3);
                word(m->get_qubit());
                word(m->get_cbit().index);
            } else if (const auto* c = std::get_if<QCircuit>(&op)) {
                word(4);
                for (const QGate& g : c->gate_operations(false)) gate(g);
            } else if (const auto* sub = std::get_if<QProg>(&op)) {
                program(*sub);
            } else {
                // An operation of another kind adds just this tag, which still fixes its place in
                // the sequence.
                word(5);
            }
        }
    }
    void gates(const std::vector<QGate>& list) {
        word(list.size());
        for (const QGate& g : list) gate(g);
    }
    template <typename Int>
    void nested(const std::vector<std::vector<Int>>& lists) {
        // The outer and inner sizes keep the grouping visible: {{1}, {2}} feeds 2, 1, 1, 1, 2
        // while {{1, 2}} feeds 1, 2, 1, 2. Negative entries of a signed type are widened to 64
        // bits by the cast.
        word(lists.size());
        for (const auto& l : lists) {
            word(l.size());
            for (Int x : l) word(static_cast<uint64_t>(x));
        }
    }
    uint64_t value() const { return m_hash; }

private:
    // The 64-bit FNV-1a starting value, which is also what a digest returns when nothing was fed
    // in.
    uint64_t m_hash = 0xcbf29ce484222325ULL;
};

constexpr double kPi = 3.14159265358979323846;

// An angle from raw engine draws (the distributions of the standard library
// differ between implementations): one in eight is a special angle of the
// rewrite rules, the rest spread over (-4, 4).
double angle(std::mt19937& rng) {
    static const double special[] = {0.0, kPi / 2, kPi, 3 * kPi / 2, -kPi / 2, 2 * kPi, kPi / 4, 1e-9};
    // Both outcomes take two engine draws in total, one for this choice and one for the value, so
    // a special angle does not shift the draws that follow.
    if (rng() % 8 == 0) return special[rng() % 8];
    // The draw is one of 0 to 2000000: 0 becomes -4, 1000000 becomes 0 and 1500000 becomes 2, in
    // steps of 4e-6.
    return (static_cast<double>(rng() % 2000001) - 1000000.0) * 4e-6;
}

// One- and two-qubit gates of every unitary named kind of the kind table,
// some daggered, some with one added control, with Toffoli gates, a
// doubly controlled gate, a two-qubit oracle, barriers and measurements.
QProg mixed_program(size_t n, size_t count, unsigned seed, bool measurements = true) {
    // The C++ standard fixes the output of this engine for a given seed, so the same arguments
    // repeat the same choices. Each draw below depends on the number of draws before it: adding,
    // removing or reordering one changes the rest of the program and with it the expected digests.
    // `n` must be at least 3, because q[2] is used.
    std::mt19937 rng(seed);
    // Points into the kind table and keeps its order. A draw picks a kind by its position here, so
    // adding or moving a matching row in the table changes the generated programs even if the
    // transpiler behaves as before.
    std::vector<const GateKindInfo*> kinds;
    for (const GateKindInfo& k : gate_kind_table) {
        // Projectors have a matrix but are not unitary, so they are kept out by number.
        const bool projector = k.number == GateType::P0 || k.number == GateType::P1 || k.number == GateType::P00 ||
                               k.number == GateType::P11;
        if (k.named && k.matrix && !projector && (k.qubits == 1 || k.qubits == 2)) kinds.push_back(&k);
    }
    QProg prog;
    size_t cbit = 0;
    for (size_t made = 0; made < count; ++made) {
        std::vector<size_t> q(n);
        for (size_t i = 0; i < n; ++i) q[i] = i;
        // A Fisher-Yates shuffle of the qubit numbers, so that q[0], q[1] and q[2] are distinct
        // and can serve as targets and controls of one gate.
        for (size_t i = n - 1; i > 0; --i) std::swap(q[i], q[rng() % (i + 1)]);
        // Values 0 to 4 select the special operations, each with a chance of 1 in 40, or about
        // seven or eight of each in 300 operations. The other values fall through to the named
        // kinds.
        const unsigned pick = rng() % 40;
        if (pick == 0) {
            prog << QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {});
            continue;
        }
        if (pick == 1) {
            prog << RX(q[0], angle(rng)).control(std::vector<size_t>{q[1], q[2]});
            continue;
        }
        if (pick == 2) {
            Eigen::MatrixXcd u(4, 4);
            // A braced list is evaluated from left to right, so the real part is drawn before the
            // imaginary part.
            for (Eigen::Index i = 0; i < 16; ++i) u.data()[i] = {angle(rng), angle(rng)};
            // The Q factor of a QR decomposition is unitary up to rounding, which turns the random
            // matrix into a valid two-qubit gate.
            prog << QOracle({q[0], q[1]}, Eigen::HouseholderQR<Eigen::MatrixXcd>(u).householderQ());
            continue;
        }
        if (pick == 3) {
            prog << BARRIER({q[0], q[1]});
            continue;
        }
        // Without measurements, a draw of 4 falls through and makes a named gate, which takes
        // further draws. The two settings therefore give different programs from that point on,
        // not the same program with the measurements left out. Each measurement writes a new
        // classical bit.
        if (pick == 4 && measurements) {
            prog << QMeasure(Qubit(q[0]), CBit(cbit++));
            continue;
        }
        const GateKindInfo& k = *kinds[rng() % kinds.size()];
        std::vector<double> parameters;
        for (int i = 0; i < k.params; ++i) parameters.push_back(angle(rng));
        std::vector<size_t> targets{q[0]};
        if (k.qubits == 2) targets.push_back(q[1]);
        QGate g =
            QGateImplementation::getInstance().implement(static_cast<GateType>(k.number), targets, {}, parameters);
        // The second condition draws a number just for one-qubit kinds, so swapping the two
        // conditions would shift later draws. The control is q[2], which the shuffle keeps
        // distinct from the target. The dagger is decided afterwards and so applies to the gate
        // with its control.
        if (k.qubits == 1 && rng() % 6 == 0) g = g.control(std::vector<size_t>{q[2]});
        if (rng() % 5 == 0) g.dagger_in_place();
        prog << g;
    }
    return prog;
}

// Random CNOT, CZ, H and rotations only, which every basis below reaches.
QProg plain_program(size_t n, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    QProg prog;
    for (size_t made = 0; made < count; ++made) {
        const size_t a = rng() % n;
        // The offset from `a` runs from 1 to n - 1, so `b` is never equal to `a`. With n = 6, a =
        // 5 and a remainder of 2, b is (5 + 1 + 2) % 6 = 2. It is drawn for one-qubit gates too,
        // and `n` must be at least 2 or the remainder would divide by zero.
        const size_t b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 6) {
            case 0: prog << H(a); break;
            case 1: prog << RZ(a, angle(rng)); break;
            case 2: prog << RX(a, angle(rng)); break;
            case 3: prog << U3(a, angle(rng), angle(rng), angle(rng)); break;
            case 4: prog << CZ(a, b); break;
            default: prog << CNOT(a, b); break;
        }
    }
    return prog;
}

// The order here is also the order of the rows in the expected tables, which are compared by
// position. The empty list at the end asks for no basis.
const std::vector<std::vector<std::string>> kBases{
    {"CZ", "U3"}, {"CNOT", "RZ", "RX"}, {"CZ", "RPHI", "RZ"}, {"CNOT", "U3"}, {"CZ", "RZ", "X1"},
    {"CNOT", "U1", "U2", "U3"}, {}};

// Joins the names with commas, so {"CZ", "U3"} gives "{CZ,U3}" and the empty basis gives "{}". The
// labels in the tables must match this form exactly.
std::string basis_label(const std::vector<std::string>& basis) {
    std::string label;
    for (const std::string& name : basis) label += (label.empty() ? "" : ",") + name;
    return "{" + label + "}";
}

// The digest of what `run` produces, or of the message it throws.
uint64_t digest_of(const std::function<void(Digest&)>& run) {
    // An exception does not fail the test by itself: the marker 99 and the message are fed in
    // after whatever `run` had already added. A refusal is thus pinned like an output, and
    // rewording its message changes the digest.
    Digest d;
    try {
        run(d);
    } catch (const std::exception& e) {
        d.word(99);
        d.text(e.what());
    }
    return d.value();
}

struct Expected {
    std::string label;
    uint64_t digest;
};

// Checks each label's digest against the table (in order) and prints every
// line of a failing table, so that the whole table can be compared at once.
class DigestTable {
public:
    explicit DigestTable(std::vector<Expected> expected) : m_expected(std::move(expected)) {}
    void check(const std::string& label, uint64_t digest) {
        // Advances on a mismatch too, so one wrong digest does not push the following rows out of
        // step.
        const size_t i = m_seen++;
        // The label must match at this position, so a row that is missing or out of order fails
        // even if its digest appears elsewhere in the table. The bounds test comes first because
        // there may be more checks than rows.
        const bool known = i < m_expected.size() && m_expected[i].label == label;
        EXPECT_TRUE(known && m_expected[i].digest == digest)
            << "{\"" << label << "\", 0x" << std::hex << digest << "ULL},  // expected "
            << (known ? m_expected[i].digest : 0);
    }
    // Runs when the test body ends and catches rows that no check reached. It uses EXPECT because
    // GoogleTest's ASSERT macros return from the function and cannot be used in a destructor.
    ~DigestTable() { EXPECT_EQ(m_seen, m_expected.size()); }

private:
    std::vector<Expected> m_expected;
    size_t m_seen = 0;
};

}  // namespace

// Three programs, seven bases and three levels give 63 rows, with the level changing fastest and
// the program slowest.
TEST(OutputDigests, MainFormWithoutChipAtEveryLevelAndBasis) {
    DigestTable table({
        {"mixed6 {CZ,U3} level 0", 0x92137fbf7f7dd011ULL},
        {"mixed6 {CZ,U3} level 1", 0x9ae1fa5c3867b6b4ULL},
        {"mixed6 {CZ,U3} level 2", 0x6dda35cea4c76f90ULL},
        {"mixed6 {CNOT,RZ,RX} level 0", 0xeb49fe9bcd806d83ULL},
        {"mixed6 {CNOT,RZ,RX} level 1", 0xc0c553090bab95d0ULL},
        {"mixed6 {CNOT,RZ,RX} level 2", 0xf8108e3bd825961fULL},
        {"mixed6 {CZ,RPHI,RZ} level 0", 0xd32dbca73303a11ULL},
        {"mixed6 {CZ,RPHI,RZ} level 1", 0xa1165c445852fa89ULL},
        {"mixed6 {CZ,RPHI,RZ} level 2", 0x7cb8cdf8a4859d27ULL},
        {"mixed6 {CNOT,U3} level 0", 0x1313c2c270c3c6ffULL},
        {"mixed6 {CNOT,U3} level 1", 0x101ba95efa4c7c2dULL},
        {"mixed6 {CNOT,U3} level 2", 0x9a479dbbb2dd0c29ULL},
        {"mixed6 {CZ,RZ,X1} level 0", 0x1b00dd52810635afULL},
        {"mixed6 {CZ,RZ,X1} level 1", 0x32712fac293e5cd0ULL},
        {"mixed6 {CZ,RZ,X1} level 2", 0xbe9a775af7366603ULL},
        {"mixed6 {CNOT,U1,U2,U3} level 0", 0xb237dba7dedc0dffULL},
        {"mixed6 {CNOT,U1,U2,U3} level 1", 0xcd8f1751b24d58b6ULL},
        {"mixed6 {CNOT,U1,U2,U3} level 2", 0xc5eb973cd2820f0ULL},
        {"mixed6 {} level 0", 0x4d385878eb27a904ULL},
        {"mixed6 {} level 1", 0x5c973eed28ee636aULL},
        {"mixed6 {} level 2", 0xe0d7b5b03624d0f1ULL},
        {"mixed9 {CZ,U3} level 0", 0x1624ebf5d039fc2fULL},
        {"mixed9 {CZ,U3} level 1", 0x1fe2f71937c67901ULL},
        {"mixed9 {CZ,U3} level 2", 0xd3514f7791864090ULL},
        {"mixed9 {CNOT,RZ,RX} level 0", 0xd293480b898822edULL},
        {"mixed9 {CNOT,RZ,RX} level 1", 0x82552185d8c2e954ULL},
        {"mixed9 {CNOT,RZ,RX} level 2", 0x2aa8c3c2217a1576ULL},
        {"mixed9 {CZ,RPHI,RZ} level 0", 0x3c4c878a08d2bed0ULL},
        {"mixed9 {CZ,RPHI,RZ} level 1", 0x183bc0b6d8217e67ULL},
        {"mixed9 {CZ,RPHI,RZ} level 2", 0x2da761f2503188fdULL},
        {"mixed9 {CNOT,U3} level 0", 0xc103b00d3e872cc4ULL},
        {"mixed9 {CNOT,U3} level 1", 0xc791ce8b3ef41ed5ULL},
        {"mixed9 {CNOT,U3} level 2", 0xd33ebafaf3e345ffULL},
        {"mixed9 {CZ,RZ,X1} level 0", 0xfbbb88fcdccae2f8ULL},
        {"mixed9 {CZ,RZ,X1} level 1", 0xc55bf59368afe0d8ULL},
        {"mixed9 {CZ,RZ,X1} level 2", 0x2c02fff2378af5e3ULL},
        {"mixed9 {CNOT,U1,U2,U3} level 0", 0x3c808e35487400f9ULL},
        {"mixed9 {CNOT,U1,U2,U3} level 1", 0x5bdfb2202183b8fbULL},
        {"mixed9 {CNOT,U1,U2,U3} level 2", 0x9a1e8240d18e46ddULL},
        {"mixed9 {} level 0", 0xfd23c1b5ef68a16dULL},
        {"mixed9 {} level 1", 0x8923c2e7256a1faaULL},
        {"mixed9 {} level 2", 0x64279f2c4ff09422ULL},
        {"plain5 {CZ,U3} level 0", 0x44cae36ab266363aULL},
        {"plain5 {CZ,U3} level 1", 0x330946ed8efd3a43ULL},
        {"plain5 {CZ,U3} level 2", 0x32ac60dfb41bbaf1ULL},
        {"plain5 {CNOT,RZ,RX} level 0", 0x45db5116518a5b56ULL},
        {"plain5 {CNOT,RZ,RX} level 1", 0x32639c28efc73c1eULL},
        {"plain5 {CNOT,RZ,RX} level 2", 0x7a656e56aa85e33eULL},
        {"plain5 {CZ,RPHI,RZ} level 0", 0x92147a61d89a1078ULL},
        {"plain5 {CZ,RPHI,RZ} level 1", 0xcdcbd2fc9b036b26ULL},
        {"plain5 {CZ,RPHI,RZ} level 2", 0x62f380b5e2eebe16ULL},
        {"plain5 {CNOT,U3} level 0", 0xa6ecbaae9422b4efULL},
        {"plain5 {CNOT,U3} level 1", 0xd29270e685a255efULL},
        {"plain5 {CNOT,U3} level 2", 0xcd64ffd420b13badULL},
        {"plain5 {CZ,RZ,X1} level 0", 0x57d79f8e301c1a0ULL},
        {"plain5 {CZ,RZ,X1} level 1", 0x5a7aaadecd6d3146ULL},
        {"plain5 {CZ,RZ,X1} level 2", 0xf7781af553969de4ULL},
        {"plain5 {CNOT,U1,U2,U3} level 0", 0x2e6c6ff2b6f154d1ULL},
        {"plain5 {CNOT,U1,U2,U3} level 1", 0xfd2de1128f2d26e2ULL},
        {"plain5 {CNOT,U1,U2,U3} level 2", 0xba76c4c5dcc37780ULL},
        {"plain5 {} level 0", 0x58af47715814ecaeULL},
        {"plain5 {} level 1", 0x5b32b26f5cd72051ULL},
        {"plain5 {} level 2", 0xef314c3d2bebcb43ULL},
    });
    // The seeds and sizes are part of the expected values: changing either makes another program
    // and so needs new digests.
    const std::vector<std::pair<std::string, QProg>> programs{
        {"mixed6", mixed_program(6, 300, 11)},
        {"mixed9", mixed_program(9, 400, 12)},
        {"plain5", plain_program(5, 200, 13)}};
    for (const auto& [name, prog] : programs)
        for (const auto& basis : kBases)
            for (int level = 0; level <= 2; ++level) {
                const std::string label = name + " " + basis_label(basis) + " level " + std::to_string(level);
                table.check(label, digest_of([&](Digest& d) {
                                // The two empty arguments are the topology and the mapping. A new
                                // Transpiler for each run keeps state in that object from reaching
                                // the next row.
                                d.program(Transpiler().transpile(prog, {}, {}, level, basis));
                            }));
            }
}

// Above 20,000 gates the merging translation runs in chunks.
TEST(OutputDigests, LargeProgramsTakeTheChunkedPaths) {
    DigestTable table({
        {"mixed12 {CZ,U3} level 0", 0x71ada81bd2ded061ULL},
        {"mixed12 {CZ,U3} level 1", 0x21580ff6344118e2ULL},
        {"mixed12 {CNOT,RZ,RX} level 0", 0x19daf3746d6f7d56ULL},
        {"mixed12 {CNOT,RZ,RX} level 1", 0x674be9608d778f7aULL},
    });
    // The 21,000 operations keep this program above the chunking limit; a smaller count could
    // leave those paths untested. Measurements are switched off here.
    const QProg prog = mixed_program(12, 21000, 21, false);
    for (const auto& basis : std::vector<std::vector<std::string>>{{"CZ", "U3"}, {"CNOT", "RZ", "RX"}})
        for (int level = 0; level <= 1; ++level)
            table.check("mixed12 " + basis_label(basis) + " level " + std::to_string(level), digest_of([&](Digest& d) {
                            d.program(Transpiler().transpile(prog, {}, {}, level, basis));
                        }));
}

TEST(OutputDigests, ChipFormWithoutTopologyAndRoutedUserMappings) {
    DigestTable table({
        {"chip level 0", 0xf06cc9d3ea25312ULL},
        {"chip level 1", 0x1e98c66d3070b78cULL},
        {"chip level 2", 0xdae44faabe822841ULL},
        {"chip compensated level 0", 0x7fb27122d7063368ULL},
        {"chip compensated level 1", 0x97e1832c13a7af5eULL},
        {"chip compensated level 2", 0xde86e4c36cdb8d0bULL},
        {"mapped {CZ,U3} level 0", 0x6335e9afc222a276ULL},
        {"mapped {CZ,U3} level 1", 0xdeb506d1e4b2fe8fULL},
        {"mapped {CZ,U3} level 2", 0xf35641f22958967ULL},
        {"mapped {CNOT,RZ,RX} level 0", 0x2916bbe0e21ecf81ULL},
        {"mapped {CNOT,RZ,RX} level 1", 0xac4ba4bc36c01ff0ULL},
        {"mapped {CNOT,RZ,RX} level 2", 0x95f3593cbe5a1a4bULL},
    });
    const QProg prog = mixed_program(6, 300, 31);
    ChipBackend chip;
    // The topology stays empty, so the chip contributes its gates and, further down, its
    // compensation angles, but no coupling edges.
    chip.basic_gates = {"RPHI", "CZ"};
    for (int level = 0; level <= 2; ++level)
        table.check("chip level " + std::to_string(level),
                    digest_of([&](Digest& d) { d.program(Transpiler().transpile(prog, chip, {}, level)); }));
    // Fills in all 15 pairs of six qubits with the smaller one first; the pair {1, 3}, for
    // example, gets the angles -0.25 and 0.375. The same chip object is changed here, so the runs
    // without compensation have to come before this loop.
    for (size_t a = 0; a < 6; ++a)
        for (size_t b = a + 1; b < 6; ++b)
            chip.compensation_angles[{a, b}] = {0.25 * static_cast<double>(a) - 0.5, 0.125 * static_cast<double>(b)};
    for (int level = 0; level <= 2; ++level)
        table.check("chip compensated level " + std::to_string(level),
                    digest_of([&](Digest& d) { d.program(Transpiler().transpile(prog, chip, {}, level)); }));

    // A user mapping makes routing deterministic.
    const QProg routed = plain_program(6, 150, 32);
    const auto grid = generate_topology(9, "square");
    // Sends the six qubits to six different nodes and leaves 3, 5 and 7 free. A mapping with a
    // repeated node would no longer be a placement.
    const std::unordered_map<int, int> mapping{{0, 4}, {1, 0}, {2, 8}, {3, 2}, {4, 6}, {5, 1}};
    for (const auto& basis : std::vector<std::vector<std::string>>{{"CZ", "U3"}, {"CNOT", "RZ", "RX"}})
        for (int level = 0; level <= 2; ++level)
            table.check("mapped " + basis_label(basis) + " level " + std::to_string(level), digest_of([&](Digest& d) {
                            d.program(Transpiler().transpile(routed, grid, mapping, level, basis));
                        }));
}

TEST(OutputDigests, DecomposeAndGraphTranslation) {
    // Four rows for each of the seven bases, followed by two for the pre-translation, which takes
    // no basis: 30 in total.
    DigestTable table({
        {"decompose program {CZ,U3}", 0x3035e708cfeeefc5ULL},
        {"decompose circuit {CZ,U3}", 0xbecb72a24fd926cULL},
        {"graph translation 300 {CZ,U3}", 0x30f0967c9385f25cULL},
        {"graph translation 2500 {CZ,U3}", 0x8818b7a6b31c357aULL},
        {"decompose program {CNOT,RZ,RX}", 0xc8643ee59a2dcafbULL},
        {"decompose circuit {CNOT,RZ,RX}", 0x5bb596e97861a88cULL},
        {"graph translation 300 {CNOT,RZ,RX}", 0x9202a2a48ab46f98ULL},
        {"graph translation 2500 {CNOT,RZ,RX}", 0xe3b34b46bff25a9cULL},
        {"decompose program {CZ,RPHI,RZ}", 0xabd86289e9a8e9aeULL},
        {"decompose circuit {CZ,RPHI,RZ}", 0x2f87250a48b09705ULL},
        {"graph translation 300 {CZ,RPHI,RZ}", 0x51c5860b347f76b8ULL},
        {"graph translation 2500 {CZ,RPHI,RZ}", 0x4660fb6fce885a0aULL},
        {"decompose program {CNOT,U3}", 0x87540fc81892a60dULL},
        {"decompose circuit {CNOT,U3}", 0x95da58e8f2ba7998ULL},
        {"graph translation 300 {CNOT,U3}", 0x4edf2fc1e1752aa0ULL},
        {"graph translation 2500 {CNOT,U3}", 0xe116395e388d38ccULL},
        {"decompose program {CZ,RZ,X1}", 0x1717c597016d874dULL},
        {"decompose circuit {CZ,RZ,X1}", 0xb716e535a68ea157ULL},
        {"graph translation 300 {CZ,RZ,X1}", 0xea657bd1096fd128ULL},
        {"graph translation 2500 {CZ,RZ,X1}", 0x4aa54b50d04239e4ULL},
        {"decompose program {CNOT,U1,U2,U3}", 0x85c31f782fd5cde5ULL},
        {"decompose circuit {CNOT,U1,U2,U3}", 0x3568aba0ef9a52c7ULL},
        {"graph translation 300 {CNOT,U1,U2,U3}", 0x3d2a9368848e8dc4ULL},
        {"graph translation 2500 {CNOT,U1,U2,U3}", 0xe6a570c749556d00ULL},
        {"decompose program {}", 0x862c1db67f791921ULL},
        {"decompose circuit {}", 0xaff052c24b47621eULL},
        {"graph translation 300 {}", 0x4b8398f9931ab489ULL},
        {"graph translation 2500 {}", 0xf04558d309081745ULL},
        {"pre-translation 300", 0xfbf4b5cd9cbc6cf3ULL},
        {"pre-translation 2500", 0x399e92d7628f7333ULL},
    });
    const QProg prog = mixed_program(6, 300, 41);
    // Has neither edges nor basis gates, and serves the initial pass, which runs before a basis
    // comes into play.
    const TranspilationParameter none({}, "default", "default", "default", "default", "default", "default", 1, {});
    for (const auto& basis : kBases) {
        const std::string label = basis_label(basis);
        table.check("decompose program " + label, digest_of([&](Digest& d) { d.program(decompose(prog, basis)); }));
        // The conversion to a circuit happens inside the function, so an exception from it would
        // be digested as well.
        table.check("decompose circuit " + label, digest_of([&](Digest& d) {
                        d.gates(decompose(prog.to_circuit(), basis).gate_operations(false));
                    }));
        // The graph pass alone, on the unrolled graph; above 2,000 gates it
        // runs in chunks.
        for (const size_t count : {300u, 2500u})
            table.check("graph translation " + std::to_string(count) + " " + label, digest_of([&](Digest& d) {
                            // Both sizes use seed 42, so the shorter program equals the first 300
                            // operations of the longer one. The source and the graph are rebuilt
                            // for each basis because the passes change the graph in place.
                            const QProg source = mixed_program(6, count, 42, false);
                            DAGQCircuit dag;
                            dag.from_qprog(source, false, false);
                            // Has to run before the translation, which is tested here on the graph
                            // that this pass leaves.
                            InitPass("default", 1).operate(dag, none);
                            std::vector<GateType> kinds;
                            // An unknown name makes at() throw, and the digest would then hold
                            // that message instead of a gate list.
                            for (const std::string& name : basis) kinds.push_back(gate_name_to_type.at(name));
                            const TranspilationParameter parameter({}, "default", "default", "default", "default",
                                                                   "default", "default", 1, kinds);
                            BasicTranslationPass("default", 1).operate(dag, parameter);
                            d.gates(dag.gate_list());
                            QProg out;
                            // The second form writes into a program and starts from the graph as
                            // the first call left it, so its input is the result of that
                            // translation and not the source. Swapping the two calls would change
                            // what is digested.
                            BasicTranslationPass("default", 1).operate(dag, out, kinds);
                            d.program(out);
                        }));
    }
    for (const size_t count : {300u, 2500u})
        table.check("pre-translation " + std::to_string(count), digest_of([&](Digest& d) {
                        DAGQCircuit dag;
                        dag.from_qprog(mixed_program(6, count, 43), false, false);
                        // Works directly on the graph built from the program, without the initial
                        // pass that the translation rows run first.
                        pre_handle(dag);
                        d.gates(dag.gate_list());
                    }));
}

TEST(OutputDigests, DependencyGraphAnalyses) {
    // Six analyses for each of two seeds. Lists are digested in the order they are returned, so
    // the same edges, layers or blocks in another order count as a change.
    DigestTable table({
        {"edges seed 51", 0x309461f286398eeULL},
        {"layers seed 51", 0xa2df9219442b3906ULL},
        {"longest path seed 51", 0x7552e7f2c65b5d87ULL},
        {"runs seed 51", 0xdb070884bba58db1ULL},
        {"blocks seed 51", 0x9e9178096cb127fcULL},
        {"qubit lists seed 51", 0x78fd518541a0af49ULL},
        {"edges seed 52", 0x56e0767717e54967ULL},
        {"layers seed 52", 0x8677be85b2d6877cULL},
        {"longest path seed 52", 0x6cf96039627d4456ULL},
        {"runs seed 52", 0x2f8cab5e7f756a0bULL},
        {"blocks seed 52", 0xd7436d0b96a0c96fULL},
        {"qubit lists seed 52", 0x65b5608cea58ec95ULL},
    });
    const TranspilationParameter none({}, "default", "default", "default", "default", "default", "default", 1, {});
    for (const unsigned seed : {51u, 52u}) {
        DAGQCircuit dag;
        dag.from_qprog(mixed_program(7, 600, seed), false, false);
        InitPass("default", 1).operate(dag, none);
        const std::string label = "seed " + std::to_string(seed);
        // Built outside digest_of(), so an exception from edges() fails the test instead of
        // becoming a digest.
        Digest edges;
        for (const auto& [from, to] : dag.edges()) {
            edges.word(static_cast<uint64_t>(from));
            edges.word(static_cast<uint64_t>(to));
        }
        table.check("edges " + label, edges.value());
        table.check("layers " + label, digest_of([&](Digest& d) { d.nested(dag.layers()); }));
        // The path is a single list, so it is wrapped in an outer one to fit nested().
        table.check("longest path " + label,
                    digest_of([&](Digest& d) { d.nested(std::vector<std::vector<int>>{dag.longest_path()}); }));
        table.check("runs " + label, digest_of([&](Digest& d) {
                        // One row covers three ways to select runs: the two values of the flag,
                        // then an explicit set of kinds. The calls share a digest, so a mismatch
                        // does not tell which of them changed.
                        d.nested(dag.collect_runs(true));
                        d.nested(dag.collect_runs(false));
                        d.nested(dag.collect_runs(std::set<GateType>{GateType::CNOT, GateType::H, GateType::RZ}));
                    }));
        table.check("blocks " + label, digest_of([&](Digest& d) {
                        // Each block feeds its qubits and then its nodes, both with their lengths,
                        // so the same nodes assigned to other qubits give another digest.
                        for (const Block2q& b : dag.collect_2q_blocks()) {
                            d.list(b.block_qubits);
                            d.list(b.block_nodes);
                        }
                    }));
        table.check("qubit lists " + label, digest_of([&](Digest& d) {
                        // Each qubit list is copied into a vector and fed as a nested list with
                        // one entry, so its length separates it from the next.
                        for (const auto& l : dag.to_qubits_dag())
                            d.nested(std::vector<std::vector<int>>{{l.begin(), l.end()}});
                    }));
    }
}
