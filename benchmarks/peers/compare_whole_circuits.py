"""Side-by-side timing of whole circuits: this library against other state-vector simulators.

Three circuit families, generated here once per size and built in every library from the same gate list:
  layers    per layer: RY then RZ on every qubit (uniform random angles in [-pi, pi]), then CNOT(q, q+1)
  random2q  per layer: a uniformly random pairing of the qubits and a Haar-random dense two-qubit unitary
            on each pair
  ring      rotation layers around rings of CNOTs: RX then RZ on every qubit and a ring CNOT(q, q+1 mod n);
            per further layer RZ, RX, RZ on every qubit and the ring; last RZ then RX on every qubit
            (uniform random angles in [-pi, pi]; 10 layers make 41 n gates)
Default layers: layers 14 (n <= 20) or 4 (n > 20); random2q 20 or 8; ring 10 (the defaults of
bench_whole_circuits).

Each library runs the circuit from |0...0> through its fastest normal user path; every time includes making
the state and whatever regrouping or fusion the library does on its own:
  ours        CPUQVM<T>::evolve through the C++ driver bench_whole_circuits (--serve), double and single;
              it times each run itself, so the pipe adds nothing
  qulacs      QuantumState + QuantumCircuit.update_quantum_state (double only)
  qsimcirq    QSimSimulator.simulate with its default fusion (single only; cpu_threads)
  qiskit-aer  AerSimulator(method="statevector", precision=...) with its default fusion, circuit
              transpiled once beforehand, ending in save_statevector (max_parallel_threads)
  lightning   pennylane lightning.qubit with c_dtype complex128 / complex64, a QNode returning the state
None of the peers is a dependency of this project: they live in a separate environment (never in set-up or
CI); a missing one is left out. Run this with that environment's Python.

Threads: every library gets the same count. OMP_NUM_THREADS is read when qulacs and lightning are loaded,
so each thread count runs in its own child process with OMP_NUM_THREADS set before any import; qsimcirq and
qiskit-aer are given the count explicitly, the driver through omp_set_num_threads.

Timings are interleaved across libraries and precisions (one run of each, repeated), and the median is kept.
The table gives, per family, n, precision and threads, each library's milliseconds, the best peer of that
precision and best_peer / ours (the goal is >= 1.25). Load averages are printed beside the figures.

Agreement is checked in the same run, on the same circuits: every final state against ours in double
precision, as the phase-free distance min_phi ||a - e^(i phi) b||_2 (tolerance 1e-9 in double, 1e-4 in
single). Bit q of a state index is qubit q throughout; libraries numbering the other way are converted.
The run exits with status 1 when any check fails.

Usage:
    /path/to/peers-venv/bin/python benchmarks/peers/compare_whole_circuits.py [--qubits 20 24]
        [--families layers random2q] [--threads 1 8] [--repeats R] [--layers L] [--walk]
        [--driver build/benchmarks/bench_whole_circuits] [--baseline OTHER_DRIVER]
--walk adds our gate-by-gate walk (no regrouping) as a column, for context.
--baseline times a second build of the driver (another checkout's, a saved copy) as a column "baseline",
interleaved with the rest and checked like a peer, and prints baseline / ours beside the ratio: a before and
after of a change measured in one run.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_peers import (Checks, big_to_little_endian, load, qulacs_rotation_signs,  # noqa: E402  (numpy only at import)
                           run_per_thread_count)

FAMILIES = ("layers", "random2q", "ring")
TOLERANCE = {"double": 1e-9, "single": 1e-4}


def default_layers(family, n):
    if family == "layers":
        return 4 if n > 20 else 14
    if family == "ring":
        return 10
    return 8 if n > 20 else 20


def haar_unitary4(rng):
    a = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
    q, r = np.linalg.qr(a)
    return q * (np.diag(r) / np.abs(np.diag(r)))  # column k times the phase of R_kk: Haar distributed


def make_circuit(family, n, layers, seed):
    """The gate list: ("RX"|"RY"|"RZ", q, angle), ("CNOT", c, t) or ("U2", a, b, 4x4 matrix, qubit a = bit 0)."""
    rng = np.random.default_rng([seed, FAMILIES.index(family), n])
    gates = []

    def rotations(axes):
        for q in range(n):
            gates.extend(("R" + axis, q, float(rng.uniform(-np.pi, np.pi))) for axis in axes)

    if family == "ring":
        for layer in range(layers):
            rotations("XZ" if layer == 0 else "ZXZ")
            gates += [("CNOT", q, (q + 1) % n) for q in range(n)]
        if layers:
            rotations("ZX")
        return gates
    for _ in range(layers):
        if family == "layers":
            for q in range(n):
                gates.append(("RY", q, float(rng.uniform(-np.pi, np.pi))))
                gates.append(("RZ", q, float(rng.uniform(-np.pi, np.pi))))
            gates += [("CNOT", q, q + 1) for q in range(n - 1)]
        else:
            order = rng.permutation(n)
            for k in range(0, n - 1, 2):
                gates.append(("U2", int(order[k]), int(order[k + 1]), haar_unitary4(rng)))
    return gates


def write_circuit(path, n, gates):
    """The driver's circuit file (format in benchmarks/whole_circuits.cpp)."""
    with open(path, "w") as f:
        f.write(f"qubits {n}\n")
        for g in gates:
            if g[0] == "U2":
                f.write(f"U2 {g[1]} {g[2]} " + " ".join(f"{float(z.real)!r} {float(z.imag)!r}" for z in g[3].reshape(-1)) + "\n")
            else:
                f.write(" ".join(str(x) for x in g) + "\n")  # str of a float round-trips


