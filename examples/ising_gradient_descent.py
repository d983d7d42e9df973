"""Gradient descent towards the ground state of a transverse-field Ising chain.

A hardware-efficient ansatz (layers of RY and RZ rotations on every qubit,
then a ladder of CNOTs) is built with `DIDoveviz`; the Hamiltonian is the
open chain H = -J sum_i Z_i Z_{i+1} - h sum_i X_i. Each step takes the
energy and its gradient with respect to every angle from one adjoint
differentiation pass (`get_gradients_and_expectation`) and moves the angles
against the gradient. The exact ground energy, from a dense diagonalisation
in NumPy, is printed beside the energy as it falls.
"""
import time

import numpy as np

from zazuridu3.core import CNOT, RY, RZ
from zazuridu3.didoveviz import DIDoveviz, DiffMethod
from zazuridu3.hamiltonian import Hamiltonian

QUBITS = 8
LAYERS = 4
COUPLING = 1.0  # J
FIELD = 1.0  # h
STEPS = 60
LEARNING_RATE = 0.1


def ising_terms(n, coupling, field):
    terms = {f"Z{i} Z{i + 1}": -coupling for i in range(n - 1)}
    terms.update({f"X{i}": -field for i in range(n)})
    return terms


def dense_ground_energy(terms, n):
    """Lowest eigenvalue of the Hamiltonian as a dense 2^n x 2^n matrix (qubit q = index bit q)."""
    letters = {"X": np.array([[0.0, 1.0], [1.0, 0.0]]), "Z": np.diag([1.0, -1.0])}
    matrix = np.zeros((2 ** n, 2 ** n))
    for key, coef in terms.items():
        factors = [np.eye(2)] * n
        for item in key.split():
            factors[int(item[1:])] = letters[item[0]]
        term = np.array([[1.0]])
        for q in range(n):
            term = np.kron(factors[q], term)
        matrix += coef * term
    return np.linalg.eigvalsh(matrix)[0]


def hardware_efficient_ansatz(n, layers):
    ansatz = DIDoveviz()
    ansatz.set_Param([layers, n, 2], ["layer", "qubit", "axis"])
    for layer in range(layers):
        for q in range(n):
            ansatz << RY(q, ansatz.Param([layer, q, 0])) << RZ(q, ansatz.Param([layer, q, 1]))
        for q in range(n - 1):
            ansatz << CNOT(q, q + 1)
    return ansatz


def main():
    terms = ising_terms(QUBITS, COUPLING, FIELD)
    hamiltonian = Hamiltonian(pauli_with_coef_s=terms)
    exact = dense_ground_energy(terms, QUBITS)
    ansatz = hardware_efficient_ansatz(QUBITS, LAYERS)
    params = np.random.default_rng(7).normal(scale=0.1, size=ansatz.mutable_parameter_total())

    print(f"Transverse-field Ising chain: {QUBITS} qubits, J = {COUPLING}, h = {FIELD}")
    print(f"Ansatz: {LAYERS} layers, {ansatz.mutable_parameter_total()} angles; exact ground energy {exact:.6f}")
    print(f"{'step':>4}  {'energy':>11}  {'exact':>11}  {'gap':>9}  {'ms/gradient':>11}")
    seconds = 0.0
    for step in range(STEPS + 1):
        start = time.perf_counter()
        result = ansatz.get_gradients_and_expectation(params, hamiltonian, DiffMethod.ADJOINT_DIFF)
        seconds += time.perf_counter() - start
        energy = result.expectation_val()
        if step % 5 == 0:
            print(f"{step:4d}  {energy:11.6f}  {exact:11.6f}  {energy - exact:9.6f}  {1e3 * seconds / (step + 1):11.3f}")
        params = params - LEARNING_RATE * np.asarray(result.gradients())
    print(f"Mean time per gradient of {ansatz.mutable_parameter_total()} angles: {1e3 * seconds / (STEPS + 1):.3f} ms")


if __name__ == "__main__":
    main()
