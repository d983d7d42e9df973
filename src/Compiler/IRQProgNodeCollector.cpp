/*
 * Parses a whole TessarIR program while the object is being constructed: the token helper supplies
 * the kind names, the scanner reads the stream with them, and the parser pulls tokens from the
 * scanner. An error in the text therefore leaves the constructor as an exception.
 */
#include "Compiler/IRQProgNodeCollector.h"

#include <utility>

namespace CompilerTessarIR {

IRQProgNodeCollector::IRQProgNodeCollector(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> tree)
    : m_debug_tree(std::move(tree)) {
    m_token_helper = std::make_shared<TessarIRTokenHelper>();
    m_token_helper->prepare_token_class();
    const CompilerParser::Token::ConstKindNamesPtr kind_names = m_token_helper->m_kind_names;
    m_scanner = std::make_shared<TessarIRScanner>(m_debug_tree, std::move(input), kind_names);
    auto parser = std::make_shared<IRQProgNodeCollectorParser>(kind_names, m_debug_tree);
    // Must come before parseProgram, whose first step asks the scanner for a token.
    parser->pushScannerState(m_scanner);
    m_parser = parser;
    (void)m_parser->parseProgram();
}

IRQProgNodeCollector::~IRQProgNodeCollector() {
    m_debug_tree.reset();
    m_parser.reset();
    m_scanner.reset();
    m_token_helper.reset();
}

}  // namespace CompilerTessarIR
