"""Matrix-product-state brickworks, side by side with other MPS simulators.

The same circuit runs in every engine: from |0...0> on n qubits, `layers`
layers of Haar-random two-qubit gates (one fixed set per size, numpy's QR of
a complex Gaussian matrix) on the pairs (q, q+1), q even in odd layers and odd
in even layers, so the largest bond reaches min(2^layers, 2^(n/2)). Every
engine splits with the same rule: singular values at or below 1e-9 are
dropped, nothing is renormalised, no bond cap. (qiskit-aer states its
threshold as a bound on the sum of the dropped squares: 1e-18 is that rule
for one value; in these circuits no value comes near it.)

Engines, each found or left out:
  zazuridu3   this library's QStateMPS, through build/benchmarks/bench_mps_brickwork
  quimb       MatrixProductState.gate_split_ (numpy's SVD), timed layer by layer
  qiskit-aer  AerSimulator(method="matrix_product_state"), with and without its
              LAPACK option; a run is timed whole, so its last layer is the
              difference of the runs with `layers` and `layers - 1` layers

Printed for every size: the time per two-qubit gate of the last layer (whose
gates split blocks of the largest bonds), the bond reached, and
best peer / ours (above 1: this library is faster). The goal is >= 1 on one
thread at bonds 64 and 256 (layers 6 and 8) on 50 and 100 qubits.

Checked in the same run: the amplitudes of a few random basis states after
the last layer against this library's, and the whole state where n <= 20
(1e-10). The amplitudes agree to a relative 1e-5: engines in Vidal form
divide the sites by bond values down to the cut, which lifts rounding in
the smallest amplitudes (quimb, which divides by nothing, and qiskit-aer
differ from each other as much as from this library, about 1e-7 at bonds
of 256). The run exits with status 1 when a check fails.

Threads: `--threads N` (default 1) is handed to this library's run and to
qiskit-aer, and set as OMP_NUM_THREADS / OPENBLAS_NUM_THREADS before numpy
is loaded. The machine may be shared: timings are medians of `--repeats`
runs, interleaved engine by engine, and the load average is printed.

Usage (from the peers' environment, with the project built):
    python benchmarks/peers/compare_mps.py [--qubits 50 100] [--layers 6 8]
        [--repeats 3] [--threads 1] [--binary build/benchmarks/bench_mps_brickwork]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from mps_peers import CUT, aer_mps_options, brickwork, installed, load, pin_threads, write_brickwork


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--qubits", type=int, nargs="+", default=[50, 100])
    p.add_argument("--layers", type=int, nargs="+", default=[6, 8])
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--check-qubits", type=int, default=12, help="a small size whose whole state is compared")
    p.add_argument("--binary", default=os.path.join(root, "build", "benchmarks", "bench_mps_brickwork"))
    return p.parse_args()


ARGS = parse_args()
pin_threads(ARGS.threads)

import numpy as np  # noqa: E402  (after the thread variables)

AMP_TOL = 1e-5
STATE_TOL = 1e-10


def basis_strings(n, count, seed):
    """Random bit lists, bits[q] the value of qubit q."""
    rng = np.random.default_rng(seed + 7)
    return [list(rng.integers(0, 2, size=n)) for _ in range(count)]


# ---- this library -------------------------------------------------------------


def run_ours(n, layers, gates, strings):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        write_brickwork(f, n, layers, gates)
        for bits in strings:
            f.write("".join(str(b) for b in reversed(bits)) + "\n")
        path = f.name
    try:
        out = subprocess.run([ARGS.binary, path, "--threads", str(ARGS.threads), "--repeats", "1"],
                             check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    layer_times, bonds, amps, state = {}, {}, [], None
    for line in out.splitlines():
        w = line.split()
        if w[0] == "layer":
            layer_times[int(w[1])] = float(w[5])
            bonds[int(w[1])] = int(w[7])
        elif w[0] == "amplitude":
            amps.append(complex(float(w[2]), float(w[3])))
        elif w[0] == "state":
            v = np.array([float(x) for x in w[1:]])
            state = v[0::2] + 1j * v[1::2]
    return layer_times, bonds, amps, state


# ---- quimb ----------------------------------------------------------------------


def run_quimb(n, layers, gates, strings):
    import quimb.tensor as qtn

    psi = qtn.MPS_computational_state("0" * n)
    layer_times = {}
    for layer in range(layers):
        t0 = time.perf_counter()
        for lay, q, g in gates:
            if lay == layer:
                psi.gate_split_(g, (q, q + 1), cutoff=CUT, cutoff_mode="abs", max_bond=None, renorm=False)
        layer_times[layer + 1] = time.perf_counter() - t0
    bond = max(psi.bond_size(i, i + 1) for i in range(n - 1))
    amps = [complex(psi.amplitude("".join(str(b) for b in bits))) for bits in strings]
    state = None
    if n <= 20:
        # Site 0 is the most significant digit of quimb's dense vector.
        dense = np.asarray(psi.to_dense()).reshape(-1)
        state = dense.reshape([2] * n).transpose(list(range(n - 1, -1, -1))).reshape(-1)
    return layer_times, bond, amps, state


# ---- qiskit-aer ---------------------------------------------------------------------


def aer_run(n, layers, gates, lapack, keep_state):
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator

    qc = QuantumCircuit(n)
    for lay, q, g in gates:
        if lay < layers:
            # qiskit reads a matrix on [a, b] with a as the low bit.
            qc.unitary(g, [q + 1, q])
    if keep_state:
        qc.save_matrix_product_state()
    sim = AerSimulator(**aer_mps_options(ARGS.threads), mps_lapack=lapack)
    t0 = time.perf_counter()
    result = sim.run(qc, shots=1).result()
    seconds = time.perf_counter() - t0
    if not result.success:
        raise RuntimeError(result.status)
    return seconds, (result.data(0)["matrix_product_state"] if keep_state else None)


def mps_amplitude(gammas, lambdas, bits):
    """Amplitude of an MPS in Vidal form, qubit q at site q."""
    row = np.ones((1, 1), dtype=complex)
    for q, b in enumerate(bits):
        row = row @ np.asarray(gammas[q][b])
        if q < len(lambdas):
            row = row * np.asarray(lambdas[q])[None, :]
    return complex(row[0, 0])


def run_aer(n, layers, gates, strings, lapack):
    full, (gammas, lambdas) = aer_run(n, layers, gates, lapack, True)
    fewer, _ = aer_run(n, layers - 1, gates, lapack, False)
    layer_times = {layers: max(full - fewer, 0.0)}
    bond = max(len(lam) for lam in lambdas) if lambdas else 1
    amps = [mps_amplitude(gammas, lambdas, bits) for bits in strings]
    state = None
    if n <= 20:
        state = np.array([mps_amplitude(gammas, lambdas, [(x >> q) & 1 for q in range(n)]) for x in range(2 ** n)])
    return layer_times, bond, amps, state


# ---- comparison -------------------------------------------------------------------


def check(name, n, amps, ours, state, our_state):
    ok = True
    for a, b in zip(amps, ours):
        if abs(a - b) > AMP_TOL * max(abs(b), 1e-300):
            print(f"  CHECK FAILED {name} n={n}: amplitude {a} against ours {b}")
            ok = False
    if state is not None and our_state is not None:
        diff = float(np.max(np.abs(state - our_state)))
        if diff > STATE_TOL:
            print(f"  CHECK FAILED {name} n={n}: state differs by {diff:.2e}")
            ok = False
    return ok


def main():
    if not os.path.exists(ARGS.binary):
        sys.exit(f"build the benchmarks first: {ARGS.binary} not found")
    peers = []
    if installed("quimb.tensor"):
        peers.append(("quimb", run_quimb))
    if installed("qiskit", "qiskit_aer"):
        peers.append(("aer", lambda *a: run_aer(*a, lapack=False)))
        peers.append(("aer-lapack", lambda *a: run_aer(*a, lapack=True)))
    print(f"load average before: {load()}")
    print(f"threads {ARGS.threads}; time per two-qubit gate of the last layer, median of {ARGS.repeats}")
    header = f"{'n':>5} {'layers':>6} {'bond':>5} {'ours_ms':>10}"
    for name, _ in peers:
        header += f" {name + '_ms':>14}"
    print(header + f" {'best/ours':>10}")
    ok = True
    sizes = [(ARGS.check_qubits, 4)] + [(n, layers) for n in ARGS.qubits for layers in ARGS.layers]
    for n, layers in sizes:
        gates = brickwork(n, layers, seed=1000 * n + layers)
        last = sum(1 for lay, _, _ in gates if lay == layers - 1)
        strings = basis_strings(n, 4, seed=n)
        times = {name: [] for name in ["ours"] + [p for p, _ in peers]}
        bond, ours_amps, ours_state, results = 0, None, None, {}
        for _ in range(ARGS.repeats):
            layer_times, bonds, ours_amps, ours_state = run_ours(n, layers, gates, strings)
            times["ours"].append(layer_times[layers] / last)
            bond = bonds[layers]
            for name, run in peers:
                lt, peer_bond, amps, state = run(n, layers, gates, strings)
                times[name].append(lt[layers] / last)
                results[name] = (peer_bond, amps, state)
        for name, (peer_bond, amps, state) in results.items():
            ok &= check(name, n, amps, ours_amps, state, ours_state)
            if peer_bond != bond:
                print(f"  note: {name} reached bond {peer_bond}, ours {bond}")
        med = {k: statistics.median(v) for k, v in times.items()}
        line = f"{n:>5} {layers:>6} {bond:>5} {med['ours'] * 1e3:>10.3f}"
        for name, _ in peers:
            line += f" {med[name] * 1e3:>14.3f}"
        best = min((med[name] for name, _ in peers), default=float("nan"))
        print(line + f" {best / med['ours']:>10.2f}", flush=True)
    print(f"load average after: {load()}")
    print("checks:", "passed" if ok else "FAILED")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
