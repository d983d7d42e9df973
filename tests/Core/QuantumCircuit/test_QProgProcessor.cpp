/*
 * Runs the program walker over hand-built and random programs and compares what it reports with
 * what is expected. Recorder overrides the handlers and logs gates with the dagger flag and
 * control stack in force, so order, nesting, branches and loops can be checked as text. PrePass
 * overrides no handler and exposes the traversal state, which tells whether measurements can be
 * deferred and which qubit was last written into a classical bit. That state lasts from one
 * pre_process_operations call to the next: a test calls reset_traversal to begin a pass and leaves
 * it out to continue one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "ErrorText.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using veltra_test::describe;
using Names = std::vector<std::string>;
using Qubits = std::vector<size_t>;

namespace {

// A gate as it takes effect, its controls sorted.
std::string effect(QGate g, const Qubits& stacked, bool dagger) {
    Qubits controls = g.control_qubits();
    // The gate's own controls and those of the enclosing circuits are merged and sorted, because
    // their order does not change the operation but would change the text being compared.
    controls.insert(controls.end(), stacked.begin(), stacked.end());
    std::sort(controls.begin(), controls.end());
    g.control_in_place(controls);
    if (dagger) g.dagger_in_place();
    return describe(g);
}

// Gates from gate_operations already carry their controls and daggers, so nothing is stacked on
// them here; they go through effect just to get the same sorted form as the log.
Names effects(const std::vector<QGate>& gates) {
    Names out;
    for (const auto& g : gates) out.push_back(effect(g, {}, false));
    return out;
}

// Logs every handler call; a gate as it takes effect, with the raw control
// stack kept beside the log.
class Recorder : public QProgProcessor {
public:
    Names log;
    // Tests set these before a walk, and on_gate may change them during one, which is how a loop
    // body ends its own loop.
    std::map<size_t, bool> bits;
    // Counts calls, not bits, so one evaluated condition adds one however many bits it names.
    size_t cbit_reads = 0;
    std::function<void(Recorder&)> on_gate;

    void process_gate(const QGate& gate) override {
        log.push_back(effect(gate, m_traversal_info.controls, m_traversal_info.is_dagger));
        // Copied unsorted, since the log loses the order in which controls were stacked.
        stacks.push_back(m_traversal_info.controls);
        // Called after the gate is logged, so log.size() already includes the current gate when
        // the hook reads it.
        if (on_gate) on_gate(*this);
    }
    void process_measure(const QMeasure& m) override {
        log.push_back("M" + std::to_string(m.get_qubit()) + "->c" + std::to_string(m.get_cbit().index));
    }
    void process_karus(const Karus&) override { log.push_back("K"); }
    std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override {
        ++cbit_reads;
        std::vector<bool> out;
        // The count test comes first so that a bit never set reads as false without being inserted
        // into the map by operator[].
        for (const size_t c : cbits) out.push_back(bits.count(c) != 0 && bits[c]);
        return out;
    }

    std::vector<Qubits> stacks;
    TraversalInfo& info() { return m_traversal_info; }
};

// A pre-pass walker: only the traversal state is of interest.
class PrePass : public QProgProcessor {
public:
    TraversalInfo& info() { return m_traversal_info; }
};

using veltra_test::error_of;

QProg body_of(const QGate& g) {
    QProg p;
    p << g;
    return p;
}

// Builds an if-program in which operation_list[i] is the body of condition i. At least one arm is
// required, as arms[0] is read without a check.
QProg branch(const std::vector<std::pair<CBitConditionExpression, QProg>>& arms) {
    QProg p = QProg::get_prog(QIF, {}, arms[0].first);
    p.operation_list[0] = arms[0].second;
    for (size_t i = 1; i < arms.size(); ++i) p.add_condition_branch(arms[i].first, arms[i].second);
    // Slot 0 was written directly, behind the program's own methods, so values cached from the
    // earlier contents must be dropped.
    p.invalidate_caches();
    return p;
}

QProg loop(const CBitConditionExpression& condition, const QProg& body) {
    QProg p = QProg::get_prog(QWHILE, {}, condition);
    p << body;
    return p;
}

}  // namespace

TEST(QProgProcessor, EmptyProgramAndEmptyCircuitCallNothing) {
    Recorder r;
    const QProg empty;
    r.process_operations(empty.operation_list, false);
    r.process_circuit(QCircuit());
    // Besides calling no handler, an empty walk must leave the dagger flag, the control stack and
    // the classical bits untouched.
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(r.info().is_dagger);
    EXPECT_TRUE(r.info().controls.empty());
    EXPECT_EQ(r.cbit_reads, 0u);
}

TEST(QProgProcessor, DaggerFlagsAndVisitingOrder) {
    QCircuit inner;
    inner << H(0) << S(1);
    QCircuit outer;
    outer << inner << T(2);

    struct Case {
        const char* name;
        QCircuit circuit;
        Names expected;
    };
    // dagger() returns a new circuit and leaves outer as it was, so the "plain" case below can
    // still use outer.
    QCircuit only_outer = outer.dagger();
    QCircuit both;
    both << inner.dagger() << T(2);
    both = both.dagger();
    // A dagger reverses the order and marks the gates: H(0), S(1), T(2) becomes T(2)+, S(1)+,
    // H(0)+. The flag flips at each daggered level, so an inner dagger under an outer one cancels
    // it.
    const std::vector<Case> cases = {
        {"plain", outer, {"H(0)", "S(1)", "T(2)"}},
        {"outer daggered", only_outer, {"T(2)+", "S(1)+", "H(0)+"}},
        // Two daggered levels walk the inner gates forward again, undaggered.
        {"both daggered", both, {"T(2)+", "H(0)", "S(1)"}},
        {"twice daggered", outer.dagger().dagger(), {"H(0)", "S(1)", "T(2)"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.process_circuit(c.circuit);
        EXPECT_EQ(r.log, c.expected) << c.name;
        // The flag must be restored when the circuit is left, or whatever is walked next would be
        // daggered too.
        EXPECT_FALSE(r.info().is_dagger) << c.name;
    }
}

TEST(QProgProcessor, StackedControlsOutermostFirst) {
    QCircuit inner;
    inner << X(0);
    inner.control_in_place({5, 3});
    QCircuit outer;
    outer << inner;
    outer.control_in_place({2});
    // A repeat that the circuit API refuses still reaches the handler as is.
    outer.control_marks[0].qubits.push_back(5);

    Recorder r;
    r.process_circuit(outer);
    ASSERT_EQ(r.stacks.size(), 1u);
    // The outer circuit gives 2 and the added 5, then the inner one gives 5 and 3 in its own
    // order. Nothing is sorted or merged, and the repeated 5 stays.
    EXPECT_EQ(r.stacks[0], (Qubits{2, 5, 5, 3}));
    EXPECT_TRUE(r.info().controls.empty());
}

// The walker must give each gate exactly the controls and dagger that the
// circuit's own expansion gives it, also with marks that cover only part of
// a circuit and with daggers taken after controls.
TEST(QProgProcessor, WalkMatchesCircuitExpansion) {
    QCircuit a;
    a << H(0);
    a.control_in_place({5});
    a << X(1) << CNOT(1, 2);  // appended after the control: uncontrolled
    QCircuit b;
    b << RX(3, 0.3) << a;
    // The dagger is taken while b holds RX(3) and the partly controlled a; Y(4) is appended later,
    // and the control on 6 is added after that.
    b.dagger_in_place();
    b << Y(4);
    b.control_in_place({6});
    QCircuit c;
    c << a.dagger() << b << b.dagger() << T(0);
    c.dagger_in_place();

    // The circuits are nested in one another: b holds a, and c holds both, so c has marks at three
    // levels.
    for (const QCircuit* circuit : {&a, &b, &c}) {
        Recorder r;
        r.process_circuit(*circuit);
        EXPECT_EQ(r.log, effects(circuit->gate_operations()));
    }
    Recorder r;
    r.process_circuit(a.dagger());
    // The order is reversed and the gates are daggered, but just H(0) was in the circuit when
    // control 5 was added, so it alone carries it.
    EXPECT_EQ(r.log, (Names{"CNOT(1,2)+", "X(1)+", "H(0)c[5]+"}));

    // A program reaches the same gates through its stored list.
    QProg p;
    p << c << QMeasure(0, 0);
    Recorder rp;
    rp.process_operations(p.operation_list, false);
    Names expected = effects(c.gate_operations());
    expected.push_back("M0->c0");
    EXPECT_EQ(rp.log, expected);
}

TEST(QProgProcessor, ReverseWalkAndDispatch) {
    QProg sub;
    sub << Z(3);
    QProg p;
    p << H(0) << Karus({0}, {}) << QMeasure(1, 2) << sub;
    Recorder r;
    // Passing true walks the list from the back but does not dagger: Z(3) and H(0) are logged
    // without a plus sign.
    r.process_operations(p.operation_list, true);
    EXPECT_EQ(r.log, (Names{"Z(3)", "M1->c2", "K", "H(0)"}));
}

TEST(QProgProcessor, BranchesDecideByClassicalBits) {
    const QProg a = body_of(X(0));
    const QProg b = body_of(Y(0));
    struct Case {
        const char* name;
        QProg prog;
        std::map<size_t, bool> bits;
        Names expected;
    };
    const CBitConditionExpression c0({0});
    const CBitConditionExpression c01({0, 1});
    // A default condition acts as the else arm. It holds whenever it is reached, so in "else
    // first" the arm behind it is never tried, although bit 0 is true.
    const CBitConditionExpression otherwise;
    // Arms are tried in order and at most one runs. A condition on several bits needs all of them
    // true: with bit 0 true and bit 1 false, c01 fails and nothing is logged.
    const std::vector<Case> cases = {
        {"if false, else", branch({{c0, a}, {otherwise, b}}), {{0, false}}, {"Y(0)"}},
        {"if true, else", branch({{c0, a}, {otherwise, b}}), {{0, true}}, {"X(0)"}},
        {"else first", branch({{otherwise, b}, {c0, a}}), {{0, true}}, {"Y(0)"}},
        {"all bits must hold", branch({{c01, a}}), {{0, true}, {1, false}}, {}},
        {"unset bit reads false", branch({{c0, a}}), {}, {}},
        {"empty bit list holds", branch({{CBitConditionExpression({}), a}}), {}, {"X(0)"}},
        {"first true arm only", branch({{c0, a}, {c01, b}}), {{0, true}, {1, true}}, {"X(0)"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.bits = c.bits;
        // Wrapping the branch in another program makes the walker meet it as a nested operation,
        // as it would in a real program.
        QProg outer;
        outer << c.prog;
        r.process_operations(outer.operation_list, false);
        EXPECT_EQ(r.log, c.expected) << c.name;
    }
}

TEST(QProgProcessor, BranchRefusals) {
    Recorder r;
    QProg not_branch;
    // Setting the type by hand gives an if-program with no conditions stored, which is refused
    // when they are asked for.
    not_branch.type = QIF;
    EXPECT_EQ(error_of([&] { r.process_program(not_branch); }),
              "The prog is not branch qprog. Shouldn't use branch_exps()");

    QProg short_of_bodies = branch({{CBitConditionExpression({0}), body_of(X(0))}});
    short_of_bodies.operation_list.clear();
    // Bit 0 must be true here; otherwise the arm would not be chosen and its absent body would
    // never be looked up.
    r.bits[0] = true;
    EXPECT_THROW(r.process_program(short_of_bodies), std::out_of_range);

    QProg loop_without_condition;
    loop_without_condition.type = QWHILE;
    // The loop has a body, so the error can come only from the absent condition and not from an
    // empty list.
    loop_without_condition << body_of(X(0));
    EXPECT_THROW(r.process_program(loop_without_condition), std::runtime_error);
    // The refusals so far must come before a gate is handed over, so the shared recorder has
    // logged nothing.
    EXPECT_TRUE(r.log.empty());

    QProg gate_body = branch({{CBitConditionExpression(), body_of(X(0))}});
    // An arm's body must be a QProg. A bare gate in its slot holds another alternative of the
    // variant, and the access throws.
    gate_body.operation_list[0] = H(0);
    EXPECT_THROW(r.process_program(gate_body), std::bad_variant_access);
}

TEST(QProgProcessor, LoopsRunWhileTheConditionHolds) {
    {
        Recorder r;
        // Bit 0 was never set and reads false, so the condition fails before the first pass.
        r.process_program(loop(CBitConditionExpression({0}), body_of(X(0))));
        EXPECT_TRUE(r.log.empty());
    }
    {
        // The body clears c0 on its third pass.
        Recorder r;
        r.bits[0] = true;
        r.on_gate = [](Recorder& self) {
            if (self.log.size() == 3) self.bits[0] = false;
        };
        r.process_program(loop(CBitConditionExpression({0}), body_of(X(0))));
        EXPECT_EQ(r.log.size(), 3u);
        // Three reads find the bit true and start a pass; the fourth finds it cleared and ends the
        // loop.
        EXPECT_EQ(r.cbit_reads, 4u);
    }
    {
        Recorder r;
        // A loop without a body returns before its condition is evaluated, so no classical bit is
        // read.
        QProg no_body = QProg::get_prog(QWHILE, {}, CBitConditionExpression({0}));
        r.process_program(no_body);
        EXPECT_EQ(r.cbit_reads, 0u);
    }
}

TEST(QProgProcessor, LoopLimit) {
    Recorder r;
    // An empty bit list holds on every read, so only the limit can end this loop: 10000 passes run
    // in full and then the error is thrown.
    EXPECT_EQ(error_of([&] { r.process_program(loop(CBitConditionExpression({}), body_of(X(0)))); }),
              "Warrning: The loop body of qwhile node has been processed max_loop_times(10000).");
    EXPECT_EQ(r.log.size(), 10000u);
    // The condition is not read again after the last pass.
    EXPECT_EQ(r.cbit_reads, 10000u);
}

TEST(QProgProcessor, BaseHandlersMustBeReplaced) {
    QProgProcessor base;
    QProg p;
    p << H(0);
    veltra_test::CaptureStderr capture;
    EXPECT_EQ(error_of([&] { base.process_operations(p.operation_list, false); }), "must be implemented by subclass.");
    // The exception carries the short text alone; the source file and the name of the handler
    // appear only on stderr.
    EXPECT_NE(capture.text().find("QProgProcessor.cpp"), std::string::npos);
    EXPECT_NE(capture.text().find(" process_gate must be implemented by subclass."), std::string::npos);
    // A named vector is needed because get_cbit_vals takes a non-const reference.
    std::vector<size_t> bits{0};
    EXPECT_EQ(error_of([&] { base.get_cbit_vals(bits); }), "must be implemented by subclass.");
    EXPECT_EQ(error_of([&] { base.process_measure(QMeasure(0, 0)); }), "must be implemented by subclass.");
    EXPECT_EQ(error_of([&] { base.process_karus(Karus({0}, {})); }), "must be implemented by subclass.");
}

TEST(QProgProcessor, PrePassDecidesDeferral) {
    QCircuit controlled_by_0;
    controlled_by_0 << H(1);
    controlled_by_0.control_in_place({0});
    QCircuit controlled_before_gates;  // the control covers no gate
    controlled_before_gates.control_in_place({0});
    controlled_before_gates << H(1);
    QProg nested;
    nested << QMeasure(0, 0);
    QProg gate_after_nested;
    gate_after_nested << nested << X(0);
    // The gate inside the branch acts on the measured qubit 0, yet deferral is expected to hold,
    // because the pre-pass does not look into branch programs.
    QProg in_branch;
    in_branch << QMeasure(0, 0) << branch({{CBitConditionExpression({0}), body_of(X(0))}});

    struct Case {
        const char* name;
        QProg prog;
        bool deferred;
    };
    auto prog = [](std::initializer_list<QProgOperation> ops) {
        QProg p;
        for (const auto& op : ops) p << op;
        return p;
    };
    // Deferral lasts until a gate touches a qubit measured earlier, be it as target, own control
    // or control of the enclosing circuit. Gates before the measurement do not count: X(0) ahead
    // of QMeasure(0, 0) is harmless.
    const std::vector<Case> cases = {
        {"other qubit", prog({X(0), QMeasure(0, 0), H(1)}), true},
        {"same qubit", prog({X(0), QMeasure(0, 0), H(0)}), false},
        {"measured own control", prog({QMeasure(0, 0), X(1).control({0})}), false},
        {"measured circuit control", prog({QMeasure(0, 0), controlled_by_0}), false},
        {"control mark not covering", prog({QMeasure(0, 0), controlled_before_gates}), true},
        {"barrier counts", prog({QMeasure(0, 0), QGate(GateType::BARRIER, {0}, {})}), false},
        {"measured inside a sub-program", gate_after_nested, false},
        {"branch programs passed over", in_branch, true},
    };
    for (const auto& c : cases) {
        PrePass w;
        w.reset_traversal();
        w.pre_process_operations(c.prog.operation_list);
        EXPECT_EQ(w.is_optimize_measure(), c.deferred) << c.name;
        // The stack must be empty even when the pass stopped early inside a controlled circuit, as
        // in "measured circuit control".
        EXPECT_TRUE(w.info().controls.empty()) << c.name;
    }
}

TEST(QProgProcessor, PrePassRecordsTheLastQubitPerClassicalBit) {
    QMeasure noisy(2, 1);
    noisy.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    QProg p;
    p << QMeasure(0, 0) << noisy << QMeasure(1, 0) << QMeasure(3, 4);
    PrePass w;
    w.reset_traversal();
    w.pre_process_operations(p.operation_list);
    EXPECT_TRUE(w.is_optimize_measure());
    // Bit 0 is written from qubit 0 and later from qubit 1. It keeps its first place in the lists
    // but takes the later qubit, so the qubits read 1, 2, 3 beside bits 0, 1, 4.
    EXPECT_EQ(w.info().measure_qubits, (Qubits{1, 2, 3}));
    EXPECT_EQ(w.info().measure_cbits, (Qubits{0, 1, 4}));
    ASSERT_EQ(w.info().measure_read_out.size(), 3u);
    // Neither measurement into bit 0 has a read-out matrix, and that is recorded as an empty entry
    // so the three lists stay parallel.
    EXPECT_TRUE(w.info().measure_read_out[0].empty());
    EXPECT_EQ(w.info().measure_read_out[1], noisy.get_read_out_probs());
}

// Seeded runs of measurements (some nested in plain sub-programs, with
// gates on qubits never measured between them, bits written two or three
// times, some with read-out matrices, the identity among them) against the
// lists kept by their definition: per bit in the order of its first
// measurement, the last qubit and read-out matrix written into it.
TEST(QProgProcessor, PrePassRecordsMatchTheirDefinitionOnRandomPrograms) {
    using ReadOut = std::vector<std::vector<double>>;
    const ReadOut identity{{1.0, 0.0}, {0.0, 1.0}};
    struct Record {
        size_t qubit;
        ReadOut read_out;
    };
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        // Ranges are 1 to 12 qubits, 1 to 40 bits and 0 to 199 measurements, so empty programs and
        // bits written many times both occur.
        const size_t qubits = 1 + rng() % 12, bits = 1 + rng() % 40, count = rng() % 200;
        QProg prog, nested;
        for (size_t k = 0; k < count; ++k) {
            QMeasure m(rng() % qubits, CBit(rng() % bits));
            switch (rng() % 4) {
                case 0: m.set_read_out_error({{0.9, 0.1}, {0.25, 0.75}}); break;
                case 1: m.set_read_out_error(identity); break;
                default: break;
            }
            // About a third of the measurements wait in nested and enter prog later. Program order
            // therefore differs from the order of drawing, which is why the expected lists are
            // read from the finished program.
            QProg& into = rng() % 3 == 0 ? nested : prog;
            into << m;
            // Measured qubits are below `qubits`, so these gates on `qubits` to `qubits` + 2 can
            // never end deferral.
            if (rng() % 5 == 0) into << H(qubits + rng() % 3);
            if (rng() % 7 == 0) {
                prog << nested;
                // Starting afresh keeps measurements already added from being added again at the
                // next round.
                nested = QProg();
            }
        }
        prog << nested;

        // The definition, read from the measurements in program order.
        std::vector<size_t> order;
        std::map<size_t, Record> last;
        std::set<size_t> measured;
        // A std::function rather than a plain lambda, because the body calls itself by name for
        // sub-programs.
        std::function<void(const QProg&)> read = [&](const QProg& p) {
            for (const auto& op : p.operation_list) {
                if (const auto* sub = std::get_if<QProg>(&op)) read(*sub);
                const auto* m = std::get_if<QMeasure>(&op);
                if (m == nullptr) continue;
                const size_t c = m->get_cbit().index;
                // Must come before the assignment to last[c], which creates the key and would make
                // a first write look like a repeat.
                if (last.count(c) == 0) order.push_back(c);
                const ReadOut& rows = m->get_read_out_probs();
                // An identity matrix changes no outcome and is expected in the records as an empty
                // one, the same as no matrix at all.
                last[c] = {m->get_qubit(), rows == identity ? ReadOut() : rows};
                measured.insert(m->get_qubit());
            }
        };
        read(prog);

        PrePass w;
        w.reset_traversal();
        w.pre_process_operations(prog.operation_list);
        const TraversalInfo& info = w.info();
        ASSERT_TRUE(w.is_optimize_measure()) << "seed " << seed;
        ASSERT_EQ(info.measure_cbits, order) << "seed " << seed;
        ASSERT_EQ(info.measure_qubits.size(), order.size()) << "seed " << seed;
        ASSERT_EQ(info.measure_read_out.size(), order.size()) << "seed " << seed;
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(info.measure_qubits[i], last[order[i]].qubit) << "seed " << seed << ", bit " << order[i];
            EXPECT_EQ(info.measure_read_out[i], last[order[i]].read_out) << "seed " << seed << ", bit " << order[i];
            // The slot map has to lead from a classical bit to its place in the parallel lists, so
            // a repeated bit is updated in place.
            EXPECT_EQ(info.measure_slot.at(order[i]), i) << "seed " << seed;
        }
        EXPECT_EQ(info.measure_slot.size(), order.size()) << "seed " << seed;
        // A qubit stays measured even if the bit it wrote was later overwritten, so this set can
        // be larger than the one in measure_qubits. Comparing as sets ignores order.
        EXPECT_EQ(std::set<size_t>(info.measured.begin(), info.measured.end()), measured) << "seed " << seed;
        // A gate on a measured qubit ends deferral; one on another qubit does not.
        if (!measured.empty()) {
            QProg after;
            after << H(qubits + 3) << X(*measured.rbegin());
            // No reset here: the qubits measured in the first pass must still be known. H is on a
            // qubit outside the measured range, so it is X that ends deferral.
            w.pre_process_operations(after.operation_list);
            EXPECT_FALSE(w.is_optimize_measure()) << "seed " << seed;
        }
    }
}

// The records grow in steps asked of the memory check before anything
// changes: a refused measurement leaves them as they were, and the walk
// goes on once there is room.
TEST(QProgProcessor, PrePassAsksForItsRecordsFirst) {
    QProg first, more;
    // This fills classical bits 0 to 63 from qubits 0 to 4, which gives the 64 bits and 5 qubits
    // named in the second refusal.
    for (size_t k = 0; k < 64; ++k) first << QMeasure(k % 5, CBit(k));
    more << QMeasure(3, CBit(64)) << QMeasure(4, CBit(0));
    PrePass w;
    w.reset_traversal();
    // The refusal of the pre-pass over `p` in a room of 1000 bytes.
    auto refusal = [&](const QProg& p) {
        // The limit lasts as long as this object, so the passes run outside the lambda have their
        // usual room.
        const veltra_test::MemoryRoom room(1000);
        return veltra_test::memory_refusal([&] { w.pre_process_operations(p.operation_list); });
    };
    const std::string records = "Not enough memory for the records of the measurements (";
    // A match at position 0 means the message starts with this text; the rest, after the colon, is
    // left unchecked.
    EXPECT_EQ(refusal(first).rfind(records + "0 classical bits and 0 qubits so far) at qubit 0 into classical bit 0: ", 0),
              0u);
    EXPECT_TRUE(w.info().measure_cbits.empty());
    EXPECT_TRUE(w.info().measured.empty());
    w.pre_process_operations(first.operation_list);
    EXPECT_EQ(
        refusal(more).rfind(records + "64 classical bits and 5 qubits so far) at qubit 3 into classical bit 64: ", 0),
        0u);
    // Bit 64 must not appear, neither in the list nor in the slot map; a half-made record would
    // break the pairing between them.
    ASSERT_EQ(w.info().measure_cbits.size(), 64u);
    EXPECT_EQ(w.info().measure_cbits.back(), 63u);
    EXPECT_EQ(w.info().measure_slot.size(), 64u);
    w.pre_process_operations(more.operation_list);
    // The whole of `more` is walked again. Bit 64 is new and brings the list to 65, while bit 0 is
    // rewritten in its first slot with qubit 4.
    EXPECT_EQ(w.info().measure_cbits.size(), 65u);
    EXPECT_EQ(w.info().measure_qubits.front(), 4u);
    EXPECT_EQ(w.info().measure_qubits.back(), 3u);
}

TEST(QProgProcessor, KrausNodeWhileDeferralHolds) {
    PrePass w;
    w.reset_traversal();
    QProg p;
    // H(0) touches no measured qubit, so deferral still holds when the Karus node is reached, and
    // the node is refused.
    p << H(0) << Karus({0}, {});
    veltra_test::CaptureStderr capture;
    EXPECT_EQ(error_of([&] { w.pre_process_operations(p.operation_list); }), "invalid node.");
    EXPECT_NE(capture.text().find("QProgProcessor.h"), std::string::npos);
    EXPECT_NE(capture.text().find(" operator() invalid node."), std::string::npos);

    // Once a gate on a measured qubit has ended deferral, the pass stops first.
    QProg after;
    after << QMeasure(0, 0) << X(0) << Karus({0}, {});
    // Clears what the refused pass left behind, so that the measurement of qubit 0 below is the
    // first one recorded.
    w.reset_traversal();
    // X(0) acts on the measured qubit and ends deferral; the pass stops there and never reaches
    // the Karus node that would make it throw.
    EXPECT_NO_THROW(w.pre_process_operations(after.operation_list));
    EXPECT_FALSE(w.is_optimize_measure());
}
