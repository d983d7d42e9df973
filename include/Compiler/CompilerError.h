#pragma once
// Source positions and the positioned error of the IR text compiler.
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace CompilerParser {

struct DebugInfo {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string file_name;
    std::shared_ptr<DebugInfo> parent;  // position context of an enclosing input
};

// "Error at line L, column C: message" (no trailing newline).
std::string format_diagnostic(std::size_t line, std::size_t column, const std::string& message);

// Input text as a message quotes it: whole up to kEchoedBytes bytes; longer,
// its first kEchoedBytes bytes (not ending inside a UTF-8 character), "..."
// and its length: "qqq...q... (1048576 bytes)". A name or number of any
// length then gives a message of readable size.
inline constexpr std::size_t kEchoedBytes = 80;
std::string echoed(std::string_view text);

// A lexical or grammar error. what() is the whole diagnostic, position
// included; message() is the bare message as the parsers worded it.
class CompilerError : public std::exception {
public:
    CompilerError(std::string message, std::shared_ptr<DebugInfo> debug_info);

    const char* what() const noexcept override { return m_what.c_str(); }
    const std::string& message() const noexcept { return m_message; }
    const std::shared_ptr<DebugInfo>& debug_info() const noexcept { return m_debug_info; }

private:
    std::string m_message;
    std::shared_ptr<DebugInfo> m_debug_info;
    std::string m_what;
};

}  // namespace CompilerParser
