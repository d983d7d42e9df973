"""Side-by-side transpiling: Transpiler::transpile of this library against qiskit's transpile.

The same circuits, on the same coupling graphs, into the same basis {CZ, U3}, at optimisation levels 0, 1
and 2 (qiskit's preset levels with a fixed seed_transpiler; ours with the routing of its level). Circuit
families, generated here once per size from one seeded generator, every qubit measured at the end:
  qft      H and controlled phases of the quantum Fourier transform
  layers   n layers: RY and RZ on every qubit, then CNOT on neighbouring pairs (even, then odd offsets)
  random   10 n gates drawn from H, RZ, RX, CZ and CNOT on random qubits
  qv       n layers of a random pairing of the qubits with a Haar-random two-qubit unitary on each pair
Chips: a line, a 10 x 10 grid and a heavy-hex lattice (qiskit's CouplingMap.from_heavy_hex(5), 57 nodes),
given to both transpilers as the same edge list.

Ours runs through the C++ driver bench_transpile_circuits (--serve), which times each call itself; qiskit's
time is that of its transpile call in this process. Calls are interleaved (one of each, repeated) and the
median is kept. The table gives milliseconds, the two-qubit gate counts and ours / peer for both; the
goal is a time ratio of at most 0.5 at every level. Load averages are printed beside the figures.

Checks, in the same run, on every output: every gate in the basis, every two-qubit gate on a coupling edge,
and the measured distribution (exact probabilities from a dense simulation of the qubits the output
touches, measurements taken where they stand) equal to that of the input within 1e-9; outputs touching
more than --check-limit qubits are not simulated. The run exits with status 1 when a check fails.

qiskit is not a dependency of this project: it lives in a separate environment (never in set-up or CI).
Run this with that environment's Python:
    /work/peers-venv/bin/python benchmarks/peers/compare_transpilers.py [--qubits 16] [--levels 0 1 2]
        [--families qft layers random qv] [--chips line grid heavyhex] [--repeats R]
        [--driver build/benchmarks/bench_transpile_circuits]
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_whole_circuits import haar_unitary4  # noqa: E402  (numpy only at import)

FAMILIES = ("qft", "layers", "random", "qv")
CHIPS = ("line", "grid", "heavyhex")
TOLERANCE = 1e-9


def make_circuit(family, n, seed):
    """A gate list of tuples (NAME, qubits..., parameters...); ORACLE carries a 4x4 matrix, qubit a = bit 0."""
    rng = np.random.default_rng([seed, FAMILIES.index(family), n])
    gates = []
    if family == "qft":
        for i in range(n):
            gates.append(("H", i))
            for j in range(i + 1, n):
                gates.append(("CP", j, i, math.pi / 2 ** (j - i)))
    elif family == "layers":
        for layer in range(n):
            for q in range(n):
                gates.append(("RY", q, float(rng.uniform(-np.pi, np.pi))))
                gates.append(("RZ", q, float(rng.uniform(-np.pi, np.pi))))
            gates += [("CNOT", q, q + 1) for q in range(layer % 2, n - 1, 2)]
    elif family == "random":
        for _ in range(10 * n):
            a, b = (int(x) for x in rng.choice(n, size=2, replace=False))
            kind = int(rng.integers(5))
            if kind == 0:
                gates.append(("H", a))
            elif kind in (1, 2):
                gates.append(("RZ" if kind == 1 else "RX", a, float(rng.uniform(-3, 3))))
            else:
                gates.append(("CZ" if kind == 3 else "CNOT", a, b))
    else:
        for _ in range(n):
            order = rng.permutation(n)
            for k in range(0, n - 1, 2):
                gates.append(("ORACLE", int(order[k]), int(order[k + 1]), haar_unitary4(rng)))
    gates += [("MEASURE", q, q) for q in range(n)]
    return gates


def chip_edges(kind, n):
    if kind == "line":
        size = max(n, 20)
        return [(i, i + 1) for i in range(size - 1)]
    if kind == "grid":
        side = 10
        edges = []
        for r in range(side):
            for c in range(side):
                q = r * side + c
                if c + 1 < side:
                    edges.append((q, q + 1))
                if r + 1 < side:
                    edges.append((q, q + side))
        return edges
    from qiskit.transpiler import CouplingMap

    edges = set()
    for a, b in CouplingMap.from_heavy_hex(5).get_edges():
        edges.add((min(a, b), max(a, b)))
    return sorted(edges)


def write_circuit(path, n, gates):
    with open(path, "w") as f:
        f.write(f"qubits {n}\n")
        for g in gates:
            if g[0] == "ORACLE":
                f.write(f"ORACLE {g[1]} {g[2]} " + " ".join(f"{float(z.real)!r} {float(z.imag)!r}" for z in g[3].reshape(-1)) + "\n")
            else:
                f.write(" ".join(str(x) for x in g) + "\n")


def write_chip(path, edges):
    with open(path, "w") as f:
        for a, b in edges:
            f.write(f"{a} {b}\n")


# ---- exact distributions ----

def u3(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


def rot(axis, t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    if axis == "X":
        return np.array([[c, -1j * s], [-1j * s, c]])
    if axis == "Y":
        return np.array([[c, -s], [s, c]])
    return np.diag([np.exp(-1j * t / 2), np.exp(1j * t / 2)])


ONE_QUBIT = {
    "H": lambda: np.array([[1, 1], [1, -1]]) / math.sqrt(2),
    "X": lambda: np.array([[0, 1], [1, 0]]),
    "S": lambda: np.diag([1, 1j]),
    "T": lambda: np.diag([1, np.exp(1j * math.pi / 4)]),
    "RX": lambda t: rot("X", t),
    "RY": lambda t: rot("Y", t),
    "RZ": lambda t: rot("Z", t),
    "P": lambda t: np.diag([1, np.exp(1j * t)]),
    "U3": u3,
}


def two_qubit(name, params):
    """The 4x4 matrix on (a, b), index a + 2 b."""
    if name == "CZ":
        return np.diag([1, 1, 1, -1])
    if name == "CP":
        return np.diag([1, 1, 1, np.exp(1j * params[0])])
    if name == "CNOT":  # control a, target b
        return np.array([[1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0]])
    if name == "SWAP":
        return np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]])
    raise ValueError(name)


def distribution(ops, max_branches=64):
    """Exact outcome probabilities of `ops`: (NAME, qubits, params-or-matrix) and ("MEASURE", q, c)."""
    touched = sorted({q for op in ops for q in op[1]})
    axis = {q: i for i, q in enumerate(touched)}
    m = len(touched)
    psi = np.zeros((2,) * m, dtype=complex)
    psi[(0,) * m] = 1
    branches = [(1.0, psi, {})]
    last_gate = {}  # per qubit, the position of the last gate on it
    for i, op in enumerate(ops):
        if op[0] != "MEASURE":
            for q in op[1]:
                last_gate[q] = i
    for i, (name, qubits, params) in enumerate(ops):
        new = []
        for prob, psi, bits in branches:
            if name == "MEASURE":
                q, c = qubits[0], params
                if i > last_gate.get(q, -1):  # no later gate on q: the reading commutes to the end
                    bits = dict(bits)
                    bits[c] = ("q", axis[q])
                    new.append((prob, psi, bits))
                    continue
                for outcome in (0, 1):
                    part = np.take(psi, [outcome], axis=axis[q])
                    p = float(np.sum(np.abs(part) ** 2))
                    if p < 1e-15:
                        continue
                    kept = np.zeros_like(psi)
                    index = [slice(None)] * m
                    index[axis[q]] = outcome
                    kept[tuple(index)] = np.take(psi, outcome, axis=axis[q])
                    nb = dict(bits)
                    nb[c] = ("v", outcome)
                    new.append((prob * p, kept / math.sqrt(p), nb))
                continue
            if len(qubits) == 1:
                u = params if isinstance(params, np.ndarray) else ONE_QUBIT[name](*params)
                a = axis[qubits[0]]
                psi = np.moveaxis(np.tensordot(u, psi, axes=([1], [a])), 0, a)
            else:
                u = params if isinstance(params, np.ndarray) else two_qubit(name, params)
                a, b = axis[qubits[0]], axis[qubits[1]]
                t = u.reshape(2, 2, 2, 2)  # [b', a', b, a]
                psi = np.moveaxis(np.tensordot(t, psi, axes=([2, 3], [b, a])), [0, 1], [b, a])
            new.append((prob, psi, bits))
        branches = new
        if len(branches) > max_branches:
            raise RuntimeError("too many measurement branches")
    out = {}
    for prob, psi, bits in branches:
        probs = np.abs(psi) ** 2
        cbits = sorted(bits)
        read = [bits[c] for c in cbits]
        free = [r[1] for r in read if r[0] == "q"]
        marg = probs.sum(axis=tuple(i for i in range(m) if i not in free)) if m else probs
        order = sorted(free)
        for idx in np.ndindex(*marg.shape):
            value = {ax: idx[order.index(ax)] for ax in order}
            key = "".join(str(r[1] if r[0] == "v" else value[r[1]]) for r in reversed(read))
            out[key] = out.get(key, 0.0) + prob * float(marg[idx])
    return {k: v for k, v in out.items() if v > 1e-14}


def same_distribution(a, b):
    return all(abs(a.get(k, 0.0) - b.get(k, 0.0)) < TOLERANCE for k in set(a) | set(b))


def input_ops(gates):
    ops = []
    for g in gates:
        if g[0] == "MEASURE":
            ops.append(("MEASURE", (g[1],), g[2]))
        elif g[0] == "ORACLE":
            ops.append(("ORACLE", (g[1], g[2]), g[3]))
        elif g[0] in ONE_QUBIT:
            ops.append((g[0], (g[1],), tuple(g[2:])))
        else:
            ops.append((g[0], (g[1], g[2]), tuple(g[3:])))
    return ops


def read_our_output(path):
    ops = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "MEASURE":
                ops.append(("MEASURE", (int(parts[1]),), int(parts[2])))
            elif parts[0] == "CZ":
                ops.append(("CZ", (int(parts[1]), int(parts[2])), ()))
            elif parts[0] == "U3":
                ops.append(("U3", (int(parts[1]),), tuple(float(x) for x in parts[2:5])))
            else:
                ops.append((parts[0], tuple(int(x) for x in parts[1:]), None))
    return ops


def check(ops, edges, want, limit):
    """'' when every check passes, else what failed; 'unchecked' when the distribution was not simulated."""
    edge_set = {(a, b) for a, b in edges} | {(b, a) for a, b in edges}
    for name, qubits, params in ops:
        if name not in ("CZ", "U3", "MEASURE", "BARRIER"):
            return f"{name} outside the basis"
        if name == "CZ" and tuple(qubits) not in edge_set:
            return f"CZ{tuple(qubits)} off the chip"
    ops = [op for op in ops if op[0] != "BARRIER"]
    if len({q for op in ops for q in op[1]}) > limit:
        return "unchecked"
    return "" if same_distribution(distribution(ops), want) else "distribution differs"


# ---- the two transpilers ----

class Ours:
    def __init__(self, driver):
        self.proc = subprocess.Popen([driver, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        answer = self.proc.stdout.readline().strip()
        if not answer or answer.startswith("error"):
            raise RuntimeError(f"bench_transpile_circuits: {line}: {answer}")
        return answer

    def load(self, circuit_file, chip_file):
        self.ask(f"load {circuit_file} {chip_file}")

    def run(self, level, out="-"):
        ms, twoq, _ = self.ask(f"run {level} {out}").split()
        return float(ms), int(twoq)

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


class Qiskit:
    def __init__(self, n, gates, edges, seed):
        from qiskit import QuantumCircuit, transpile
        from qiskit.circuit.library import UnitaryGate
        from qiskit.transpiler import CouplingMap

        self.transpile = transpile
        self.seed = seed
        qc = QuantumCircuit(n, n)
        for g in gates:
            name = g[0]
            if name == "MEASURE":
                qc.measure(g[1], g[2])
            elif name == "ORACLE":
                qc.append(UnitaryGate(g[3]), [g[1], g[2]])  # first qubit = bit 0
            elif name == "CNOT":
                qc.cx(g[1], g[2])
            elif name == "U3":
                qc.u(g[2], g[3], g[4], g[1])
            elif name in ("RX", "RY", "RZ", "P"):
                getattr(qc, name.lower())(g[2], g[1])
            elif name == "CP":
                qc.cp(g[3], g[1], g[2])
            else:
                getattr(qc, name.lower())(*g[1:])
        self.circuit = qc
        self.coupling = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])

    def run(self, level):
        start = time.perf_counter()
        out = self.transpile(self.circuit, coupling_map=self.coupling, basis_gates=["cz", "u3"],
                             optimization_level=level, seed_transpiler=self.seed)
        ms = 1e3 * (time.perf_counter() - start)
        return ms, out

    @staticmethod
    def ops(out):
        ops = []
        for inst in out.data:
            name = inst.operation.name
            qubits = tuple(out.find_bit(q).index for q in inst.qubits)
            if name == "measure":
                ops.append(("MEASURE", qubits, out.find_bit(inst.clbits[0]).index))
            elif name == "u3":
                ops.append(("U3", qubits, tuple(float(p) for p in inst.operation.params)))
            elif name == "cz":
                ops.append(("CZ", qubits, ()))
            elif name == "barrier":
                ops.append(("BARRIER", qubits, ()))
            else:
                ops.append((name.upper(), qubits, None))
        return ops

    @staticmethod
    def two_qubit(out):
        return sum(1 for inst in out.data if len(inst.qubits) == 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qubits", type=int, nargs="+", default=[16])
    parser.add_argument("--levels", type=int, nargs="+", default=[0, 1, 2])
    parser.add_argument("--families", nargs="+", default=list(FAMILIES), choices=FAMILIES)
    parser.add_argument("--chips", nargs="+", default=list(CHIPS), choices=CHIPS)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--check-limit", type=int, default=20)
    parser.add_argument("--driver", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "benchmarks",
                                                         "bench_transpile_circuits"))
    args = parser.parse_args()

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    ours = Ours(args.driver)
    failures = 0
    ratios = {level: [] for level in args.levels}
    twoq_ratios = {level: [] for level in args.levels}
    print(f"{'family':<8} {'n':>3} {'chip':<9} {'level':>5} {'ours ms':>9} {'peer ms':>9} {'time o/p':>9} "
          f"{'ours 2q':>8} {'peer 2q':>8} {'2q o/p':>7}  checks (ours; peer)")
    with tempfile.TemporaryDirectory() as tmp:
        circuit_file, chip_file, out_file = (os.path.join(tmp, x) for x in ("circuit.txt", "chip.txt", "out.txt"))
        for n in args.qubits:
            for family in args.families:
                gates = make_circuit(family, n, args.seed)
                write_circuit(circuit_file, n, gates)
                want = distribution(input_ops(gates)) if n <= args.check_limit else None
                for chip in args.chips:
                    edges = chip_edges(chip, n)
                    write_chip(chip_file, edges)
                    ours.load(circuit_file, chip_file)
                    peer = Qiskit(n, gates, edges, args.seed)
                    for level in args.levels:
                        our_ms, peer_ms = [], []
                        our_twoq = peer_twoq = 0
                        peer_out = None
                        for r in range(args.repeats):
                            ms, our_twoq = ours.run(level, out_file if r == 0 else "-")
                            our_ms.append(ms)
                            ms, peer_out = peer.run(level)
                            peer_ms.append(ms)
                            peer_twoq = Qiskit.two_qubit(peer_out)
                        notes = []
                        for ops in (read_our_output(out_file), Qiskit.ops(peer_out)):
                            result = "unchecked" if want is None else check(ops, edges, want, args.check_limit)
                            notes.append(result or "ok")
                            if result not in ("", "unchecked"):
                                failures += 1
                        o, p = float(np.median(our_ms)), float(np.median(peer_ms))
                        ratios[level].append(o / p)
                        twoq_ratios[level].append(our_twoq / max(peer_twoq, 1))
                        print(f"{family:<8} {n:>3} {chip:<9} {level:>5} {o:>9.2f} {p:>9.2f} {o / p:>9.3f} "
                              f"{our_twoq:>8} {peer_twoq:>8} {our_twoq / max(peer_twoq, 1):>7.3f}  "
                              f"{notes[0]}; {notes[1]}", flush=True)
    ours.close()
    print()
    for level in args.levels:
        gm = math.exp(sum(math.log(r) for r in ratios[level]) / len(ratios[level]))
        gq = math.exp(sum(math.log(r) for r in twoq_ratios[level]) / len(twoq_ratios[level]))
        print(f"level {level}: time ours / peer geometric mean {gm:.3f} (goal <= 0.5), worst {max(ratios[level]):.3f}; "
              f"two-qubit gates ours / peer {gq:.3f}")
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    if failures:
        print(f"{failures} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
