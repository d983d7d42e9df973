"""Seeded random ansätze built from Python against a NumPy reference of
textbook matrices: every gate maker (angles as floats, or as expressions in
any position of the multi-angle makers), circuits daggered and controlled,
parameter values in several array forms; expectation values of the batches
they make and adjoint gradients against central differences."""
import numpy as np
import pytest

import zazuridu3.core as core
from zazuridu3.core import QCircuit
from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz
from zazuridu3.hamiltonian import Hamiltonian

I2 = np.eye(2, dtype=complex)
PX = np.array([[0, 1], [1, 0]], dtype=complex)
PY = np.array([[0, -1j], [1j, 0]])
PZ = np.diag([1.0, -1.0]).astype(complex)
LETTERS = {"X": PX, "Y": PY, "Z": PZ}


def rot(g, t):
    return np.cos(t / 2) * np.eye(len(g)) - 1j * np.sin(t / 2) * g


def phase(t):
    return np.diag([1.0, np.exp(1j * t)])


def u4(a, b, c, d):
    return np.exp(1j * a) * rot(PZ, b) @ rot(PY, c) @ rot(PZ, d)


def u3(t, p, l):
    return np.exp(0.5j * (p + l)) * rot(PZ, p) @ rot(PY, t) @ rot(PZ, l)


# kind: (qubits, angles, leading targets that control a one-qubit operator,
# operator); a two-qubit operator has bit k of its index on target k.
KINDS = {
    "I": (1, 0, 0, lambda: I2), "X": (1, 0, 0, lambda: PX), "Y": (1, 0, 0, lambda: PY),
    "Z": (1, 0, 0, lambda: PZ), "X1": (1, 0, 0, lambda: rot(PX, np.pi / 2)),
    "Y1": (1, 0, 0, lambda: rot(PY, np.pi / 2)), "Z1": (1, 0, 0, lambda: rot(PZ, np.pi / 2)),
    "H": (1, 0, 0, lambda: (PX + PZ) / np.sqrt(2)), "T": (1, 0, 0, lambda: phase(np.pi / 4)),
    "S": (1, 0, 0, lambda: phase(np.pi / 2)), "P": (1, 1, 0, phase), "U1": (1, 1, 0, phase),
    "RX": (1, 1, 0, lambda t: rot(PX, t)), "RY": (1, 1, 0, lambda t: rot(PY, t)),
    "RZ": (1, 1, 0, lambda t: rot(PZ, t)),
    "RPHI": (1, 2, 0, lambda t, p: rot(np.cos(p) * PX + np.sin(p) * PY, t)),
    "U2": (1, 2, 0, lambda p, l: u3(np.pi / 2, p, l)), "U3": (1, 3, 0, u3), "U4": (1, 4, 0, u4),
    "CNOT": (2, 0, 1, lambda: PX), "CZ": (2, 0, 1, lambda: PZ), "CP": (2, 1, 1, phase),
    "CR": (2, 1, 1, phase), "CU": (2, 4, 1, u4),
    "CRX": (2, 1, 1, lambda t: rot(PX, t)), "CRY": (2, 1, 1, lambda t: rot(PY, t)),
    "CRZ": (2, 1, 1, lambda t: rot(PZ, t)),
    "MS": (2, 0, 0, lambda: rot(np.kron(PX, PX), np.pi / 2)),
    "RXX": (2, 1, 0, lambda t: rot(np.kron(PX, PX), t)), "RYY": (2, 1, 0, lambda t: rot(np.kron(PY, PY), t)),
    "RZZ": (2, 1, 0, lambda t: rot(np.kron(PZ, PZ), t)),
    "RZX": (2, 1, 0, lambda t: rot(np.kron(PX, PZ), t)),  # Z on the first qubit (bit 0), X on the second
    "SWAP": (2, 0, 0, lambda: (np.eye(4) + np.kron(PX, PX) + np.kron(PY, PY) + np.kron(PZ, PZ)) / 2),
    "ISWAP": (2, 0, 0, lambda: rot(np.kron(PX, PX), -np.pi / 2) @ rot(np.kron(PY, PY), -np.pi / 2)),
    "SQISWAP": (2, 0, 0, lambda: rot(np.kron(PX, PX), -np.pi / 4) @ rot(np.kron(PY, PY), -np.pi / 4)),
}
VARIATIONAL = ["P", "U1", "RX", "RY", "RZ", "RPHI", "U2", "U3", "U4", "CP", "CR", "CU", "CRX", "CRY", "CRZ",
               "RXX", "RYY", "RZZ", "RZX"]


