/*
 * Builds the text of compile errors, putting the position in front when debug info is present, and
 * shortens echoed source text.
 */
#include "Compiler/CompilerError.h"

#include <fmt/format.h>

#include <utility>

namespace CompilerParser {

std::string format_diagnostic(std::size_t line, std::size_t column, const std::string& message) {
    return fmt::format("Error at line {}, column {}: {}", line, column, message);
}

std::string echoed(std::string_view text) {
    if (text.size() <= kEchoedBytes) return std::string(text);
    // Steps back over UTF-8 continuation bytes so that the cut never splits a character.
    std::size_t cut = kEchoedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

CompilerError::CompilerError(std::string message, std::shared_ptr<DebugInfo> debug_info)
    : m_message(std::move(message)), m_debug_info(std::move(debug_info)) {
    // Reads m_message because the message parameter was already moved from.
    m_what = m_debug_info ? format_diagnostic(m_debug_info->line, m_debug_info->column, m_message) : m_message;
}

}  // namespace CompilerParser
