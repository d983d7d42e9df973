"""Shot sampling of matrix-product states, side by side with other MPS simulators.

The cases of build/benchmarks/bench_mps_sampling run in every engine, from
|0...0> on n qubits:
  cluster:N   H on every qubit, then CZ on every neighbour pair (bond 2)
  ry:N:L      L layers; layer l: RY(0.1 + 0.37 q + 0.11 l) on every qubit q,
              then CZ on (q, q + 1) for q even when l is even, odd when odd
  ry:N:bB     ry:N:L with the fewest layers whose largest bond reaches B, as
              this library's benchmark finds them
A run is the engine's whole task: build the circuit, simulate it and draw
`--shots` shots of all qubits (the library loaded beforehand; one untimed
warm-up run of each engine before the table). Every engine splits with the
rule of compare_mps.py: singular values at or below 1e-9 dropped (qiskit-aer's
threshold 1e-18 on the sum of the dropped squares), nothing renormalised, no
bond cap.

Engines, each found or left out:
  zazuridu3   this library's QStateMPS and measure_all_noncollapsing, through
              the benchmark binary (its Python package has no MPS engine); its
              preparation and sampling times added
  qiskit-aer  AerSimulator(method="matrix_product_state") with measure_all,
              timed whole
  quimb       CircuitMPS(...).sample; its preparation and sampling timed apart

A slow sampler may draw fewer shots and have its sampling time scaled
linearly to `--shots`: a case written NAME/S draws S shots in this library
(the binary's syntax), and quimb draws `--quimb-shots`. The figures say so.

Printed for every case: the bond reached, the median run time of each engine
and ours / aer (goal: <= 1.0). Checked in the same run: the mean outcome of
the first and of the last qubit, all runs pooled, agrees between every
engine and this library within `--tolerance` standard errors of the
difference; this library's exact (1 - <Z>) / 2 is printed beside them. The
run exits with status 1 when a check fails.

One thread everywhere: the binary's sampling table runs on one thread in the
default environment (no OMP_* variables are handed to it); qiskit-aer gets
max_parallel_threads=1 and mps_omp_threads=1, and OMP_NUM_THREADS /
OPENBLAS_NUM_THREADS / MKL_NUM_THREADS / NUMBA_NUM_THREADS are 1 before numpy
is loaded. The machine may be shared: runs are interleaved engine by engine
and case by case, and the load average is printed before and after.

Usage (from the peers' environment, with bench_mps_sampling built):
    python benchmarks/peers/compare_mps_sampling.py [--cases cluster:12 ry:60:b64/10 ...]
        [--shots 10000] [--quimb-shots 500] [--repeats 3] [--tolerance 4]
        [--binary build/benchmarks/bench_mps_sampling]
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import time

from mps_peers import CUT, aer_mps_options, installed, load, pin_threads

CASES = ["cluster:12", "cluster:30", "cluster:60", "ry:30:b16", "ry:30:b64", "ry:30:4", "ry:60:b16", "ry:60:b64",
         "ry:60:6"]


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cases", nargs="+", default=CASES)
    p.add_argument("--shots", type=int, default=10000)
    p.add_argument("--quimb-shots", type=int, default=500, help="shots quimb draws; 0: --shots")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--tolerance", type=float, default=4.0, help="standard errors allowed between sampled means")
    p.add_argument("--seed", type=int, default=11)
    p.add_argument("--binary", default=os.path.join(root, "build", "benchmarks", "bench_mps_sampling"))
    args = p.parse_args()
    if args.shots < 1 or args.quimb_shots < 0 or args.repeats < 1:
        p.error("--shots and --repeats must be positive, --quimb-shots not negative")
    return args


ARGS = parse_args()
OUR_ENVIRONMENT = pin_threads(1)


class Case:
    """A case name parsed as the binary parses it; `layers` of ry:N:bB is set from the binary's output."""

    def __init__(self, text):
        self.text = text
        self.name, _, shots = text.partition("/")
        self.our_shots = int(shots) if shots else ARGS.shots
        m = re.fullmatch(r"(cluster):(\d+)|ry:(\d+):(b?)(\d+)", self.name)
        if m is None or (shots and not shots.isdigit()):
            sys.exit(f"a case is cluster:N, ry:N:L or ry:N:bB, with /S for this library's shots, not {text}")
        self.cluster = m.group(1) is not None
        self.n = int(m.group(2) or m.group(3))
        self.layers = None if self.cluster or m.group(4) else int(m.group(5))

    def gates(self):
        """[(name, angle or None, qubits)] in circuit order."""
        if self.cluster:
            return [("H", None, (q,)) for q in range(self.n)] + [("CZ", None, (q, q + 1)) for q in range(self.n - 1)]
        out = []
        for layer in range(self.layers):
            out += [("RY", 0.1 + 0.37 * q + 0.11 * layer, (q,)) for q in range(self.n)]
            out += [("CZ", None, (q, q + 1)) for q in range(layer % 2, self.n - 1, 2)]
        return out


