#pragma once
// The memory a compile of TessarIR text takes, asked of the memory check
// (Utils::require_memory) ahead of the work, so that a text too large for
// the room there is is refused with a Utils::MemoryLimitError naming the
// bytes and the line reached, instead of the process being killed.
//
// The node budget bounds how much a compile may make whatever the room;
// this bounds it by the room. Program nodes are asked for a block ahead:
// the check may read the system's files, so it runs once per block, and
// blocks grow with the program from kFirstBlock to kLargestBlock nodes.
//
// What one ask covers, beyond what the compile already holds (which the
// measured room already excludes):
// - the nodes still to be made up to the block's end: their gates' own
//   lists (kNodeHeapBytes each);
// - the growth of the node list they go to: when the block passes its
//   capacity, the new buffer (twice the old) while the old one still lives;
// - the program's operation list that the node list becomes at the end, for
//   every node made up to the block's end (kProgramNodeBytes each), built
//   while the node list still lives.
// Other growth (the operations of custom gate bodies, a closed block's
// circuit) asks for its own bytes with that program list reserved beside;
// the scanner asks for long token texts on its own.
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"

namespace VeltraCompiler {

class CompileMemory {
public:
    // A gate's own lists, targets and parameters, up to three entries each:
    // two heap blocks of 32 bytes. bench_ir_compile prints the estimate of
    // a whole compile ("estimate_MB") beside the process's peak with it
    // ("peak_rss_MB", some 25 MB more: the libraries and the text).
    static constexpr size_t kNodeHeapBytes = 64;
    // One node of the finished program: an element of its operation list.
    static constexpr size_t kProgramNodeBytes = sizeof(Veltra3::QProgOperation);
    // One operation of a custom gate's body: the record and its texts (a
    // name, up to three qubit names and parameter texts), and the copy each
    // call of the gate takes while it expands.
    static constexpr size_t kBodyOperationBytes = 2 * 384;
    static constexpr size_t kFirstBlock = 256;
    static constexpr size_t kLargestBlock = 16384;

    // The statement being compiled, for the refusal's text.
    void set_line(size_t line) { m_line = line; }
    size_t line() const { return m_line; }

    // Before `count` nodes after the `made` ones are made into `list`: asks
    // for the block ahead once they pass what was asked for.
    void before_nodes(size_t made, size_t count, const std::vector<Veltra3::ProgNode>& list) {
        if (count > m_granted || made > m_granted - count) grant(made, made + count, list);
        m_made = made + count;
    }
    // Asks, without recording it, for what `count` nodes after the `made`
    // ones would take: a statement that makes many at once (a register-wide
    // gate, a custom gate call) is refused before its first node.
    void check_nodes(size_t made, size_t count, const std::vector<Veltra3::ProgNode>& list) const;
    // Before `bytes` more are taken by anything but program nodes.
    void before_bytes(size_t bytes);
    // Asks at once for `bytes` more, taken now and held beside the program
    // list still to come.
    void require(size_t bytes) const;

    // "Not enough memory to compile the TessarIR text at line L (M program
    // nodes made, room asked for N)": the subject of a refusal.
    std::string subject() const;

private:
    void grant(size_t made, size_t taken, const std::vector<Veltra3::ProgNode>& list);
    // What the compile will still take while it makes the nodes after the
    // `made` ones up to the `until`-th into `list` and builds the program:
    // the room a request asks for, since what it holds is taken already.
    size_t node_bytes(size_t made, size_t until, const std::vector<Veltra3::ProgNode>& list) const;
    std::string subject(size_t made, size_t asked) const;

    size_t m_line = 0;
    size_t m_made = 0;           // nodes made, or granted and being made
    size_t m_granted = 0;        // nodes asked for
    size_t m_bytes = 0;          // other bytes taken
    size_t m_bytes_granted = 0;  // other bytes asked for
};

}  // namespace VeltraCompiler
