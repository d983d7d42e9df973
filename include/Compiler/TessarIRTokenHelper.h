#pragma once
// Owner of the kind-to-text table of one compilation.
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "Compiler/Token.h"

namespace CompilerTessarIR {

class TessarIRTokenHelper {
public:
    using KindText = std::pair<CompilerParser::Token::Kind, std::string_view>;

    TessarIRTokenHelper();

    // Fills the table with the 121 kind texts: the punctuation texts of
    // Token::init_kind2string, then "None", the keyword kinds 126-186,
    // "FloatLiteral", 189-192, "StringLiteral" and "Integer_Literal".
    void prepare_token_class();

    // The printed texts of the keyword kinds 126 to 186, in kind order. These
    // are also the source spellings, except for 185 (written "MEASURE").
    static std::span<const KindText> keyword_kind_texts();

    // The texts of 189 ("REALEXP") and of the three comment markers 190-192.
    static std::span<const KindText> marker_kind_texts();

    std::shared_ptr<CompilerParser::Token::KindNames> m_kind_names;
};

}  // namespace CompilerTessarIR