def swap_pair(m):
    """The 4x4 matrix with its two qubits' index bits exchanged."""
    p = [0, 2, 1, 3]
    return m[np.ix_(p, p)]


class Ours:
    precisions = ("double", "single")

    def __init__(self, driver, circuit_file, threads, name="ours"):
        self.name = name
        self.threads = threads
        self.proc = subprocess.Popen([driver, "--serve", "--circuit", circuit_file], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self.proc.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise RuntimeError(f"bench_whole_circuits did not start: {ready}")

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        answer = self.proc.stdout.readline().strip()
        if answer.startswith("error") or not answer:
            raise RuntimeError(f"bench_whole_circuits: {line}: {answer}")
        return answer

    def state(self, precision):
        with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
            path = f.name
        try:
            self._ask(f"state {precision} {self.threads} {path}")
            return np.fromfile(path, dtype=np.complex128)
        finally:
            os.unlink(path)

    def time(self, precision, path="evolve"):
        return float(self._ask(f"time {path} {precision} {self.threads}"))

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


class Peer:
    """A peer library: `_run(precision)` runs the circuit from |0...0> once and returns its result."""

    def time(self, precision):
        start = time.perf_counter()
        self._run(precision)
        return 1e3 * (time.perf_counter() - start)


def qulacs_rx_sign(circuit_class, state_class):
    """+1 where qulacs' add_RX_gate is exp(-i t X / 2), -1 where it turns the other way (asked of qulacs)."""
    circuit = circuit_class(1)
    circuit.add_RX_gate(0, 0.5)
    state = state_class(1)
    circuit.update_quantum_state(state)
    return 1.0 if state.get_vector()[1].imag < 0 else -1.0  # -i sin(t/2) for exp(-i t X / 2)


class Qulacs(Peer):
    name = "qulacs"
    precisions = ("double",)

    def __init__(self, n, gates, threads):
        from qulacs import QuantumCircuit, QuantumState

        self.n, self.QuantumState = n, QuantumState
        ry, rz = qulacs_rotation_signs(QuantumCircuit, "add_RY_gate", "add_RZ_gate")
        rx = qulacs_rx_sign(QuantumCircuit, QuantumState)
        self.circuit = QuantumCircuit(n)
        for g in gates:
            if g[0] == "RX":
                self.circuit.add_RX_gate(g[1], rx * g[2])
            elif g[0] == "RY":
                self.circuit.add_RY_gate(g[1], ry * g[2])
            elif g[0] == "RZ":
                self.circuit.add_RZ_gate(g[1], rz * g[2])
            elif g[0] == "CNOT":
                self.circuit.add_CNOT_gate(g[1], g[2])
            else:
                self.circuit.add_dense_matrix_gate([g[1], g[2]], g[3])  # target k is index bit k

    def _run(self, precision):
        state = self.QuantumState(self.n)
        self.circuit.update_quantum_state(state)
        return state

    def state(self, precision):
        return self._run(precision).get_vector()


class QsimCirq(Peer):
    name = "qsimcirq"
    precisions = ("single",)

    def __init__(self, n, gates, threads):
        import cirq
        import qsimcirq

        self.n = n
        self.qubits = cirq.LineQubit.range(n)
        ops = []
        for g in gates:
            if g[0] == "RX":
                ops.append(cirq.rx(g[2]).on(self.qubits[g[1]]))
            elif g[0] == "RY":
                ops.append(cirq.ry(g[2]).on(self.qubits[g[1]]))
            elif g[0] == "RZ":
                ops.append(cirq.rz(g[2]).on(self.qubits[g[1]]))
            elif g[0] == "CNOT":
                ops.append(cirq.CNOT(self.qubits[g[1]], self.qubits[g[2]]))
            else:  # cirq's first qubit is the matrix index's high bit
                ops.append(cirq.MatrixGate(g[3]).on(self.qubits[g[2]], self.qubits[g[1]]))
        self.circuit = cirq.Circuit(ops)
        self.simulator = qsimcirq.QSimSimulator(qsim_options=qsimcirq.QSimOptions(cpu_threads=threads))

    def _run(self, precision):
        return self.simulator.simulate(self.circuit, qubit_order=self.qubits)

    def state(self, precision):
        return big_to_little_endian(self._run(precision).final_state_vector, self.n)


class QiskitAer(Peer):
    name = "qiskit-aer"
    precisions = ("double", "single")

    def __init__(self, n, gates, threads):
        from qiskit import QuantumCircuit, transpile
        from qiskit.circuit.library import UnitaryGate
        from qiskit_aer import AerSimulator

        circuit = QuantumCircuit(n)
        for g in gates:
            if g[0] == "RX":
                circuit.rx(g[2], g[1])
            elif g[0] == "RY":
                circuit.ry(g[2], g[1])
            elif g[0] == "RZ":
                circuit.rz(g[2], g[1])
            elif g[0] == "CNOT":
                circuit.cx(g[1], g[2])
            else:
                circuit.append(UnitaryGate(g[3], check_input=False), [g[1], g[2]])  # first qubit: low bit
        circuit.save_statevector()  # without a saved result the simulator would drop every qubit
        self.simulators = {p: AerSimulator(method="statevector", precision=p, max_parallel_threads=threads)
                           for p in self.precisions}
        self.circuits = {p: transpile(circuit, self.simulators[p]) for p in self.precisions}

    def _run(self, precision):
        return self.simulators[precision].run(self.circuits[precision]).result()

    def state(self, precision):
        return np.asarray(self._run(precision).get_statevector())


class Lightning(Peer):
    name = "lightning"
    precisions = ("double", "single")

    def __init__(self, n, gates, threads):
        import pennylane as qml

        self.n = n

        def circuit():
            for g in gates:
                if g[0] == "RX":
                    qml.RX(g[2], wires=g[1])
                elif g[0] == "RY":
                    qml.RY(g[2], wires=g[1])
                elif g[0] == "RZ":
                    qml.RZ(g[2], wires=g[1])
                elif g[0] == "CNOT":
                    qml.CNOT(wires=[g[1], g[2]])
                else:  # the first wire is the matrix index's high bit
                    qml.QubitUnitary(g[3], wires=[g[2], g[1]])
            return qml.state()

        dtypes = {"double": np.complex128, "single": np.complex64}
        self.nodes = {p: qml.QNode(circuit, qml.device("lightning.qubit", wires=n, c_dtype=dtypes[p]),
                                   diff_method=None)
                      for p in self.precisions}

    def state(self, precision):
        return big_to_little_endian(self._run(precision), self.n)

    def _run(self, precision):
        return self.nodes[precision]()


PEERS = [Qulacs, QsimCirq, QiskitAer, Lightning]


def phase_free_l2(a, b):
    """min over phi of ||a - e^(i phi) b||_2, reached at e^(i phi) = <b, a> / |<b, a>|."""
    a = np.asarray(a, dtype=np.complex128)
    b = np.asarray(b, dtype=np.complex128)
    overlap = np.vdot(b, a)
    phase = overlap / abs(overlap) if abs(overlap) > 0 else 1.0
    return float(np.linalg.norm(a - phase * b))


def run_circuit(family, n, args, checks, notes):
    layers = args.layers or default_layers(family, n)
    gates = make_circuit(family, n, layers, args.seed)
    with tempfile.NamedTemporaryFile("w", suffix=".circuit", delete=False) as f:
        path = f.name
    write_circuit(path, n, gates)
    ours = Ours(args.driver, path, args.threads)
    libraries = [ours]
    if args.baseline:
        libraries.append(Ours(args.baseline, path, args.threads, name="baseline"))
    for cls in PEERS:
        try:
            libraries.append(cls(n, gates, args.threads))
        except ImportError as error:
            note = f"{cls.name}: not installed ({error.name})"
        except AttributeError as error:
            # An installed package whose import fails against the versions of
            # its dependencies in the environment: left out like a missing one.
            note = f"{cls.name}: does not load ({error})"
        else:
            continue
        if note not in notes:
            notes.append(note)
    try:
        # One untimed run of each: the agreement check and the warm-up of every path.
        reference = ours.state("double")
        for lib in libraries:
            for precision in lib.precisions:
                if lib is ours and precision == "double":
                    continue
                deviation = phase_free_l2(lib.state(precision), reference)
                checks.record(f"{family} n={n} thr={args.threads}: {lib.name} {precision}", deviation,
                              TOLERANCE[precision], "distance")
        del reference

        times = {(lib.name, p): [] for lib in libraries for p in lib.precisions}
        if args.walk:
            times.update({("ours-walk", p): [] for p in ours.precisions})
        before = load()
        for _ in range(args.repeats or (3 if n > 20 else 5)):  # interleaved: a change of load touches all alike
            for lib in libraries:
                for precision in lib.precisions:
                    times[(lib.name, precision)].append(lib.time(precision))
            if args.walk:
                for precision in ours.precisions:
                    times[("ours-walk", precision)].append(ours.time(precision, "walk"))
        medians = {f"{name}|{p}": float(np.median(v)) for (name, p), v in times.items()}
        print(f"  {family} n={n} gates={len(gates)} threads={args.threads} load {before} -> {load()}", flush=True)
        return {"family": family, "n": n, "gates": len(gates), "layers": layers, "threads": args.threads,
                "load_before": before, "load_after": load(), "medians": medians}
    finally:
        for lib in libraries:
            if isinstance(lib, Ours):
                lib.close()
        os.unlink(path)


def worker(args):
    """One thread count, in a process whose OMP_NUM_THREADS was set before any library was loaded."""
    checks, notes, rows = Checks(), [], []
    for n in args.qubits:
        for family in args.families:
            rows.append(run_circuit(family, n, args, checks, notes))
    with open(args.result, "w") as f:
        json.dump({"rows": rows, "checks": checks.lines, "failures": checks.failures, "notes": notes}, f)


def print_table(rows, walk, baseline):
    peers = [cls.name for cls in PEERS]
    print("Whole circuits from |0...0>; median milliseconds of interleaved runs; "
          "ratio = best peer of the same precision / ours (goal >= 1.25)")
    head = f"{'family':<9} {'n':>3} {'gates':>5} {'prec':<6} {'thr':>3} {'ours':>9}"
    if walk:
        head += f" {'ours-walk':>9}"
    if baseline:
        head += f" {'baseline':>9}"
    head += "".join(f" {p:>10}" for p in peers) + f"  {'best peer':<10} {'ratio':>6}"
    if baseline:
        head += f" {'base/ours':>9}"
    head += f"  {'load':>14}"
    print(head)
    misses = []
    for row in rows:
        for precision in ("double", "single"):
            m = row["medians"]
            ours = m.get(f"ours|{precision}")
            line = f"{row['family']:<9} {row['n']:3d} {row['gates']:5d} {precision:<6} {row['threads']:3d} {ours:9.1f}"
            if walk:
                line += f" {m[f'ours-walk|{precision}']:9.1f}"
            if baseline:
                line += f" {m[f'baseline|{precision}']:9.1f}"
            cells = {p: m.get(f"{p}|{precision}") for p in peers}
            line += "".join(f" {'-':>10}" if v is None else f" {v:10.1f}" for v in cells.values())
            present = {p: v for p, v in cells.items() if v is not None}
            if present:
                best = min(present, key=present.get)
                ratio = present[best] / ours
                line += f"  {best:<10} {ratio:6.2f}{' ' if ratio >= 1.25 else '*'}"
                if ratio < 1.25:
                    misses.append(f"{row['family']} n={row['n']} {precision} thr={row['threads']}: "
                                  f"{ratio:.2f}x against {best} ({1.25 / ratio:.2f}x short)")
            else:
                line += f"  {'none':<10} {'':>7}"
            if baseline:
                line += f" {m[f'baseline|{precision}'] / ours:9.2f}"
            line += f"  {row['load_before']:>14}"
            print(line)
    return misses


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qubits", type=int, nargs="+", default=[20, 24])
    parser.add_argument("--families", nargs="+", choices=FAMILIES, default=list(FAMILIES))
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--layers", type=int, default=None, help="layers of every circuit (default: per family and n)")
    parser.add_argument("--repeats", type=int, default=None, help="timed runs per library (default 5, 3 above n=20)")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--walk", action="store_true", help="also time our gate-by-gate walk")
    parser.add_argument("--baseline", help="another build of the driver, timed beside ours")
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "benchmarks",
                                                         "bench_whole_circuits"))
    parser.add_argument("--result", help=argparse.SUPPRESS)  # a child process: one thread count, results here
    args = parser.parse_args(argv)
    args.driver = os.path.abspath(args.driver)
    for option, path in (("--driver", args.driver), ("--baseline", args.baseline)):
        if path and not os.access(path, os.X_OK):
            parser.error(f"{option} {path}: not an executable (build bench_whole_circuits first)")
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)

    if args.result:
        args.threads = args.threads[0]
        worker(args)
        return 0

    checks = Checks()
    print(f"load average at start: {load()}", flush=True)
    child = ["--qubits", *map(str, args.qubits), "--families", *args.families, "--seed", str(args.seed),
             "--driver", args.driver]
    child += ["--layers", str(args.layers)] if args.layers else []
    child += ["--repeats", str(args.repeats)] if args.repeats else []
    child += ["--walk"] if args.walk else []
    child += ["--baseline", args.baseline] if args.baseline else []
    rows, notes = run_per_thread_count(__file__, args.threads, child, checks)
    print(f"load average at end: {load()}")
    rows.sort(key=lambda r: (r["family"], r["n"], r["threads"]))
    misses = print_table(rows, args.walk, args.baseline)
    for note in notes:
        print(note)
    print("Cells below the goal (*): " + ("none" if not misses else ""))
    for miss in misses:
        print(f"  {miss}")
    return checks.report("Agreement with ours in double precision (phase-free 2-norm distance of the final states):")


if __name__ == "__main__":
    sys.exit(main())
