/*
 * Registers the Python class PauliOperator: one function creates the type with its docstring, the
 * other finds it again in the module and fills in the methods. All of them come from the shared
 * template, since this class needs nothing of its own.
 */
#include <pybind11/pybind11.h>

#include "PauliOperator/PauliOperator.h"
#include "hamiltonian/OperatorMethods.h"
#include "hamiltonian/Registration.h"

namespace py = pybind11;

namespace zazuridu3::hamiltonian {

using Veltra3::PauliOperator;

void declare_pauli_operator(py::module_& m) {
    py::class_<PauliOperator>(m, "PauliOperator", R"doc(
A sum of Pauli strings with complex coefficients.

Examples
--------
>>> from zazuridu3.hamiltonian import PauliOperator
>>> zz = PauliOperator(pauli_with_coef_s={"Z0 Z1": 1.0})
>>> x = PauliOperator(pauli_with_coef_s={"X0": 0.5, "X1": 0.5})
>>> (zz + x).data()
{'Z0 Z1': (1+0j), 'X0': (0.5+0j), 'X1': (0.5+0j)}
>>> print((x * x).to_string_with_I())
{ qbit_totql = 2, paulis = [ 'II', 'XX', ], coefs = [ 0.5 + 0j, 0.5 + 0j, ] }
)doc");
}

void define_pauli_operator(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<PauliOperator>>(m.attr("PauliOperator"));
    // Here the operator is its own term store, so the accessor hands back its argument; the
    // declared reference type avoids a copy per call.
    define_operator_methods(cls, "PauliOperator", [](const PauliOperator& op) -> const PauliOperator& { return op; });
}

}  // namespace zazuridu3::hamiltonian
