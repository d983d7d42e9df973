/*
 * Keeps an arithmetic expression over the elements of one Parameter as a flat list of nodes,
 * evaluates it and carries derivatives back into the Parameter. Children are stored before their
 * parents and the last node is the root, so an appended operation becomes the new root, an
 * ascending walk evaluates and a descending one differentiates. Sum, product and placeholder nodes
 * cache their value: calculate_expression_val fills these caches, while get_expression_val and
 * calculate_gradient_val read them, so it has to run first whenever new values are bound. The
 * walks use explicit lists instead of recursion, so a deep expression does not use up the call
 * stack.
 */
#include "Variational/ParamExpression.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"

namespace Veltra3 {
namespace VQCParamSystem {

namespace {

using Node = ParamExpression::ParamExpression_;

// Children a node of each kind reads; unknown kinds read none.
size_t arity(const Node& node) {
    // A placeholder falls under the default: its children[0] is a flat position in the Parameter,
    // not a node index, and must not be followed.
    switch (node.type) {
    case ADD:
    case MUL: return 2;
    case CONST_MUL:
    case CONST_ADD: return 1;
    default: return 0;
    }
}

using Utils::heap_block;

// A node of a std::set<size_t>: three links, the colour and the value.
constexpr size_t kSetNodeBytes = heap_block(4 * sizeof(void*) + sizeof(size_t));

// The heap of `nodes`' child lists.
size_t children_bytes(const std::vector<Node>& nodes) {
    size_t bytes = 0;
    for (const Node& node : nodes)
        bytes = Utils::bytes_sum(bytes, heap_block(Utils::bytes_of(node.children.size(), sizeof(size_t))));
    return bytes;
}

size_t node_list_bytes(size_t count) { return heap_block(Utils::bytes_of(count, sizeof(Node))); }

// The capacity of `nodes` once it holds `needed`: as push_back grows it, so
// that appending node by node stays linear.
size_t grown_capacity(const std::vector<Node>& nodes, size_t needed) {
    // With capacity 4, needing 5 gives 8 and needing 20 gives 20; needing 3 leaves 4, and nothing
    // is reallocated.
    return needed <= nodes.capacity() ? nodes.capacity() : std::max(needed, 2 * nodes.capacity());
}

void require_expression_memory(size_t bytes, size_t nodes) {
    Utils::require_memory(bytes,
                          [nodes] { return fmt::format("Not enough memory for an expression of {} nodes", nodes); });
}

[[noreturn]] void refuse_empty(const char* operation) {
    throw std::runtime_error(fmt::format("ParamExpression::{} : The ParamExpression object is empty", operation));
}

}  // namespace

ParamExpression::ParamExpression(double constant) { exps.emplace_back(CONSTANT, constant, std::vector<size_t>{}); }

// The single child entry is the flat position. The cached value is 0.0 until
// calculate_expression_val reads the Parameter.
ParamExpression::ParamExpression(const ParamPlaceholder& placeholder) : m_parameter(placeholder.parameter) {
    if (!m_parameter) throw std::runtime_error("ParamExpression : the placeholder has no Parameter");
    exps.emplace_back(PLACEHOLDER, 0.0, std::vector<size_t>{placeholder.pos});
    placeholder_positions.insert(placeholder.pos);
}

// The root is the last node; `operation` only names the caller in the error for an empty
// expression.
const Node& ParamExpression::root(const char* operation) const {
    if (exps.empty()) refuse_empty(operation);
    return exps.back();
}

Node& ParamExpression::root(const char* operation) {
    if (exps.empty()) refuse_empty(operation);
    return exps.back();
}

// The exclusive upper limit for the children of `node`: its own index if it lies in `exps`, else
// the list's size, since a node held elsewhere has no index to stay below.
size_t ParamExpression::child_limit(const Node& node) const {
    // std::less orders pointers into different arrays consistently, which the plain < does not
    // guarantee.
    const std::less<const Node*> before;
    const Node* first = exps.data();
    if (!exps.empty() && !before(&node, first) && before(&node, first + exps.size()))
        return static_cast<size_t>(&node - first);
    return exps.size();
}

size_t ParamExpression::child_of(const Node& node, size_t k, size_t limit) const {
    // at() refuses a node whose child list is shorter than its kind needs.
    const size_t child = node.children.at(k);
    // Children precede their parent; this also rules out cycles.
    if (child >= limit)
        throw std::out_of_range(fmt::format("ParamExpression : child node {} is not below {}", child, limit));
    return child;
}

// Returns the indices beneath `top`, without `top` itself, in ascending order and so children
// before parents. For (x+3)*y stored as x, x+3, y, product, the pending list starts as {1, 2}, the
// pops find 2, 1 and 0, and the sort gives {0, 1, 2}.
std::vector<size_t> ParamExpression::nodes_below(const Node& top) const {
    // Each node has one parent: neither list holds more than every node,
    // which is the room the callers ask for.
    std::vector<size_t> found;
    std::vector<size_t> pending;
    found.reserve(exps.size());
    pending.reserve(exps.size());
    const auto push_children = [&](const Node& node, size_t limit) {
        for (size_t k = 0; k < arity(node); ++k) pending.push_back(child_of(node, k, limit));
    };
    push_children(top, child_limit(top));
    while (!pending.empty()) {
        const size_t i = pending.back();
        pending.pop_back();
        found.push_back(i);
        // The popped index is the limit for its own children, so indices fall along each path and
        // the walk ends.
        push_children(exps[i], i);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

const Parameter& ParamExpression::placeholder_parameter() const {
    if (!m_parameter) throw std::runtime_error("ParamExpression : a placeholder has no Parameter");
    return *m_parameter;
}

// Each list has room for one entry per node; callers pass the number of lists alive at once, the
// two of nodes_below included.
void ParamExpression::require_walk_memory(size_t lists, const char* operation) const {
    const size_t bytes = Utils::bytes_of(lists, heap_block(Utils::bytes_of(exps.size(), sizeof(double))));
    Utils::require_memory(bytes, [&] {
        return fmt::format("Not enough memory for the working lists of ParamExpression::{} over {} nodes", operation,
                           exps.size());
    });
}

// The root's value is dropped here; the purpose is the caches left in the nodes.
void ParamExpression::calculate_expression_val() { calculate_expression_val(root("calculate_expression_val")); }

// For (x+3)*y with x = 2 and y = 4, `value` becomes 2, 5, 4 and the product returns 20. `top` is
// evaluated last and apart, because nodes_below leaves it out.
double ParamExpression::calculate_expression_val(Node& top) {
    // The values, and the found and pending lists of nodes_below.
    require_walk_memory(3, "calculate_expression_val");
    // Child indices were checked by nodes_below, so `value` is indexed freely.
    std::vector<double> value(exps.size(), 0.0);
    const auto evaluate = [&](Node& node) -> double {
        switch (node.type) {
        case ADD: return node.value = value[node.children[0]] + value[node.children[1]];
        case MUL: return node.value = value[node.children[0]] * value[node.children[1]];
        // Here and in CONST_ADD node.value is the constant itself. The result is returned but not
        // stored, since storing it would change the expression for the next run.
        case CONST_MUL: return value[node.children[0]] * node.value;
        case CONSTANT: return node.value;
        case PLACEHOLDER: return node.value = placeholder_parameter().val_at(node.children.at(0));
        case CONST_ADD: return value[node.children[0]] + node.value;
        default: return 0.0;
        }
    };
    for (const size_t i : nodes_below(top)) value[i] = evaluate(exps[i]);
    return evaluate(top);
}

double ParamExpression::get_expression_val() const { return get_expression_val(root("get_expression_val")); }

// Reads caches without asking the Parameter, so the result is only as current as the last
// calculate_expression_val.
double ParamExpression::get_expression_val(const Node& top) const {
    // Only constant nodes lack a cache of their own: walk their chain down to
    // the first node that has one, then apply the constants on the way back.
    // The chain is measured first and asked for.
    const auto constant = [](const Node* n) { return n->type == CONST_MUL || n->type == CONST_ADD; };
    size_t length = 0;
    // This pass only counts. Each further node has a lower index, which child_of enforces, so the
    // chain ends.
    for (const Node* node = &top; constant(node); node = &exps[child_of(*node, 0, child_limit(*node))]) ++length;
    if (length != 0)
        Utils::require_memory(heap_block(Utils::bytes_of(length, sizeof(const Node*))), [&] {
            return fmt::format("Not enough memory for the working lists of ParamExpression::get_expression_val over {} "
                               "nodes",
                               length);
        });
    std::vector<const Node*> chain;
    chain.reserve(length);
    const Node* node = &top;
    size_t limit = child_limit(top);
    while (constant(node)) {
        chain.push_back(node);
        limit = child_of(*node, 0, limit);
        node = &exps[limit];
    }
    double value = node->value;
    // Innermost constant first: for x*2+3 with x cached as 5, the chain is {add 3, times 2} and
    // the reverse walk gives 10, then 13.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        value = (*it)->type == CONST_MUL ? (*it)->value * value : (*it)->value + value;
    return value;
}

void ParamExpression::calculate_gradient_val(double d) { calculate_gradient_val(root("calculate_gradient_val"), d); }

// Reverse-mode differentiation: `d` is the derivative with respect to `top`, and each placeholder
// adds its share to the Parameter's gradients. For (x+3)*y with x = 2, y = 4 and d = 1, the
// product sends 4 to x+3 and 5 to y, and x+3 passes its 4 on to x.
void ParamExpression::calculate_gradient_val(Node& top, double d) {
    // The found and pending lists of nodes_below, the cached values and the
    // adjoints.
    require_walk_memory(4, "calculate_gradient_val");
    const std::vector<size_t> below = nodes_below(top);
    // Cached values as get_expression_val gives them, for the factors of products.
    std::vector<double> cached(exps.size(), 0.0);
    // Ascending order again, so a constant node finds its child's entry already filled.
    for (const size_t i : below) {
        const Node& node = exps[i];
        switch (node.type) {
        case CONST_MUL: cached[i] = node.value * cached[node.children[0]]; break;
        case CONST_ADD: cached[i] = node.value + cached[node.children[0]]; break;
        default: cached[i] = node.value;
        }
    }
    // Adjoints: each node has at most one parent and parents come later, so a
    // descending sweep has collected a node's whole adjoint before pushing it on.
    std::vector<double> adjoint(exps.size(), 0.0);
    const auto push = [&](const Node& node, double g) {
        switch (node.type) {
        case ADD:
            adjoint[node.children[0]] += g;
            adjoint[node.children[1]] += g;
            break;
        case MUL:
            adjoint[node.children[0]] += g * cached[node.children[1]];
            adjoint[node.children[1]] += g * cached[node.children[0]];
            break;
        case CONST_MUL: adjoint[node.children[0]] += g * node.value; break;
        case CONST_ADD: adjoint[node.children[0]] += g; break;
        case PLACEHOLDER:
            // Called for its check alone, which throws when there is no Parameter. The reference
            // it returns is const, so collecting goes through m_parameter.
            placeholder_parameter();
            // Adding sums up repeated positions: x*x at x = 3 with d = 1 collects 3 twice, giving
            // the derivative 6.
            m_parameter->collect_gradient(node.children.at(0), g);
            break;
        default: break;
        }
    };
    // `top` is not in `below`, so its push starts the sweep; an expression that is a lone
    // placeholder collects `d` directly.
    push(top, d);
    for (auto it = below.rbegin(); it != below.rend(); ++it) push(exps[*it], adjoint[*it]);
}

// Only the root's kind counts: a constant expression multiplied by 2 has a CONST_MUL root and
// gives false.
bool ParamExpression::is_constant() const { return root("is_constant").type == CONSTANT; }

bool ParamExpression::is_variable() const { return root("is_variable").type == PLACEHOLDER; }

size_t ParamExpression::placeholder_idx() const {
    if (placeholder_positions.size() != 1)
        throw std::runtime_error(
            "ParamExpression::first_placeholder_idx : The ParamExpression object has no placeholder.");
    // One position is not enough: x*x also has a single position, but a product at its root.
    if (exps.back().type != PLACEHOLDER)
        throw std::runtime_error(
            "ParamExpression::first_placeholder_idx : The ParamExpression object is not a variable");
    return *placeholder_positions.begin();
}

// Counts list sizes rather than capacities, so spare room in `exps` is left out.
size_t ParamExpression::heap_bytes() const {
    const size_t positions = Utils::bytes_of(placeholder_positions.size(), kSetNodeBytes);
    return Utils::bytes_sum(Utils::bytes_sum(node_list_bytes(exps.size()), children_bytes(exps)), positions);
}

// Applies a constant in place: the old root becomes the child of a new one. On a list of 3 nodes,
// the new node gets index 3 and child 2.
void ParamExpression::append_exps(ParamExpressionType kind, double constant) {
    // Other kinds would make a node that reads a child as a flat position or
    // lacks a child it needs.
    if (kind != CONST_ADD && kind != CONST_MUL)
        throw std::invalid_argument(
            fmt::format("ParamExpression::append_exps : kind {} cannot take a constant", static_cast<int>(kind)));
    if (exps.empty()) refuse_empty("append_exps");
    const size_t capacity = grown_capacity(exps, exps.size() + 1);
    size_t bytes = heap_block(sizeof(size_t));
    // While the list grows, the old and the new block exist together, so the new block is asked
    // for in full.
    if (capacity > exps.capacity()) bytes = Utils::bytes_sum(bytes, node_list_bytes(capacity));
    require_expression_memory(bytes, exps.size() + 1);
    exps.reserve(capacity);
    exps.emplace_back(kind, constant, std::vector<size_t>{exps.size() - 1});
}

// Joins `other` in place as the right operand: its nodes are copied behind the n already here,
// then a new root takes both old roots as children. With 2 and 3 nodes, a child index 1 in `other`
// becomes 3, and the new node 5 gets the children {1, 4}.
void ParamExpression::append_exps(ParamExpressionType kind, const ParamExpression& other) {
    if (kind != ADD && kind != MUL)
        throw std::invalid_argument(fmt::format(
            "ParamExpression::append_exps : kind {} cannot join two expressions", static_cast<int>(kind)));
    // Both sides need a root to join; for an empty list, n - 1 below would wrap around.
    if (exps.empty() || other.exps.empty()) refuse_empty("append_exps");
    // The pointers are compared, not the contents. All positions are looked up in the one
    // m_parameter, so two Parameters cannot be mixed; an expression without one takes over that of
    // `other` below.
    if (m_parameter && other.m_parameter != m_parameter) throw std::runtime_error("parameter must same.");
    // The list grows at most once; other's child lists and positions are
    // copied beside it.
    const size_t n = exps.size();
    const size_t total = Utils::bytes_sum(Utils::bytes_sum(n, other.exps.size()), 1);
    const size_t capacity = grown_capacity(exps, total);
    size_t bytes = Utils::bytes_sum(children_bytes(other.exps), heap_block(2 * sizeof(size_t)));
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(other.placeholder_positions.size(), kSetNodeBytes));
    if (capacity > exps.capacity()) bytes = Utils::bytes_sum(bytes, node_list_bytes(capacity));
    require_expression_memory(bytes, total);
    // Reserved up front, so that none of the appends below reallocates the list.
    exps.reserve(capacity);
    if (!m_parameter) m_parameter = other.m_parameter;
    for (const Node& node : other.exps) {
        exps.push_back(node);
        // The child entry of a placeholder is a flat position and must stay as it is; the other
        // kinds hold node indices, which moved by n.
        if (node.type != CONSTANT && node.type != PLACEHOLDER)
            for (size_t& child : exps.back().children) child += n;
    }
    // n - 1 is the old root and size() - 1 the copied one, both read before this node is added.
    // Its cache stays 0.0 until calculate_expression_val.
    exps.emplace_back(kind, 0.0, std::vector<size_t>{n - 1, exps.size() - 1});
    placeholder_positions.insert(other.placeholder_positions.begin(), other.placeholder_positions.end());
}

// Copies `a` with room for `added` more nodes, so that the append_exps that follows finds the
// capacity there and the node list is allocated once instead of copied and then regrown.
ParamExpression ParamExpression::with_room(const ParamExpression& a, size_t added) {
    if (a.exps.empty()) refuse_empty("append_exps");
    const size_t total = Utils::bytes_sum(a.exps.size(), added);
    size_t bytes = Utils::bytes_sum(node_list_bytes(total), children_bytes(a.exps));
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(a.placeholder_positions.size(), kSetNodeBytes));
    require_expression_memory(bytes, total);
    ParamExpression result;
    result.exps.reserve(total);
    result.exps.insert(result.exps.end(), a.exps.begin(), a.exps.end());
    result.placeholder_positions = a.placeholder_positions;
    result.m_parameter = a.m_parameter;
    return result;
}

ParamExpression ParamExpression::operator+(const ParamExpression& other) const {
    // The + 1 is the node that joins the two operands.
    ParamExpression result = with_room(*this, other.exps.size() + 1);
    result.append_exps(ADD, other);
    return result;
}

ParamExpression ParamExpression::operator*(const ParamExpression& other) const {
    ParamExpression result = with_room(*this, other.exps.size() + 1);
    result.append_exps(MUL, other);
    return result;
}

ParamExpression ParamExpression::operator+(double constant) const {
    ParamExpression result = with_room(*this, 1);
    result.append_exps(CONST_ADD, constant);
    return result;
}

ParamExpression ParamExpression::operator*(double constant) const {
    ParamExpression result = with_room(*this, 1);
    result.append_exps(CONST_MUL, constant);
    return result;
}

// Rebuilds the same expression over another Parameter. `position_map` takes old flat positions to
// new ones and has to cover each position in use: with 0 to 3 and 2 to 5, the set {0, 2} becomes
// {3, 5}.
ParamExpression ParamExpression::another_object(std::shared_ptr<Parameter> parameter,
                                                const std::unordered_map<size_t, size_t>& position_map) const {
    ParamExpression result;
    // at() throws std::out_of_range for a position the map lacks, so an empty map gets past this
    // line only when there are no positions.
    for (const size_t pos : placeholder_positions) result.placeholder_positions.insert(position_map.at(pos));
    if (!result.placeholder_positions.empty() && !parameter)
        throw std::runtime_error("ParamExpression::another_object : the new Parameter is null");
    // Cached values are copied too. They stem from the old Parameter until
    // calculate_expression_val runs on the result.
    result.exps = exps;
    if (!position_map.empty()) {
        for (Node& node : result.exps) {
            // The children of the other kinds are node indices, still right because the order of
            // the nodes is unchanged.
            if (node.type != PLACEHOLDER) continue;
            const auto found = position_map.find(node.children.at(0));
            if (found == position_map.end())
                throw std::runtime_error("ParamExpression::another_object : old_idx__new_idx is invalid");
            node.children[0] = found->second;
        }
    }
    result.m_parameter = std::move(parameter);
    return result;
}

std::string ParamExpression::to_string() const { return to_string(root("to_string")); }

// An empty label counts as none. With strides {3, 1} and 6 elements, position 4 then reads
// Param([1,1]); a position outside the shape has no indices and reads Param([]).
std::string ParamExpression::placeholder_text(size_t pos) const {
    const Parameter& parameter = placeholder_parameter();
    std::string label = parameter.label_of_element_at(pos);
    if (!label.empty()) return label;
    std::string text = "Param([";
    const std::vector<size_t> idx_s = parameter.Nd_idx(pos);
    for (size_t k = 0; k < idx_s.size(); ++k) {
        if (k != 0) text += ',';
        text += std::to_string(idx_s[k]);
    }
    return text + "])";
}

size_t ParamExpression::text_bound(const Node& top) const {
    // A number as a default stream writes it takes at most
    // Utils::kStreamNumberChars characters; a placeholder its label, or
    // Param([...]) with its indices.
    constexpr size_t number = Utils::kStreamNumberChars;
    const auto node_bound = [&](const Node& node) -> size_t {
        switch (node.type) {
        // Two parentheses and the plus sign; CONST_ADD has the same 3 on top of its number.
        case ADD: return 3;
        case MUL: return 1;
        case CONST_MUL: return number + 1;
        case CONSTANT: return number;
        case PLACEHOLDER: {
            const size_t pos = node.children.at(0);
            const size_t label = placeholder_parameter().label_of_element_at(pos).size();
            // 9 covers the fixed characters around the indices, and 21 the 20 digits a 64-bit
            // index can have plus a comma.
            return label != 0 ? label : 9 + 21 * placeholder_parameter().dims_total();
        }
        case CONST_ADD: return number + 3;
        default: return 0;
        }
    };
    size_t bound = node_bound(top);
    for (const size_t i : nodes_below(top)) bound = Utils::bytes_sum(bound, node_bound(exps[i]));
    return bound;
}

// Pieces are pushed in reverse, as the last one is popped first. For (x+3)*y the product pushes y,
// * and x+3; then x+3 writes its opening parenthesis and pushes the closing one, 3, + and x.
std::string ParamExpression::to_string(const Node& top) const {
    // Pieces still to write, the next one last: a node (with the bound for
    // its children), a fixed text, or a number.
    struct Piece {
        // The fields tell the kind apart: a non-null `node` wins, then a non-null `text`; with
        // both null the piece is `number`.
        const Node* node;
        size_t limit;
        const char* text;
        double number;
    };
    // The bound's walk (the found and pending lists of nodes_below), then
    // the text beside the pieces: at most four per node, their list grown
    // by push_back to at most twice that.
    require_walk_memory(2, "to_string");
    const size_t bound = text_bound(top);
    Utils::require_memory(Utils::bytes_sum(Utils::bytes_sum(bound, 1), Utils::bytes_of(exps.size(), 8 * sizeof(Piece))),
                          [&] {
                              return fmt::format("Not enough memory for the text of an expression of {} nodes",
                                                 exps.size());
                          });
    std::string out;
    out.reserve(bound);
    const auto number = [&out](double value) { Utils::append_stream_number(out, value); };
    std::vector<Piece> pending{{&top, child_limit(top), nullptr, 0.0}};
    const auto child = [&](const Node& node, size_t k, size_t limit) {
        const size_t c = child_of(node, k, limit);
        // The child's index serves as the limit for its own children, as in nodes_below.
        return Piece{&exps[c], c, nullptr, 0.0};
    };
    const auto text = [](const char* t) { return Piece{nullptr, 0, t, 0.0}; };
    while (!pending.empty()) {
        const Piece piece = pending.back();
        pending.pop_back();
        if (piece.node == nullptr) {
            if (piece.text != nullptr)
                out += piece.text;
            else
                number(piece.number);
            continue;
        }
        const Node& node = *piece.node;
        switch (node.type) {
        case ADD: {
            const Piece left = child(node, 0, piece.limit), right = child(node, 1, piece.limit);
            out += '(';
            pending.insert(pending.end(), {text(")"), right, text("+"), left});
            break;
        }
        case MUL: {
            const Piece left = child(node, 0, piece.limit), right = child(node, 1, piece.limit);
            // A product needs no parentheses of its own, because operands that are sums bring
            // theirs.
            pending.insert(pending.end(), {right, text("*"), left});
            break;
        }
        case CONST_MUL:
            // Only queued here: the number and the * are written at once, and the child follows
            // when it is popped on the next turn.
            pending.push_back(child(node, 0, piece.limit));
            number(node.value);
            out += '*';
            break;
        case CONSTANT: number(node.value); break;
        case PLACEHOLDER: out += placeholder_text(node.children.at(0)); break;
        case CONST_ADD:
            pending.insert(pending.end(), {text(")"), Piece{nullptr, 0, nullptr, node.value}, text("+"),
                                           child(node, 0, piece.limit)});
            out += '(';
            break;
        default: break;
        }
    }
    return out;
}

}  // namespace VQCParamSystem
}  // namespace Veltra3
