#pragma once
// The compile driver: one object per compilation of TessarIR text. Its
// constructor compiles the whole input; afterwards
// m_parser->m_builder.get_nodes() is the program's top-level node list,
// valid while the driver lives. Every error of the compile leaves the
// constructor unchanged.
#include <istream>
#include <memory>

#include "Compiler/DebugCallTree.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Compiler/TessarIRScanner.h"
#include "Compiler/TessarIRTokenHelper.h"

namespace CompilerTessarIR {

class IRQProgNodeCollector {
public:
    IRQProgNodeCollector(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> tree);
    ~IRQProgNodeCollector();
    IRQProgNodeCollector(const IRQProgNodeCollector&) = delete;
    IRQProgNodeCollector& operator=(const IRQProgNodeCollector&) = delete;

    std::shared_ptr<TessarIRTokenHelper> m_token_helper;
    std::shared_ptr<TessarIRScanner> m_scanner;
    std::shared_ptr<IRQProgNodeCollectorParser> m_parser;
    std::shared_ptr<DebugCallTree> m_debug_tree;
};

}  // namespace CompilerTessarIR
