"""Marginals of qubits spread along a long MPS chain, side by side with other MPS simulators.

The chain: n qubits (default 100) from |0...0>, a brickwork of Haar-random
two-qubit gates (numpy's QR of a complex Gaussian matrix, phases fixed; one
set per layer count) on the pairs (q, q+1), q even in odd layers and odd in
even layers: 4 layers reach bond 16, 6 layers bond 64. Every engine splits
with the rule of compare_mps.py: singular values at or below 1e-9 dropped,
nothing renormalised, no bond cap.

Cases (the names of build/benchmarks/bench_mps_marginals):
  p:B:K    the probabilities of K qubits at 0, n/K, 2n/K, ... on the chain of bond B
  dm:B:M   the reduced density matrix of M such qubits
Engines, each found or left out:
  zazuridu3   QStateMPS::pmeasure / density_matrix, through the benchmark
              binary (its Python package has no MPS engine), fed the same gates
  quimb       CircuitMPS.compute_marginal (and partial_trace for dm:), the
              circuit built once per chain; the first call of each case is
              left out of the timing (it finds the contraction path)
  qiskit-aer  AerSimulator(method="matrix_product_state") with
              save_probabilities (p: cases only), in a child process under an
              address-space limit (--aer-memory) and a time limit: it
              prepares the chain in every run, so its column is the whole run
              less a run of the same circuit without the read-out

Printed: per case the median seconds of --repeats warm calls, interleaved
engine by engine, the rise of the peak resident set during the first call
(MB), and ours / quimb (goal <= 1.0; for dm: against the faster of quimb's
partial_trace and its compute_marginal of the same qubits, the diagonal).
Checked in the same run: every answer against ours, within --tolerance
(exit status 1 otherwise). Also printed: the binary's own table of one
against all threads. One thread for every engine in the timing table:
OMP_NUM_THREADS / OPENBLAS_NUM_THREADS / MKL_NUM_THREADS / NUMBA_NUM_THREADS
are 1 before numpy is loaded (the binary runs in the default environment and
sets one thread itself). The load average is printed before and after.

Usage (from the peers' environment, with bench_mps_marginals built):
    python benchmarks/peers/compare_mps_readout.py [--cases p:16:2 ...] [--qubits 100]
        [--repeats 3] [--tolerance 1e-10] [--aer-memory 4] [--binary build/benchmarks/bench_mps_marginals]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from mps_peers import CUT, aer_mps_options, brickwork, installed, load, pin_threads, write_brickwork

CASES = ["p:16:2", "p:16:6", "p:16:10", "p:64:2", "p:64:6", "p:64:10", "dm:16:6"]


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cases", nargs="+", default=CASES)
    p.add_argument("--qubits", type=int, default=100)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--tolerance", type=float, default=1e-10, help="largest difference of an entry from ours")
    p.add_argument("--aer-memory", type=float, default=4.0, help="GiB of address space for a qiskit-aer run")
    p.add_argument("--aer-seconds", type=float, default=300.0, help="time limit of a qiskit-aer run")
    p.add_argument("--binary", default=os.path.join(root, "build", "benchmarks", "bench_mps_marginals"))
    p.add_argument("--aer-child", help=argparse.SUPPRESS)
    return p.parse_args()


ARGS = parse_args()
OUR_ENVIRONMENT = pin_threads(1)

import numpy as np  # noqa: E402  (after the thread variables)


class Case:
    def __init__(self, text):
        m = re.fullmatch(r"(p|dm):(\d+):(\d+)", text)
        if m is None:
            sys.exit(f"a case is p:B:K or dm:B:M, not {text}")
        self.text, self.density = text, m.group(1) == "dm"
        self.bond, self.k = int(m.group(2)), int(m.group(3))
        self.layers = self.bond.bit_length() - 1
        if 1 << self.layers != self.bond:
            sys.exit(f"{text}: the bond must be a power of two")
        self.qubits = [j * (ARGS.qubits // self.k) for j in range(self.k)]


def chain_gates(layers):
    """The brickwork of the chain of 2^layers bond, as compare_mps.py makes it for that size."""
    return brickwork(ARGS.qubits, layers, seed=1000 * ARGS.qubits + layers)


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


# ---- this library -------------------------------------------------------------


def run_ours(cases, files, thread_cases):
    """{case: (seconds, peak_mb, answer or refusal text)} and the binary's thread table."""
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as dump:
        command = [ARGS.binary, "--cases", ",".join(c.text for c in cases), "--qubits", str(ARGS.qubits),
                   "--repeats", str(ARGS.repeats), "--dump", dump.name,
                   "--thread-cases", ",".join(thread_cases) if thread_cases else "none"]
        for bond, path in files.items():
            command += ["--gates", f"{bond}={path}"]
        out = subprocess.run(command, check=True, capture_output=True, text=True, env=OUR_ENVIRONMENT).stdout
        answers = {}
        for line in dump:
            w = line.split()
            answers[w[0]] = np.array([float(x) for x in w[1:]])
    rows, threads = {}, []
    in_threads = False
    for line in out.splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "threads:":
            in_threads = True
        if in_threads:
            threads.append(line)
            continue
        for c in cases:
            if w[0] == c.text:
                if w[3] == "refused:":
                    rows[c.text] = (None, None, " ".join(w[4:]))
                else:
                    a = answers[c.text]
                    if c.density:
                        d = 1 << c.k
                        a = (a[0::2] + 1j * a[1::2]).reshape(d, d)
                    rows[c.text] = (float(w[3]), float(w[4]), a)
    return rows, threads


