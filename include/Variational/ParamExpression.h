#pragma once
// Gate angles as expressions over constants and elements of one Parameter,
// with cached forward values and reverse-mode gradients.
//
// An expression is a flat node vector in bottom-up order: every child index
// refers to an earlier node, every node has at most one parent, and the root
// is the last node. Merging copies nodes, never shares them, so expressions
// copy as plain vectors. Evaluation and differentiation walk the vector
// iteratively, so deep expressions (long sums built term by term) need no
// deep recursion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Variational/Parameter.h"

namespace Veltra3 {
namespace VQCParamSystem {

// Node kinds; the numbers are fixed.
enum ParamExpressionType : std::int32_t {
    ADD = 0,          // child 0 + child 1; value caches the last result
    MUL = 1,          // child 0 * child 1; value caches the last result
    CONST_MUL = 2,    // value * child 0
    CONSTANT = 3,     // value
    PLACEHOLDER = 4,  // the Parameter element at children[0] (a flat position, not a node)
    CONST_ADD = 5,    // child 0 + value
};

// Request for a one-placeholder expression: element `pos` of `parameter`.
struct ParamPlaceholder {
    std::shared_ptr<Parameter> parameter;
    size_t pos = 0;
};

class ParamExpression {
public:
    struct ParamExpression_ {
        ParamExpressionType type;
        double value;
        std::vector<size_t> children;
        ParamExpression_(ParamExpressionType type, double value, const std::vector<size_t>& children)
            : type(type), value(value), children(children) {}
    };

    // No nodes. Every operation that needs a root refuses such an expression.
    ParamExpression() = default;
    explicit ParamExpression(double constant);
    // Refuses a placeholder without a Parameter; the position is checked
    // against the Parameter's size when it is read or differentiated.
    explicit ParamExpression(const ParamPlaceholder& placeholder);

    // Evaluates the root against the bound values, refreshing the caches of
    // ADD, MUL and PLACEHOLDER nodes.
    void calculate_expression_val();
    double calculate_expression_val(ParamExpression_& node);
    // Value from the caches only; never reads the Parameter.
    double get_expression_val() const;
    double get_expression_val(const ParamExpression_& node) const;
    // Reverse mode from the root with outer derivative `d`, using the caches of
    // the last evaluation; adds into the Parameter's gradient accumulators.
    void calculate_gradient_val(double d);
    void calculate_gradient_val(ParamExpression_& node, double d);

    bool is_constant() const;
    bool is_variable() const;
    bool empty() const { return exps.empty(); }
    std::shared_ptr<Parameter> parameter() const { return m_parameter; }
    const std::set<size_t>& variables() const { return placeholder_positions; }
    const std::set<size_t>& placeholder_idxs() const { return placeholder_positions; }
    const std::vector<ParamExpression_>& flatten_exps() const { return exps; }
    // Position of a bare placeholder expression.
    size_t placeholder_idx() const;

    // New root `kind` (CONST_ADD or CONST_MUL) over the old root and a constant.
    void append_exps(ParamExpressionType kind, double constant);
    // New root `kind` (ADD or MUL) over the old root and a copy of `other`'s
    // nodes. Both must be over the same Parameter object, except that an
    // expression without one adopts `other`'s.
    void append_exps(ParamExpressionType kind, const ParamExpression& other);
    ParamExpression operator+(const ParamExpression& other) const;
    ParamExpression operator*(const ParamExpression& other) const;
    ParamExpression operator+(double constant) const;
    ParamExpression operator*(double constant) const;

    // What a copy holds on the heap: its node list, the nodes' child lists
    // and its set of positions, as the heap's blocks of a copy's exact sizes.
    size_t heap_bytes() const;

    // The same expression over `parameter`, each placeholder position p
    // replaced by position_map.at(p).
    ParamExpression another_object(std::shared_ptr<Parameter> parameter,
                                   const std::unordered_map<size_t, size_t>& position_map) const;

    // Sums in parentheses, products without; numbers as a default stream
    // writes them (six significant digits); placeholders as the element's
    // label, else Param([i,j,...]).
    std::string to_string() const;
    std::string to_string(const ParamExpression_& node) const;

private:
    // A copy of `a` whose node list has room for `added` more nodes, asked
    // of the memory check first; refuses an empty `a`.
    static ParamExpression with_room(const ParamExpression& a, size_t added);
    // The working lists of a walk over the nodes, `lists` values per node,
    // asked of the memory check.
    void require_walk_memory(size_t lists, const char* operation) const;
    const ParamExpression_& root(const char* operation) const;
    ParamExpression_& root(const char* operation);
    // Bound for the child indices of `node`: its own index when it lies in
    // `exps`, else the node count.
    size_t child_limit(const ParamExpression_& node) const;
    size_t child_of(const ParamExpression_& node, size_t k, size_t limit) const;
    // Indices of the nodes below `top`, ascending (children before parents).
    std::vector<size_t> nodes_below(const ParamExpression_& top) const;
    const Parameter& placeholder_parameter() const;
    std::string placeholder_text(size_t pos) const;
    // At least the length of to_string(top).
    size_t text_bound(const ParamExpression_& top) const;

    std::vector<ParamExpression_> exps;
    std::set<size_t> placeholder_positions;
    std::shared_ptr<Parameter> m_parameter;
};

}  // namespace VQCParamSystem
}  // namespace Veltra3
