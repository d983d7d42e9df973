// The read-outs of listed qubits on the matrix-product-state engine
// (density_matrix, pmeasure, get_expectation_value) hold at their peak no
// more heap than the room they were admitted in. Every block of the C heap
// is counted (Eigen's matrices come from malloc) while a call runs under an
// injected room: at the least room the call is admitted in, at the least
// room of the path it takes with room to spare (the dense block of
// neighbours, else the contraction), and in rooms above those.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AllocationWatch.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

VELTRA_COUNT_HEAP_ALLOCATIONS()

using namespace Veltra3;

namespace {

// The lists of a read-out that hold a few words per site (the positions and
// bits of the listed qubits, the plan's blocks) are asked for by no call:
// against a measured room, require_memory's allowance covers them.
constexpr long long kLists = 1024;

// Brickwork layers of random two-qubit gates on neighbours, each gate kept
// with probability `keep`: at full depth and keep 1 every bond is as wide as
// the sites beside it allow (2 4 8 16 32 64 32 16 8 4 2 on 12 qubits); a
// gate left out leaves its bond narrower than its neighbours. Placement
// sorted: qubit q at position q.
QStateMPS brickwork(size_t n, size_t layers, double keep, std::mt19937& rng) {
    QStateMPS s;
    s.init_state(n, {});
    std::vector<MPSGate> gates;
    std::uniform_real_distribution<double> coin;
    for (size_t layer = 0; layer < layers; ++layer)
        for (size_t q = layer % 2; q + 1 < n; q += 2)
            if (coin(rng) < keep)
                gates.push_back({{q, q + 1}, veltra_test::random_unitary(4, static_cast<unsigned>(rng()))});
    s.execute_gates(gates);
    return s;
}

// The heap peak of `call` under an injected room; -1 when it is refused.
long long peak_in(size_t room, const std::function<void()>& call) {
    const veltra_test::MemoryRoom limit(room);
    try {
        return veltra_test::watch_allocations(call).peak;
    } catch (const Utils::MemoryLimitError&) {
        return -1;
    }
}

// The least room in which `admitted` holds, it holding in every larger one.
size_t least_room(const std::function<bool(size_t)>& admitted) {
    size_t refused = 0, accepted = size_t{1} << 26;  // every read-out here fits in 64 MiB
    while (accepted - refused > 1) {
        const size_t room = refused + (accepted - refused) / 2;
        (admitted(room) ? accepted : refused) = room;
    }
    return accepted;
}

struct Entry {
    std::string name;
    std::function<void()> call;
};

// The three entry points on `qubits` (get_expectation_value for one or two).
std::vector<Entry> entries(const QStateMPS& s, const std::vector<size_t>& qubits, std::mt19937& rng) {
    const std::string list = ::testing::PrintToString(qubits);
    std::vector<Entry> out = {
        {"density_matrix of " + list, [&s, qubits] { (void)s.density_matrix(qubits); }},
        {"pmeasure of " + list,
         [&s, qubits] {
             std::vector<size_t> q = qubits;
             std::vector<double> probabilities;
             s.pmeasure(q, probabilities);
         }},
    };
    if (qubits.size() <= 2) {
        const Eigen::Index d = Eigen::Index{1} << qubits.size();
        MPSMatrix m(d, d);
        std::normal_distribution<double> normal;
        for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = {normal(rng), normal(rng)};
        out.push_back(
            {"get_expectation_value of " + list, [&s, qubits, m] { (void)s.get_expectation_value(qubits, m); }});
    }
    return out;
}

// In rooms from the least the call is admitted in to three times that, the
// call holds at most the room.
void expect_within_rooms(const Entry& e, const std::string& where) {
    const size_t least = least_room([&](size_t room) { return peak_in(room, e.call) >= 0; });
    for (size_t room = least; room < 3 * least; room += room / 8 + 1)
        EXPECT_LE(peak_in(room, e.call), static_cast<long long>(room) + kLists) << where << " in " << room << " bytes";
}

}  // namespace

// The heap watch this file installs: each entry point of the malloc family,
// run twice, a block taken and given back each time, peaks at one block;
// a peak of two shows a block given back uncounted.
TEST(MPSReadoutMemory, HeapWatchCountsEachBlockOnce) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "heap blocks are not counted under sanitizers";
    constexpr size_t kBytes = 200000;
    // Held through a volatile pointer, so that no allocation is left out.
    void* volatile block = nullptr;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"malloc", [&] { block = std::malloc(kBytes); }},
        {"calloc", [&] { block = std::calloc(kBytes / 8, 8); }},
        {"realloc of null", [&] { block = std::realloc(nullptr, kBytes); }},
        {"realloc growing", [&] { block = std::realloc(std::malloc(16), kBytes); }},
        {"realloc to 0 and malloc",
         [&] {
             void* p = std::malloc(kBytes);
             block = p;
             EXPECT_EQ(std::realloc(p, 0), nullptr);
             block = std::malloc(kBytes);
         }},
        {"memalign", [&] { block = memalign(64, kBytes); }},
        {"aligned_alloc", [&] { block = std::aligned_alloc(64, kBytes); }},
        {"posix_memalign",
         [&] {
             void* p = nullptr;
             EXPECT_EQ(posix_memalign(&p, 3 * sizeof(void*), kBytes), EINVAL);
             EXPECT_EQ(posix_memalign(&p, 64, kBytes), 0);
             block = p;
         }},
    };
    for (const auto& [name, take] : cases) {
        const veltra_test::AllocationCounts counts = veltra_test::watch_allocations([&] {
            for (int round = 0; round < 2; ++round) {
                take();
                ASSERT_NE(block, nullptr) << name;
                std::free(block);
                block = nullptr;
            }
        });
        EXPECT_EQ(counts.largest, kBytes) << name;
        EXPECT_GE(counts.peak, static_cast<long long>(kBytes)) << name;
        EXPECT_LE(counts.peak, static_cast<long long>(kBytes + 8192)) << name;
    }
}