# ---- quimb --------------------------------------------------------------------------


def quimb_circuit(n, gates):
    import quimb.tensor as qtn

    circuit = qtn.CircuitMPS(n, cutoff=CUT, gate_opts={"cutoff_mode": "abs", "renorm": False, "max_bond": None})
    for _, q, g in gates:
        circuit.apply_gate_raw(g, (q, q + 1))
    return circuit


def quimb_answer(circuit, case, diagonal_only):
    """Probabilities with bit j of the index on qubits[j]; for dm: cases the
    density matrix, or its diagonal, with the first (lowest) qubit the most
    significant bit, as ours has them."""
    if case.density and not diagonal_only:
        return np.asarray(circuit.partial_trace(case.qubits))
    p = np.asarray(circuit.compute_marginal(case.qubits)).reshape([2] * case.k)
    if case.density:
        return p.reshape(-1)
    return p.transpose(list(range(case.k - 1, -1, -1))).reshape(-1)


def time_quimb(circuit, case, diagonal_only, figures):
    key = (case.text, diagonal_only)
    if key not in figures:
        before = status_kb("VmRSS")
        reset_peak()
        answer = quimb_answer(circuit, case, diagonal_only)
        figures[key] = {"seconds": [], "peak": (status_kb("VmHWM") - before) / 1024, "answer": answer}
    t0 = time.perf_counter()
    quimb_answer(circuit, case, diagonal_only)
    figures[key]["seconds"].append(time.perf_counter() - t0)


# ---- qiskit-aer ------------------------------------------------------------------------


def aer_child(case_text):
    """Runs in a child: prints {"with": s, "without": s, "answer": [...]}."""
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator

    case = Case(case_text)
    gates = chain_gates(case.layers)
    options = aer_mps_options(1)
    figures = {}
    for save in (False, True, False, True):
        qc = QuantumCircuit(ARGS.qubits)
        for _, q, g in gates:
            qc.unitary(g, [q + 1, q])  # qiskit reads a matrix on [a, b] with a the low bit
        if save:
            qc.save_probabilities(case.qubits)
        t0 = time.perf_counter()
        result = AerSimulator(**options).run(qc, shots=1).result()
        seconds = time.perf_counter() - t0
        if not result.success:
            raise RuntimeError(result.status)
        figures.setdefault("with" if save else "without", []).append(seconds)
        if save:
            figures["answer"] = [float(x) for x in result.data(0)["probabilities"]]
    # The second run of each kind is the warm one.
    print(json.dumps({"with": figures["with"][-1], "without": figures["without"][-1], "answer": figures["answer"]}))


def run_aer(case):
    """(seconds of the read-out, seconds of the whole run, answer) or the text of a failure."""
    import resource

    limit = int(ARGS.aer_memory * (1 << 30))

    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    command = [sys.executable, os.path.abspath(__file__), "--aer-child", case.text, "--qubits", str(ARGS.qubits)]
    try:
        out = subprocess.run(command, capture_output=True, text=True, preexec_fn=limits, timeout=ARGS.aer_seconds)
    except subprocess.TimeoutExpired:
        return f"over {ARGS.aer_seconds:g} s"
    if out.returncode != 0:
        last = (out.stderr.strip().splitlines() or [f"exit status {out.returncode}"])[-1]
        return f"failed under {ARGS.aer_memory:g} GiB: {last[:80]}"
    r = json.loads(out.stdout.strip().splitlines()[-1])
    return max(r["with"] - r["without"], 0.0), r["with"], np.array(r["answer"])


# ---- comparison -----------------------------------------------------------------------


