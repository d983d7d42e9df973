// Scanning and parsing of classical expression lines as they appear in gate
// parameters and indices: 10^5 lines per iteration, read by one scanner and
// one parser, one expression per line.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "Compiler/DebugCallTree.h"
#include "Compiler/TessarIRExpressionParser.h"
#include "Compiler/TessarIRScanner.h"
#include "Compiler/TessarIRTokenHelper.h"

namespace {

using CompilerParser::Token;

// A multiple of the five shapes below, so each shape fills exactly 20000 lines of the text.
constexpr int kLines = 100000;

// Built on the first call and then shared. The benchmarks fetch it before their timing loops, so
// assembling the string is not measured.
const std::string& expression_text() {
    static const std::string text = [] {
        // No shape begins with a binary operator, so a line cannot be read as the continuation of
        // the one before it. Keep this true for new shapes, and keep the modulus in the loop equal
        // to their number.
        static const char* const shapes[] = {
            "(1.5 + 2 * 3) ^ 2 - PI / 4",
            "2 * PI * 0.125 + pi / 8 - 0.000001",
            "(- 7 / 2) + 0x1F * 3 < 100",
            "((0.25 + 0.75) * (3 - 1)) / 2 + 1e-3",
            "1_000 + 0b1011 - 0o17 * 2 ^ 3 ^ 2",
        };
        std::string t;
        for (int i = 0; i < kLines; ++i) {
            t += shapes[i % 5];
            t += '\n';
        }
        return t;
    }();
    return text;
}

// The helper fills the table once and goes away with the lambda; the static pointer is what later
// scanners and parsers share.
Token::ConstKindNamesPtr kind_names() {
    static const Token::ConstKindNamesPtr table = [] {
        CompilerTessarIR::TessarIRTokenHelper helper;
        helper.prepare_token_class();
        return Token::ConstKindNamesPtr(helper.m_kind_names);
    }();
    return table;
}

void BM_ScanExpressionLines(benchmark::State& state) {
    const std::string& text = expression_text();
    for (auto _ : state) {
        auto tree = std::make_shared<DebugCallTree>("bench");
        // Reading uses up the stream, so each iteration needs a new one; its copy of the whole
        // text is part of the measured time.
        CompilerTessarIR::TessarIRScanner scanner(tree, std::make_shared<std::istringstream>(text), kind_names());
        std::size_t tokens = 0;
        while (scanner.next().kind != Token::EndOfFile) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    // Items are expression lines, not tokens.
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScanExpressionLines)->Unit(benchmark::kMillisecond);

void BM_ScanAndParseExpressionLines(benchmark::State& state) {
    const std::string& text = expression_text();
    // Lives outside the loop and reaches DoNotOptimize at the end, so the getFP results count as
    // used.
    double checksum = 0.0;
    for (auto _ : state) {
        auto tree = std::make_shared<DebugCallTree>("bench");
        CompilerParser::TessarIRExpressionParser parser(kind_names(), tree);
        parser.pushScannerState(std::make_shared<CompilerTessarIR::TessarIRScanner>(
            tree, std::make_shared<std::istringstream>(text), kind_names()));
        while (parser.current().kind == Token::None) parser.scan();
        int lines = 0;
        // One parseExpression call takes one line and must leave the first token of the next line,
        // or EndOfFile, as the current token.
        while (parser.current().kind != Token::EndOfFile) {
            auto expression = parser.parseExpression();
            if (state.range(0) != 0) checksum += expression->getFP();
            ++lines;
        }
        // Catches expressions that were merged or split: anything but 100000 trees marks the run
        // as failed.
        if (lines != kLines) state.SkipWithError("wrong number of expressions");
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// Argument 0: scan and parse; 1: also evaluate each tree with getFP.
BENCHMARK(BM_ScanAndParseExpressionLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A fresh scanner and parser per text, as parameter texts are evaluated one
// by one.
void BM_ParseTextEachLine(benchmark::State& state) {
    // The second shape of expression_text; its value is about 0.785398 + 0.392699 - 0.000001 =
    // 1.178096.
    const std::string line = "2 * PI * 0.125 + pi / 8 - 0.000001";
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(CompilerParser::TessarIRExpressionParser::parseText(line, kind_names())->getFP());
    }
    // Matches the inner loop of 1000 texts, so the rate is per text and comparable with the
    // per-line rates above.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseTextEachLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