class Tally:
    """Outcomes 1 of the first and last qubit over all shots drawn."""

    def __init__(self):
        self.shots, self.first, self.last = 0, 0.0, 0.0

    def add(self, shots, first, last):
        self.shots += shots
        self.first += first
        self.last += last


# ---- this library -------------------------------------------------------------


def run_ours(case):
    """(seconds, bond, layers, drawn, ones_first, ones_last, exact_first, exact_last) of one run of the binary."""
    out = subprocess.run([ARGS.binary, "--cases", case.text, "--shots", str(ARGS.shots), "--repeats", "1",
                          "--thread-cases", "none"], check=True, capture_output=True, text=True,
                         env=OUR_ENVIRONMENT).stdout
    for line in out.splitlines():
        w = line.split()
        if w and w[0] == case.name:
            drawn = int(w[4])
            return (float(w[7]) / 1e3, int(w[3]), None if w[2] == "-" else int(w[2]), drawn, float(w[9]) * drawn,
                    float(w[10]) * drawn, float(w[11]), float(w[12]))
    raise RuntimeError(f"no row for {case.name} in the output of {ARGS.binary}:\n{out}")


# ---- qiskit-aer -----------------------------------------------------------------


def run_aer(case, seed, options):
    """(seconds, bond or None, drawn, ones_first, ones_last); qubit 0 is the last digit of aer's keys."""
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator

    t0 = time.perf_counter()
    qc = QuantumCircuit(case.n)
    for name, angle, qubits in case.gates():
        if name == "H":
            qc.h(*qubits)
        elif name == "RY":
            qc.ry(angle, *qubits)
        else:
            qc.cz(*qubits)
    qc.measure_all()
    result = AerSimulator(**options).run(qc, shots=ARGS.shots, seed_simulator=seed).result()
    counts = result.get_counts()
    seconds = time.perf_counter() - t0
    if not result.success:
        raise RuntimeError(result.status)
    first = sum(c for key, c in counts.items() if key[-1] == "1")
    last = sum(c for key, c in counts.items() if key[0] == "1")
    return seconds, None, ARGS.shots, first, last


# ---- quimb ----------------------------------------------------------------------


def run_quimb(case, seed, _options):
    """As run_aer; the sampling time scaled from --quimb-shots to --shots."""
    import quimb.tensor as qtn

    drawn = ARGS.quimb_shots or ARGS.shots
    t0 = time.perf_counter()
    circuit = qtn.CircuitMPS(case.n, cutoff=CUT, gate_opts={"cutoff_mode": "abs", "renorm": False})
    for name, angle, qubits in case.gates():
        if angle is None:
            circuit.apply_gate(name, *qubits)
        else:
            circuit.apply_gate(name, angle, *qubits)
    t1 = time.perf_counter()
    samples = list(circuit.sample(drawn, seed=seed))  # strings, qubit 0 first
    t2 = time.perf_counter()
    bond = circuit.psi.max_bond()
    first = sum(s[0] == "1" for s in samples)
    last = sum(s[-1] == "1" for s in samples)
    return (t1 - t0) + (t2 - t1) * ARGS.shots / drawn, bond, drawn, first, last


# ---- comparison -------------------------------------------------------------------


def deviation(a, b):
    """|difference of two sampled means| in standard errors of the difference (pooled binomial estimate)."""
    (ones_a, shots_a), (ones_b, shots_b) = a, b
    p = (ones_a + ones_b) / (shots_a + shots_b)
    se = math.sqrt(p * (1 - p) * (1 / shots_a + 1 / shots_b))
    diff = abs(ones_a / shots_a - ones_b / shots_b)
    return 0.0 if diff == 0 else (math.inf if se == 0 else diff / se)


