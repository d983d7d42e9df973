// The transpiler's structures that grow with its input or output are asked
// of the memory check before they are made: with a small room injected into
// the check, each is refused with the memory error naming it, the input
// (program or graph) is left as it was, and the same work succeeds, with
// the same output, once the room suffices.
#include <functional>
#include <unordered_set>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorText.h"
#include "MemoryRoom.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Topology.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/WorkingMemory.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;

namespace {

using veltra_test::MemoryRoom;

constexpr size_t MiB = size_t{1} << 20;

// Random H, RZ, RX, CZ and CNOT on `n` qubits.
QProg random_program(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    QProg p;
    for (size_t g = 0; g < gates; ++g) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (rng() % 5) {
            case 0: p << H(a); break;
            case 1: p << RZ(a, angle(rng)); break;
            case 2: p << RX(a, angle(rng)); break;
            case 3: p << CZ(a, b); break;
            default: p << CNOT(a, b); break;
        }
    }
    return p;
}

// Kind, qubits, parameters and dagger flag of every gate, as text.
std::string listing(const std::vector<QGate>& gates) {
    std::string text;
    for (const QGate& g : gates) {
        text += g.name() + (g.is_dagger() ? "+" : "");
        for (size_t q : g.qubits()) {
            text += ' ';
            text += std::to_string(q);
        }
        for (double p : g.parameters()) {
            text += ' ';
            text += std::to_string(p);
        }
        text += ";";
    }
    return text;
}

std::string listing(const QProg& prog) { return listing(prog.gate_operations(false)); }

DAGQCircuit graph_of(const QProg& prog) {
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    return dag;
}

TranspilationParameter parameter(int level, std::vector<GateType> basis, std::vector<std::vector<int>> chip = {}) {
    return TranspilationParameter(std::move(chip), "default", "default", "default", "default", "default", "default",
                                  level, std::move(basis));
}

::testing::AssertionResult refused_as(const std::function<void()>& work, const std::string& what) {
    try {
        work();
    } catch (const Utils::MemoryLimitError& e) {
        const std::string text = e.what();
        if (text.rfind(what, 0) == 0 && text.find(" bytes needed, ") != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "refusal \"" << text << "\" does not name \"" << what << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "not the memory error: " << e.what();
    }
    return ::testing::AssertionFailure() << "no refusal";
}

}  // namespace

TEST(WorkingMemory, GrowthIsAskedForBlockByBlock) {
    MemoryRoom room(MiB);
    // Blocks of 1,024 items at first: 1 KiB items fit, for one thread.
    detail::GrowthCheck fits(1024, "fits");
    for (int i = 0; i < 2048; ++i) fits.next();
    EXPECT_EQ(veltra_test::error_of([] { detail::GrowthCheck(2048, "wide items").next(); }),
              "wide items, 1024 more after 0: 2097152 bytes needed, 1048576 bytes available");
    EXPECT_EQ(veltra_test::error_of([] { detail::GrowthCheck(512, "shared", 4).next(); }),
              "shared, 1024 more after 0: 2097152 bytes needed, 1048576 bytes available");
    // Blocks grow with the output, 1,024 items twice, then 2,048, then 4,096.
    detail::GrowthCheck grows(300, "grows");
    EXPECT_EQ(veltra_test::error_of([&] {
                  for (int i = 0; i < 10000; ++i) grows.next();
              }),
              "grows, 4096 more after 4096: 1228800 bytes needed, 1048576 bytes available");
}

TEST(WorkingMemory, EachStageIsRefusedBeforeItTouchesItsInput) {
    // A stage, the room that refuses it, the start of its refusal, and what
    // its input looks like (compared before and after the refusal).
    struct Case {
        const char* name;
        size_t room;
        std::string what;
        std::function<void()> work;
        std::function<std::string()> input;
    };
    const QProg program = random_program(12, 6000, 1);
    // Above 20,000 gates the merging translation runs in chunks.
    std::vector<QGate> list = random_program(20, 24000, 5).gate_operations(false);
    QProg wide;
    for (size_t i = 0; i < 2000; ++i) wide << X((i + 2) % 6).control({i % 6, (i + 1) % 6});
    DAGQCircuit loaded = graph_of(random_program(4, 10, 2));
    DAGQCircuit unrolled = graph_of(wide);
    DAGQCircuit fused = graph_of(program);
    DAGQCircuit linked = graph_of(program);
    DAGQCircuit translated = graph_of(program);
    DAGQCircuit routed = graph_of(random_program(6, 6000, 3));
    routed.mapping = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    const InitPass unroll("default", 1);
    const OptimizationPass optimise("post", 1);
    const BasicTranslationPass translation("default", 1);
    const RoutingPass routing("default", 1);
    const auto line = generate_topology(6, "linear");
    auto nodes_of = [](DAGQCircuit& dag) {
        return [&dag] { return listing(dag.gate_list()) + std::to_string(dag.edges().size()); };
    };
    const std::vector<Case> cases = {
        {"loading", MiB, "DAGQCircuit::from_qprog: the graph of 6000 gates",
         [&] { loaded.from_qprog(program, false, false); }, nodes_of(loaded)},
        {"unrolling", MiB, "DAGQCircuit: the nodes of replacement gates",
         [&] { unroll.operate(unrolled, parameter(1, {})); }, nodes_of(unrolled)},
        {"edges", MiB / 2, "DAGQCircuit::build: the edges of 6000 nodes", [&] { linked.build(); }, nodes_of(linked)},
        {"fusion", MiB, "OptimizationPass: the fused list of 6000 gates",
         [&] { optimise.merge_q1_gate(fused); }, nodes_of(fused)},
        {"routing", MiB / 4, "RoutingPass: the search input of 6000 gates",
         [&] { routing.operate(routed, parameter(1, {}, line)); }, nodes_of(routed)},
        {"translation", 2 * MiB, "translate_to_nodes: the nodes of chunk",
         [&] { translation.operate(translated, parameter(1, {GateType::CZ, GateType::U3})); }, nodes_of(translated)},
        {"merging translation", 4 * MiB, "merge_in_chunks: the translated gates of chunk",
         [&] {
             QProg out;
             std::unordered_set<GateType> kinds{GateType::H, GateType::RZ, GateType::RX, GateType::CZ, GateType::CNOT};
             translation.merage_and_translation(list, out, kinds, 19, 0, 1, {GateType::CZ, GateType::U3});
         },
         [&] { return listing(list); }},
        {"main form", MiB, "DAGQCircuit::from_qprog: the graph of 6000 gates",
         [&] { Transpiler().transpile(program, {}, {}, 1, {"CZ", "U3"}); }, [&] { return listing(program); }},
    };
    for (const Case& c : cases) {
        const std::string before = c.input();
        {
            MemoryRoom room(c.room);
            EXPECT_TRUE(refused_as(c.work, c.what)) << c.name;
        }
        EXPECT_EQ(c.input(), before) << c.name << ": the input changed";
        EXPECT_NO_THROW(c.work()) << c.name;
    }
}

TEST(WorkingMemory, AShortRoomGivesTheSameOutput) {
    // In a room that holds the work but not twice what is still to come,
    // the translation (in chunks above 20,000 gates) gives freed pages back
    // to the system as it goes; the output is that of the plentiful room.
    const QProg program = random_program(20, 40000, 4);
    const std::string plentiful = listing(Transpiler().transpile(program, {}, {}, 1, {"CZ", "U3"}));
    MemoryRoom room(24 * MiB);
    EXPECT_EQ(listing(Transpiler().transpile(program, {}, {}, 1, {"CZ", "U3"})), plentiful);
}
