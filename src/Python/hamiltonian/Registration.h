#pragma once
// Registration of zazuridu3.hamiltonian: classes first, then methods.
#include <pybind11/pybind11.h>

namespace zazuridu3::hamiltonian {

void declare_pauli_operator(pybind11::module_& m);
void declare_hamiltonian(pybind11::module_& m);
void define_pauli_operator(pybind11::module_& m);
void define_hamiltonian(pybind11::module_& m);

}  // namespace zazuridu3::hamiltonian