def embed(m, targets, controls, n):
    """The 2^n operator of m on targets (bit k of m's index on targets[k]),
    acting where every control reads 1; qubit q is bit q of an index."""
    dim = 2 ** n
    out = np.zeros((dim, dim), dtype=complex)
    for col in range(dim):
        if not all((col >> c) & 1 for c in controls):
            out[col, col] = 1
            continue
        inp = sum(((col >> t) & 1) << k for k, t in enumerate(targets))
        for o in range(2 ** len(targets)):
            row = col
            for k, t in enumerate(targets):
                row = (row & ~(1 << t)) | (((o >> k) & 1) << t)
            out[row, col] += m[o, inp]
    return out


def operator(kind, qubits, angles, controls, dagger, n):
    width, _, leading, make = KINDS[kind]
    m = make(*angles)
    if leading:
        full = embed(m, qubits[leading:], list(controls) + list(qubits[:leading]), n)
    else:
        full = embed(m, qubits, controls, n)
    return full.conj().T if dagger else full


class Ansatz:
    """A DIDoveviz and its reference: a list of functions of the values."""

    def __init__(self, seed, trainable_only):
        self.rng = np.random.default_rng(seed)
        self.n = int(self.rng.integers(2, 6))
        self.elements = int(self.rng.integers(2, 5))
        self.vqc = DIDoveviz()
        self.vqc.set_Param([self.elements])
        self.steps = []
        for q in range(self.n):
            self.vqc << core.I(q)
        for _ in range(int(self.rng.integers(5, 10))):
            pick = self.rng.integers(3)
            if pick == 0:
                self.fixed_circuit()
            else:
                self.variational(trainable_only)

    def qubits(self, count):
        return [int(q) for q in self.rng.permutation(self.n)[:count]]

    def angle(self):
        """An expression over reused elements and its value function."""
        k = int(self.rng.integers(self.elements))
        expr, value = self.vqc.Param([k]), (lambda v, k=k: v[k])
        for _ in range(int(self.rng.integers(3))):
            c = float(self.rng.uniform(-1.5, 1.5))
            form = self.rng.integers(4)
            if form == 0:
                expr, value = expr + c, (lambda v, f=value, c=c: f(v) + c)
            elif form == 1:
                expr, value = c * expr, (lambda v, f=value, c=c: c * f(v))
            else:
                j = int(self.rng.integers(self.elements))
                other = self.vqc.Param([j])
                if form == 2:
                    expr, value = expr * other, (lambda v, f=value, j=j: f(v) * v[j])
                else:
                    expr, value = expr + other, (lambda v, f=value, j=j: f(v) + v[j])
        return expr, value

    def variational(self, trainable_only):
        names = ["RX", "RY", "RZ", "CRX", "CRY", "CRZ"] if trainable_only else VARIATIONAL
        kind = names[self.rng.integers(len(names))]
        width, count, leading, _ = KINDS[kind]
        if width > self.n:
            return
        qubits = self.qubits(width)
        first = int(self.rng.integers(count))  # position of the first expression
        args, values = [], []
        for i in range(count):
            if i < first or (i > first and self.rng.integers(2)):
                c = float(self.rng.uniform(-3, 3))
                args.append(c)
                values.append(lambda v, c=c: c)
            else:
                expr, value = self.angle()
                args.append(expr)
                values.append(value)
        gate = getattr(core, kind)(*qubits, *args)
        dagger = bool(self.rng.integers(3) == 0)
        if dagger:
            gate = gate.dagger()
        self.vqc << gate
        n = self.n
        self.steps.append(lambda v: operator(kind, qubits, [f(v) for f in values], [], dagger, n))

    def fixed_circuit(self):
        """Fixed gates in a circuit, daggered and controlled now and then."""
        circuit, ops = QCircuit(), []
        used = set()
        for _ in range(int(self.rng.integers(1, 4))):
            kind = list(KINDS)[self.rng.integers(len(KINDS))]
            width, count, _, _ = KINDS[kind]
            if width > self.n - 1:
                continue
            qubits = self.qubits(width)
            angles = [float(a) for a in self.rng.uniform(-3, 3, count)]
            gate = getattr(core, kind)(*qubits, *angles)
            dagger = bool(self.rng.integers(3) == 0)
            if dagger:
                gate = gate.dagger()
            circuit << gate
            used.update(qubits)
            ops.append(operator(kind, qubits, angles, [], dagger, self.n))
        u = np.eye(2 ** self.n, dtype=complex)
        for m in ops:
            u = m @ u
        free = [q for q in range(self.n) if q not in used]
        if free and self.rng.integers(2):
            c = free[int(self.rng.integers(len(free)))]
            circuit = circuit.control([c])
            u = controlled(u, c, self.n)
        if self.rng.integers(2):
            circuit = circuit.dagger()
            u = u.conj().T
        self.vqc << circuit
        self.steps.append(lambda v, u=u: u)

    def state(self, values):
        psi = np.zeros(2 ** self.n, dtype=complex)
        psi[0] = 1
        for step in self.steps:
            psi = step(values) @ psi
        return psi

    def observable(self):
        terms = {}
        for _ in range(int(self.rng.integers(1, 4))):
            letters = {q: "XYZ"[self.rng.integers(3)] for q in self.qubits(int(self.rng.integers(1, self.n + 1)))}
            key = " ".join(f"{letters[q]}{q}" for q in sorted(letters))
            terms[key] = float(self.rng.uniform(-1, 1))
        dense = np.zeros((2 ** self.n, 2 ** self.n), dtype=complex)
        for key, coef in terms.items():
            term = np.eye(1)
            letters = {int(item[1:]): item[0] for item in key.split()}
            for q in range(self.n):
                term = np.kron(LETTERS.get(letters.get(q), I2), term)
            dense += coef * term
        return Hamiltonian(pauli_with_coef_s=terms), dense