// A 12-qubit brickwork at full bonds with its widest bond (between sites 5
// and 6) right of, inside and left of neighbours (the dense block where it
// fits) and spread sites (the contraction), in the list's order and
// reversed. The dense block of neighbours whose right bond is the widest
// held 1.67 times its room (41,264 bytes in 24,576 for qubits 3 and 4):
// its ask took the widest bond left of the last site, and the answer was
// asked for apart from the block.
TEST(MPSReadoutMemory, ReadOutsHoldAtMostTheirRoom) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "heap blocks are not counted under sanitizers";
    const size_t n = 12;
    std::mt19937 rng(3);
    const QStateMPS s = brickwork(n, n, 1.0, rng);
    for (size_t b = 0; b + 1 < n; ++b)
        ASSERT_EQ(s.lambdas[b].size(), Eigen::Index{1} << std::min(b + 1, n - 1 - b)) << "bond " << b;

    const std::vector<std::vector<size_t>> lists = {
        {3, 4}, {4, 3}, {5, 6}, {7, 6}, {2, 3, 4}, {4, 5, 6}, {8, 7, 6},
        {1, 4}, {8, 2}, {3, 9}, {10, 7}, {0, 2, 4}, {3, 5, 9}, {11, 6, 8},
    };
    for (const std::vector<size_t>& qubits : lists)
        for (const Entry& e : entries(s, qubits, rng)) {
            {
                // On one thread a path holds the same blocks in every room
                // (to a few bytes of the heap's rounding).
                const veltra_test::OmpThreads one(1);
                e.call();
                const long long spare = peak_in(size_t{1} << 40, e.call);
                const size_t least = least_room([&](size_t room) { return peak_in(room, e.call) >= 0; });
                const size_t own =
                    least_room([&](size_t room) { return std::abs(peak_in(room, e.call) - spare) <= 128; });
                EXPECT_EQ(peak_in(least - 1, e.call), -1) << e.name;
                EXPECT_LE(peak_in(least, e.call), static_cast<long long>(least) + kLists)
                    << e.name << " in its least room";
                EXPECT_LE(spare, static_cast<long long>(own) + kLists) << e.name << " in the least room of its path";
                // Nor does a path ask for much more than it holds.
                EXPECT_LE(static_cast<double>(own), 1.5 * static_cast<double>(spare) + kLists) << e.name;
            }
            // On four threads the contraction holds a product buffer per
            // thread that takes a part.
            const veltra_test::OmpThreads four(4);
            expect_within_rooms(e, e.name + " on four threads");
        }
}

// The density matrix of many neighbours at wide bonds: g g^H of the dense
// block (2^k rows of 2^k columns here) is large enough that a product that
// packs its operands in heap buffers holds twice the answer beside it (seven
// sites at a bond of 128 held 1,049,088 bytes in a 536,576-byte room).
TEST(MPSReadoutMemory, DensityMatricesOfManyNeighboursHoldAtMostTheirRoom) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "heap blocks are not counted under sanitizers";
    const size_t n = 14;
    std::mt19937 rng(5);
    const QStateMPS s = brickwork(n, n, 1.0, rng);
    ASSERT_EQ(s.lambdas[6].size(), 128);
    const std::vector<std::vector<size_t>> lists = {{0, 1, 2, 3, 4, 5, 6}, {13, 12, 11, 10, 9, 8, 7}, {3, 4, 5, 6, 7}};
    for (const std::vector<size_t>& qubits : lists) {
        const Entry e = entries(s, qubits, rng).front();
        const veltra_test::OmpThreads one(1);
        expect_within_rooms(e, e.name);
    }
}

// Random chains of bonds that rise and fall irregularly (brickworks of
// random depth with gates left out), random lists of one to five qubits,
// neighbours or spread, on one thread or four.
TEST(MPSReadoutMemory, RandomReadOutsHoldAtMostTheirRoom) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "heap blocks are not counted under sanitizers";
    const unsigned seed = 20261220;
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 40; ++trial) {
        const size_t n = 3 + rng() % 12;
        const QStateMPS s = brickwork(n, 1 + rng() % n, 0.75, rng);
        const size_t k = 1 + rng() % std::min<size_t>(5, n);
        std::vector<size_t> qubits(n);
        for (size_t q = 0; q < n; ++q) qubits[q] = q;
        if (rng() % 2 == 0) {
            const size_t first = rng() % (n - k + 1);
            qubits = std::vector<size_t>(qubits.begin() + static_cast<long>(first),
                                         qubits.begin() + static_cast<long>(first + k));
        }
        std::shuffle(qubits.begin(), qubits.end(), rng);
        qubits.resize(k);
        const veltra_test::OmpThreads threads(trial % 2 == 0 ? 1 : 4);
        for (const Entry& e : entries(s, qubits, rng))
            expect_within_rooms(e, "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + ", " +
                                       std::to_string(n) + " qubits, " + e.name);
    }
}
