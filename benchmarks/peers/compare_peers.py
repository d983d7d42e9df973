"""Side-by-side timing of zazuridu3 against other state-vector simulators.

The same hardware-efficient ansatz (per layer: RY then RZ on every qubit, then
a ladder of CNOTs q -> q+1) and the same transverse-field Ising Hamiltonian
H = -sum_i Z_i Z_(i+1) - sum_i X_i are built in every library found in the
running Python environment:

    qulacs, qsimcirq (with cirq), qiskit-aer (with qiskit), pennylane-lightning

None of them is a dependency of this project: install them by hand into a
separate environment together with zazuridu3 (`pip install .` or a
PYTHONPATH to the build's `python/` directory). A library that is missing is
left out of the table.

Two tasks are timed, each with the library's own public calls and one fixed
set of angles per size:
  expval    bind the angles, run the circuit from |0...0>, <H>
  grad      <H> and dH/dtheta for every angle in one call (adjoint method
            where the library has one; qsimcirq and qiskit-aer have none)
Timings are interleaved across libraries, repeated, and the median is kept.
The ratio printed is (peer's time) / (zazuridu3's time): above 1 means
zazuridu3 is faster.

Agreement is checked in the same run: at every size each library's <H> and
gradient against zazuridu3's, and at `--check-qubits` qubits each library's
state vector against zazuridu3's (read from the first column of the
circuit's unitary, which is only affordable at small sizes). Bit q of a state
index is qubit q throughout; libraries that number the other way round are
converted. qsimcirq simulates in single precision, so its tolerance is looser.
The run exits with status 1 when any check fails.

Threads: by default every library uses what it takes by default. With
`--threads N`, OMP_NUM_THREADS is set to N before any library is loaded and
qsimcirq and qiskit-aer are given N threads as well; on a machine shared with
other work, a one-thread run is the steadier comparison.

Usage:
    python benchmarks/peers/compare_peers.py [--qubits 12 16 20] [--layers 4]
        [--repeats 5] [--check-qubits 8] [--threads N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

DOUBLE_TOL = 1e-8
SINGLE_TOL = 2e-4
THREADS = None  # --threads, or None for each library's default


def angle_index(n, layer, qubit, axis):
    """Position of the angle of (layer, qubit, axis) in the flat angle vector; axis 0 is RY, 1 is RZ."""
    return (layer * n + qubit) * 2 + axis


def ising_terms(n):
    """(coefficient, [(letter, qubit), ...]) of the open transverse-field Ising chain."""
    terms = [(-1.0, [("Z", i), ("Z", i + 1)]) for i in range(n - 1)]
    terms += [(-1.0, [("X", i)]) for i in range(n)]
    return terms


def big_to_little_endian(state, n):
    """Reorders a state whose qubit 0 is the most significant index bit."""
    return np.asarray(state).reshape([2] * n).transpose(list(reversed(range(n)))).reshape(-1)


class Ours:
    name = "zazuridu3"
    single_precision = False

    def __init__(self, n, layers):
        from zazuridu3.core import CNOT, RY, RZ
        from zazuridu3.didoveviz import DIDoveviz, DiffMethod
        from zazuridu3.hamiltonian import Hamiltonian

        self.adjoint = DiffMethod.ADJOINT_DIFF
        self.shape = (layers, n, 2)  # row-major: the flat angle vector's order
        self.ansatz = DIDoveviz()
        self.ansatz.set_Param([layers, n, 2], ["layer", "qubit", "axis"])
        for layer in range(layers):
            for q in range(n):
                self.ansatz << RY(q, self.ansatz.Param([layer, q, 0])) << RZ(q, self.ansatz.Param([layer, q, 1]))
            for q in range(n - 1):
                self.ansatz << CNOT(q, q + 1)
        self.hamiltonian = Hamiltonian(
            pauli_with_coef_s={" ".join(f"{p}{q}" for p, q in ops): c for c, ops in ising_terms(n)})

    def state(self, theta):
        return np.asarray(self.ansatz(theta.reshape(self.shape)).circuits()[0].matrix())[:, 0]

    def expval(self, theta):
        return self.ansatz(theta.reshape(self.shape)).expval_hamiltonian(self.hamiltonian)[0]

    def grad(self, theta):
        result = self.ansatz.get_gradients_and_expectation(theta, self.hamiltonian, self.adjoint)
        return result.expectation_val(), np.asarray(result.gradients(), dtype=float).reshape(-1)


def qulacs_rotation_signs(circuit_class, add_ry, add_rz):
    """+1 where the qulacs rotation added by `circuit_class.add_ry` / `add_rz` is exp(-i t P / 2), -1 where it
    turns the other way (asked of qulacs itself)."""
    from qulacs import QuantumState

    def amplitude(add, index):
        circuit = circuit_class(1)
        getattr(circuit, add)(0, 0.5)
        state = QuantumState(1)
        circuit.update_quantum_state(state)
        return state.get_vector()[index]

    ry = amplitude(add_ry, 1).real  # sin(t/2) for exp(-i t Y / 2)
    rz = amplitude(add_rz, 0).imag  # -sin(t/2) for exp(-i t Z / 2)
    return (1.0 if ry > 0 else -1.0), (1.0 if rz < 0 else -1.0)


class Qulacs:
    name = "qulacs"
    single_precision = False

    def __init__(self, n, layers):
        from qulacs import Observable, ParametricQuantumCircuit, QuantumState

        self.n = n
        self.QuantumState = QuantumState
        ry_sign, rz_sign = qulacs_rotation_signs(ParametricQuantumCircuit, "add_parametric_RY_gate",
                                                 "add_parametric_RZ_gate")
        self.circuit = ParametricQuantumCircuit(n)
        # qulacs numbers the parametric gates in insertion order: the same order as the flat angle vector.
        self.signs = np.empty(layers * n * 2)
        for layer in range(layers):
            for q in range(n):
                self.circuit.add_parametric_RY_gate(q, 0.0)
                self.circuit.add_parametric_RZ_gate(q, 0.0)
                self.signs[angle_index(n, layer, q, 0)] = ry_sign
                self.signs[angle_index(n, layer, q, 1)] = rz_sign
            for q in range(n - 1):
                self.circuit.add_CNOT_gate(q, q + 1)
        self.observable = Observable(n)
        for coef, ops in ising_terms(n):
            self.observable.add_operator(coef, " ".join(f"{p} {q}" for p, q in ops))

    def _bind(self, theta):
        for i, t in enumerate(self.signs * theta):
            self.circuit.set_parameter(i, float(t))

    def _run(self, theta):
        self._bind(theta)
        state = self.QuantumState(self.n)
        self.circuit.update_quantum_state(state)
        return state

    def state(self, theta):
        return self._run(theta).get_vector()

    def expval(self, theta):
        return self.observable.get_expectation_value(self._run(theta))

    def grad(self, theta):
        state = self._run(theta)
        value = self.observable.get_expectation_value(state)
        return value, self.signs * np.asarray(self.circuit.backprop(self.observable))


class QsimCirq:
    name = "qsimcirq"
    single_precision = True

    def __init__(self, n, layers):
        import cirq
        import qsimcirq
        import sympy

        self.cirq = cirq
        self.n = n
        self.qubits = cirq.LineQubit.range(n)
        self.symbols = [sympy.Symbol(f"t{i}") for i in range(layers * n * 2)]
        ops = []
        for layer in range(layers):
            for q in range(n):
                ops.append(cirq.ry(self.symbols[angle_index(n, layer, q, 0)]).on(self.qubits[q]))
                ops.append(cirq.rz(self.symbols[angle_index(n, layer, q, 1)]).on(self.qubits[q]))
            for q in range(n - 1):
                ops.append(cirq.CNOT(self.qubits[q], self.qubits[q + 1]))
        self.circuit = cirq.Circuit(ops)
        letters = {"X": cirq.X, "Z": cirq.Z}
        self.observable = sum(
            coef * cirq.PauliString({self.qubits[q]: letters[p] for p, q in ops}) for coef, ops in ising_terms(n))
        options = {} if THREADS is None else {"qsim_options": qsimcirq.QSimOptions(cpu_threads=THREADS)}
        self.simulator = qsimcirq.QSimSimulator(**options)

    def _resolver(self, theta):
        return self.cirq.ParamResolver({s: float(t) for s, t in zip(self.symbols, theta)})

    def state(self, theta):
        result = self.simulator.simulate(self.circuit, self._resolver(theta), qubit_order=self.qubits)
        return big_to_little_endian(result.final_state_vector, self.n)

    def expval(self, theta):
        return self.simulator.simulate_expectation_values(
            self.circuit, [self.observable], self._resolver(theta), qubit_order=self.qubits)[0].real

    grad = None


class QiskitAer:
    name = "qiskit-aer"
    single_precision = False

    def __init__(self, n, layers):
        from qiskit import QuantumCircuit, transpile
        from qiskit.circuit import ParameterVector
        from qiskit.quantum_info import SparsePauliOp
        from qiskit_aer import AerSimulator

        self.angles = ParameterVector("t", layers * n * 2)
        circuit = QuantumCircuit(n)
        for layer in range(layers):
            for q in range(n):
                circuit.ry(self.angles[angle_index(n, layer, q, 0)], q)
                circuit.rz(self.angles[angle_index(n, layer, q, 1)], q)
            for q in range(n - 1):
                circuit.cx(q, q + 1)
        observable = SparsePauliOp.from_sparse_list(
            [("".join(p for p, _ in ops), [q for _, q in ops], coef) for coef, ops in ising_terms(n)], num_qubits=n)
        threads = {} if THREADS is None else {"max_parallel_threads": THREADS}
        self.simulator = AerSimulator(method="statevector", **threads)
        with_state = circuit.copy()
        with_state.save_statevector()
        with_value = circuit.copy()
        with_value.save_expectation_value(observable, list(range(n)))
        self.with_state = transpile(with_state, self.simulator)
        self.with_value = transpile(with_value, self.simulator)

    def _binds(self, theta):
        return [{p: [float(t)] for p, t in zip(self.angles, theta)}]

    def state(self, theta):
        result = self.simulator.run(self.with_state, parameter_binds=self._binds(theta)).result()
        return np.asarray(result.get_statevector())  # qubit q is bit q already

    def expval(self, theta):
        result = self.simulator.run(self.with_value, parameter_binds=self._binds(theta)).result()
        return float(np.real(result.data(0)["expectation_value"]))

    grad = None


class PennyLaneLightning:
    name = "pennylane-lightning"
    single_precision = False

    def __init__(self, n, layers):
        import pennylane as qml

        self.qml = qml
        self.n = n
        device = qml.device("lightning.qubit", wires=n)
        coefs = [coef for coef, _ in ising_terms(n)]
        letters = {"X": qml.PauliX, "Z": qml.PauliZ}
        observables = []
        for _, ops in ising_terms(n):
            term = letters[ops[0][0]](ops[0][1])
            for p, q in ops[1:]:
                term = term @ letters[p](q)
            observables.append(term)
        hamiltonian = qml.Hamiltonian(coefs, observables)

        def ansatz(theta):
            for layer in range(layers):
                for q in range(n):
                    qml.RY(theta[angle_index(n, layer, q, 0)], wires=q)
                    qml.RZ(theta[angle_index(n, layer, q, 1)], wires=q)
                for q in range(n - 1):
                    qml.CNOT(wires=[q, q + 1])

        @qml.qnode(device, diff_method="adjoint")
        def energy(theta):
            ansatz(theta)
            return qml.expval(hamiltonian)

        @qml.qnode(device, diff_method=None)
        def final_state(theta):
            ansatz(theta)
            return qml.state()

        self.energy = energy
        self.final_state = final_state

    def state(self, theta):
        return big_to_little_endian(self.final_state(theta), self.n)  # wire 0 is the most significant bit

    def expval(self, theta):
        return float(self.energy(theta))

    def grad(self, theta):
        from pennylane import numpy as pnp

        gradient = self.qml.grad(self.energy)
        values = gradient(pnp.array(theta, requires_grad=True))
        return float(gradient.forward), np.asarray(values, dtype=float).reshape(-1)


PEERS = [Qulacs, QsimCirq, QiskitAer, PennyLaneLightning]


def available(cls, n, layers):
    try:
        return cls(n, layers), None
    except ImportError as error:
        return None, f"{cls.name}: not installed ({error.name})"
    except AttributeError as error:
        # Installed, but its import fails against the versions of its
        # dependencies in the environment: left out like a missing one.
        return None, f"{cls.name}: does not load ({error})"


def time_call(fn, theta, out):
    start = time.perf_counter()
    fn(theta)
    out.append(1e3 * (time.perf_counter() - start))


def phase_free_distance(a, b):
    """max |a - e^{i phi} b| over the best global phase (states from matrices may differ by one)."""
    overlap = np.vdot(b, a)
    phase = overlap / abs(overlap) if abs(overlap) > 0 else 1.0
    return float(np.max(np.abs(a - phase * b)))


class Checks:
    def __init__(self):
        self.failures = []
        self.lines = []

    def record(self, what, deviation, tolerance, measure="max deviation"):
        ok = deviation <= tolerance
        self.lines.append(f"  {what:<52} {measure} {deviation:9.2e} (tolerance {tolerance:.0e}) "
                          f"{'ok' if ok else 'FAILED'}")
        if not ok:
            self.failures.append(what)

    def report(self, title):
        """Prints the checks under `title`; the exit status: 1 when any failed."""
        print(title)
        for line in self.lines:
            print(line)
        if self.failures:
            print(f"{len(self.failures)} checks FAILED")
            return 1
        print("all checks passed")
        return 0


def load():
    """The 1, 5 and 15 minute load averages, printed beside figures."""
    return "{:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def run_per_thread_count(script, thread_counts, child_args, checks=None):
    """Runs `script --result FILE --threads T *child_args` once per thread count T, each in a process of its own with
    OMP_NUM_THREADS=T set before any library is loaded, and returns the rows and notes the children wrote (each note
    once); their check lines and failures go into `checks` when given."""
    rows, notes = [], []
    for threads in thread_counts:
        with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
            result = f.name
        child = [sys.executable, os.path.abspath(script), "--result", result, "--threads", str(threads), *child_args]
        try:
            subprocess.run(child, env=dict(os.environ, OMP_NUM_THREADS=str(threads)), check=True)
            with open(result) as f:
                data = json.load(f)
        finally:
            os.unlink(result)
        rows += data["rows"]
        notes += [n for n in data["notes"] if n not in notes]
        if checks is not None:
            checks.lines += data["checks"]
            checks.failures += data["failures"]
    return rows, notes


def check_states(n, layers, rng, checks):
    theta = rng.uniform(-np.pi, np.pi, layers * n * 2)
    ours = Ours(n, layers).state(theta)
    for cls in PEERS:
        peer, _ = available(cls, n, layers)
        if peer is None:
            continue
        tol = SINGLE_TOL if peer.single_precision else DOUBLE_TOL
        checks.record(f"state, n={n}: {peer.name}", phase_free_distance(np.asarray(peer.state(theta)), ours), tol)


def run_size(n, layers, repeats, rng, checks, notes):
    theta = rng.uniform(-np.pi, np.pi, layers * n * 2)
    libraries = [Ours(n, layers)]
    for cls in PEERS:
        peer, missing = available(cls, n, layers)
        if peer is None:
            if missing not in notes:
                notes.append(missing)
        else:
            libraries.append(peer)

    # One untimed call each: the agreement checks, and the warm-up of every path.
    value0 = libraries[0].expval(theta)
    grad_value0, gradient0 = libraries[0].grad(theta)
    checks.record(f"<H>, n={n}: zazuridu3 expval vs its gradient call", abs(value0 - grad_value0), DOUBLE_TOL)
    for lib in libraries[1:]:
        tol = SINGLE_TOL if lib.single_precision else DOUBLE_TOL
        checks.record(f"<H>, n={n}: {lib.name}", abs(lib.expval(theta) - value0), tol * max(1.0, abs(value0)))
        if lib.grad is not None:
            value, gradient = lib.grad(theta)
            checks.record(f"<H> of the gradient call, n={n}: {lib.name}", abs(value - value0), tol)
            checks.record(f"gradient, n={n}: {lib.name}", float(np.max(np.abs(gradient - gradient0))), tol)

    times = {(lib.name, task): [] for lib in libraries for task in ("expval", "grad")}
    for _ in range(repeats):  # interleaved, so that a change of machine load touches every library alike
        for lib in libraries:
            time_call(lib.expval, theta, times[(lib.name, "expval")])
            if lib.grad is not None:
                time_call(lib.grad, theta, times[(lib.name, "grad")])
    return libraries, {key: statistics.median(v) for key, v in times.items() if v}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qubits", type=int, nargs="+", default=[12, 16, 20])
    parser.add_argument("--layers", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--check-qubits", type=int, default=8, help="size of the state-vector check")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--threads", type=int, default=None, help="threads of every library (default: their own)")
    args = parser.parse_args(argv)
    if args.threads is not None:
        global THREADS
        THREADS = args.threads
        os.environ["OMP_NUM_THREADS"] = str(args.threads)  # read when each library is first loaded

    rng = np.random.default_rng(args.seed)
    checks, notes = Checks(), []
    check_states(args.check_qubits, args.layers, rng, checks)

    rows = []
    for n in args.qubits:
        libraries, medians = run_size(n, args.layers, args.repeats, rng, checks, notes)
        for task in ("expval", "grad"):
            ours = medians[("zazuridu3", task)]
            cells = [f"{ours:10.3f}"]
            for lib in libraries[1:]:
                peer = medians.get((lib.name, task))
                cells.append("       n/a" if peer is None else f"{peer:10.3f} ({peer / ours:5.2f}x)")
            rows.append((n, task, cells))
        names = [lib.name for lib in libraries]

    print(f"Hardware-efficient ansatz, {args.layers} layers (RY, RZ on every qubit, CNOT ladder); "
          f"transverse-field Ising Hamiltonian; threads: {args.threads or 'library defaults'}; "
          f"median of {args.repeats} interleaved runs, milliseconds; "
          "(ratio) = peer time / zazuridu3 time")
    header = f"{'n':>3} {'task':<7} {'zazuridu3':>10}" + "".join(f"  {name:>19}" for name in names[1:])
    print(header)
    for n, task, cells in rows:
        print(f"{n:3d} {task:<7} {cells[0]}" + "".join(f"  {c:>19}" for c in cells[1:]))
    for note in notes:
        print(note)
    return checks.report("Agreement (same angles, same run):")


if __name__ == "__main__":
    sys.exit(main())
