/*
 * Exercises the array that holds trainable values: its shape, flat positions, labels, bound data,
 * and the gradient and expectation accumulators. The shape comes first, since positions, binding
 * and gradient storage depend on it, and a refused change must leave the earlier state intact.
 * Reshaping with labels and without them differs in what survives, most visibly in the binding.
 * Messages are compared in full where the wording matters, otherwise only the exception type is.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/MemoryCheck.h"
#include "Variational/Parameter.h"

using Veltra3::IndexOutOfBoundsException;
using Veltra3::Parameter;
using Index = std::vector<size_t>;

namespace {

// Catches std::runtime_error and its descendants only. std::out_of_range is a logic_error and
// would escape, so the tests check it with EXPECT_THROW.
void expect_message(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

}  // namespace

// Before a shape is set, reads give zeros or empty results, while asking for a dimension throws.
// An empty index is position 0, but a single index already exceeds the zero dimensions.
TEST(Parameter, NewParameterIsEmptyAndUnbound) {
    Parameter p;
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.dims_total(), 0u);
    EXPECT_EQ(p.pos_at(Index{}), 0u);
    EXPECT_EQ(p.val_at(7), 0.0);
    EXPECT_TRUE(p.Nd_idx(0).empty());
    EXPECT_TRUE(p.gradients().empty());
    EXPECT_EQ(p.expectation_val(), 0.0);
    EXPECT_FALSE(p.is_bound());
    expect_message([&] { p.label_of_dim(0); }, "Parameter: Error dim out range");
    expect_message([&] { p.dim_size_of(size_t{0}); }, "Parameter: Error dim out range");
    EXPECT_THROW(p.pos_at(Index{0}), std::out_of_range);
}

TEST(Parameter, RowMajorPositionsAndIndices) {
    Parameter p;
    p.set_dims_info({2, 3, 4});
    EXPECT_EQ(p.size(), 24u);
    EXPECT_EQ(p.dims(), (Index{2, 3, 4}));
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 4; ++k) {
                // The last index varies fastest: {1, 2, 3} becomes (1 * 3 + 2) * 4 + 3 = 23, the
                // last of the 24 positions.
                const size_t flat = (i * 3 + j) * 4 + k;
                EXPECT_EQ(p.pos_at({i, j, k}), flat);
                EXPECT_EQ(p(Index{i, j, k}), flat);
                EXPECT_EQ(p.Nd_idx(flat), (Index{i, j, k}));
            }

    Parameter q;
    q.set_dims_info({2, 3});
    EXPECT_EQ(q.label_of_dim(1), "");
    // Missing trailing indices are 0; single indices are bounded only through the flat position.
    struct Case { Index idx; size_t pos; };
    // In a 2 x 3 shape {1} means [1,0] and gives 3. {0, 5} gives 0 * 3 + 5 = 5, accepted because 5
    // is below the size of 6, although the second dimension has only three entries.
    for (const auto& c : {Case{{1, 2}, 5}, Case{{1}, 3}, Case{{0, 5}, 5}, Case{{}, 0}})
        EXPECT_EQ(q.pos_at(c.idx), c.pos);
    // The first three land on 6, one past the end. {1, SIZE_MAX} would wrap around to 2 in plain
    // arithmetic and look valid, so overflow has to be detected as well.
    for (const Index& idx : {Index{1, 3}, Index{2}, Index{0, 6}, Index{SIZE_MAX, 0}, Index{1, SIZE_MAX}})
        EXPECT_THROW(q.pos_at(idx), IndexOutOfBoundsException);
    EXPECT_THROW(q.pos_at(Index{0, 0, 0}), std::out_of_range);
    // A flat position beyond the end yields an empty index and no exception.
    EXPECT_TRUE(q.Nd_idx(6).empty());
}

TEST(Parameter, ShapeChecks) {
    const std::string rejected = "NdArrayBase : failed to set dim_size_s\n";
    Parameter p;
    // A zero after the first dimension is accepted and makes an array without elements, whereas a
    // leading zero is rejected below.
    p.set_dims_info({3, 0});
    EXPECT_EQ(p.size(), 0u);
    EXPECT_THROW(p.pos_at(Index{0}), IndexOutOfBoundsException);

    p.set_dims_info({2, 3});
    // Assumes a 64-bit size_t. The products are then 2^64 - 1, 2^64 - 2 and 2^64; the last would
    // wrap to 0, so the check cannot rely on the multiplied result.
    const size_t big = (size_t{1} << 32);
    for (const Index& sizes : {Index{0, 3}, Index{big - 1, big + 1}, Index{2, SIZE_MAX / 2}, Index{big, big}}) {
        expect_message([&] { p.set_dims_info(sizes); }, rejected);
        // Shape, size and gradients are checked after each refusal, so that a half-applied change
        // would be noticed.
        EXPECT_EQ(p.dims(), (Index{2, 3}));
        EXPECT_EQ(p.size(), 6u);
        EXPECT_EQ(p.gradients().size(), 6u);
    }
    // A shape that passes the check but cannot be held is refused as a whole,
    // before its gradients are allocated.
    Utils::set_available_memory(size_t{1} << 20);
    try {
        // 2^18 gradients of 8 bytes need 2 MiB, twice the limit.
        p.set_dims_info({1u << 17, 2});
        ADD_FAILURE() << "2^18 gradients fit in 1 MiB";
    } catch (const Utils::MemoryLimitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Not enough memory for the gradients of a parameter array of 262144 elements: 2097152 bytes "
                  "needed, 1048576 bytes available");
    }
    // The element count of 2^64 - 4 still fits in size_t, but its size in bytes does not; it has
    // to end in the same refusal.
    EXPECT_THROW(p.set_dims_info({2, SIZE_MAX / 2 - 1}), Utils::MemoryLimitError);
    EXPECT_EQ(p.dims(), (Index{2, 3}));
    EXPECT_EQ(p.gradients().size(), 6u);
    // 131072 * 8 = 1048576 bytes, so a request equal to the limit is granted.
    p.set_dims_info({1u << 16, 2});  // exactly the room
    // Lifts the limit again; it is set through a free function and does not belong to p.
    Utils::set_available_memory(std::nullopt);
    EXPECT_EQ(p.gradients().size(), size_t{1} << 17);
}

TEST(Parameter, ReshapeKeepsGradientsByPositionAndBinding) {
    Parameter p;
    p.set_dims_info({2, 3});
    const std::vector<double> values{0, 10, 20, 30, 40, 50};
    p.bind_data(values.data());
    for (size_t i = 0; i < 6; ++i) p.collect_gradient(i, double(i + 1));

    p.set_dims_info({4});
    EXPECT_EQ(p.gradients(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(p.val_at(3), 30.0);  // the form without labels keeps the binding

    // Shrinking discards the gradients at positions 2 and 3. Growing again fills with zeros and
    // does not bring the old numbers back.
    p.set_dims_info({2});
    p.set_dims_info({2, 3});
    EXPECT_EQ(p.gradients(), (std::vector<double>{1, 2, 0, 0, 0, 0}));

    // Growing past the bound array: positions beyond it are refused, never read.
    p.set_dims_info({3, 3});
    // Data was bound under a shape of six elements, so position 5 can still be read while 6
    // cannot, even though the shape now has nine.
    EXPECT_EQ(p.val_at(5), 50.0);
    EXPECT_THROW(p.val_at(6), std::runtime_error);

    // No sizes: shape and gradients stay, every dimension label goes.
    p.set_dims_info({3, 3}, {"row", "col"});
    p.set_dims_info({});
    EXPECT_EQ(p.dims(), (Index{3, 3}));
    EXPECT_EQ(p.gradients().size(), 9u);
    expect_message([&] { p.label_of_dim(0); }, "Parameter: Error dim out range");
}

TEST(Parameter, ElementLabels) {
    Parameter p;
    p.set_dims_info({2, 3});
    // Passing a label along with an index both returns the flat position and names the element.
    EXPECT_EQ(p.pos_at({0, 1}, "theta"), 1u);
    // A label can be given only once; repeating it is refused even for the element that already
    // has it.
    expect_message([&] { p.pos_at({0, 1}, "theta"); },
                   "Can't set same label to different data element of the parameter");
    expect_message([&] { p({1, 1}, "theta"); }, "Can't set same label to different data element of the parameter");
    // An element may collect several labels. Both keep finding it, but the reverse lookup reports
    // the latest.
    EXPECT_EQ(p.pos_at({0, 1}, "phi"), 1u);
    EXPECT_EQ(p.pos_at("theta"), 1u);
    EXPECT_EQ(p("phi"), 1u);
    EXPECT_EQ(p.label_of_element_at(1), "phi");
    EXPECT_EQ(p.label_of_element_at(2), "");
    expect_message([&] { p.pos_at("psi"); }, "Parameter: Error, pos_at, no element with label(psi)");
    // A failed position leaves the maps untouched.
    EXPECT_THROW(p.pos_at({2, 0}, "psi"), IndexOutOfBoundsException);
    expect_message([&] { p.pos_at("psi"); }, "Parameter: Error, pos_at, no element with label(psi)");
    // Labels survive a reshape by flat position.
    p.set_dims_info({6});
    // Flat position 1 was index [0,1] and is now index [1], still under the same label.
    EXPECT_EQ(p.label_of_element_at(1), "phi");
}

TEST(Parameter, DimensionLabels) {
    Parameter p;
    p.set_dims_info({2, 3}, {"row", "col"});
    EXPECT_EQ(p.dim_size_of("col"), 3u);
    EXPECT_EQ(p.dim_size_of(size_t{0}), 2u);
    EXPECT_EQ(p.label_of_dim(0), "row");

    // Duplicate labels and a count that differs from the number of dimensions are both refused
    // before the shape or the labels change.
    expect_message([&] { p.set_dims_info({2, 2}, {"a", "a"}); }, "Parameter: Error, set_dims_info, can't use same labels");
    expect_message([&] { p.set_dims_info({2}, {"a", "b"}); },
                   "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
    EXPECT_EQ(p.dims(), (Index{2, 3}));
    EXPECT_EQ(p.label_of_dim(1), "col");

    p.set_dims_info({5}, {"batch"});
    EXPECT_EQ(p.dim_size_of("batch"), 5u);
    // Lookup goes from label to dimension number and then to the current size. "row" still means
    // dimension 0, now 5 long, while "col" points to a dimension that no longer exists. A label
    // that was never set gives a different exception.
    EXPECT_EQ(p.dim_size_of("row"), 5u);                    // old label, dimension 0 still exists
    EXPECT_THROW(p.dim_size_of("col"), std::out_of_range);  // its dimension is gone
    expect_message([&] { p.dim_size_of("never"); }, "Parameter: no dim_label(never)");

    // The form without labels keeps the labels of remaining dimensions.
    p.set_dims_info({5, 2});
    EXPECT_EQ(p.label_of_dim(0), "batch");
    // The second dimension is new to this shape and does not inherit "col".
    EXPECT_EQ(p.label_of_dim(1), "");
}

TEST(Parameter, BindingAndAccumulators) {
    Parameter p;
    expect_message([&] { p.bind_data(nullptr); }, "NdArray: Before bind data,should set dims first");
    // The failed bind still counts as bound, so the read below throws instead of returning the
    // zero of a new Parameter.
    EXPECT_TRUE(p.is_bound());
    expect_message([&] { p.val_at(0); }, "NdArray: No data is bound");

    p.set_dims_info({2, 3});
    // Once a shape exists, a null pointer is refused with a message of its own.
    expect_message([&] { p.bind_data(nullptr); }, "NdArray: No data to bind");
    const std::vector<double> values{0, 10, 20, 30, 40, 50};
    p.bind_data(values.data());
    p.collect_gradient(2, 0.5);
    // Contributions add up: 0.5 + 0.5 = 1.0.
    p.collect_gradient(2, 0.5);
    p.collect_expectation_val(1.25);
    EXPECT_EQ(p.gradient_at(2), 1.0);
    EXPECT_EQ(p.expectation_val(), 1.25);
    p.set_gradient_zero(2);
    EXPECT_EQ(p.gradient_at(2), 0.0);

    p.collect_gradient(4, 3.0);
    const std::vector<double> other{5, 4, 3, 2, 1, 0};
    // Binding new data starts a new evaluation: all gradients, including the 3.0 just collected,
    // and the expectation value return to zero.
    p.bind_data(other.data());
    EXPECT_EQ(p.gradients(), std::vector<double>(6, 0.0));
    EXPECT_EQ(p.expectation_val(), 0.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.val_at(i), other[i]);

    // Positions beyond the shape are refused when read or accumulated.
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { p.val_at(6); }, [&] { p.collect_gradient(6, 1.0); }, [&] { p.gradient_at(6); },
             [&] { p.set_gradient_zero(6); }})
        EXPECT_THROW(action(), std::runtime_error);
    // The refused calls have not altered the gradients.
    EXPECT_EQ(p.gradients(), std::vector<double>(6, 0.0));

    // The labelled form unbinds.
    p.set_dims_info({2, 3}, {"a", "b"});
    EXPECT_FALSE(p.is_bound());
    // A surviving binding would give 4 here. Zero shows that the data is gone and that reading is
    // allowed again without any.
    EXPECT_EQ(p.val_at(1), 0.0);
}
