// VariationalQuantumGate: the gates whose angles are expressions over the
// parameter array of a DIDoveviz ansatz. They are made by the gate
// functions of this module given a ParamExpression.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

#include "Docstring.h"
#include "Variational/VariationalQuantumGate.h"
#include "core/Registration.h"

namespace py = pybind11;

namespace zazuridu3::core {

using Veltra3::VariationalQuantumGate;

// Python sees this class through two steps that share the module object. The first creates the
// type with its docstring and no methods; the second looks the type up by name and attaches the
// methods. The declare step must therefore run first, on the same module. No constructor is bound
// here, so calling the class from Python raises TypeError.
void declare_variational_gates(py::module_& m) {
    py::class_<VariationalQuantumGate>(m, "VariationalQuantumGate", R"doc(
A gate whose angles are floats or `ParamExpression` objects.

Made by the gate functions (`RX`, `U3`, ...) when an angle is a
`ParamExpression` taken from a `DIDoveviz` ansatz; shifted into that ansatz.

Examples
--------
>>> from zazuridu3.didoveviz import DIDoveviz
>>> from zazuridu3.core import CRX, U3
>>> vqc = DIDoveviz()
>>> vqc.set_Param([2])
>>> gate = U3(0, 0.1, 2.0 * vqc.Param([0], "theta"), vqc.Param([1]))
>>> gate.gate_type().name, gate.qubits(), gate.has_mutable_param()
('U3', [0], True)
>>> [str(angle) for angle in gate.params()]
['0.1', '2*theta', 'Param([1])']
>>> CRX(0, 1, vqc.Param([0])).gate_type().name
'CRX'
)doc");
}

void define_variational_gates(py::module_& m) {
    // The lookup raises AttributeError if the class is not yet registered, and the name must match
    // the one given at declaration. The borrow takes its own reference but does not check that the
    // attribute really is this class.
    auto cls = py::reinterpret_borrow<py::class_<VariationalQuantumGate>>(m.attr("VariationalQuantumGate"));
    // Each numpy_doc temporary lives until the whole chained statement ends, and pybind11 copies
    // the text while registering. The lambdas return by value, so a list changed in Python leaves
    // the gate as it was.
    cls.def("gate_type", &VariationalQuantumGate::gate_type,
            numpy_doc("The kind the gate stands for (CRX, CRY, CRZ for the controlled rotations).", {}, "GateType",
                      "The kind.")
                .c_str())
        .def("qubits", &VariationalQuantumGate::qubits,
             numpy_doc("The gate's qubits: controls, then targets.", {}, "list of int", "The qubits.").c_str())
        .def("has_mutable_param", &VariationalQuantumGate::has_mutable_param,
             numpy_doc("Whether the gate has an angle list (is trainable).", {}, "bool", "The flag.").c_str())
        .def(
            "params",
            [](const VariationalQuantumGate& g) { return g.params(); },
            numpy_doc("The gate's angles in order.", {}, "list of float or ParamExpression",
                      "Copies of the angles; empty for a fixed gate.")
                .c_str())
        .def(
            "qgate", [](const VariationalQuantumGate& g) { return g.qgate(); },
            numpy_doc("The stored gate: kind, qubits, controls and dagger flag; its angles are placeholders (0).", {},
                      "QGate", "A copy of the gate.")
                .c_str())
        .def(
            "dagger",
            [](const VariationalQuantumGate& g) {
                // Copying first keeps the caller's gate unchanged, since dagger_in_place modifies
                // the object it is called on.
                VariationalQuantumGate copy = g;
                copy.dagger_in_place();
                return copy;
            },
            numpy_doc("A copy with the dagger flag toggled.", {}, "VariationalQuantumGate", "The new gate.").c_str())
        .def(
            "__str__", [](const VariationalQuantumGate& g) { return g.to_string(8); },
            "The gate's text line, numbers with 8 decimals and expressions as text.");
}

}  // namespace zazuridu3::core
