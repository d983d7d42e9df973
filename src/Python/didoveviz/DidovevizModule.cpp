// zazuridu3.didoveviz: variational circuits, circuit batches, gradient
// results and parameter expressions. Gates, circuits, programs and noise
// models come from zazuridu3.core, Hamiltonians and Pauli operators from
// zazuridu3.hamiltonian; all three modules share one type registry.
#include <pybind11/pybind11.h>

#include "didoveviz/ObjectTurn.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace {

// The printed figures can be checked by hand: H then RY(1.2) gives qubit 0 an X expectation of cos
// 1.2 = 0.362358, RX(0.5) gives qubit 1 a Z expectation of cos 0.5 = 0.877583, and the product is
// 0.317999. The gradients are -sin 0.5 * cos 1.2 = -0.173724 and -cos 0.5 * sin 1.2 = -0.817941.
constexpr const char* k_module_doc = R"doc(
Variational Quantum Circuit (VQC) module for Veltra3.

This module provides tools for constructing and optimizing variational
quantum circuits, including gradient computation by the adjoint
differentiation method. Key classes: `DIDoveviz` builds circuit ansatzes
with mutable parameters; `VQCResult` manages the quantum circuits generated
from parameter values; `ResGradients`, `ResNGradients`,
`ResGradientsAndExpectation` and `ResNResGradientsAndExpectation` hold
gradient and expectation values; `ParamExpression` is a symbolic parameter
expression that supports arithmetic.

Typical use: create a `DIDoveviz`, set the parameter dimensions with
`set_Param`, insert parameterised gates using `Param` placeholders, then
compute gradients with `get_gradients` or `get_gradients_and_expectation`.

Examples
--------
>>> from zazuridu3.didoveviz import DIDoveviz, DiffMethod
>>> from zazuridu3.hamiltonian import Hamiltonian
>>> from zazuridu3.core import H, RX, RY, CNOT, X
>>> import numpy as np
>>> vqc = DIDoveviz()
>>> vqc.set_Param([2])
>>> _ = vqc << H(0)
>>> _ = vqc << RX(1, vqc.Param([0], "theta"))
>>> _ = vqc << RY(0, vqc.Param([1], "phi"))
>>> hamiltonian = Hamiltonian(pauli_with_coef_s={"X0 Z1": 1.0})
>>> params = np.array([0.5, 1.2])
>>> result = vqc.get_gradients_and_expectation(params, hamiltonian, DiffMethod.ADJOINT_DIFF)
>>> print(f"{result.expectation_val():.6f}")
0.317999
>>> print([f"{g:.6f}" for g in result.gradients()])
['-0.173724', '-0.817941']
)doc";

}  // namespace

PYBIND11_MODULE(didoveviz, m) {
    m.attr("__doc__") = k_module_doc;
    using namespace zazuridu3::didoveviz;
    // Declaring comes first for all groups because pybind11 writes a method's signature when the
    // method is defined, and shows a raw C++ name for a class not yet registered.
    declare_parameter(m);
    declare_gradient_results(m);
    declare_ansatz(m);
    declare_circuit_batches(m);
    declare_param_expression(m);

    // The define pass fetches classes from m by name, as define_gradient_results does, so without
    // its declare step the import would fail with AttributeError.
    define_parameter(m);
    define_gradient_results(m);
    define_ansatz(m);
    define_circuit_batches(m);
    define_param_expression(m);
    // Hooks given to os.register_at_fork cannot be withdrawn, so they are added only after all the
    // registration above has succeeded.
    take_turns_around_fork();
}
