// Programs and circuits shared by threads.
//
// A fresh object's first query refreshes its qubit and bit caches in place;
// copies made on other threads at that moment must read as the object does
// (the same qubits in the same order, the same counts and bits) and leave
// the heap whole. Truth comes from the indices the builder drew, listed in
// order of first appearance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"

using namespace Veltra3;

namespace {

using Indices = std::vector<size_t>;

// Indices in order of first appearance.
struct FirstSeen {
    Indices list;
    std::unordered_set<size_t> seen;
    void add(const Indices& xs) {
        for (const size_t x : xs)
            if (seen.insert(x).second) list.push_back(x);
    }
    size_t count() const {
        size_t top = 0;
        for (const size_t x : list) top = std::max(top, x + 1);
        return top;
    }
};

// A gate on one or two qubits drawn from [0, span).
QGate random_gate(std::mt19937_64& rng, size_t span) {
    std::uniform_int_distribution<size_t> qubit(0, span - 1);
    const size_t a = qubit(rng);
    if (rng() % 3 != 0) return rng() % 2 ? H(a) : RX(a, 0.25);
    size_t b = qubit(rng);
    while (b == a) b = qubit(rng);
    return CNOT(a, b);
}

struct FreshProgram {
    QProg program;
    FirstSeen qubits, bits;
};

// `gates` gates on qubits drawn from [0, 3 * gates), a measurement into a
// bit drawn likewise after every eighth, and every 64 gates a sub-program
// and a circuit of eight gates, none of them queried yet: the first query
// grows both caches through many reallocations and refreshes the nested
// caches on the way.
FreshProgram fresh_program(std::uint64_t seed, size_t gates) {
    std::mt19937_64 rng(seed);
    const size_t span = 3 * gates;
    FreshProgram f;
    for (size_t i = 0; i < gates; ++i) {
        const QGate g = random_gate(rng, span);
        f.qubits.add(g.qubits());
        f.program << g;
        if (i % 8 == 7) {
            const size_t q = rng() % span, b = rng() % span;
            f.qubits.add({q});
            f.bits.add({b});
            f.program << QMeasure(q, b);
        }
        if (i % 64 == 63) {
            QProg sub;
            QCircuit circuit;
            for (int k = 0; k < 8; ++k) {
                const QGate s = random_gate(rng, span), c = random_gate(rng, span);
                f.qubits.add(s.qubits());
                sub << s;
                circuit << c;
            }
            const size_t q = rng() % span, b = rng() % span;
            f.qubits.add({q});
            f.bits.add({b});
            sub << QMeasure(q, b);
            for (const QGate& c : circuit.gate_operations()) f.qubits.add(c.qubits());
            f.program << sub << circuit;
        }
    }
    return f;
}

bool reads_as(const QProg& p, const FreshProgram& f) {
    return p.qubits() == f.qubits.list && p.qubits_num() == f.qubits.count() && p.cbits() == f.bits.list &&
           p.cbits_num() == f.bits.count();
}

// Runs `rounds` rounds: each builds a fresh object (make), then one thread
// queries it for the first time (query) while kCopiers threads copy it, by
// construction and by assignment, until the query has returned, and check
// every copy (check). Returns the failures, each naming its round's seed.
template <typename Object, typename Truth>
std::vector<std::string> copies_during_first_query(int rounds, const std::function<Truth(std::uint64_t)>& make,
                                                   const std::function<Object&(Truth&)>& object_of,
                                                   const std::function<bool(const Object&, const Truth&)>& check) {
    constexpr int kCopiers = 3;
    std::optional<Truth> shared;
    std::atomic<bool> queried{false}, stop{false};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    auto fail = [&](std::uint64_t seed, const char* what) {
        const std::lock_guard<std::mutex> lock(failures_mutex);
        failures.push_back(std::string(what) + " (seed " + std::to_string(seed) + ")");
    };
    std::uint64_t seed = 0;
    std::barrier meet(kCopiers + 2);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (meet.arrive_and_wait(); !stop.load(); meet.arrive_and_wait()) {
            if (!check(object_of(*shared), *shared)) fail(seed, "the first query");
            queried.store(true);
            meet.arrive_and_wait();
        }
    });
    for (int t = 0; t < kCopiers; ++t)
        threads.emplace_back([&, t] {
            for (meet.arrive_and_wait(); !stop.load(); meet.arrive_and_wait()) {
                const Object& source = object_of(*shared);
                do {
                    if (t % 2 == 0) {
                        const Object copy(source);
                        if (!check(copy, *shared)) fail(seed, "a copy");
                    } else {
                        Object assigned;
                        assigned = source;
                        if (!check(assigned, *shared)) fail(seed, "an assigned copy");
                    }
                } while (!queried.load());
                meet.arrive_and_wait();
            }
        });
    for (int round = 0; round < rounds; ++round) {
        seed = 7919 * static_cast<std::uint64_t>(round) + 17;
        shared.emplace(make(seed));
        queried.store(false);
        meet.arrive_and_wait();  // the round starts
        meet.arrive_and_wait();  // every thread is done with it
    }
    stop.store(true);
    meet.arrive_and_wait();
    for (std::thread& t : threads) t.join();
    return failures;
}

}  // namespace

// One thread's first query of a fresh program of 4,096 gates against three
// threads copying it. (Copies read the caches while the query grew them:
// glibc aborted on a broken heap, or a copy counted fewer qubits.)
TEST(SharedPrograms, CopiesDuringTheFirstQueryReadAsTheProgram) {
    const std::vector<std::string> failures = copies_during_first_query<QProg, FreshProgram>(
        20, [](std::uint64_t seed) { return fresh_program(seed, 4096); },
        [](FreshProgram& f) -> QProg& { return f.program; }, reads_as);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
}

namespace {

struct FreshCircuit {
    QCircuit circuit;
    FirstSeen qubits;
};

// 256 gates on qubits drawn from [0, 768).
FreshCircuit fresh_circuit(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    FreshCircuit f;
    for (int i = 0; i < 256; ++i) {
        const QGate g = random_gate(rng, 768);
        f.qubits.add(g.qubits());
        f.circuit << g;
    }
    return f;
}

}  // namespace

TEST(SharedCircuits, CopiesDuringTheFirstQueryReadAsTheCircuit) {
    const std::vector<std::string> failures = copies_during_first_query<QCircuit, FreshCircuit>(
        150, fresh_circuit, [](FreshCircuit& f) -> QCircuit& { return f.circuit; },
        [](const QCircuit& c, const FreshCircuit& f) { return c.qubits() == f.qubits.list; });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
}
