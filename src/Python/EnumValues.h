#pragma once
// pybind11 enumerations built from an integer accept any integer, and the
// library then reads a value outside the enumeration. This replaces the
// integer constructor by one that refuses such values with ValueError.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zazuridu3 {

template <typename Enum>
void refuse_values_outside(pybind11::enum_<Enum>& kinds, std::vector<long long> values, const std::string& name) {
    namespace py = pybind11;
    py::delattr(kinds, "__init__");
    kinds.def(py::init([values = std::move(values), name](long long value) {
                  if (std::find(values.begin(), values.end(), value) == values.end())
                      throw py::value_error(std::to_string(value) + " is not a valid " + name);
                  return static_cast<Enum>(value);
              }),
              py::arg("value"));
}

}  // namespace zazuridu3
