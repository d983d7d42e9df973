#pragma once
// Registration of zazuridu3.didoveviz. The classes are declared in their
// fixed order (declare_*) before any method is defined (define_*), so that
// every generated signature names the Python classes.
#include <pybind11/pybind11.h>

namespace zazuridu3::didoveviz {

void declare_parameter(pybind11::module_& m);
// ResGradients, ResNGradients, DiffMethod (exported to module scope),
// ResGradientsAndExpectation, ResNResGradientsAndExpectation.
void declare_gradient_results(pybind11::module_& m);
void declare_ansatz(pybind11::module_& m);
void declare_circuit_batches(pybind11::module_& m);
void declare_param_expression(pybind11::module_& m);

void define_parameter(pybind11::module_& m);
void define_gradient_results(pybind11::module_& m);
void define_ansatz(pybind11::module_& m);
void define_circuit_batches(pybind11::module_& m);
void define_param_expression(pybind11::module_& m);

}  // namespace zazuridu3::didoveviz
