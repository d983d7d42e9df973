// Programs built from TessarIR text through the IR compiler.
// The constructor is declared with QProg in Core but defined here, in the
// compiler's layer, because it runs the compiler; Core never includes it.
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "Compiler/BuildQProg.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// Reads the caller's text where it lies: the compile holds no copy of it.
// The get area is only read (the scanner takes bytes and looks one ahead).
class TextView : public std::istream {
public:
    explicit TextView(std::string_view text) : std::istream(nullptr) {
        char* begin = const_cast<char*>(text.data());
        m_buffer.set(begin, begin + text.size());
        rdbuf(&m_buffer);
    }

private:
    struct Buffer : std::streambuf {
        void set(char* begin, char* end) { setg(begin, begin, end); }
    };
    Buffer m_buffer;
};

// A path as a message quotes it: cut as `echoed` cuts it, control bytes (a
// NUL above all) written as \xHH.
std::string quoted_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : CompilerParser::echoed(path)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return "\"" + text + "\"";
}

[[noreturn]] void cannot_open(std::string_view path) {
    throw std::runtime_error("QProg: cannot open the TessarIR file " + quoted_path(path));
}

using VeltraCompiler::CompileMemory;

// Records become programs in two steps: the bytes every program made from
// them will take are counted first and asked for at once, then the
// programs are built without further asks. An ask between the reservation
// of a list and its filling would find the list's untouched room counted
// as free, and grant it a second time.

// A branch program's operations: one body per branch of a QIF head.
size_t branch_count(const QIFNode& node) { return node.kind == 1 ? 1 + node.branches.size() : 0; }

size_t condition_bytes(const std::vector<size_t>& cbits) {
    return Utils::bytes_sum(CompileMemory::kConditionBytes,
                            Utils::bytes_of(cbits.size(), CompileMemory::kConditionBitBytes));
}

size_t branch_condition_bytes(const QIFNode& node) {
    if (node.kind != 1) return 0;
    size_t bytes = condition_bytes(node.cbits);
    for (const QIFNode& branch : node.branches) bytes = Utils::bytes_sum(bytes, condition_bytes(branch.cbits));
    return bytes;
}

// A program of `count` operations and `extra` bytes of conditions.
size_t program_bytes(size_t count, size_t extra) {
    return Utils::bytes_sum(Utils::bytes_of(count, sizeof(QProg::Element)),
                            Utils::bytes_sum(extra, CompileMemory::kRecordProgramBytes));
}

size_t made_bytes(const std::vector<ProgNode>& nodes, bool copies);

size_t body_bytes(const std::vector<ProgNode>& nodes, bool copies) {
    return Utils::bytes_sum(program_bytes(nodes.size(), 0), made_bytes(nodes, copies));
}

size_t branch_bytes(const QIFNode& node, bool copies) {
    size_t bytes = program_bytes(branch_count(node), branch_condition_bytes(node));
    if (node.kind != 1) return bytes;
    bytes = Utils::bytes_sum(bytes, body_bytes(node.nodes, copies));
    for (const QIFNode& branch : node.branches)
        if (branch.kind == 2 || branch.kind == 3) bytes = Utils::bytes_sum(bytes, body_bytes(branch.nodes, copies));
    return bytes;
}

size_t loop_bytes(const QWhileNode& node, bool copies) {
    return Utils::bytes_sum(program_bytes(1, condition_bytes(node.cbits)), body_bytes(node.nodes, copies));
}

// What the programs made from `nodes` take beyond the list that holds them:
// the branch and loop programs and their bodies, nested ones included, and
// with `copies` the heap of the gates, measurements and circuits copied.
size_t made_bytes(const std::vector<ProgNode>& nodes, bool copies) {
    size_t bytes = 0;
    for (const ProgNode& node : nodes) {
        size_t made = 0;
        switch (node.index()) {
            case 0:
                if (copies) made = OperationHandler::heap_bytes(std::get<QGate>(node));
                break;
            case 1:
                if (copies) made = OperationHandler::heap_bytes(std::get<QMeasure>(node));
                break;
            case 2:
                if (copies) made = OperationHandler::heap_bytes(std::get<QCircuit>(node));
                break;
            case 3:
                made = branch_bytes(*std::get<3>(node), copies);
                break;
            case 4:
                made = loop_bytes(*std::get<4>(node), copies);
                break;
            default:
                break;
        }
        bytes = Utils::bytes_sum(bytes, made);
    }
    return bytes;
}

void append_node(QProg& prog, ProgNode& node, bool nested, bool take);

// A fresh program whose list has room for `count` operations exactly, so
// that a branch or loop program and a body hold what they need while the
// bodies below them are built, and no more after. A program of no qubits
// has the register a fresh program has, without the room for 2000
// operations that a fresh program reserves.
QProg sized_program(size_t count) {
    QProg prog(size_t{0});
    prog.operation_list.reserve(count);
    return prog;
}

