/*
 * Registers the Python class Hamiltonian in two steps: one creates the type with its docstring,
 * the other fetches it from the module and adds methods. Most methods come from the template
 * shared with PauliOperator, which reaches the terms through an accessor passed in here; only the
 * conversions from and to PauliOperator are specific to this class.
 */
#include <pybind11/pybind11.h>

#include "PauliOperator/Hamiltonian.h"
#include "hamiltonian/OperatorMethods.h"
#include "hamiltonian/Registration.h"

namespace py = pybind11;

namespace zazuridu3::hamiltonian {

using Veltra3::Hamiltonian;
using Veltra3::PauliOperator;

void declare_hamiltonian(py::module_& m) {
    py::class_<Hamiltonian>(m, "Hamiltonian", R"doc(
An observable: a sum of Pauli strings with complex coefficients.

Examples
--------
>>> from zazuridu3.hamiltonian import Hamiltonian, PauliOperator
>>> h = Hamiltonian(pauli_with_coef_s={"Z0 Z1": -1.0, "X0": -0.5, "X1": -0.5})
>>> len(h), h.max_qbit_idx()
(3, 1)
>>> h.paulis() == PauliOperator(pauli_with_coef_s={"Z0 Z1": -1.0, "X0": -0.5, "X1": -0.5})
True
)doc");
}

void define_hamiltonian(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Hamiltonian>>(m.attr("Hamiltonian"));
    // The explicit reference return type matters: a lambda with a deduced type would copy the
    // wrapped operator on every call.
    define_operator_methods(cls, "Hamiltonian", [](const Hamiltonian& h) -> const PauliOperator& { return h.paulis(); });
    cls.def(py::init<const PauliOperator&>(), py::arg("pauli_operator"),
            numpy_doc("Construct from a Pauli operator (copied).",
                      {{"pauli_operator", "PauliOperator", "The operator."}}, "", "")
                .c_str())
        .def(
            "paulis", [](const Hamiltonian& h) { return h.paulis(); },
            numpy_doc("The Pauli operator the Hamiltonian wraps.", {}, "PauliOperator", "A copy of it.").c_str());
}

}  // namespace zazuridu3::hamiltonian