def main():
    if ARGS.aer_child:
        aer_child(ARGS.aer_child)
        return 0
    if not os.path.exists(ARGS.binary):
        sys.exit(f"build the benchmarks first: {ARGS.binary} not found")
    cases = [Case(t) for t in ARGS.cases]
    have_quimb, have_aer = installed("quimb.tensor"), installed("qiskit", "qiskit_aer")
    notes = [] if have_quimb else ["quimb: not installed, left out"]
    if not have_aer:
        notes.append("qiskit-aer: not installed, left out")

    gates, files, circuits = {}, {}, {}
    tmp = tempfile.TemporaryDirectory()
    for layers in sorted({c.layers for c in cases} | {6}):
        gates[layers] = chain_gates(layers)
        files[1 << layers] = os.path.join(tmp.name, f"gates{layers}.txt")
        with open(files[1 << layers], "w") as f:
            write_brickwork(f, ARGS.qubits, layers, gates[layers])
        if have_quimb:
            circuits[layers] = quimb_circuit(ARGS.qubits, gates[layers])

    print(f"load average before: {load()}")
    quimb_figures = {}
    ours_runs = []
    thread_table = []
    for r in range(ARGS.repeats):
        # Our binary times its own warm repeats; it runs once per round so
        # that its calls interleave with quimb's.
        rows, threads = run_ours(cases, files, ["p:64:10"] if r == 0 else [])
        ours_runs.append(rows)
        thread_table = threads or thread_table
        if have_quimb:
            for c in cases:
                time_quimb(circuits[c.layers], c, False, quimb_figures)
                if c.density:
                    time_quimb(circuits[c.layers], c, True, quimb_figures)
    aer = {}
    if have_aer:
        for c in cases:
            if not c.density:
                aer[c.text] = run_aer(c)

    print(f"{ARGS.qubits} qubits, one thread; seconds: median of {ARGS.repeats} warm calls; "
          f"peak_MB: rise of the peak resident set in the first call")
    header = f"{'case':<9} {'bond':>4} {'k':>3} {'ours_s':>10} {'ours_MB':>8}"
    if have_quimb:
        header += f" {'quimb_s':>10} {'quimb_MB':>9} {'ours/quimb':>10}"
    if have_aer:
        header += f" {'aer_read_s':>10} {'aer_run_s':>10}"
    print(header)
    ok = True
    for c in cases:
        ours = [run[c.text] for run in ours_runs]
        seconds = [o[0] for o in ours if o[0] is not None]
        if not seconds:
            print(f"{c.text:<9} {c.bond:>4} {c.k:>3} refused: {ours[0][2]}")
            continue
        ours_s = statistics.median(seconds)
        answer = ours[0][2]
        line = f"{c.text:<9} {c.bond:>4} {c.k:>3} {ours_s:>10.5f} {ours[0][1]:>8.1f}"
        if have_quimb:
            full = quimb_figures[(c.text, False)]
            quimb_s, quimb_mb = statistics.median(full["seconds"]), full["peak"]
            gap = float(np.max(np.abs(full["answer"] - answer)))
            if c.density:
                diag = quimb_figures[(c.text, True)]
                diag_s = statistics.median(diag["seconds"])
                notes.append(f"{c.text}: quimb partial_trace {quimb_s:.5f} s ({quimb_mb:.1f} MB), compute_marginal "
                             f"of the same qubits {diag_s:.5f} s ({diag['peak']:.1f} MB)")
                gap = max(gap, float(np.max(np.abs(diag["answer"] - np.real(np.diag(answer))))))
                quimb_s = min(quimb_s, diag_s)
            line += f" {quimb_s:>10.5f} {quimb_mb:>9.1f} {ours_s / quimb_s:>10.2f}"
            if gap > ARGS.tolerance:
                ok = False
                notes.append(f"CHECK FAILED {c.text}: quimb differs from ours by {gap:.2e}")
            else:
                notes.append(f"{c.text}: quimb agrees with ours to {gap:.1e}")
        if have_aer and not c.density:
            a = aer[c.text]
            if isinstance(a, str):
                line += f" {a}"
            else:
                line += f" {a[0]:>10.3f} {a[1]:>10.3f}"
                gap = float(np.max(np.abs(a[2] - answer)))
                if gap > ARGS.tolerance:
                    ok = False
                    notes.append(f"CHECK FAILED {c.text}: qiskit-aer differs from ours by {gap:.2e}")
                else:
                    notes.append(f"{c.text}: qiskit-aer agrees with ours to {gap:.1e}")
        print(line)
    print(f"load average after: {load()}")
    for line in thread_table:
        print(line)
    for note in notes:
        print(note)
    print("checks:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