def main():
    if not os.path.exists(ARGS.binary):
        sys.exit(f"build the benchmarks first: {ARGS.binary} not found")
    cases = [Case(text) for text in ARGS.cases]
    peers, notes = [], []
    if installed("qiskit", "qiskit_aer"):
        peers.append(("aer", run_aer, aer_mps_options(1)))
    else:
        notes.append("qiskit-aer: not installed, left out")
    if installed("quimb.tensor"):
        peers.append(("quimb", run_quimb, None))
    else:
        notes.append("quimb: not installed, left out")
    warm = Case("ry:8:3")
    for _, run, options in peers:
        run(warm, 0, options)

    print(f"load average before: {load()}")
    times = {(c.name, e): [] for c in cases for e in ["ours"] + [p for p, _, _ in peers]}
    tallies = {key: Tally() for key in times}
    bonds, exact = {}, {}
    for r in range(ARGS.repeats):
        for case in cases:
            seconds, bond, layers, drawn, first, last, exact_first, exact_last = run_ours(case)
            case.layers = layers
            times[(case.name, "ours")].append(seconds)
            tallies[(case.name, "ours")].add(drawn, first, last)
            bonds[case.name] = bond
            exact[case.name] = (exact_first, exact_last)
            for name, run, options in peers:
                seconds, peer_bond, drawn, first, last = run(case, ARGS.seed + 1000 * r, options)
                times[(case.name, name)].append(seconds)
                tallies[(case.name, name)].add(drawn, first, last)
                if peer_bond is not None and peer_bond != bond:
                    note = f"{case.name}: {name} reached bond {peer_bond}, ours {bond}"
                    if note not in notes:
                        notes.append(note)

    names = [p for p, _, _ in peers]
    print(f"one thread; a run = build + simulate + draw {ARGS.shots} shots of all qubits; "
          f"median of {ARGS.repeats} interleaved runs, milliseconds")
    print(f"{'case':<12} {'n':>3} {'layers':>6} {'bond':>4} {'ours_ms':>11}"
          + "".join(f" {n + '_ms':>11}" for n in names) + (f" {'ours/aer':>9}" if "aer" in names else ""))
    for case in cases:
        med = {e: statistics.median(times[(case.name, e)]) for e in ["ours"] + names}
        line = (f"{case.name:<12} {case.n:>3} {'-' if case.cluster else case.layers:>6} {bonds[case.name]:>4} "
                f"{med['ours'] * 1e3:>11.1f}" + "".join(f" {med[n] * 1e3:>11.1f}" for n in names))
        if "aer" in names:
            line += f" {med['ours'] / med['aer']:>9.2f}"
        print(line)
    scaled = [c for c in cases if c.our_shots != ARGS.shots]
    if scaled:
        print("ours drew fewer shots, its sampling time scaled linearly: "
              + ", ".join(f"{c.name} {c.our_shots}" for c in scaled))
    if "quimb" in names and ARGS.quimb_shots and ARGS.quimb_shots != ARGS.shots:
        print(f"quimb drew {ARGS.quimb_shots} shots a run, its sampling time scaled linearly")
    print(f"load average after: {load()}")

    print(f"mean outcome of the first / last qubit, all runs pooled (exact: this library's (1 - <Z>) / 2); "
          f"[deviation from ours in standard errors, tolerance {ARGS.tolerance:g}]")
    print(f"{'case':<12} {'exact':>15} {'ours':>15}" + "".join(f" {n:>27}" for n in names))
    ok = True
    for case in cases:
        ours = tallies[(case.name, "ours")]
        e_first, e_last = exact[case.name]
        line = f"{case.name:<12} {e_first:7.4f} {e_last:7.4f} {ours.first / ours.shots:7.4f} {ours.last / ours.shots:7.4f}"
        for name in names:
            t = tallies[(case.name, name)]
            d_first = deviation((t.first, t.shots), (ours.first, ours.shots))
            d_last = deviation((t.last, t.shots), (ours.last, ours.shots))
            good = max(d_first, d_last) <= ARGS.tolerance
            ok &= good
            line += (f" {t.first / t.shots:7.4f} {t.last / t.shots:7.4f} [{d_first:3.1f} {d_last:3.1f}]"
                     + ("" if good else " FAILED"))
        print(line)
    for note in notes:
        print(note)
    print("checks:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
