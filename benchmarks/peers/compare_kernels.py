"""Single gates on a large state: this library's kernels against qulacs and the memory floor.

Every kernel and placement of bench_kernel_floor (one- and two-qubit kinds on low qubits, the middle one,
the top qubit and the top pair) is timed in our C++ driver (bench_kernel_floor --serve), beside the floor pass
of the same state (one in-place streaming pass, timed in the same driver) and beside the same gate in qulacs
(QuantumState and the gate's update_quantum_state, double precision; kinds qulacs has no gate for are its
dense matrix gate, with a control where ours has one). One state of 2^n amplitudes lives in each process.

Threads: every library gets the same count; OMP_NUM_THREADS is read when qulacs is loaded, so each thread
count runs in its own child process with OMP_NUM_THREADS set before the import; the driver is given the count
per call. Timings are interleaved (floor, ours, qulacs for each kernel, repeated) and medians are kept.

The table gives, per kernel, placement and thread count: the class of the placement (that of its highest
qubit: low, mid, top), the medians in milliseconds, floor / ours (goal >= 0.85) and ours / qulacs (goal
<= 1.0); cells that miss a goal are marked. Load averages are printed beside the figures. qulacs missing: the
qulacs columns are left out. qulacs lives in a separate environment (never in set-up or CI); run this with
that environment's Python.

Usage:
    /path/to/peers-venv/bin/python benchmarks/peers/compare_kernels.py [--qubits 26] [--threads 1 8]
        [--repeats 5] [--only X H RZ] [--driver build/benchmarks/bench_kernel_floor]
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_peers import load, run_per_thread_count  # noqa: E402  (numpy only at import)


def qubit(word, n):
    """A placement word of bench_kernel_floor: 0, 1, 2, mid, mid+1, top-1, top."""
    return {"mid": n // 2, "mid+1": n // 2 + 1, "top": n - 1, "top-1": n - 2}.get(word) if not word.isdigit() \
        else int(word)


def placement_qubits(where, n):
    """(targets, controls) of a placement: "top", "mid,top" or "0 ctop" (target 0, control top)."""
    if " c" in where:
        target, control = where.split(" c")
        return [qubit(target, n)], [qubit(control, n)]
    return [qubit(w, n) for w in where.split(",")], []


def u3(theta, phi, lam):
    return np.array([[np.cos(theta / 2), -np.exp(1j * lam) * np.sin(theta / 2)],
                     [np.exp(1j * phi) * np.sin(theta / 2), np.exp(1j * (phi + lam)) * np.cos(theta / 2)]])


def qulacs_gate(name, where, n):
    """The qulacs gate for one of our kernels, or None. For two-qubit kinds ours take (qubit0, qubit1) with
    the control first where there is one."""
    from qulacs import gate

    targets, controls = placement_qubits(where, n)
    t = targets[0]
    simple = {"X": gate.X, "Y": gate.Y, "Z": gate.Z, "S": gate.S, "T": gate.T, "H": gate.H}
    if name in simple:
        return simple[name](t)
    if name == "RZ":
        return gate.RZ(t, 0.3)
    if name == "RX":
        return gate.RX(t, 0.3)
    if name == "U3":
        return gate.U3(t, 0.7, 0.3, 1.1)
    if name == "CU3":
        g = gate.DenseMatrix(t, u3(0.7, 0.3, 1.1))
        g.add_control_qubit(controls[0], 1)
        return g
    a, b = targets
    if name == "CNOT":
        return gate.CNOT(a, b)
    if name == "CZ":
        return gate.CZ(a, b)
    if name == "SWAP":
        return gate.SWAP(a, b)
    if name in ("CP", "CU"):
        g = gate.DenseMatrix(b, np.diag([1, np.exp(0.4j)]) if name == "CP" else u3(0.7, 0.3, 1.1))
        g.add_control_qubit(a, 1)
        return g
    if name == "ISWAP":
        return gate.DenseMatrix([a, b], np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]]))
    if name == "U4x4":
        return gate.DenseMatrix([a, b], np.array([[np.exp(0.5j * np.pi * r * c) / 2 for c in range(4)]
                                                  for r in range(4)]))
    return None


class Driver:
    def __init__(self, path, n):
        self.proc = subprocess.Popen([path, "--serve", "--n", str(n), "--precision", "double"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("bench_kernel_floor --serve did not start")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        answer = self.proc.stdout.readline().strip()
        if not answer or answer.startswith("error"):
            raise RuntimeError(f"bench_kernel_floor: {line}: {answer}")
        return answer

    def kernels(self):
        self.proc.stdin.write("list\n")
        out = []
        while (line := self.proc.stdout.readline().strip()) != "end":
            name, where = line.split(" ", 1)
            out.append((name, where))
        return out

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


def worker(args):
    """One thread count, in a process whose OMP_NUM_THREADS was set before qulacs was loaded."""
    import time

    rows, notes = [], []
    try:
        from qulacs import QuantumState
    except ImportError as error:
        QuantumState = None
        notes.append(f"qulacs: not installed ({error.name})")
    for n in args.qubits:
        driver = Driver(args.driver, n)
        try:
            kernels = [k for k in driver.kernels() if not args.only or any(k[0].startswith(o) for o in args.only)]
            gates = {k: qulacs_gate(*k, n) for k in kernels} if QuantumState else {}
            state = None
            if QuantumState:
                state = QuantumState(n)
                state.set_Haar_random_state(7)
            times = {k: ([], [], []) for k in kernels}  # floor, ours, qulacs
            driver.ask(f"floor {args.threads}")
            before = load()
            for _ in range(args.repeats):
                for k in kernels:
                    floor, ours, peer = times[k]
                    floor.append(float(driver.ask(f"floor {args.threads}")))
                    ours.append(float(driver.ask(f"time {k[0]} {k[1]} {args.threads}")))
                    if gates.get(k) is not None:
                        start = time.perf_counter()
                        gates[k].update_quantum_state(state)
                        peer.append(1e3 * (time.perf_counter() - start))
            for k in kernels:
                floor, ours, peer = times[k]
                rows.append({"n": n, "threads": args.threads, "kernel": k[0], "where": k[1],
                             "floor": float(np.median(floor)), "ours": float(np.median(ours)),
                             "qulacs": float(np.median(peer)) if peer else None, "load": before})
            del state
        finally:
            driver.close()
    with open(args.result, "w") as f:
        json.dump({"rows": rows, "notes": notes}, f)


def target_class(where, n):
    targets, controls = placement_qubits(where, n)
    top = max(targets + controls)
    return "top" if top >= n - 2 else "mid" if top >= n // 2 else "low"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qubits", type=int, nargs="+", default=[26])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", nargs="+", help="kernels whose name starts with one of these")
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "benchmarks",
                                                         "bench_kernel_floor"))
    parser.add_argument("--result", help=argparse.SUPPRESS)  # a child process: one thread count
    args = parser.parse_args(argv)
    args.driver = os.path.abspath(args.driver)
    if not os.access(args.driver, os.X_OK):
        parser.error(f"--driver {args.driver}: not an executable (build bench_kernel_floor first)")
    if args.result:
        args.threads = args.threads[0]
        worker(args)
        return 0

    print(f"load average at start: {load()}", flush=True)
    child = ["--qubits", *map(str, args.qubits), "--repeats", str(args.repeats), "--driver", args.driver]
    child += ["--only", *args.only] if args.only else []
    rows, notes = run_per_thread_count(__file__, args.threads, child)
    print(f"load average at end: {load()}")
    print("Single gates, double precision; median milliseconds of interleaved runs; "
          "floor/ours goal >= 0.85, ours/qulacs goal <= 1.0 (* marks a miss)")
    print(f"{'kernel':<6} {'targets':<12} {'class':<5} {'n':>3} {'thr':>3} {'floor':>8} {'ours':>8} {'qulacs':>8} "
          f"{'floor/ours':>10} {'ours/qulacs':>11}  {'load':>14}")
    misses = 0
    for r in rows:
        to_floor = r["floor"] / r["ours"]
        line = (f"{r['kernel']:<6} {r['where']:<12} {target_class(r['where'], r['n']):<5} {r['n']:3d} "
                f"{r['threads']:3d} {r['floor']:8.2f} {r['ours']:8.2f} ")
        line += f"{'-':>8} " if r["qulacs"] is None else f"{r['qulacs']:8.2f} "
        line += f"{to_floor:9.2f}{'*' if to_floor < 0.85 else ' '} "
        if r["qulacs"] is None:
            line += f"{'-':>11} "
        else:
            to_peer = r["ours"] / r["qulacs"]
            line += f"{to_peer:10.2f}{'*' if to_peer > 1.0 else ' '} "
            misses += to_peer > 1.0
        misses += to_floor < 0.85
        print(line + f" {r['load']:>14}")
    for note in notes:
        print(note)
    print(f"cells missing a goal: {misses}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
