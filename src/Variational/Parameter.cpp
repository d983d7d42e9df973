/*
 * Holds an array of parameters: its shape, labels for dimensions and elements, a pointer to values
 * kept by the caller, and one accumulated gradient per element. The shape comes first, through
 * set_dims_info; bind_data then attaches values and clears the gradients, after which val_at reads
 * and collect_gradient adds. Elements are addressed by flat position, and pos_at and Nd_idx
 * convert from and to index lists through the strides.
 */
#include "Variational/Parameter.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {

size_t Parameter::dim_size_of(size_t dim) const {
    if (dim >= value_shape.dim_size_s.size()) throw std::runtime_error("Parameter: Error dim out range");
    return value_shape.dim_size_s[dim];
}

size_t Parameter::dim_size_of(const std::string& dim_label) const {
    const auto found = dim_label_index.find(dim_label);
    if (found == dim_label_index.end()) throw std::runtime_error("Parameter: no dim_label(" + dim_label + ")");
    // A label of an earlier shape may name a dimension that is gone.
    return value_shape.dim_size_s.at(found->second);
}

std::string Parameter::label_of_dim(size_t dim) const {
    if (dim >= dim_labels.size()) throw std::runtime_error("Parameter: Error dim out range");
    return dim_labels[dim];
}

std::string Parameter::label_of_element_at(size_t pos) const {
    const auto found = element_labels.find(pos);
    return found == element_labels.end() ? std::string() : found->second;
}

// With strides {3, 1} and 6 elements, {1, 2} passes 1 <= 5 / 3 and then 2 <= 2 / 1, giving 3 + 2 =
// 5, while {2, 0} fails the first test. Missing trailing indices count as 0; more indices than
// strides make at() throw.
size_t Parameter::pos_at(const std::vector<size_t>& idx_s) const {
    const size_t total = value_shape.total;
    size_t pos = 0;
    for (size_t k = 0; k < idx_s.size(); ++k) {
        const size_t stride = value_shape.strides.at(k);
        // pos < total holds here (or total is 0); decide pos + idx*stride >= total
        // without forming a product that could wrap.
        const size_t remaining = total - pos;
        if (remaining == 0 || (stride != 0 && idx_s[k] > (remaining - 1) / stride))
            throw IndexOutOfBoundsException();
        pos += idx_s[k] * stride;
    }
    return pos;
}

size_t Parameter::pos_at(const std::string& element_label) const {
    const auto found = label_positions.find(element_label);
    if (found == label_positions.end())
        throw std::runtime_error("Parameter: Error, pos_at, no element with label(" + element_label + ")");
    return found->second;
}

// Labels an element and returns its position. A label already in use is refused, even for the same
// element.
size_t Parameter::pos_at(const std::vector<size_t>& idx_s, const std::string& element_label) {
    if (label_positions.count(element_label) != 0)
        throw std::runtime_error("Can't set same label to different data element of the parameter");
    set_label_of_element(idx_s, element_label);
    return label_positions.at(element_label);
}

void Parameter::set_label_of_element(const std::vector<size_t>& idx_s, const std::string& element_label) {
    // Resolved first, so that a bad index throws before either map is changed.
    const size_t pos = pos_at(idx_s);
    element_labels[pos] = element_label;
    label_positions[element_label] = pos;
}

std::vector<size_t> Parameter::Nd_idx(size_t pos) const {
    // An empty list marks a position outside the shape. Inside, strides {3, 1} turn 5 into {1, 2}.
    if (pos >= value_shape.total) return {};
    std::vector<size_t> idx_s;
    idx_s.reserve(value_shape.strides.size());
    for (const size_t stride : value_shape.strides) {
        // A zero stride only occurs with a zero total, excluded above.
        idx_s.push_back(pos / stride);
        pos %= stride;
    }
    return idx_s;
}

