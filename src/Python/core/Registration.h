#pragma once
// Registration of zazuridu3.core, one pair of functions per domain. The
// module declares every class (declare_*) before it defines any method or
// function (define_*), so that generated signatures name the Python classes.
#include <pybind11/pybind11.h>

namespace zazuridu3::core {

void declare_gate_types(pybind11::module_& m);
void declare_gates(pybind11::module_& m);
void declare_circuits(pybind11::module_& m);
void declare_variational_gates(pybind11::module_& m);
void declare_noise(pybind11::module_& m);

void define_gates(pybind11::module_& m);
void define_circuits(pybind11::module_& m);
void define_variational_gates(pybind11::module_& m);
void define_noise(pybind11::module_& m);

}  // namespace zazuridu3::core
