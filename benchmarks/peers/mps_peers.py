"""What the side-by-side scripts of the matrix-product-state engine share.

The split rule of every engine (singular values at or below CUT dropped,
nothing renormalised, no bond cap), the thread variables set before numpy
is loaded, the brickwork of Haar-random gates and its file for the
benchmark binaries, qiskit-aer's options for that rule, and the load line.
numpy is imported only by the functions that need it, so that a script can
import this module before it pins the threads.
"""
import os

CUT = 1e-9
THREAD_VARIABLES = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS")


def pin_threads(count):
    """Sets the thread variables to `count` (call before numpy is loaded) and
    returns the environment as it was, less its OMP_ variables: the default
    environment in which this library's binaries run."""
    ours = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    for var in THREAD_VARIABLES:
        os.environ[var] = str(count)
    return ours


def installed(*modules):
    try:
        for m in modules:
            __import__(m)
        return True
    except ImportError:
        return False


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def brickwork(n, layers, seed):
    """[(layer, q, 4x4 gate)] in layer order on the pairs (q, q + 1), q even in
    odd layers and odd in even ones; the first qubit of a pair is the high
    bit. The gates: numpy's QR of a complex Gaussian matrix, phases fixed."""
    import numpy as np

    rng = np.random.default_rng(seed)
    gates = []
    for layer in range(layers):
        for q in range(layer % 2, n - 1, 2):
            z = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
            qm, r = np.linalg.qr(z)
            gates.append((layer, q, qm * (np.diag(r) / np.abs(np.diag(r)))))
    return gates


def write_brickwork(f, n, layers, gates):
    """The gate file of bench_mps_brickwork and bench_mps_marginals: "n layers",
    then a line per gate, q q+1 and the 16 entries row-major as real and
    imaginary parts."""
    f.write(f"{n} {layers}\n")
    for _, q, g in gates:
        f.write(f"{q} {q + 1} " + " ".join(f"{float(x.real)!r} {float(x.imag)!r}" for x in g.reshape(-1)) + "\n")


def aer_mps_options(threads=1):
    """AerSimulator options of the matrix-product-state method with the split
    rule (qiskit-aer bounds the sum of the dropped squares: CUT^2 is the rule
    for one value) on `threads` threads, where the version has the options."""
    from qiskit_aer import AerSimulator

    known = AerSimulator().options
    options = {"method": "matrix_product_state", "matrix_product_state_truncation_threshold": CUT * CUT}
    for name in ("max_parallel_threads", "mps_omp_threads"):
        if hasattr(known, name):
            options[name] = threads
    return options
