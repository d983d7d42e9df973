"""Side-by-side timing of noisy expectation values from shots: this library against qiskit-aer.

The energy of the transverse-field Ising chain H = -sum Z_i Z_(i+1) - sum X_i on 10 qubits (19 terms) after a
hardware-efficient ansatz of 7 layers: per layer RY, RX and RZ on every qubit, then a brickwork of CNOTs (pairs
0-1, 2-3, ..., 8-9, then 1-2, ..., 7-8), the last layer with only the first half of its brickwork:
6 x 39 + 35 = 269 gates, 70 of them RX. Depolarizing error 1e-3 on every RX. One thread everywhere.

  ours      expval_pauli_operator with the noise model and SHOTS shots, through the C++ driver
            bench_noisy_expectation --serve, which times each evaluation itself (the pipe adds nothing)
  aer-sv    AerSimulator(method="statevector") with the noise model (one trajectory per shot)
  aer-dm    AerSimulator(method="density_matrix") with the noise model
Each aer method runs two circuits of SHOTS shots, the ansatz measured in the Z basis (for the Z Z terms) and in the
X basis (H on every qubit, for the X terms), and the energy is read from their counts; the circuits are built and
transpiled once, outside the timings. qiskit-aer is not a dependency of this project: it lives in a separate
environment (never in set-up or CI); run this with that environment's Python.

Also timed, ours only: 1000 shots under a model of read-out errors alone against the exact path (no model), and
1000 shots of a program without gates (every qubit measured) under a model of 100,000 Kraus operators against one
of 4 (each the mean of 20 runs).

Timings are interleaved (one run of each, repeated) and the median is kept; load averages are printed beside the
figures. Goals: ours / the faster aer method <= 0.5 at every shot count; read-out only / exact <= 10;
100,000 operators / 4 <= 2. The energies are checked against each other in the same run: the noiseless energy of
ours against qiskit's state vector (1e-9), and every noisy estimate against aer's density-matrix estimate within
six times a bound of the standard deviation of their difference. The run exits with status 1 when a check fails.

Usage:
    /path/to/peers-venv/bin/python benchmarks/peers/compare_noisy_expectation.py [--shots 1000 10000]
        [--repeats 3] [--methods sv dm] [--driver build/benchmarks/bench_noisy_expectation]
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_peers import Checks, load  # noqa: E402  (numpy only at import)

QUBITS = 10
LAYERS = 7
DEPOLARIZING = 1e-3
GOAL = 0.5
READ_OUT_GOAL = 10.0
KRAUS_GOAL = 2.0
METHODS = {"sv": "statevector", "dm": "density_matrix"}


def make_angles(seed):
    """The 210 angles, layer by layer, qubit by qubit, RY, RX, RZ."""
    rng = np.random.default_rng(seed)
    return rng.uniform(-3.0, 3.0, LAYERS * QUBITS * 3)


def ising_terms():
    """(coefficient, [(letter, qubit), ...])."""
    return ([(-1.0, [("Z", q), ("Z", q + 1)]) for q in range(QUBITS - 1)] +
            [(-1.0, [("X", q)]) for q in range(QUBITS)])


def gate_list(angles):
    gates, a = [], 0
    for layer in range(LAYERS):
        for q in range(QUBITS):
            gates += [("ry", q, angles[a]), ("rx", q, angles[a + 1]), ("rz", q, angles[a + 2])]
            a += 3
        gates += [("cx", q, q + 1) for q in range(0, QUBITS - 1, 2)]
        if layer + 1 < LAYERS:
            gates += [("cx", q, q + 1) for q in range(1, QUBITS - 1, 2)]
    return gates


class Ours:
    name = "ours"

    def __init__(self, driver, angles_file):
        self.proc = subprocess.Popen([driver, "--serve", "--angles", angles_file], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self.proc.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise RuntimeError(f"bench_noisy_expectation did not start: {ready}")

    def ask(self, command):
        """(milliseconds, value)."""
        self.proc.stdin.write(command + "\n")
        answer = self.proc.stdout.readline().split()
        if len(answer) != 2:
            raise RuntimeError(f"bench_noisy_expectation: {command}: {answer}")
        return float(answer[0]), float(answer[1])

    def energy(self, shots):
        return self.ask(f"noisy {shots}")

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


def qiskit_circuit(gates):
    """The ansatz as a qiskit circuit, without measurements."""
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(QUBITS)
    for kind, a, b in gates:
        if kind == "cx":
            qc.cx(a, b)
        else:
            getattr(qc, kind)(b, a)
    return qc


class Aer:
    def __init__(self, method, gates):
        from qiskit import transpile
        from qiskit_aer import AerSimulator
        from qiskit_aer.noise import NoiseModel, depolarizing_error

        self.name = "aer-" + method
        noise = NoiseModel()
        noise.add_all_qubit_quantum_error(depolarizing_error(DEPOLARIZING, 1), ["rx"])
        self.sim = AerSimulator(method=METHODS[method], noise_model=noise, max_parallel_threads=1,
                                max_parallel_experiments=1, max_parallel_shots=1)
        circuits = []
        for basis in ("Z", "X"):
            qc = qiskit_circuit(gates)
            if basis == "X":
                qc.h(range(QUBITS))
            qc.measure_all()
            circuits.append(transpile(qc, self.sim, optimization_level=0))
        self.circuits = circuits

    def energy(self, shots):
        """(milliseconds, value): one run of each basis circuit, the energy from their counts."""
        start = time.perf_counter()
        counts = [self.sim.run(c, shots=shots).result().get_counts() for c in self.circuits]
        ms = 1e3 * (time.perf_counter() - start)
        return ms, energy_from_counts(counts, shots)


def energy_from_counts(counts, shots):
    """Bit q of a key is its character QUBITS - 1 - q (qiskit puts qubit 0 last)."""
    value = 0.0
    for coef, letters in ising_terms():
        basis = 0 if letters[0][0] == "Z" else 1
        total = 0
        for key, count in counts[basis].items():
            bits = key.replace(" ", "")
            parity = sum(bits[QUBITS - 1 - q] == "1" for _, q in letters) % 2
            total += -count if parity else count
        value += coef * total / shots
    return value


def exact_energy(gates):
    from qiskit.quantum_info import SparsePauliOp, Statevector

    qc = qiskit_circuit(gates)
    labels, coefs = [], []
    for coef, letters in ising_terms():
        label = ["I"] * QUBITS
        for letter, q in letters:
            label[QUBITS - 1 - q] = letter
        labels.append("".join(label))
        coefs.append(coef)
    return float(np.real(Statevector(qc).expectation_value(SparsePauliOp(labels, coefs))))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shots", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per library and shot count")
    parser.add_argument("--methods", nargs="+", choices=sorted(METHODS), default=sorted(METHODS, reverse=True))
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "benchmarks",
                                                         "bench_noisy_expectation"))
    args = parser.parse_args(argv)
    args.driver = os.path.abspath(args.driver)
    if not os.access(args.driver, os.X_OK):
        parser.error(f"--driver {args.driver}: not an executable (build bench_noisy_expectation first)")
    os.environ["OMP_NUM_THREADS"] = "1"

    checks = Checks()
    angles = make_angles(args.seed)
    gates = gate_list(angles)
    with tempfile.NamedTemporaryFile("w", suffix=".angles", delete=False) as f:
        angles_file = f.name
        f.write("\n".join(repr(float(a)) for a in angles) + "\n")
    ours = Ours(args.driver, angles_file)
    try:
        try:
            peers = [Aer(m, gates) for m in args.methods]
            checks.record("exact energy: qiskit state vector vs ours", abs(exact_energy(gates) - ours.ask("exact")[1]),
                          1e-9)
        except ImportError as error:
            peers = []
            print(f"qiskit-aer: not installed ({error.name}); ours only")
        print(f"load average at start: {load()}", flush=True)
        times = {(p.name, s): [] for p in [ours] + peers for s in args.shots}
        values = {(p.name, s): [] for p in [ours] + peers for s in args.shots}
        extra = {"read-out": [], "exact": [], "kraus 100000": [], "kraus 4": []}
        for _ in range(args.repeats):  # interleaved: a change of load touches all alike
            for shots in args.shots:
                for p in [ours] + peers:
                    ms, value = p.energy(shots)
                    times[(p.name, shots)].append(ms)
                    values[(p.name, shots)].append(value)
            extra["read-out"].append(ours.ask("readout 1000")[0])
            extra["exact"].append(ours.ask("exact")[0])
            extra["kraus 100000"].append(ours.ask("kraus 100000 1000")[0])
            extra["kraus 4"].append(ours.ask("kraus 4 1000")[0])
        print(f"load average at end: {load()}")
    finally:
        ours.close()
        os.unlink(angles_file)

    # Each term's estimate has a standard deviation of at most 1 / sqrt(shots); the terms of one basis come from one
    # run, those of the two bases from independent runs, so the energy's is at most
    # sqrt(sum over the bases of (sum |coef|)^2 / shots), and the difference of two independent estimates's at most
    # sqrt(2) times that.
    per_basis = {}
    for coef, letters in ising_terms():
        per_basis[letters[0][0]] = per_basis.get(letters[0][0], 0.0) + abs(coef)
    spread = math.sqrt(sum(v * v for v in per_basis.values()))
    for shots in args.shots:
        reference = values.get(("aer-dm", shots))
        if not reference:
            continue
        for p in [ours] + peers:
            if p.name == "aer-dm":
                continue
            deviation = max(abs(v - r) for v, r in zip(values[(p.name, shots)], reference))
            checks.record(f"noisy energy, {shots} shots: {p.name} vs aer-dm", deviation,
                          6 * spread * math.sqrt(2.0 / shots))

    medians = {k: float(np.median(v)) for k, v in times.items()}
    print(f"Noisy energy, {QUBITS} qubits, 19 terms, 269 gates (70 RX), depolarizing {DEPOLARIZING} on RX, "
          f"one thread; median milliseconds of {args.repeats} interleaved runs")
    head = f"{'shots':>7} {'ours':>10}" + "".join(f" {p.name:>10}" for p in peers)
    print(head + (f" {'ours/fastest':>13}" if peers else ""))
    misses = []
    for shots in args.shots:
        line = f"{shots:7d} {medians[('ours', shots)]:10.1f}"
        for p in peers:
            line += f" {medians[(p.name, shots)]:10.1f}"
        if peers:
            fastest = min(medians[(p.name, shots)] for p in peers)
            ratio = medians[("ours", shots)] / fastest
            miss = ratio > GOAL
            line += f" {ratio:12.3f}{'*' if miss else ' '}"
            if miss:
                misses.append(f"{shots} shots: {ratio:.3f}")
        print(line)
    ro, ex = float(np.median(extra["read-out"])), float(np.median(extra["exact"]))
    k5, k4 = float(np.median(extra["kraus 100000"])), float(np.median(extra["kraus 4"]))
    print(f"read-out only, 1000 shots: {ro:.3f} ms; exact path {ex:.3f} ms; ratio {ro / ex:.2f} "
          f"(goal <= {READ_OUT_GOAL:g})")
    print(f"1000 shots without gates under 100,000 / 4 Kraus operators: {k5:.3f} / {k4:.3f} ms; ratio "
          f"{k5 / k4:.2f} (goal <= {KRAUS_GOAL:g})")
    if ro / ex > READ_OUT_GOAL:
        misses.append(f"read-out only: {ro / ex:.2f}")
    if k5 / k4 > KRAUS_GOAL:
        misses.append(f"100,000 Kraus operators: {k5 / k4:.2f}")
    print("Cells above the goal (*): " + (", ".join(misses) if misses else "none"))
    return checks.report("Agreement (same circuit, same run):")


if __name__ == "__main__":
    sys.exit(main())
