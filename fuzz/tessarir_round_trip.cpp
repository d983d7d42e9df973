// libFuzzer target: a text that compiles is written, read back and written
// again; the second program must compile and give the same text. Texts the
// compiler refuses are fine. Compiles run under a small node budget, so that
// no input takes more than a few hundred megabytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Compiler/TessarIRScanner.h"
#include "Compiler/TessarIRTokenHelper.h"
#include "Core/QuantumCircuit/QProg.h"

namespace {

constexpr size_t kNodeBudget = 200'000;

CompilerParser::Token::ConstKindNamesPtr kind_names() {
    static const CompilerParser::Token::ConstKindNamesPtr table = [] {
        CompilerTessarIR::TessarIRTokenHelper helper;
        helper.prepare_token_class();
        return CompilerParser::Token::ConstKindNamesPtr(helper.m_kind_names);
    }();
    return table;
}

// The written text of `text`'s program, or nothing when the compiler refuses
// the text (or the program is empty, which the program constructor refuses).
std::optional<std::string> compile_and_write(const std::string& text, size_t budget) {
    auto tree = std::make_shared<DebugCallTree>("fuzz");
    CompilerTessarIR::IRQProgNodeCollectorParser parser(kind_names(), tree);
    parser.set_node_limit(budget);
    try {
        // The scanner reads the first byte as it is made, and may refuse it.
        parser.pushScannerState(std::make_shared<CompilerTessarIR::TessarIRScanner>(
            tree, std::make_shared<std::istringstream>(text), kind_names()));
        parser.parseProgram();
        Veltra3::QProg prog;
        prog.from_qprog_nodes(parser.m_builder.get_nodes());
        if (prog.operation_list.empty()) return std::nullopt;
        return prog.tessarir(8);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

[[noreturn]] void fail(const char* what, const std::string& text, const std::string& written) {
    std::fprintf(stderr, "%s\n--- input ---\n%s\n--- written ---\n%s\n", what, text.c_str(), written.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> written = compile_and_write(text, kNodeBudget);
    if (!written) return 0;
    // A program read back writes each circuit gate by gate, each with its
    // own control line, so it may take more units than the first compile.
    const std::optional<std::string> again = compile_and_write(*written, 64 * kNodeBudget);
    if (!again) fail("the written text does not compile", text, *written);
    if (*again != *written) fail("the written text reads back as another program", text, *written);
    return 0;
}
