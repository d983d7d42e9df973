// Programs built from TessarIR text through the IR compiler.
// The constructor is declared with QProg in Core but defined here, in the
// compiler's layer, because it runs the compiler; Core never includes it.
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "Compiler/BuildQProg.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

void append_node(QProg& prog, ProgNode& node, bool nested, bool take);

// The gates and measurements a node holds, its nested bodies' included.
size_t units_of(const ProgNode& node) {
    size_t units = 0;
    const auto add = [&](const std::vector<ProgNode>& nodes) {
        for (const ProgNode& n : nodes) units += units_of(n);
    };
    switch (node.index()) {
        case 2:
            return std::get<QCircuit>(node).gate_count();
        case 3: {
            const QIFNode& branch = *std::get<3>(node);
            add(branch.nodes);
            for (const QIFNode& other : branch.branches) add(other.nodes);
            return units + 1;
        }
        case 4:
            add(std::get<4>(node)->nodes);
            return units + 1;
        default:
            return 1;
    }
}

}  // namespace

QProg::QProg(std::string text_or_path, bool is_file) : name(NameGenerator::generate("QProg")) {
    auto tree = std::make_shared<DebugCallTree>("Veltra3::Compiler::construct qprog from ir");
    std::shared_ptr<std::istream> input;
    std::shared_ptr<std::ifstream> file;
    if (is_file) {
        file = std::make_shared<std::ifstream>(text_or_path, std::ios::in);
        // A path that cannot be read is an error of its own, not an empty program.
        if (!file->is_open())
            throw std::runtime_error("QProg: cannot open the TessarIR file \"" + CompilerParser::echoed(text_or_path) +
                                     "\"");
        input = file;
    } else {
        input = std::make_shared<std::istringstream>(std::move(text_or_path), std::ios::in);
    }
    {
        CompilerTessarIR::IRQProgNodeCollector driver(input, tree);
        // The node list dies with the driver, so its nodes are moved over.
        const VeltraCompiler::QProgNodeCollector& builder = driver.m_parser->m_builder;
        std::vector<ProgNode>& nodes = driver.m_parser->m_builder.get_nodes();
        Utils::require_memory(Utils::bytes_of(nodes.size(), sizeof(Element)),
                              [&] { return builder.m_memory.subject(); });
        operation_list.reserve(nodes.size());
        for (ProgNode& node : nodes) {
            // A branch or loop record becomes a program: its bodies' gates
            // move over, into new operation lists.
            if (node.index() == 3 || node.index() == 4)
                Utils::require_memory(Utils::bytes_of(units_of(node), sizeof(QProgOperation)),
                                      [&] { return builder.m_memory.subject(); });
            append_node(*this, node, false, true);
        }
        if (file) file->close();
    }
    if (operation_list.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

namespace {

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
            prog << prog.from_qprog_qifnode(std::get<3>(node), take);
            break;
        case 4:
            prog << prog.from_qprog_qwhilenode(std::get<4>(node), take);
            break;
        default:
            if (!nested) throw std::runtime_error("QProg::from_qprog_nodes");
            throw std::bad_variant_access();
    }
}

}  // namespace

void QProg::from_qprog_nodes(std::vector<ProgNode>& nodes) {
    for (ProgNode& node : nodes) append_node(*this, node, false, false);
}

namespace {

QProg body_of(std::vector<ProgNode>& nodes, bool take) {
    QProg body;
    for (ProgNode& node : nodes) append_node(body, node, true, take);
    return body;
}

}  // namespace

QProg QProg::from_qprog_qifnode(std::shared_ptr<QIFNode> node, bool take) {
    QProg prog;
    prog.branch_data = BranchData{{}, std::unordered_set<size_t>{}};
    prog.type = QIF;
    prog.control_flow = true;
    if (node->kind != 1) return prog;
    prog.add_condition_branch(CBitConditionExpression(node->cbits), body_of(node->nodes, take));
    for (QIFNode& branch : node->branches) {
        if (branch.kind == 2)
            prog.add_condition_branch(CBitConditionExpression(), body_of(branch.nodes, take));
        else if (branch.kind == 3)
            prog.add_condition_branch(CBitConditionExpression(branch.cbits), body_of(branch.nodes, take));
    }
    prog.finished_branch();
    return prog;
}

QProg QProg::from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node, bool take) {
    QProg prog;
    prog.loop_condition = CBitConditionExpression(node->cbits);
    prog.type = QWHILE;
    prog.control_flow = true;
    QProg body = body_of(node->nodes, take);
    body.control_flow = true;
    prog << std::move(body);
    return prog;
}

}  // namespace Veltra3