void Parameter::reshape(const std::vector<size_t>& dim_size_s) {
    if (dim_size_s.empty()) return;
    NdArrayBase<double> shape = value_shape;
    shape.set_dim_size_s(dim_size_s);
    // Allocate before committing, so a shape too large to hold leaves everything as it was.
    Utils::require_memory(Utils::bytes_of(shape.total, sizeof(double)),
                          fmt::format("Not enough memory for the gradients of a parameter array of {} elements",
                                      shape.total));
    std::vector<double> gradients(shape.total, 0.0);
    // Gradients are kept by flat position, not by index: going from 6 elements to 4 keeps the
    // first 4, and going to 8 appends zeros.
    std::copy_n(gradient_values.begin(), std::min(gradient_values.size(), shape.total), gradients.begin());
    // Copied here and moved only on the next line, since both shapes need the value.
    value_shape = shape;
    gradient_shape = std::move(shape);
    gradient_values = std::move(gradients);
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s) {
    reshape(dim_size_s);
    // Labels of the remaining dimensions stay, and added dimensions get empty ones.
    dim_labels.resize(dim_size_s.size());
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s) {
    // Both checks come before reshape, so a refused call changes nothing.
    if (dim_size_s.size() != dim_label_s.size())
        throw std::runtime_error(
            "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
    if (std::unordered_set<std::string>(dim_label_s.begin(), dim_label_s.end()).size() != dim_label_s.size())
        throw std::runtime_error("Parameter: Error, set_dims_info, can't use same labels");
    reshape(dim_size_s);
    dim_labels = dim_label_s;
    for (size_t k = 0; k < dim_label_s.size(); ++k) dim_label_index[dim_label_s[k]] = k;
    // Drops the binding, so val_at gives 0.0 until bind_data is called again; the overload without
    // labels keeps it.
    is_bound_ = false;
}

void Parameter::bind_data(const double* data) {
    is_bound_ = true;
    if (value_shape.dim_size_s.empty()) throw std::runtime_error("NdArray: Before bind data,should set dims first");
    if (data == nullptr) throw std::runtime_error("NdArray: No data to bind");
    // Only the pointer is stored: the array must stay alive, with at least value_shape.total
    // elements, for as long as val_at may read it.
    value_data = data;
    bound_count = value_shape.total;
    // collect_gradient only adds, so sums left from the previous values would otherwise mix with
    // the new ones.
    std::fill(gradient_values.begin(), gradient_values.end(), 0.0);
    expectation_value = 0.0;
}

double Parameter::val_at(size_t pos) const {
    // Without a binding each position reads as 0.0, even one outside the shape, as the checks come
    // later.
    if (!is_bound_) return 0.0;
    if (value_data == nullptr) throw std::runtime_error("NdArray: No data is bound");
    check_position(pos, "val_at");
    // A reshape keeps the binding; the bound array holds only the elements of
    // the shape it was bound for.
    if (pos >= bound_count)
        throw std::runtime_error(fmt::format(
            "Parameter: Error, val_at, position {} is beyond the {} values bound", pos, bound_count));
    return value_data[pos];
}

double Parameter::gradient_at(size_t pos) const {
    check_position(pos, "gradient_at");
    return gradient_values[pos];
}

void Parameter::collect_gradient(size_t pos, double amount) {
    check_position(pos, "collect_gradient");
    gradient_values[pos] += amount;
}

void Parameter::set_gradient_zero(size_t pos) {
    check_position(pos, "set_gradient_zero");
    gradient_values[pos] = 0.0;
}

void Parameter::check_position(size_t pos, const char* operation) const {
    // reshape gives gradient_values exactly value_shape.total elements, so this one test also
    // guards the gradient accesses.
    if (pos >= value_shape.total)
        throw std::runtime_error(fmt::format("Parameter: Error, {}, position {} is out of range for {} elements",
                                             operation, pos, value_shape.total));
}

}  // namespace Veltra3
