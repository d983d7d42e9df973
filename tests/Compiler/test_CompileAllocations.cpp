// What a compile allocates, counted through operator new: a text is read
// where it lies, never copied, a branch or loop body holds at its peak what
// the same statements hold at the top level, and the programs that records
// become are asked for with what they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AllocationWatch.h"
#include "CompilerTestHelpers.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProg.h"

VELTRA_COUNT_ALLOCATIONS()

using Veltra3::QProg;

namespace {

std::string gate_lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += i % 3 == 0 ? fmt::format("H q[{}]\n", i % 8) : fmt::format("CNOT q[{}],q[{}]\n", i % 8, (i + 3) % 8);
    return text;
}

}  // namespace

// An lvalue text, a C string and a file: no request comes near the text's
// size (8 MiB of blanks between two statements).
TEST(CompileAllocations, TextsAreReadWhereTheyLie) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "a sanitizer build keeps its own operator new";
    const std::string text = "QINIT 2\nH q[0]\n" + std::string(size_t{8} << 20, ' ') + "\nCNOT q[0],q[1]\n";
    constexpr size_t kSmall = size_t{1} << 20;
    const auto lvalue = veltra_test::watch_allocations([&] { EXPECT_EQ(QProg(text, false).operation_list.size(), 2u); });
    EXPECT_LT(lvalue.largest, kSmall);
    EXPECT_LT(lvalue.peak, static_cast<long long>(kSmall));
    const auto c_string =
        veltra_test::watch_allocations([&] { EXPECT_EQ(QProg(text.c_str(), false).operation_list.size(), 2u); });
    EXPECT_LT(c_string.largest, kSmall);
    const std::string path = ::testing::TempDir() + "compile_allocations.ir";
    {
        std::ofstream out(path);
        out << text;
    }
    const auto file = veltra_test::watch_allocations([&] { EXPECT_EQ(QProg(path, true).operation_list.size(), 2u); });
    EXPECT_LT(file.largest, kSmall);
    std::remove(path.c_str());
}

// The peak of the bytes a compile holds: a body of 20,000 gates in each
// branch form costs what the plain program of those gates costs.
TEST(CompileAllocations, BodiesHoldWhatAPlainProgramHolds) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "a sanitizer build keeps its own operator new";
    const std::string head = "QINIT 8\nCREG 2\n";
    const std::string gates = gate_lines(20000);
    const auto peak_of = [](const std::string& text) {
        return veltra_test::watch_allocations([&] { QProg prog(text, false); }).peak;
    };
    const long long plain = peak_of(head + gates);
    for (const std::string& text :
         {head + "QIF c[0]\n" + gates + "QENDIF\n", head + "QIF c[0]\nQELSE\n" + gates + "QENDIF\n",
          head + "QWHILE c[0]\n" + gates + "QENDWHILE\n", head + "QWHILE c[0]\nQIF c[1]\n" + gates + "QENDIF\nQENDWHILE\n"}) {
        const long long body = peak_of(text);
        EXPECT_LE(body, plain + plain / 100) << text.substr(0, 40) << ": " << body << " against " << plain;
    }
}

// Many small records: the one ask made before their programs are built
// (the compile's largest, so the least room it is accepted in) covers what
// the build adds to what the parse holds, with little to spare.
TEST(CompileAllocations, RecordsAreAskedForWhatTheirProgramsHold) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "a sanitizer build keeps its own operator new";
    const std::vector<std::string> statements = {
        "QIF c[0]\nH q[0]\nQENDIF\n",
        "QIF c[0]\nQENDIF\n",
        "QIF c[0],c[1],c[2],c[3]\nH q[0]\nQENDIF\n",
        "QIF c[0]\nH q[0]\nQELSEIF c[1]\nQELSE\nX q[1]\nQENDIF\n",
        "QWHILE c[0]\nH q[0]\nQENDWHILE\n",
        "QWHILE c[0]\nQIF c[1]\nX q[1]\nQENDIF\nQENDWHILE\n",
    };
    // What building a program adds at its peak to what the parse of its text
    // holds.
    const auto built_beyond_parse = [](const std::string& text) {
        long long parsed = 0;
        veltra_test::watch_allocations([&] {
            CompilerTessarIR::IRQProgNodeCollector driver(std::make_shared<std::istringstream>(text),
                                                          std::make_shared<DebugCallTree>("test"));
            parsed = veltra_test::allocation_watch::held.load();
        });
        return veltra_test::watch_allocations([&] { QProg prog(text, false); }).peak - parsed;
    };
    for (const std::string& statement : statements) {
        std::string text = "QINIT 4\nCREG 4\n";
        for (int i = 0; i < 1000; ++i) text += statement;
        const long long built = built_beyond_parse(text);
        const auto asked = static_cast<long long>(compiler_test::least_room(text));
        EXPECT_GE(asked, built) << statement;
        EXPECT_LE(asked, built + built / 4) << statement;
    }
    // One record of many branches or of a long condition: the branch
    // program's lists of conditions and bodies grow with them.
    std::string branches = "QINIT 4\nCREG 1501\nQIF c[0]\nH q[0]\n";
    std::string condition = "QINIT 4\nCREG 1501\nQIF c[0]";
    for (int i = 1; i <= 1500; ++i) {
        branches += fmt::format("QELSEIF c[{}]\nH q[0]\n", i);
        condition += fmt::format(",c[{}]", i);
    }
    for (const std::string& text : {branches + "QENDIF\n", condition + "\nH q[0]\nQENDIF\n"}) {
        const long long built = built_beyond_parse(text);
        EXPECT_GE(static_cast<long long>(compiler_test::least_room(text)), built) << text.substr(0, 60);
    }
}
