/*
 * Exercises how a PauliOperator stores its terms, builds itself from many input forms and refuses
 * bad input. Most checks flatten an operator through stored() into (index, key, coefficient) rows
 * and compare these with literal rows, so index assignment and term order are pinned along with
 * the values. Others compare the span, the highest qubit index, which the operator and each of its
 * terms must agree on. Error texts are collected with error_of, except where the exception type
 * matters too. The threaded tests build a fresh operator and leave it unread until the threads
 * start, since the first read after a widening push is the case of interest. One test overrides
 * the available memory and must clear it again before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <set>
#include <new>
#include <optional>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

#include "PauliTestHelpers.h"

using namespace Veltra3;
using namespace pauli_test;
using HamiltonianPauli::PauliTerm;

namespace {

// (index, key text, coefficient) of every term, in term order.
struct Stored {
    // Part of the comparison, so a test fails when a term lands on another index even if the
    // operator is mathematically the same.
    size_t index;
    std::string key;
    cd coef;
    bool operator==(const Stored&) const = default;
};

// Reads through term_map(), whose order is ascending index and not insertion order: a term that
// reuses index 2 is listed before an older one at index 3.
std::vector<Stored> stored(const PauliOperator& op) {
    std::vector<Stored> out;
    for (const auto& [i, t] : op.term_map()) out.push_back({i, t.data_2tuple_complex_coeff().first, t.coef()});
    return out;
}

// Lets a failed EXPECT_EQ print rows in readable form; gtest finds it by argument-dependent lookup
// because it shares the namespace of Stored.
std::ostream& operator<<(std::ostream& os, const Stored& s) {
    return os << "(" << s.index << ", '" << s.key << "', " << s.coef << ")";
}

}  // namespace

TEST(PauliOperatorStorage, MergingCancellingAndIndexReuse) {
    PauliOperator op;
    op.push_back(PauliTerm("X0", 0));  // zero adds nothing and uses no index
    EXPECT_EQ(op.counter(), 0u);
    op.push_back(PauliTerm("X0", 1));
    op.push_back(PauliTerm("X0", -1));
    EXPECT_TRUE(op.empty());
    // Cancelling a term does not lower the counter: it still counts index 1 as handed out, while
    // the free list records that the index is available.
    EXPECT_EQ(op.counter(), 1u);
    EXPECT_EQ(op.free_indices(), std::deque<size_t>{1});
    // Takes the freed index 1 and not a new index 2.
    op.push_back(PauliTerm("Z2", 1));
    EXPECT_EQ(stored(op), (std::vector<Stored>{{1, "Z2", 1}}));

    PauliOperator abc;
    for (const char* k : {"X0", "Y1", "Z2"}) abc.push_back(PauliTerm(k, 1));
    abc.push_back(PauliTerm("Y1", -1));
    // The order of the two cancellations matters: index 2 is freed first and 3 second, and reuse
    // starts with the last one freed, so X3 gets 3 and Y3 gets 2.
    abc.push_back(PauliTerm("Z2", -1));
    abc.push_back(PauliTerm("X3", 2));  // D takes 3 (last freed)
    abc.push_back(PauliTerm("Y3", 3));  // E takes 2
    abc.push_back(PauliTerm("X0", 0.5));  // merges into A
    EXPECT_EQ(stored(abc), (std::vector<Stored>{{1, "X0", 1.5}, {2, "Y3", 3}, {3, "X3", 2}}));
    // Still 3 after six accepted pushes and two cancellations: the reused indices and the merge
    // into X0 (1 + 0.5 = 1.5) needed no new index.
    EXPECT_EQ(abc.counter(), 3u);
    EXPECT_TRUE(abc.free_indices().empty());
}

TEST(PauliOperatorStorage, SpanRaisesEveryTerm) {
    PauliOperator op(std::vector<std::string>{"X0", "Z3"}, std::vector<cd>{1, 1});
    EXPECT_EQ(op.max_qbit_idx(), 3u);
    // Y1 alone would span only qubit 1; on being stored it is lifted to the operator's 3.
    op.push_back(PauliTerm("Y1", 1));
    for (const auto& t : op.terms()) EXPECT_EQ(t.get_max_qbit_idx(), 3u);

    // Removing the term on the highest qubit keeps the span.
    op.push_back(PauliTerm("Z3", -1));
    EXPECT_EQ(op.max_qbit_idx(), 3u);

    // With terms present the span can only grow: 2 is below the current 3, so the call throws.
    EXPECT_EQ(error_of([&] { op.set_max_qbit_idx(2); }),
              "\nError: \t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n\t<Requestment>new max_qbit_idx must "
              "larger than old.\n\t<Problem> Here new max_qbit_idx small than old.\n");
    op.set_max_qbit_idx(6);
    for (const auto& t : op.terms()) EXPECT_EQ(t.get_max_qbit_idx(), 6u);
    // An operator without terms has nothing that would be narrowed, so going down from 4 to 1 is
    // accepted.
    PauliOperator empty;
    empty.set_max_qbit_idx(4);
    empty.set_max_qbit_idx(1);
    EXPECT_EQ(empty.max_qbit_idx(), 1u);
}

// Every constructor and the operator sum leave each stored term on the
// operator's span, which only terms with a non-zero coefficient widen, in
// whatever order the widest term comes.
TEST(PauliOperatorStorage, BuiltOperatorsKeepEveryTermOnTheSpan) {
    using Tuple = std::tuple<std::string, std::vector<size_t>, cd>;
    // The widest non-zero term sits on qubit 6 in each case, and comes first, in the middle or
    // last. Z9, Y8 and Y9 carry a zero coefficient, so a span of 8 or 9 would mean that a dropped
    // term was counted. In the letters form the position is the qubit: the Z of "IIIIIIZ" is on
    // qubit 6.
    const std::vector<std::pair<const char*, PauliOperator>> cases = {
        {"strings", PauliOperator(std::vector<std::string>{"X0", "Z5 Z6", "Y2", "Z9"}, std::vector<cd>{1, 2, 3, 0})},
        {"letters", PauliOperator(std::vector<std::string>{"XI", "IIIIIIZ", "IY"}, std::vector<cd>{1, 2, 3}, false)},
        {"tuples", PauliOperator(std::vector<Tuple>{{"X", {1}, 1.0}, {"ZZ", {6, 2}, 2.0}, {"Y", {8}, 0.0}})},
        {"map", PauliOperator(std::unordered_map<std::string, cd>{{"X1", 1.0}, {"Z6", 2.0}, {"Y9", 0.0}})},
        {"sum", PauliOperator(std::vector<std::string>{"X0"}, std::vector<cd>{1}) +
                    PauliOperator(std::vector<std::string>{"Z6", "X1"}, std::vector<cd>{1, 1})},
    };
    for (const auto& [name, op] : cases) {
        EXPECT_EQ(op.max_qbit_idx(), 6u) << name;
        for (const auto& t : op.terms()) EXPECT_EQ(t.get_max_qbit_idx(), 6u) << name;
    }
    // Many terms, each widening the span by one.
    std::vector<std::string> chain;
    // Runs from "Z0 Z1" to "Z1999 Z2000": 2000 distinct keys, so nothing merges, and each term but
    // the last is stored before the final span of 2000 is known.
    for (size_t i = 0; i < 2000; ++i) chain.push_back(fmt::format("Z{} Z{}", i, i + 1));
    const PauliOperator long_chain(chain, std::vector<cd>(chain.size(), 1.0));
    EXPECT_EQ(long_chain.size(), 2000u);
    EXPECT_EQ(long_chain.max_qbit_idx(), 2000u);
    // ASSERT stops at the first wrong term instead of reporting up to 2000 failures.
    for (const auto& t : long_chain.terms()) ASSERT_EQ(t.get_max_qbit_idx(), 2000u);
}

// A span that push_back raised reaches each stored term before any read-out
// sees it: every form below is read right after the widening push, and
// several threads may be the first to read.
TEST(PauliOperatorStorage, ARaisedSpanReachesEveryReadOut) {
    // The span goes 1, 2, 6, so the first two terms are stored before the last push widens it.
    // Returning a new operator each time gives each form one that has not been read yet.
    auto widened = [] {
        PauliOperator op;
        op.push_back(PauliTerm("Z0 Z1", 1));
        op.push_back(PauliTerm("X2", 1));
        op.push_back(PauliTerm("Z5 Z6", 1));
        return op;
    };
    // The width (highest qubit index) of every term as each form shows it.
    using Widths = std::vector<size_t>;
    // Each form reduces its own output to one number per term, so that all of them can be compared
    // with the same expected value, three times 6.
    const std::vector<std::pair<const char*, std::function<Widths(const PauliOperator&)>>> forms = {
        {"term_map",
         [](const PauliOperator& op) {
             Widths w;
             for (const auto& [i, t] : op.term_map()) w.push_back(t.get_max_qbit_idx());
             return w;
         }},
        {"terms",
         [](const PauliOperator& op) {
             Widths w;
             for (const auto& t : op.terms()) w.push_back(t.get_max_qbit_idx());
             return w;
         }},
        {"copy",
         [](const PauliOperator& op) {
             // The copy is taken before any term of the source is read, so the raised span has to
             // survive copying.
             const PauliOperator copy(op);
             Widths w;
             for (const auto& [i, t] : copy.term_map()) w.push_back(t.get_max_qbit_idx());
             return w;
         }},
        {"to_string_with_I",
         [](const PauliOperator& op) {
             // { qbit_totql = 7, paulis = [ 'ZZIIIII', ... ], coefs = [ ... ] }
             const std::string text = op.to_string_with_I(false);
             // Cuts the text at the first closing bracket, which leaves only the quoted strings of
             // the paulis list.
             const std::string list = text.substr(0, text.find(']'));
             Widths w;
             for (size_t open = list.find('\''); open != std::string::npos;) {
                 const size_t close = list.find('\'', open + 1);
                 // Between the quotes lie close - open - 1 letters, and the highest qubit is one
                 // less: for 'ZZIIIII' the quotes are 8 apart, giving 6.
                 w.push_back(close - open - 2);
                 open = list.find('\'', close + 1);
             }
             return w;
         }},
        {"to_qcircuits",
         [](const PauliOperator& op) {
             Widths w;
             // Identities count as gates here, so a term on qubits 0 to 6 has 7 gates and a width
             // of 6.
             for (const auto& [c, coef] : op.to_qcircuits()) w.push_back(c.gate_count() - 1);
             return w;
         }},
        {"veltra2_QHamiltonian",
         [](const PauliOperator& op) {
             Widths w;
             for (const auto& [letters, coef] : op.veltra2_QHamiltonian()) w.push_back(letters.size() - 1);
             return w;
         }},
        {"group_commuting",
         [](const PauliOperator& op) {
             Widths w;
             // Widths are gathered over the groups together, so the result has three entries
             // however the terms are split.
             for (const auto& g : PauliOperator(op).group_commuting(true))
                 for (const auto& [i, t] : g.term_map()) w.push_back(t.get_max_qbit_idx());
             return w;
         }},
    };
    // Calling widened() inside the loop keeps one form's read from bringing the terms up to date
    // for the next. The parentheses in Widths(3, 6) mean three elements of value 6; braces would
    // mean the two elements 3 and 6.
    for (const auto& [name, form] : forms) EXPECT_EQ(form(widened()), Widths(3, 6)) << name;

    PauliOperator assigned;
    assigned = widened();
    EXPECT_EQ(forms[0].second(assigned), Widths(3, 6));

    // Not read on this thread before the readers start, otherwise none of them could be the first.
    const PauliOperator shared = widened();
    std::vector<Widths> seen(4);
    std::vector<std::thread> readers;
    // Capturing w by reference binds to the vector element and not to the loop variable, so each
    // thread fills its own slot.
    for (auto& w : seen) readers.emplace_back([&] { w = forms[0].second(shared); });
    for (auto& t : readers) t.join();
    for (const auto& w : seen) EXPECT_EQ(w, Widths(3, 6));
}

// Several threads read one operator at once right after a push_back that
// raised its span, each through another const form (copies included): each
// reads what the same form gives on an operator built alike and read on one
// thread. Seeded random operators, spans across the word boundaries.
TEST(PauliOperatorStorage, ThreadsReadAWidenedOperatorAtOnce) {
    using Reading = std::vector<std::string>;
    // Each form turns its result into strings, so that outputs of different types can be compared
    // with one ==.
    const std::vector<std::function<Reading(const PauliOperator&)>> forms = {
        [](const PauliOperator& op) {
            Reading r;
            for (const auto& [i, t] : op.term_map())
                r.push_back(std::to_string(i) + ":" + std::to_string(t.get_max_qbit_idx()) + ":" +
                            t.data_2tuple_complex_coeff().first);
            return r;
        },
        [](const PauliOperator& op) { return Reading{op.to_string_with_I(false)}; },
        [](const PauliOperator& op) { return Reading{op.data_dict_str(true, false)}; },
        [](const PauliOperator& op) {
            Reading r;
            for (const auto& t : PauliOperator(op).terms()) r.push_back(std::to_string(t.get_max_qbit_idx()));
            return r;
        },
        [](const PauliOperator& op) {
            PauliOperator assigned;
            assigned = op;
            return Reading{assigned.to_string_without_I(true)};
        },
        [](const PauliOperator& op) {
            Reading r;
            for (const auto& [letters, c] : op.veltra2_QHamiltonian()) r.push_back(std::to_string(letters.size()));
            // Only the sizes of the two lists are kept, which is enough to show a wrong span
            // because unused qubits below it are counted too.
            const auto [idle, used] = op.qubits();
            r.push_back(std::to_string(idle.size()) + "/" + std::to_string(used.size()));
            return r;
        },
    };
    for (unsigned seed = 0; seed < 60; ++seed) {
        // Seeds its own generator on each call, so two calls give equal but separate operators.
        const auto build = [seed] {
            std::mt19937 rng(seed);
            // Seed modulo 6 picks the span, so each of the six gets ten of the sixty seeds.
            const size_t span = std::vector<size_t>{20, 31, 62, 63, 64, 100}[seed % 6];
            PauliOperator op;
            for (int k = 0; k < 24; ++k) {
                // A set gives three distinct qubits in ascending order, so no two letters of a key
                // fall on the same qubit and multiply.
                std::set<size_t> qubits;
                while (qubits.size() < 3) qubits.insert(rng() % span);
                std::string key;
                for (const size_t q : qubits) {
                    if (!key.empty()) key += ' ';
                    key += "XYZ"[rng() % 3];
                    key += std::to_string(q);
                }
                // Real parts run from 1 to 24 and are all positive, so a key drawn twice merges
                // but cannot cancel.
                op.push_back(PauliTerm(key, cd(1.0 + k, 0.5)));
            }
            // Lands on qubit span + 1 to span + 40, above each earlier term, which stops at span -
            // 1. With span 64 that is 65 to 104, so this last push always widens the operator.
            op.push_back(PauliTerm("Y" + std::to_string(span + 1 + rng() % 40), 1));
            return op;
        };
        // The expected readings come from a separate object; reading the shared one here would
        // settle its terms before the threads reach it.
        const PauliOperator reference = build();
        std::vector<Reading> want;
        for (const auto& form : forms) want.push_back(form(reference));
        const PauliOperator shared = build();
        // Sized in advance, so the threads write to different elements and the vector never
        // reallocates.
        std::vector<Reading> got(forms.size());
        // Start gate: each thread counts itself in and then spins until the count reaches the
        // number of forms, so that the reads overlap instead of running one after another.
        std::atomic<size_t> ready{0};
        std::vector<std::thread> readers;
        // The index f is captured by value because the loop changes it while earlier threads are
        // still running.
        for (size_t f = 0; f < forms.size(); ++f)
            readers.emplace_back([&, f] {
                ready.fetch_add(1);
                while (ready.load() < forms.size()) std::this_thread::yield();
                got[f] = forms[f](shared);
            });
        for (auto& t : readers) t.join();
        for (size_t f = 0; f < forms.size(); ++f) EXPECT_EQ(got[f], want[f]) << "form " << f << ", seed " << seed;
    }
}

TEST(PauliOperatorStorage, CopiesHandOutTheSameIndices) {
    PauliOperator a(std::vector<std::string>{"X0", "Y1", "Z2"}, std::vector<cd>{1, 1, 1});
    // Frees index 2 before the copies are made, so the free list has to be copied along with the
    // terms.
    a.push_back(PauliTerm("Y1", -1));
    PauliOperator b(a);
    PauliOperator c;
    c = a;
    for (PauliOperator* op : {&a, &b, &c}) op->push_back(PauliTerm("X5", 1));
    EXPECT_EQ(stored(a), stored(b));
    EXPECT_EQ(stored(a), stored(c));
    // Second in term order and at index 2: had a copy lost the free list, X5 would have gone to a
    // new index there.
    EXPECT_EQ(stored(a)[1], (Stored{2, "X5", 1}));
    // Removes X0 from b only; a keeps X0, X5 and Z2.
    b.push_back(PauliTerm("X0", -1));
    EXPECT_EQ(a.size(), 3u);
}

TEST(PauliOperatorConstruction, EveryForm) {
    struct Case {
        const char* name;
        PauliOperator op;
        std::vector<Stored> expected;
        // Checked apart from the rows, since Stored does not hold it.
        size_t span;
    };
    // Surplus input is ignored: Y2 has no coefficient, the third coefficient of the comma case has
    // no string, and qubit 5 has no letter. A comma takes up a position, so "X,Z" puts Z on qubit
    // 2. Reversed strings count from the right, turning "XIZ" into Z0 X2. Letters on one qubit
    // multiply: XY on qubit 1 is iZ, and times 2 gives (0, 2). Like terms add at the first one's
    // index, so X0 holds 1 + 3 = 4.
    const std::vector<Case> cases = {
        {"letter X", PauliOperator(std::string("X")), {{1, "X0", 1}}, 0},
        {"letter I", PauliOperator(std::string("I")), {{1, "", 1}}, 0},
        {"map", PauliOperator(std::unordered_map<std::string, cd>{{"X0 Z1", 2}}), {{1, "X0 Z1", 2}}, 1},
        {"strings merge", PauliOperator(std::vector<std::string>{"X0", "Z1", "X0"}, std::vector<cd>{1, 2, 3}),
         {{1, "X0", 4}, {2, "Z1", 2}}, 1},
        {"strings, fewer coefficients", PauliOperator(std::vector<std::string>{"X0", "Z1", "Y2"}, std::vector<cd>{1, 2}),
         {{1, "X0", 1}, {2, "Z1", 2}}, 1},
        {"letters", PauliOperator(std::vector<std::string>{"XIZ"}, std::vector<cd>{1}, false), {{1, "X0 Z2", 1}}, 2},
        {"letters reversed", PauliOperator(std::vector<std::string>{"XIZ"}, std::vector<cd>{1}, true),
         {{1, "Z0 X2", 1}}, 2},
        {"letters with comma", PauliOperator(std::vector<std::string>{"X,Z", "XII"}, std::vector<cd>{1, 2, 3}, false),
         {{1, "X0 Z2", 1}, {2, "X0", 2}}, 2},
        {"tuples", PauliOperator(std::vector<std::tuple<std::string, std::vector<size_t>, cd>>{
                       {"X", {3, 5}, 1}, {"XY", {1, 1}, 2}, {"", {}, 4}}),
         {{1, "X3", 1}, {2, "Z1", cd(0, 2)}, {3, "", 4}}, 3},
        {"term", PauliOperator(PauliTerm("Y4", cd(0, 1))), {{1, "Y4", cd(0, 1)}}, 4},
        {"zero term", PauliOperator(PauliTerm("Y4", 0)), {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored(c.op), c.expected) << c.name;
        EXPECT_EQ(c.op.max_qbit_idx(), c.span) << c.name;
    }

    // The empty key and the letter I are one identity term: both export as ''.
    PauliOperator identities(std::unordered_map<std::string, cd>{{"", 1}});
    identities.push_back(PauliOperator(std::string("I")).terms()[0]);
    EXPECT_EQ(stored(identities), (std::vector<Stored>{{1, "", 2}}));
    PauliOperator one_identity(std::string("I"));
    one_identity.push_back(PauliTerm(std::string("I")));
    EXPECT_EQ(stored(one_identity), (std::vector<Stored>{{1, "", 2}}));
}

TEST(PauliOperatorConstruction, Errors) {
    // Only the ends of the messages are compared. The single-letter constructor answers an empty
    // text and a two-letter text alike.
    const std::string more = "\t<Problem>Here,the input contains more than a char\n";
    EXPECT_TRUE(error_of([] { PauliOperator op(std::string("")); }).ends_with(more));
    EXPECT_TRUE(error_of([] { PauliOperator op(std::string("XY")); }).ends_with(more));
    EXPECT_TRUE(error_of([] { PauliOperator op(std::string("A")); })
                    .ends_with("\t<Problem>Here,the input contains the invalid char:A\n"));
    EXPECT_TRUE(error_of([] { PauliOperator op(std::unordered_map<std::string, cd>{{"X0,Z1", 1}}); })
                    .ends_with("\t<Problem>Here,some pauli without their qbit idx.\n"));
    // The strings are checked beyond the coefficients: "Q" has no coefficient and would add no
    // term, yet it still throws.
    EXPECT_TRUE(error_of([] { PauliOperator op(std::vector<std::string>{"X0", "Z1", "Q"}, std::vector<cd>{1, 2}); })
                    .ends_with("\t<Problem>Here,the char is Q\n"));
    EXPECT_TRUE(error_of([] { PauliOperator op(std::vector<std::string>{"XA"}, std::vector<cd>{1}, false); })
                    .ends_with("\t<Problem>:Here, exist invalid char:A\n"));
    // Caught by hand to pin the exception type as well: Z is the second letter but only one qubit
    // is given, so reading index 1 of a list of size 1 throws. The wording is that of libstdc++.
    try {
        PauliOperator op(std::vector<std::tuple<std::string, std::vector<size_t>, cd>>{{"XZ", {3}, 1}});
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)");
    }
    // Three ways to fail: not square, square but not a power of two, and empty.
    for (const auto& m : {Eigen::MatrixXd(2, 3), Eigen::MatrixXd(3, 3), Eigen::MatrixXd(0, 0)})
        EXPECT_EQ(error_of([&] { PauliOperator op(m); }), "The input matrix is not a 2^n-dimensional square matrix!");
}

TEST(PauliOperatorConstruction, FromMatrix) {
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(4, 4);
    // Each coefficient is a signed mean of the diagonal, with qubit 0 as the low bit of the row:
    // identity (1+2+3+4)/4 = 2.5, Z0 (1-2+3-4)/4 = -0.5, Z1 (1+2-3-4)/4 = -1. Z0 Z1 gives
    // (1-2-3+4)/4 = 0 and is not stored.
    d.diagonal() << 1, 2, 3, 4;
    EXPECT_EQ(stored(PauliOperator(d)), (std::vector<Stored>{{1, "", 2.5}, {2, "Z0", -0.5}, {3, "Z1", -1}}));
    EXPECT_EQ(PauliOperator(d).max_qbit_idx(), 1u);
    // Size 1 is 2^0, so it is accepted and leaves only an identity term.
    Eigen::MatrixXd one(1, 1);
    one << 3;
    EXPECT_EQ(stored(PauliOperator(one)), (std::vector<Stored>{{1, "", 3}}));
    Eigen::MatrixXd m(2, 2);
    // This matrix equals (X + iY)/2, which shows that a real matrix can give an imaginary
    // coefficient.
    m << 0, 1, 0, 0;
    EXPECT_EQ(stored(PauliOperator(m)), (std::vector<Stored>{{1, "X0", 0.5}, {2, "Y0", cd(0, 0.5)}}));
}

TEST(PauliOperatorConstruction, FromDictStr) {
    struct Case { const char* text; std::vector<Stored> expected; };
    // Malformed text does not throw: reading stops at the first entry it cannot take and keeps the
    // terms before it. So a leading brace gives nothing, a space before the comma ends the list
    // after X0, and the lower-case x1 also loses the valid Z2. 1e999 overflows a double and is
    // dropped, while the "+2j" after 1.5 is skipped and reading goes on. In the cancelling case Z1
    // takes the freed index 1.
    const std::vector<Case> cases = {
        {"'X0 Z1':1.5,'Y2':-2", {{1, "X0 Z1", 1.5}, {2, "Y2", -2}}},
        {"\"X0 Z1\":1.5, \"Y2\":-2\n", {{1, "X0 Z1", 1.5}, {2, "Y2", -2}}},
        {"  'X0' : 1 'Z1':2", {{1, "X0", 1}, {2, "Z1", 2}}},
        {"{'X0':1}", {}},
        {"'X0':1 ,'Z1':2", {{1, "X0", 1}}},
        {"'X0':abc,'Z1':2", {}},
        {"'X0':1,'Z1':1e999", {{1, "X0", 1}}},
        {"'X0':1.5+2j,'Z1':2", {{1, "X0", 1.5}, {2, "Z1", 2}}},
        {"'X0':1,'x1':2,'Z2':3", {{1, "X0", 1}}},
        {"'X0':1,'Z1", {{1, "X0", 1}}},
        {"'X0\"Y1':1", {}},
        {"'X0':1,'X0':-1,'Z1':4", {{1, "Z1", 4}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stored(PauliOperator::from_dict_str(c.text)), c.expected) << c.text;
}

TEST(PauliOperatorHostileInput, QubitIndicesThatDoNotFitOrCannotBeStored) {
    // The first index is 2^64, one more than 64 bits can hold. The second text shows that the
    // message names both the offending item and the whole term.
    const std::vector<std::pair<std::string, std::string>> refused = {
        // Once wrapped onto X0.
        {"X18446744073709551616",
         "PauliTerm: the qubit index of \"X18446744073709551616\" in the term \"X18446744073709551616\" does not fit "
         "in 64 bits"},
        {"Z1 Y99999999999999999999",
         "PauliTerm: the qubit index of \"Y99999999999999999999\" in the term \"Z1 Y99999999999999999999\" does not "
         "fit in 64 bits"},
    };
    // The init-capture gives the lambda an ordinary reference, as some compilers cannot capture a
    // structured binding directly.
    for (const auto& [text, message] : refused)
        EXPECT_EQ(error_of([&, &text = text] { PauliOperator op(std::unordered_map<std::string, cd>{{text, 1.0}}); }),
                  message)
            << text;

    // Indices that fit but whose term cannot be stored say how much it needs
    // (per 32 qubits a key word of 8 bytes, a trie node of 56 and 16 bytes of
    // the walked path, in heap blocks and mapped pages), measured against an
    // available memory set here.
    Utils::set_available_memory(size_t{1} << 20);
    // Qubit 2^40 needs 2^35 + 1 key words; at 8 + 56 + 16 = 80 bytes each that is 2748779069520
    // bytes, and the rest of the figure is block and page overhead.
    try {
        PauliOperator op(std::unordered_map<std::string, cd>{{"X1099511627776", 1.0}});
        ADD_FAILURE() << "no error";
    } catch (const Utils::MemoryLimitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Not enough memory for the Pauli term \"X1099511627776\" (qubit 1099511627776): 2749425275568 bytes "
                  "needed, 1048576 bytes available");
    }
    // 2^64 - 1 still fits in 64 bits, so this is refused for its memory and not for its range.
    EXPECT_THROW(PauliTerm("X18446744073709551615", 1), std::bad_alloc);
    // The constructor taking a letter and a qubit number parses no text, yet has to refuse the
    // same way.
    EXPECT_THROW(PauliTerm(HamiltonianPauli::BasePauli::PAULI_Z, size_t{1} << 40, 1.0), std::bad_alloc);
    // Small keys are not measured at all.
    EXPECT_EQ(PauliTerm("X1000", 1).get_max_qbit_idx(), 1000u);
    // The override outlasts this test, so without the reset later tests would be measured against
    // 1 MiB.
    Utils::set_available_memory(std::nullopt);
}

TEST(PauliOperatorHostileInput, IdentityTermsMergeWhateverTheirWidth) {
    // "" has no key word, a scalar one, X2 * X2 one zero word, I40 two.
    PauliOperator sum = PauliOperator(std::unordered_map<std::string, cd>{{"X0 Z2", 1.0}, {"", 0.5}}) + cd(2.0);
    EXPECT_EQ(sum.size(), 2u);
    // The dictionary is keyed by name, so two identity terms would collapse into one entry;
    // comparing its size with that of the operator shows that they really merged, to 0.5 + 2 =
    // 2.5.
    const auto dict = sum.data_dict_complex_coeff();
    EXPECT_EQ(dict.size(), 2u);
    EXPECT_EQ(dict.at(""), cd(2.5));
    EXPECT_EQ(dict.at("X0 Z2"), cd(1.0));

    const PauliOperator x2(PauliTerm("X2", 1));
    // X2 * X2 leaves an identity with one zero word, and the one subtracted has none; they must
    // match as one key for 1 - 1 to cancel.
    PauliOperator difference = x2 * x2 - PauliOperator(std::unordered_map<std::string, cd>{{"", 1.0}});
    EXPECT_TRUE(difference.empty());

    // Three identities of different key lengths add up to 1 + 2 + 4 = 7 in a single term.
    PauliOperator identities(std::vector<std::string>{"", "I40", "I3 I0"}, std::vector<cd>{1, 2, 4});
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities.data_dict_complex_coeff().at(""), cd(7.0));
    // Merging keeps the span of the term met first, as for any like terms.
    EXPECT_EQ(identities.max_qbit_idx(), 0u);
    // Equality also compares spans, and both are 0 here because the empty key came first above.
    PauliOperator same(std::unordered_map<std::string, cd>{{"", 7}});
    EXPECT_TRUE(identities == same);
}