def controlled(u, c, n):
    """P0(c) + P1(c) u for an operator u that leaves qubit c alone."""
    on = np.array([(x >> c) & 1 for x in range(2 ** n)], dtype=float)
    return np.diag(1 - on).astype(complex) + np.diag(on) @ u


def energy(ansatz, dense, values):
    psi = ansatz.state(values)
    return float(np.real(np.vdot(psi, dense @ psi)))


@pytest.mark.parametrize("seed", range(20))
def test_batches_of_every_maker_give_the_reference_expectations(seed):
    ansatz = Ansatz(seed, trainable_only=False)
    hamiltonian, dense = ansatz.observable()
    sets = ansatz.rng.uniform(-2, 2, (2, 3, ansatz.elements))
    forms = [sets, sets.astype(np.float32).astype(np.float64), np.asfortranarray(sets), sets.tolist()]
    for form in forms:
        result = ansatz.vqc(form)
        got = np.array(result.expval_hamiltonian(hamiltonian)).reshape(2, 3)
        want = np.array([[energy(ansatz, dense, s) for s in row] for row in np.asarray(form, dtype=float)])
        np.testing.assert_allclose(got, want, atol=1e-10, err_msg=f"seed {seed}")
    # A reversed view of the batch: its values in row-major order of the view.
    view = sets[::-1, ::-1]
    got = np.array(ansatz.vqc(view).expval_hamiltonian(hamiltonian)).reshape(2, 3)
    want = np.array([[energy(ansatz, dense, s) for s in row] for row in view])
    np.testing.assert_allclose(got, want, atol=1e-10, err_msg=f"seed {seed}")


@pytest.mark.parametrize("seed", range(20))
def test_adjoint_gradients_match_central_differences(seed):
    ansatz = Ansatz(100 + seed, trainable_only=True)
    hamiltonian, dense = ansatz.observable()
    values = ansatz.rng.uniform(-2, 2, ansatz.elements)
    result = ansatz.vqc.get_gradients_and_expectation(values[::-1].copy()[::-1], hamiltonian, ADJOINT_DIFF)
    assert result.expectation_val() == pytest.approx(energy(ansatz, dense, values), abs=1e-10), f"seed {seed}"
    step = 1e-5
    want = []
    for k in range(len(values)):
        up, down = values.copy(), values.copy()
        up[k] += step
        down[k] -= step
        want.append((energy(ansatz, dense, up) - energy(ansatz, dense, down)) / (2 * step))
    np.testing.assert_allclose(result.gradients(), want, atol=1e-6, err_msg=f"seed {seed}")