QProg body_of(std::vector<ProgNode>& nodes, bool take) {
    QProg body = sized_program(nodes.size());
    for (ProgNode& node : nodes) append_node(body, node, true, take);
    return body;
}

QProg branch_of(QIFNode& node, bool take) {
    QProg prog = sized_program(branch_count(node));
    prog.branch_data = BranchData{{}, std::unordered_set<size_t>{}};
    prog.type = QIF;
    prog.control_flow = true;
    if (node.kind != 1) return prog;
    prog.add_condition_branch(CBitConditionExpression(node.cbits), body_of(node.nodes, take));
    for (QIFNode& branch : node.branches) {
        if (branch.kind == 2)
            prog.add_condition_branch(CBitConditionExpression(), body_of(branch.nodes, take));
        else if (branch.kind == 3)
            prog.add_condition_branch(CBitConditionExpression(branch.cbits), body_of(branch.nodes, take));
    }
    prog.finished_branch();
    return prog;
}

QProg loop_of(QWhileNode& node, bool take) {
    QProg prog = sized_program(1);
    prog.loop_condition = CBitConditionExpression(node.cbits);
    prog.type = QWHILE;
    prog.control_flow = true;
    QProg body = body_of(node.nodes, take);
    body.control_flow = true;
    prog << std::move(body);
    return prog;
}

// Appends one node to `prog` as operator<< does; branch and loop records
// become programs. `nested` selects the error of a node without a value;
// `take` moves gates, measurements and circuits out of a list about to be
// discarded instead of copying them.
void append_node(QProg& prog, ProgNode& node, bool nested, bool take) {
    switch (node.index()) {
        case 0:
            if (take)
                prog << std::move(std::get<QGate>(node));
            else
                prog << std::get<QGate>(node);
            break;
        case 1:
            prog << std::get<QMeasure>(node);
            break;
        case 2:
            if (take)
                prog << std::move(std::get<QCircuit>(node));
            else
                prog << std::get<QCircuit>(node);
            break;
        case 3:
            prog << branch_of(*std::get<3>(node), take);
            break;
        case 4:
            prog << loop_of(*std::get<4>(node), take);
            break;
        default:
            if (!nested) throw std::runtime_error("QProg::from_qprog_nodes");
            throw std::bad_variant_access();
    }
}

std::string records_subject() { return "QProg: the programs of TessarIR branch and loop records"; }

}  // namespace

QProg::QProg(std::string_view text_or_path, bool is_file) : name(NameGenerator::generate("QProg")) {
    auto tree = std::make_shared<DebugCallTree>("Veltra3::Compiler::construct qprog from ir");
    std::shared_ptr<std::istream> input;
    std::shared_ptr<std::ifstream> file;
    if (is_file) {
        // The system reads a path up to its first NUL: such a path would
        // name another file.
        if (text_or_path.find('\0') != std::string_view::npos) cannot_open(text_or_path);
        Utils::require_memory(Utils::bytes_sum(text_or_path.size(), 1),
                              [] { return std::string("QProg: the path of a TessarIR file"); });
        file = std::make_shared<std::ifstream>(std::string(text_or_path), std::ios::in);
        // A path that cannot be read is an error of its own, not an empty program.
        if (!file->is_open()) cannot_open(text_or_path);
        input = file;
    } else {
        input = std::make_shared<TextView>(text_or_path);
    }
    {
        CompilerTessarIR::IRQProgNodeCollector driver(input, tree);
        // The node list dies with the driver, so its nodes are moved over.
        const VeltraCompiler::QProgNodeCollector& builder = driver.m_parser->m_builder;
        std::vector<ProgNode>& nodes = driver.m_parser->m_builder.get_nodes();
        // The program's list and every program its records become, asked
        // for at once.
        const size_t bytes = Utils::bytes_sum(Utils::bytes_of(nodes.size(), sizeof(Element)), made_bytes(nodes, false));
        Utils::require_memory(bytes, [&] { return builder.m_memory.subject(); });
        operation_list.reserve(nodes.size());
        for (ProgNode& node : nodes) append_node(*this, node, false, true);
        if (file) file->close();
    }
    if (operation_list.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

void QProg::from_qprog_nodes(std::vector<ProgNode>& nodes) {
    const size_t count = Utils::bytes_sum(operation_list.size(), nodes.size());
    // A list that must grow is asked for whole, beside the one it replaces.
    const size_t list = count > operation_list.capacity() ? Utils::bytes_of(count, sizeof(Element)) : 0;
    Utils::require_memory(Utils::bytes_sum(list, made_bytes(nodes, true)), records_subject);
    operation_list.reserve(count);
    for (ProgNode& node : nodes) append_node(*this, node, false, false);
}

QProg QProg::from_qprog_qifnode(std::shared_ptr<QIFNode> node, bool take) {
    Utils::require_memory(branch_bytes(*node, !take), records_subject);
    return branch_of(*node, take);
}

QProg QProg::from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node, bool take) {
    Utils::require_memory(loop_bytes(*node, !take), records_subject);
    return loop_of(*node, take);
}

}  // namespace Veltra3
