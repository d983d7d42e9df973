// Programs built from TessarIR text through the IR compiler.
// The constructor is declared with QProg in Core but defined here, in the
// compiler's layer, because it runs the compiler; Core never includes it.
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "Compiler/BuildQProg.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

using Subject = std::function<std::string()>;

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

void append_node(QProg& prog, ProgNode& node, bool nested, bool take, const Subject& subject);

// A fresh program whose list has room for `count` operations exactly: the
// room a fresh program reserves is given back first, so that a branch or
// loop program and a body hold what they need while the bodies below them
// are built, and no more after.
QProg sized_program(size_t count) {
    QProg prog;
    std::vector<QProg::Element>().swap(prog.operation_list);
    prog.operation_list.reserve(count);
    return prog;
}

// A branch or loop body: its operation list is asked for and sized once,
// one element per node, as the top-level list is.
QProg body_of(std::vector<ProgNode>& nodes, bool take, const Subject& subject) {
    Utils::require_memory(Utils::bytes_of(nodes.size(), sizeof(QProg::Element)), subject);
    QProg body = sized_program(nodes.size());
    for (ProgNode& node : nodes) append_node(body, node, true, take, subject);
    return body;
}

QProg branch_of(QIFNode& node, bool take, const Subject& subject) {
    QProg prog = sized_program(node.kind == 1 ? 1 + node.branches.size() : 0);
    prog.branch_data = BranchData{{}, std::unordered_set<size_t>{}};
    prog.type = QIF;
    prog.control_flow = true;
    if (node.kind != 1) return prog;
    prog.add_condition_branch(CBitConditionExpression(node.cbits), body_of(node.nodes, take, subject));
    for (QIFNode& branch : node.branches) {
        if (branch.kind == 2)
            prog.add_condition_branch(CBitConditionExpression(), body_of(branch.nodes, take, subject));
        else if (branch.kind == 3)
            prog.add_condition_branch(CBitConditionExpression(branch.cbits), body_of(branch.nodes, take, subject));
    }
    prog.finished_branch();
    return prog;
}

QProg loop_of(QWhileNode& node, bool take, const Subject& subject) {
    QProg prog = sized_program(1);
    prog.loop_condition = CBitConditionExpression(node.cbits);
    prog.type = QWHILE;
    prog.control_flow = true;
    QProg body = body_of(node.nodes, take, subject);
    body.control_flow = true;
    prog << std::move(body);
    return prog;
}

// Appends one node to `prog` as operator<< does; branch and loop records
// become programs. `nested` selects the error of a node without a value;
// `take` moves gates, measurements and circuits out of a list about to be
// discarded instead of copying them.
void append_node(QProg& prog, ProgNode& node, bool nested, bool take, const Subject& subject) {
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
            prog << branch_of(*std::get<3>(node), take, subject);
            break;
        case 4:
            prog << loop_of(*std::get<4>(node), take, subject);
            break;
        default:
            if (!nested) throw std::runtime_error("QProg::from_qprog_nodes");
            throw std::bad_variant_access();
    }
}

std::string records_subject() { return "QProg: the bodies of TessarIR branch and loop records"; }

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
        const Subject subject = [&] { return builder.m_memory.subject(); };
        Utils::require_memory(Utils::bytes_of(nodes.size(), sizeof(Element)), subject);
        operation_list.reserve(nodes.size());
        for (ProgNode& node : nodes) append_node(*this, node, false, true, subject);
        if (file) file->close();
    }
    if (operation_list.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

void QProg::from_qprog_nodes(std::vector<ProgNode>& nodes) {
    for (ProgNode& node : nodes) append_node(*this, node, false, false, records_subject);
}

QProg QProg::from_qprog_qifnode(std::shared_ptr<QIFNode> node, bool take) {
    return branch_of(*node, take, records_subject);
}

QProg QProg::from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node, bool take) {
    return loop_of(*node, take, records_subject);
}

}  // namespace Veltra3
