/*
 * Decides whether a compile may take more memory before it is taken, by passing byte estimates to
 * Utils::require_memory. Two budgets run side by side: program nodes, up to m_granted, and other
 * bytes, counted in m_bytes against m_bytes_granted. A request for one also counts what stands
 * against the other, so the same memory isn't promised twice.
 */
#include "Compiler/CompileMemory.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "Compiler/BuildQProg.h"
#include "Utils/MemoryCheck.h"

namespace VeltraCompiler {

size_t CompileMemory::record_bytes(size_t bodies, size_t bits) {
    const size_t body = sizeof(Veltra3::QIFNode) + kProgramNodeBytes + kRecordProgramBytes + kConditionBytes;
    const size_t record = Utils::bytes_sum(kRecordBytes + kRecordProgramBytes, Utils::bytes_of(bits, kConditionBitBytes));
    return Utils::bytes_sum(record, Utils::bytes_of(bodies, body));
}

size_t CompileMemory::node_bytes(size_t made, size_t until, const std::vector<Veltra3::ProgNode>& list) const {
    // until must not be less than made, or this unsigned difference wraps.
    const size_t count = until - made;
    size_t bytes = Utils::bytes_of(count, kNodeHeapBytes);
    // The list grows as std::vector does: to twice its capacity, or to what
    // is needed if that is more.
    const size_t size = Utils::bytes_sum(list.size(), count);
    // The whole new buffer is counted, because the old one lives until its elements have moved.
    // With size 100, capacity 128 and 60 more nodes, 160 exceeds 128 and 256 entries are added.
    if (size > list.capacity())
        bytes =
            Utils::bytes_sum(bytes, Utils::bytes_of(std::max(size, 2 * list.capacity()), sizeof(Veltra3::ProgNode)));
    // Other bytes asked for and not taken yet are still to come.
    return Utils::bytes_sum(Utils::bytes_sum(bytes, m_bytes_granted - m_bytes),
                            Utils::bytes_of(until, kProgramNodeBytes));
}

void CompileMemory::grant(size_t made, size_t taken, const std::vector<Veltra3::ProgNode>& list) {
    // Between the two limits each grant doubles the total, which keeps the number of checks small.
    const size_t block = std::clamp(m_granted, kFirstBlock, kLargestBlock);
    const size_t until = std::max(taken, Utils::bytes_sum(m_granted, block));
    Utils::require_memory(node_bytes(made, until, list), [&] { return subject(made, until); });
    // Raised only once the check has passed.
    m_granted = until;
}

// Only asks: nothing is granted, so a later grant checks again.
void CompileMemory::check_nodes(size_t made, size_t count, const std::vector<Veltra3::ProgNode>& list) const {
    const size_t until = Utils::bytes_sum(made, count);
    if (until <= m_granted) return;
    Utils::require_memory(node_bytes(made, until, list), [&] { return subject(made, until); });
}

void CompileMemory::before_bytes(size_t bytes) {
    // A refusal leaves the counts as they were.
    const size_t taken = Utils::bytes_sum(m_bytes, bytes);
    if (taken <= m_bytes_granted) {
        m_bytes = taken;
        return;
    }
    // A block of a sixteenth of what was taken, at least 64 KiB.
    const size_t until = Utils::bytes_sum(taken, std::max<size_t>(taken / 16, size_t{64} << 10));
    // Covers this request and the slack after it: at 3 MiB taken the slack is 192 KiB.
    require(until - m_bytes);
    m_bytes = taken;
    m_bytes_granted = until;
}

void CompileMemory::require(size_t bytes) const {
    Utils::require_memory(Utils::bytes_sum(bytes, Utils::bytes_of(m_granted, kProgramNodeBytes)),
                          [this] { return subject(); });
}

std::string CompileMemory::subject() const { return subject(m_made, m_granted); }

std::string CompileMemory::subject(size_t made, size_t asked) const {
    return fmt::format("Not enough memory to compile the TessarIR text at line {} ({} program nodes made, room asked "
                       "for {})",
                       m_line, made, asked);
}

}  // namespace VeltraCompiler
