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
// circuit, a branch or loop record and the programs it becomes) asks for
// its own bytes with that program list reserved beside; the scanner asks
// for long token texts on its own. Once the text is read, the program's
// list and the programs that records become are asked for again at once,
// against the room then left, before any of them is made.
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
    // A program made from a branch or loop record (the branch or loop
    // program, and each body), beyond its operation list: its register's
    // name, and the allocator's rounding of its blocks.
    static constexpr size_t kRecordProgramBytes = 64;
    // One condition of such a program: its entry in the program, its bits
    // (the record's list and the program's copy) and the entry that checks
    // it while branches are added. Each bit adds kConditionBitBytes.
    static constexpr size_t kConditionBytes = 128;
    static constexpr size_t kConditionBitBytes = 2 * sizeof(size_t);
    // A branch or loop record of `bodies` bodies and `bits` condition bits
    // in all, while the text is compiled and in the programs it becomes,
    // beyond the one program node it counts: the record itself, the branch
    // or loop program, and each body's entry, program and condition.
    static constexpr size_t kRecordBytes = 160;
    static size_t record_bytes(size_t bodies, size_t bits);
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
