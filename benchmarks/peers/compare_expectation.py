"""Side-by-side timing of exact expectation values of Pauli sums on a given state: this library against qulacs.

Operators, generated here once per size from the seed:
  strings   100 Pauli strings, every qubit of every term I, X, Y or Z at random, normal real coefficients
  ising     the open transverse-field Ising chain -sum Z_i Z_(i+1) - sum X_i (for context)
The state is random (normal real and imaginary parts, normalised) and the same in both libraries.

  ours    the exact path of expval_pauli_operator once the state is simulated, through the C++ driver
          bench_expectation_floor --serve, which times each evaluation itself (the pipe adds nothing)
  qulacs  Observable.get_expectation_value on a QuantumState loaded with the state
qulacs is not a dependency of this project: it lives in a separate environment (never in set-up or CI); run this
with that environment's Python. Without qulacs only our side is timed.

Threads: every count runs in its own child process with OMP_NUM_THREADS set before qulacs is loaded; the driver gets
the same count. Timings are interleaved (one run of each, repeated) and the median is kept; load averages are
printed beside the figures. Printed per operator, n and thread count: milliseconds of each, the floor (one
streaming read of the state by the driver), ours / (terms x floor) and ours / qulacs (the goal: <= 0.5 for
strings). The values are checked against each other in the same run (relative 1e-10); the run exits with status 1
when a check fails.

Usage:
    /path/to/peers-venv/bin/python benchmarks/peers/compare_expectation.py [--qubits 20 24]
        [--operators strings ising] [--threads 1 8] [--terms 100] [--repeats R]
        [--driver build/benchmarks/bench_expectation_floor] [--baseline OTHER_DRIVER]
--baseline times a second build of the driver (another checkout's, a saved copy) as a column "baseline",
interleaved with the rest and checked like the peer, and prints baseline / ours: a before and after of a change
measured in one run.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_peers import Checks, load, run_per_thread_count  # noqa: E402  (numpy only at import)

OPERATORS = ("strings", "ising")
GOAL = 0.5


def make_operator(kind, n, terms, seed):
    """[(coefficient, [(letter, qubit), ...]), ...]."""
    if kind == "ising":
        return ([(-1.0, [("Z", i), ("Z", i + 1)]) for i in range(n - 1)] +
                [(-1.0, [("X", i)]) for i in range(n)])
    rng = np.random.default_rng([seed, OPERATORS.index(kind), n])
    out = []
    for _ in range(terms):
        letters = rng.integers(0, 4, n)
        out.append((float(rng.normal()), [("IXYZ"[l], q) for q, l in enumerate(letters) if l]))
    return out


def make_state(n, seed):
    rng = np.random.default_rng([seed, n])
    state = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    return state / np.linalg.norm(state)


class Ours:
    def __init__(self, driver, operator_file, state_file, threads):
        self.threads = threads
        self.proc = subprocess.Popen([driver, "--serve", "--operator", operator_file, "--state", state_file],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self.proc.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise RuntimeError(f"bench_expectation_floor did not start: {ready}")

    def _ask(self, command):
        self.proc.stdin.write(f"{command} {self.threads}\n")
        answer = self.proc.stdout.readline().strip()
        if answer.startswith("error") or not answer:
            raise RuntimeError(f"bench_expectation_floor: {command}: {answer}")
        return float(answer)

    def value(self):
        return self._ask("value")

    def time(self):
        return self._ask("time")

    def floor(self):
        return self._ask("floor")

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


class Qulacs:
    name = "qulacs"

    def __init__(self, n, terms, state):
        from qulacs import Observable, QuantumState

        self.observable = Observable(n)
        for coef, letters in terms:
            self.observable.add_operator(coef, " ".join(f"{p} {q}" for p, q in letters))
        self.state = QuantumState(n)
        self.state.load(state)

    def value(self):
        return float(np.real(self.observable.get_expectation_value(self.state)))

    def time(self):
        import time

        start = time.perf_counter()
        self.observable.get_expectation_value(self.state)
        return 1e3 * (time.perf_counter() - start)


def run_case(kind, n, args, checks, notes):
    terms = make_operator(kind, n, args.terms, args.seed)
    state = make_state(n, args.seed)
    with tempfile.NamedTemporaryFile("w", suffix=".pauli", delete=False) as f:
        operator_file = f.name
        for coef, letters in terms:
            f.write(f"{coef!r} 0.0 " + " ".join(f"{p}{q}" for p, q in letters) + "\n")
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        state_file = f.name
    state.astype(np.complex128).tofile(state_file)
    ours = Ours(args.driver, operator_file, state_file, args.threads)
    baseline = Ours(args.baseline, operator_file, state_file, args.threads) if args.baseline else None
    try:
        try:
            peer = Qulacs(n, terms, state)
        except ImportError as error:
            peer = None
            note = f"qulacs: not installed ({error.name}); ours against the floor only"
            if note not in notes:
                notes.append(note)
        value = ours.value()
        if peer is not None:
            checks.record(f"{kind} n={n} thr={args.threads}: qulacs vs ours", abs(peer.value() - value),
                          1e-10 * max(1.0, abs(value)))
        if baseline is not None:
            checks.record(f"{kind} n={n} thr={args.threads}: baseline vs ours", abs(baseline.value() - value),
                          1e-10 * max(1.0, abs(value)))
        times = {"ours": [], "floor": [], "qulacs": [], "baseline": []}
        before = load()
        for _ in range(args.repeats or (3 if n > 20 else 7)):  # interleaved: a change of load touches all alike
            times["floor"].append(ours.floor())
            times["ours"].append(ours.time())
            if peer is not None:
                times["qulacs"].append(peer.time())
            if baseline is not None:
                times["baseline"].append(baseline.time())
        medians = {k: float(np.median(v)) for k, v in times.items() if v}
        print(f"  {kind} n={n} terms={len(terms)} threads={args.threads} load {before} -> {load()}", flush=True)
        return {"operator": kind, "n": n, "terms": len(terms), "threads": args.threads, "load": before,
                "medians": medians}
    finally:
        ours.close()
        if baseline is not None:
            baseline.close()
        os.unlink(operator_file)
        os.unlink(state_file)


def worker(args):
    """One thread count, in a process whose OMP_NUM_THREADS was set before qulacs was loaded."""
    checks, notes, rows = Checks(), [], []
    for n in args.qubits:
        for kind in args.operators:
            rows.append(run_case(kind, n, args, checks, notes))
    with open(args.result, "w") as f:
        json.dump({"rows": rows, "checks": checks.lines, "failures": checks.failures, "notes": notes}, f)


def print_table(rows, baseline):
    print("Exact expectation values on a given state; median milliseconds of interleaved runs; "
          f"floor = one streaming read of the state; goal: ours / qulacs <= {GOAL} for strings")
    head = f"{'operator':<8} {'n':>3} {'terms':>5} {'thr':>3} {'ours':>9}"
    head += f" {'baseline':>9} {'base/ours':>9}" if baseline else ""
    print(head + f" {'floor':>8} {'ours/(terms*floor)':>18} {'qulacs':>9} {'ours/qulacs':>11}  {'load':>14}")
    misses = []
    for row in rows:
        m = row["medians"]
        line = f"{row['operator']:<8} {row['n']:3d} {row['terms']:5d} {row['threads']:3d} {m['ours']:9.2f}"
        if baseline:
            line += f" {m['baseline']:9.2f} {m['baseline'] / m['ours']:9.2f}"
        line += f" {m['floor']:8.3f} {m['ours'] / (row['terms'] * m['floor']):18.3f}"
        if "qulacs" in m:
            ratio = m["ours"] / m["qulacs"]
            miss = row["operator"] == "strings" and ratio > GOAL
            line += f" {m['qulacs']:9.2f} {ratio:10.3f}{'*' if miss else ' '}"
            if miss:
                misses.append(f"{row['operator']} n={row['n']} thr={row['threads']}: {ratio:.3f}")
        else:
            line += f" {'-':>9} {'-':>11}"
        print(line + f"  {row['load']:>14}")
    return misses


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qubits", type=int, nargs="+", default=[20, 24])
    parser.add_argument("--operators", nargs="+", choices=OPERATORS, default=list(OPERATORS))
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--terms", type=int, default=100, help="terms of the random operator")
    parser.add_argument("--repeats", type=int, default=None, help="timed runs per library (default 7, 3 above n=20)")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "benchmarks",
                                                         "bench_expectation_floor"))
    parser.add_argument("--baseline", help="another build of the driver, timed beside ours")
    parser.add_argument("--result", help=argparse.SUPPRESS)  # a child process: one thread count, results here
    args = parser.parse_args(argv)
    args.driver = os.path.abspath(args.driver)
    for option, path in (("--driver", args.driver), ("--baseline", args.baseline)):
        if path and not os.access(path, os.X_OK):
            parser.error(f"{option} {path}: not an executable (build bench_expectation_floor first)")
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)

    if args.result:
        args.threads = args.threads[0]
        worker(args)
        return 0

    checks = Checks()
    print(f"load average at start: {load()}", flush=True)
    child = ["--qubits", *map(str, args.qubits), "--operators", *args.operators, "--terms", str(args.terms),
             "--seed", str(args.seed), "--driver", args.driver]
    child += ["--repeats", str(args.repeats)] if args.repeats else []
    child += ["--baseline", args.baseline] if args.baseline else []
    rows, notes = run_per_thread_count(__file__, args.threads, child, checks)
    print(f"load average at end: {load()}")
    rows.sort(key=lambda r: (r["operator"], r["n"], r["threads"]))
    misses = print_table(rows, args.baseline)
    for note in notes:
        print(note)
    print("Cells above the goal (*): " + (", ".join(misses) if misses else "none"))
    return checks.report("Agreement (same operator, same state, same run):")


if __name__ == "__main__":
    sys.exit(main())
