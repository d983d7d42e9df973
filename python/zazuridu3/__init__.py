"""zazuridu3: variational quantum circuits on the Veltra3 library.

Modules
-------
core
    Gates, circuits, programs and noise models.
hamiltonian
    Pauli operators and Hamiltonians.
didoveviz
    Variational ansatz, circuit batches and adjoint gradients.
"""

# The three modules share one type registry; importing them together makes
# every class known before any method returns it (a circuit batch returns
# `core.QCircuit` objects even to a program that imported only didoveviz).
from . import core, hamiltonian, didoveviz  # noqa: E402,F401
