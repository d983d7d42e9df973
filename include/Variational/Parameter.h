#pragma once
// The labelled n-dimensional array of trainable values of one variational
// circuit: shape, labels, the values bound for a run (referenced, never
// copied) and the gradient and expectation accumulators of that run.
//
// Elements are addressed by row-major flat position; only this class turns
// multi-indices and labels into positions.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "Utils/NdArrayBase.h"

namespace Veltra3 {

class Parameter {
public:
    Parameter() = default;

    // Number of elements: the length of one parameter set.
    size_t size() const { return value_shape.total; }
    const std::vector<size_t>& dims() const { return value_shape.dim_size_s; }
    // Number of dimensions (not of elements).
    size_t dims_total() const { return value_shape.dim_size_s.size(); }
    size_t dim_size_of(size_t dim) const;
    size_t dim_size_of(const std::string& dim_label) const;
    std::string label_of_dim(size_t dim) const;
    // The newest label given to the element, or "".
    std::string label_of_element_at(size_t pos) const;

    // Flat position of a multi-index. Missing trailing indices count as 0 and
    // single indices are not bounded by their own dimension: only the flat
    // position is (IndexOutOfBoundsException when it reaches size());
    // std::out_of_range for more indices than dimensions.
    size_t pos_at(const std::vector<size_t>& idx_s) const;
    size_t pos_at(const std::string& element_label) const;
    // Lets pos_at({1, 2}) pick the multi-index form rather than a string.
    size_t pos_at(std::initializer_list<size_t> idx_s) const { return pos_at(std::vector<size_t>(idx_s)); }
    // Gives the element a new label (a label already in use anywhere is
    // refused), then returns its position.
    size_t pos_at(const std::vector<size_t>& idx_s, const std::string& element_label);
    size_t operator()(const std::vector<size_t>& idx_s) const { return pos_at(idx_s); }
    size_t operator()(const std::string& element_label) const { return pos_at(element_label); }
    size_t operator()(std::initializer_list<size_t> idx_s) const { return pos_at(idx_s); }
    size_t operator()(const std::vector<size_t>& idx_s, const std::string& element_label) {
        return pos_at(idx_s, element_label);
    }
    // Records the label in both maps without checking it for reuse.
    void set_label_of_element(const std::vector<size_t>& idx_s, const std::string& element_label);

    // Multi-index of a flat position; empty when the position is not below size().
    std::vector<size_t> Nd_idx(size_t pos) const;

    // Sets the shape. Gradients and element labels survive by flat position,
    // dimension labels by dimension; the binding is kept.
    void set_dims_info(const std::vector<size_t>& dim_size_s);
    // As above with one distinct label per dimension; unbinds the data.
    void set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);

    // Binds size() values for a run (the caller keeps them alive while they
    // are read) and clears the gradients and the expectation value.
    void bind_data(const double* data);
    bool is_bound() const { return is_bound_; }
    // The bound value at `pos`; 0.0 while unbound.
    double val_at(size_t pos) const;

    const std::vector<double>& gradients() const { return gradient_values; }
    double gradient_at(size_t pos) const;
    void collect_gradient(size_t pos, double amount);
    void set_gradient_zero(size_t pos);
    double expectation_val() const { return expectation_value; }
    void collect_expectation_val(double amount) { expectation_value += amount; }

private:
    // Sets both shape records and resizes the gradients, keeping them by flat
    // position; all or nothing. No sizes: nothing changes.
    void reshape(const std::vector<size_t>& dim_size_s);
    // Refuses a flat position at or beyond size() before it is read or written.
    void check_position(size_t pos, const char* operation) const;

    std::unordered_map<size_t, std::string> element_labels;
    std::unordered_map<std::string, size_t> label_positions;
    std::vector<std::string> dim_labels;
    std::unordered_map<std::string, size_t> dim_label_index;
    NdArrayBase<double> value_shape;
    const double* value_data = nullptr;
    size_t bound_count = 0;  // size() when value_data was bound
    NdArrayBase<double> gradient_shape;
    std::vector<double> gradient_values;
    bool is_bound_ = false;
    double expectation_value = 0.0;
};

}  // namespace Veltra3
