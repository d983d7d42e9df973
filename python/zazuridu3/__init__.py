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
