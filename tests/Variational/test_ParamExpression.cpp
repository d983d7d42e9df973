/*
 * Checks arithmetic expressions over the elements of a Parameter: their node layout, value, text
 * and gradient. Evaluation is a separate step, so data is bound first, calculate_expression_val
 * stores the value, and calculate_gradient_val then adds the derivatives, times an outer factor,
 * to accumulators in the shared Parameter. Because those accumulators add up, a test binds again
 * when it needs them to start from zero. Hand-worked cases come first, followed by refusals,
 * random trees compared with finite differences, and one very long chain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/ParamExpression.h"

using Veltra3::Parameter;
using namespace Veltra3::VQCParamSystem;

namespace {

// Requires both an exception and its exact text. Only std::runtime_error and types derived from it
// are caught; other exceptions leave the helper and fail the test.
void expect_message(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// A comparable copy of one flattened node. For a PLACEHOLDER, children holds the element's
// position in the Parameter; for the operations checked here it holds indices of earlier nodes.
struct Node {
    ParamExpressionType type;
    double value;
    std::vector<size_t> children;
};

std::vector<Node> nodes_of(const ParamExpression& e) {
    std::vector<Node> out;
    for (const auto& n : e.flatten_exps()) out.push_back({n.type, n.value, n.children});
    return out;
}

// Lets EXPECT_EQ compare whole vectors of nodes. Values are compared exactly, which suits
// constants that are stored and never computed.
bool operator==(const Node& a, const Node& b) {
    return a.type == b.type && a.value == b.value && a.children == b.children;
}

// A 2 x 3 Parameter bound to 0, 10, ..., 50.
class ParamExpressionBound : public ::testing::Test {
protected:
    // Positions are row-major, so position 3 is index [1,0] and holds 30.
    void SetUp() override {
        param->set_dims_info({2, 3});
        param->bind_data(values.data());
    }
    ParamExpression at(size_t pos) const { return ParamExpression(ParamPlaceholder{param, pos}); }

    std::shared_ptr<Parameter> param = std::make_shared<Parameter>();
    std::vector<double> values{0, 10, 20, 30, 40, 50};
};

}  // namespace

// Follows a single element through evaluation, queries and text, then tries a Parameter without
// data, one without a shape, and a null one.
TEST_F(ParamExpressionBound, Placeholder) {
    ParamExpression p = at(3);
    EXPECT_EQ(p.get_expression_val(), 0.0);  // nothing evaluated yet
    p.calculate_expression_val();
    EXPECT_EQ(p.get_expression_val(), 30.0);
    EXPECT_TRUE(p.is_variable());
    EXPECT_FALSE(p.is_constant());
    EXPECT_EQ(p.placeholder_idx(), 3u);
    EXPECT_EQ(p.parameter(), param);
    EXPECT_EQ(p.to_string(), "Param([1,0])");
    // Naming the element after p was built still changes the text of p, so the label is looked up
    // when the text is made.
    param->pos_at({1, 0}, "theta");
    EXPECT_EQ(p.to_string(), "theta");

    auto unbound = std::make_shared<Parameter>();
    unbound->set_dims_info({4});
    ParamExpression u(ParamPlaceholder{unbound, 2});
    // Without bound data an element evaluates to zero instead of throwing.
    u.calculate_expression_val();
    EXPECT_EQ(u.get_expression_val(), 0.0);

    ParamExpression shapeless(ParamPlaceholder{std::make_shared<Parameter>(), 0});
    EXPECT_EQ(shapeless.to_string(), "Param([])");
    EXPECT_THROW(ParamExpression(ParamPlaceholder{nullptr, 0}), std::runtime_error);
}

TEST_F(ParamExpressionBound, ScaledPlaceholderNodesValueTextGradient) {
    ParamExpression e = at(3) * 2.0 + 1.0;
    // The nodes are in evaluation order with the root last: the element at 3, then node 0 times 2,
    // then node 1 plus 1.
    EXPECT_EQ(nodes_of(e), (std::vector<Node>{{PLACEHOLDER, 0.0, {3}}, {CONST_MUL, 2.0, {0}}, {CONST_ADD, 1.0, {1}}}));
    e.calculate_expression_val();
    // 2 * 30 + 1 = 61, and the derivative with respect to element 3 is the factor 2.
    EXPECT_EQ(e.get_expression_val(), 61.0);
    EXPECT_EQ(e.to_string(), "(2*Param([1,0])+1)");
    e.calculate_gradient_val(1.0);
    EXPECT_EQ(param->gradients(), (std::vector<double>{0, 0, 0, 2, 0, 0}));
    expect_message([&] { e.placeholder_idx(); },
                   "ParamExpression::first_placeholder_idx : The ParamExpression object is not a variable");
}

TEST_F(ParamExpressionBound, ProductsSumsAndRepeatedElements) {
    ParamExpression q = at(0), r = at(1);
    ParamExpression qr = q * r;
    EXPECT_EQ(qr.to_string(), "Param([0,0])*Param([0,1])");
    qr.calculate_expression_val();
    // The derivative for q is r = 10, times the outer factor 0.5, which gives 5. For r it is q =
    // 0, so that entry stays 0.
    qr.calculate_gradient_val(0.5);
    EXPECT_EQ(param->gradients(), (std::vector<double>{5, 0, 0, 0, 0, 0}));

    ParamExpression sum = q + r;
    // Building a sum does not evaluate it, so the value is zero until the calculation below.
    EXPECT_EQ(sum.get_expression_val(), 0.0);
    sum.calculate_expression_val();
    EXPECT_EQ(sum.get_expression_val(), 10.0);
    expect_message([&] { sum.placeholder_idx(); },
                   "ParamExpression::first_placeholder_idx : The ParamExpression object has no placeholder.");

    ParamExpression p = at(3);
    // The element appears as two separate leaves plus the ADD node, making three nodes, while the
    // set of variables still has one entry.
    ParamExpression twice = p + p;
    EXPECT_EQ(twice.variables(), (std::set<size_t>{3}));
    EXPECT_EQ(twice.flatten_exps().size(), 3u);
    // Binding again clears the accumulated gradients, including the 5 left by the product above.
    param->bind_data(values.data());
    twice.calculate_expression_val();
    twice.calculate_gradient_val(1.0);
    // Each of the two leaves contributes 1, so the contributions have to be added and not
    // overwritten.
    EXPECT_EQ(param->gradient_at(3), 2.0);

    // Text: sums bracket themselves, products chain, negative constants keep their sign.
    EXPECT_EQ(((q + r) * at(2)).to_string(), "(Param([0,0])+Param([0,1]))*Param([0,2])");
    // The constant factor is printed first although it was multiplied last.
    EXPECT_EQ((q * r * at(2) * 3.0).to_string(), "3*Param([0,0])*Param([0,1])*Param([0,2])");
    EXPECT_EQ((q + -1.5).to_string(), "(Param([0,0])+-1.5)");
    EXPECT_EQ((ParamExpression(2.0) + q).to_string(), "(2+Param([0,0]))");
}

// The left operand decides. An expression that has a Parameter refuses a right operand with
// another one or with none, even a constant expression, whereas a constant on the left adopts the
// Parameter of the right side.
TEST_F(ParamExpressionBound, MergingNeedsTheSameParameter) {
    auto other = std::make_shared<Parameter>();
    other->set_dims_info({2, 3});
    const ParamExpression p = at(3), foreign(ParamPlaceholder{other, 3}), constant(2.0);
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { (void)(p + foreign); }, [&] { (void)(p * foreign); }, [&] { (void)(p + constant); },
             [&] { (void)(p * constant); }})
        expect_message(action, "parameter must same.");
    // The refused operations have left p as its single original node.
    EXPECT_EQ(nodes_of(p), (std::vector<Node>{{PLACEHOLDER, 0.0, {3}}}));

    ParamExpression adopted = constant * p;
    EXPECT_EQ(adopted.parameter(), param);
    EXPECT_EQ(adopted.variables(), (std::set<size_t>{3}));
    adopted.calculate_expression_val();
    // 2 * 30 = 60, read through the Parameter taken over from p.
    EXPECT_EQ(adopted.get_expression_val(), 60.0);
    // Only the new expression adopted the Parameter; the constant operand is unchanged.
    EXPECT_TRUE(constant.is_constant());
    EXPECT_EQ(constant.parameter(), nullptr);
}

TEST_F(ParamExpressionBound, AnotherObject) {
    auto target = std::make_shared<Parameter>();
    target->set_dims_info({6});
    const ParamExpression e = at(3) * 2.0;
    // The map entry for position 0 is not used by this expression and does no harm.
    const ParamExpression moved = e.another_object(target, {{3, 5}, {0, 1}});
    EXPECT_EQ(moved.variables(), (std::set<size_t>{5}));
    // Only the PLACEHOLDER child is remapped, from 3 to 5. The 0 under CONST_MUL is a node index
    // and has to stay 0, although the map also has a key 0.
    EXPECT_EQ(nodes_of(moved), (std::vector<Node>{{PLACEHOLDER, 0.0, {5}}, {CONST_MUL, 2.0, {0}}}));
    EXPECT_EQ(moved.parameter(), target);
    EXPECT_EQ(e.parameter(), param);
    // A position in use without a map entry is refused, whether the map holds other keys or is
    // empty.
    EXPECT_THROW(e.another_object(target, {{4, 5}}), std::out_of_range);
    EXPECT_THROW(e.another_object(target, {}), std::out_of_range);
    // A constant uses no positions, so it needs neither a target nor map entries.
    EXPECT_EQ(ParamExpression(1.5).another_object(nullptr, {}).to_string(), "1.5");
}

// Constants print with six significant digits, trailing zeros dropped, and switch to exponent form
// for very small or large values: 1234567 becomes 1.23457e+06.
TEST(ParamExpressionText, Constants) {
    struct Case { double value; const char* text; };
    for (const auto& c : {Case{2.0, "2"}, Case{0.5, "0.5"}, Case{0.0000001, "1e-07"}, Case{3.14159265, "3.14159"},
                          Case{1234567.0, "1.23457e+06"}, Case{-0.25, "-0.25"}})
        EXPECT_EQ(ParamExpression(c.value).to_string(), c.text);
}

// A default-constructed expression has no nodes to work on, so evaluation, text, queries and
// arithmetic throw, whether it is the left or the right operand.
TEST(ParamExpressionEmpty, OperationsAreRefused) {
    ParamExpression empty;
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({2});
    const ParamExpression p(ParamPlaceholder{param, 0});
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { empty.calculate_expression_val(); }, [&] { (void)empty.get_expression_val(); },
             [&] { empty.calculate_gradient_val(1.0); }, [&] { (void)empty.to_string(); },
             [&] { (void)empty.is_constant(); }, [&] { (void)empty.is_variable(); }, [&] { (void)(empty + p); },
             [&] { (void)(empty * 2.0); }, [&] { (void)(p * empty); },
             [&] { (void)(p + empty.another_object(param, {})); }})
        EXPECT_THROW(action(), std::runtime_error);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(p.flatten_exps().size(), 1u);
    // Kinds that do not take the given operand are refused instead of building a malformed node.
    ParamExpression c(1.0);
    // A number does not fit a PLACEHOLDER, and CONST_ADD needs a number rather than an expression.
    EXPECT_THROW(c.append_exps(PLACEHOLDER, 2.0), std::invalid_argument);
    EXPECT_THROW(c.append_exps(CONST_ADD, p), std::invalid_argument);
}

TEST(ParamExpressionPositions, ElementsBeyondAReshapeAreRefused) {
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({4});
    std::vector<double> values{1, 2, 3, 4};
    param->bind_data(values.data());
    ParamExpression e = ParamExpression(ParamPlaceholder{param, 3}) * 2.0;
    e.calculate_expression_val();
    // The expression still refers to position 3, which the new shape no longer has.
    param->set_dims_info({2});
    EXPECT_THROW(e.calculate_expression_val(), std::runtime_error);
    // The value was calculated before the reshape, yet the gradient pass checks the position for
    // itself and adds nothing to the two remaining elements.
    EXPECT_THROW(e.calculate_gradient_val(1.0), std::runtime_error);
    EXPECT_EQ(param->gradients(), (std::vector<double>{0, 0}));
}

// Random trees of sums, products, constant sums and constant products: the
// value against a separately built evaluator, the reverse-mode gradient
// against central differences of that evaluator.
TEST(ParamExpressionGradient, RandomTreesMatchFiniteDifferences) {
    constexpr size_t elements = 5;
    // The fixed seed repeats the same raw draws on each run, so a failing tree can be reproduced.
    std::mt19937_64 rng(20261216);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    using Eval = std::function<double(const std::vector<double>&)>;
    // Pairs an expression with plain closures that compute the same function without using
    // ParamExpression.
    struct Tree {
        ParamExpression expression;
        Eval eval;
    };
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({elements});

    // Held in a std::function so that the lambda can call itself. Depth 0 forces a leaf, and a
    // draw of 0 can end a branch earlier, so the trees vary in shape.
    std::function<Tree(int)> grow = [&](int depth) -> Tree {
        const int choice = depth == 0 ? 0 : int(rng() % 5);
        if (choice == 0) {
            const size_t pos = rng() % elements;
            return {ParamExpression(ParamPlaceholder{param, pos}), [pos](const auto& v) { return v[pos]; }};
        }
        Tree left = grow(depth - 1);
        if (choice == 1 || choice == 2) {
            Tree right = grow(depth - 1);
            if (choice == 1)
                return {left.expression + right.expression,
                        [l = left.eval, r = right.eval](const auto& v) { return l(v) + r(v); }};
            return {left.expression * right.expression,
                    [l = left.eval, r = right.eval](const auto& v) { return l(v) * r(v); }};
        }
        const double c = uniform(rng) * 2.0;
        if (choice == 3) return {left.expression + c, [l = left.eval, c](const auto& v) { return l(v) + c; }};
        return {left.expression * c, [l = left.eval, c](const auto& v) { return l(v) * c; }};
    };

    for (int trial = 0; trial < 40; ++trial) {
        // The depth limit cycles through 2 to 6, which allows at most 2^6 = 64 leaves.
        Tree tree = grow(2 + trial % 5);
        std::vector<double> point(elements);
        for (double& x : point) x = uniform(rng);
        // Each bind also zeroes the gradients, so one trial does not leak into the next.
        param->bind_data(point.data());
        tree.expression.calculate_expression_val();
        EXPECT_NEAR(tree.expression.get_expression_val(), tree.eval(point), 1e-12) << tree.expression.to_string();
        // A random outer factor checks that the incoming derivative is carried through the chain
        // rule; always passing 1 would hide its loss.
        const double outer = uniform(rng);
        tree.expression.calculate_gradient_val(outer);
        // Elements that do not occur in the tree are checked too; their difference quotient is
        // exactly zero.
        for (size_t k = 0; k < elements; ++k) {
            const double h = 1e-6;
            std::vector<double> up = point, down = point;
            up[k] += h;
            down[k] -= h;
            // A central difference has an error of order h squared, while rounding grows as 1/h.
            // At h = 1e-6 both stay well below the tolerance of 1e-7 for values of this size.
            const double fd = outer * (tree.eval(up) - tree.eval(down)) / (2 * h);
            EXPECT_NEAR(param->gradient_at(k), fd, 1e-7) << tree.expression.to_string() << " element " << k;
        }
    }
}

// The sum leans to one side with 200000 levels, so a pass that recursed once per level could
// exhaust the stack.
TEST(ParamExpressionGradient, LongChainsNeedNoDeepRecursion) {
    constexpr size_t terms = 200000;
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({2});
    std::vector<double> values{0.5, -2.0};
    param->bind_data(values.data());
    const ParamExpression x(ParamPlaceholder{param, 0}), y(ParamPlaceholder{param, 1});
    ParamExpression sum = x * 1.0;
    // Appending in place extends the same expression; the + operator would produce a new one at
    // each step. Odd i adds y and even i adds x, 100000 terms of each.
    for (size_t i = 1; i < terms; ++i) sum.append_exps(ADD, (i % 2 ? y : x) * 1.0);
    sum.calculate_expression_val();
    // 0.5 * 100000 - 2 * 100000 = -150000.
    EXPECT_DOUBLE_EQ(sum.get_expression_val(), 0.5 * (terms / 2) - 2.0 * (terms / 2));
    sum.calculate_gradient_val(1.0);
    EXPECT_EQ(param->gradients(), (std::vector<double>{terms / 2, terms / 2}));
    // Each term takes 12 characters, and each of the terms - 1 additions contributes one pair of
    // brackets and one plus sign.
    EXPECT_EQ(sum.to_string().size(), terms * std::string("1*Param([0])").size() + 2 * (terms - 1) + (terms - 1));
}
