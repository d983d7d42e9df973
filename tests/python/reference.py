"""Dense NumPy references for the Python tests: qubit q is bit q of an index."""
import numpy as np

LETTERS = {"I": np.eye(2), "X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]),
           "Z": np.diag([1, -1])}


def dense_operator(terms, n):
    """The matrix of {"X0 Z2": coef, ...} on n qubits."""
    out = np.zeros((2 ** n, 2 ** n), dtype=complex)
    for key, coef in terms.items():
        letters = ["I"] * n
        for item in key.split():
            letters[int(item[1:])] = item[0]
        term = np.array([[1.0]])
        for q in range(n):
            term = np.kron(LETTERS[letters[q]], term)
        out += coef * term
    return out


def simulate(circuit, n):
    """circuit |0...0> on n qubits, applying each gate's own unitary
    (`QGate.matrix()`: bit k of its index is the gate's k-th smallest qubit)."""
    psi = np.zeros([2] * n, dtype=complex)
    psi[(0,) * n] = 1.0  # axis a of the tensor is qubit n - 1 - a
    for gate in circuit.gate_operations():
        qubits = sorted(set(gate.qubits()))
        m = len(qubits)
        axes = [n - 1 - q for q in reversed(qubits)]
        u = gate.matrix().reshape([2] * (2 * m))
        psi = np.moveaxis(np.tensordot(u, psi, axes=(list(range(m, 2 * m)), axes)), list(range(m)), axes)
    return psi.reshape(-1)


def expectation(circuit, matrix):
    """<psi|H|psi> for psi = circuit |0...0>."""
    n = matrix.shape[0].bit_length() - 1
    psi = simulate(circuit, n)
    return float(np.real(np.vdot(psi, matrix @ psi)))


def observable(terms):
    """A Hamiltonian from a term dictionary."""
    from zazuridu3.hamiltonian import Hamiltonian

    return Hamiltonian(pauli_with_coef_s=terms)
