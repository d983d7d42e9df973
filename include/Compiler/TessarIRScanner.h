#pragma once
// The scanner of TessarIR text: keyword table and token choice.
#include <istream>
#include <memory>

#include "Compiler/DebugCallTree.h"
#include "Compiler/Scanner.h"
#include "Compiler/Token.h"

namespace CompilerTessarIR {

class TessarIRScanner : public CompilerParser::Scanner {
public:
    // Reads the first byte of input and fills the keyword table.
    TessarIRScanner(std::shared_ptr<DebugCallTree> debug_tree, std::shared_ptr<std::istream> input,
                    CompilerParser::Token::ConstKindNamesPtr kind_names);

    // The next token; the end of input gives EndOfFile on every call.
    CompilerParser::Token next() override;

    // The 68 keyword spellings: the texts of kinds 126-184 and 186, "MEASURE"
    // for 185, "RPHI" besides "RPhi", "IntegerLiteral", "FloatLiteral",
    // "REALEXP" and the three comment markers.
    void prepare_scanner_class();

    const std::unordered_map<std::string, CompilerParser::Token::Kind>& keywords() const { return m_keywords; }
};

}  // namespace CompilerTessarIR
