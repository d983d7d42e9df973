#pragma once
// Registration functions of zazuridu3.core, one per domain; classes are
// registered before any function that takes or returns them.
#include <pybind11/pybind11.h>

namespace zazuridu3 {
void register_gate_types(pybind11::module_& m);
}  // namespace zazuridu3
