#pragma once
// Call-trace record shared by the scanner, the parsers and the builder. It is created with a
// label (not kept) and carries a fixed initial state; nothing reads it.
#include <cstdint>
#include <deque>
#include <string>

class DebugCallTree {
public:
    explicit DebugCallTree(const std::string& label);

    std::deque<int> m_frames;
    std::deque<std::string> m_names;
    std::int64_t m_current;
};
