"""Two Python threads on shared objects: one computes without the
interpreter lock, the other changes what that computation reads. Each pair
runs for about a second in a child process of its own, so that a crash fails
one case; the child fails on any exception and on a result that no state of
the objects gives."""
import textwrap

import pytest

from test_hostile_input import run_isolated

RACE = """
import threading, time
from zazuridu3.core import CNOT, GateType, H, NoiseModel, RY, RZ, pauli_x_error
from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz
from zazuridu3.hamiltonian import Hamiltonian

H_ZZX = Hamiltonian({"Z0 Z1": -1.0, "X2": 0.5, "Z3": 0.25})
BOUND = 1.75 + 1e-9  # the sum of the magnitudes of H_ZZX's coefficients


def ansatz(n=6):
    v = DIDoveviz()
    v.set_Param([n])
    for q in range(n):
        v << RY(q, v.Param([q])) << RZ(q, 0.3 * v.Param([(q + 1) % n]))
    for q in range(n - 1):
        v << CNOT(q, q + 1)
    return v


THETA = np.linspace(-1.0, 1.2, 6)


def race(reader, writer, seconds=1.0, writes=4000):
    # The writer stops after `writes` changes so that what the reader
    # computes stays small; the reader goes on until the time is up.
    stop = time.monotonic() + seconds
    errors, counts = [], [0, 0]

    def loop(k, f, limit):
        try:
            while counts[k] == 0 or (time.monotonic() < stop and counts[k] < limit):
                f(counts[k])
                counts[k] += 1
        except BaseException as e:
            errors.append(repr(e))

    threads = [threading.Thread(target=loop, args=(0, reader, float("inf"))),
               threading.Thread(target=loop, args=(1, writer, writes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    print("done", counts)
    return counts
"""

PAIRS = {
    "batch expectations / shifts into its circuits": """
        res = ansatz(4)(np.array([THETA[:4], THETA[:4] + 0.1, THETA[:4] - 0.2]))

        def read(i):
            values = res.expval_hamiltonian(H_ZZX) if i % 2 == 0 else [res.expval_hamiltonian(H_ZZX, [i % 3])]
            assert all(abs(x) <= BOUND for x in values), values

        def write(i):
            res.circuits()[i % 3] << H(i % 4)

        before = sum(c.gate_count() for c in res.circuits())
        writes = race(read, write, writes=30000)[1]
        # the circuits handed out are the stored ones
        assert sum(res.at([k]).gate_count() for k in range(3)) == before + writes
    """,
    "batch expectations / errors added to the noise model": """
        res = ansatz(4)(np.array([THETA[:4], THETA[:4] + 0.1]))
        model = NoiseModel()
        model.add_quantum_error(pauli_x_error(0.01), GateType.CNOT)

        def read(i):
            values = res.expval_pauli_operator(H_ZZX.paulis(), 4, model)
            assert len(values) == 2 and all(abs(x) <= BOUND for x in values), values

        def write(i):
            # errors after gates the circuits do not hold: the model grows, the values stay
            model.add_quantum_error(pauli_x_error(0.01), GateType.X, [i])

        race(read, write, writes=300)
    """,
    "gradients / gates shifted into the ansatz": """
        v = ansatz(4)

        def read(i):
            g = v.get_gradients(THETA[:4], H_ZZX, ADJOINT_DIFF).gradients()
            assert len(g) == 4 and all(np.isfinite(g)), g

        def write(i):
            v << RY(i % 4, v.Param([i % 4])) << H(i % 3)

        race(read, write, writes=500)
    """,
    "gradients / sub-ansatz appended": """
        v, sub = ansatz(4), ansatz(2)
        mapping = [(sub.Param([k]), v.Param([k + 2])) for k in range(2)]

        def read(i):
            g = v.get_gradients_and_expectation(THETA[:4], H_ZZX, ADJOINT_DIFF)
            assert len(g.gradients()) == 4 and abs(g.expectation_val()) <= BOUND

        def write(i):
            v.append(sub, mapping)

        race(read, write, writes=5000)
    """,
    "gradients / parameter array reshaped": """
        v = ansatz()
        expected = v.get_gradients(THETA, H_ZZX, ADJOINT_DIFF).gradients()

        def read(i):
            assert v.get_gradients(THETA, H_ZZX, ADJOINT_DIFF).gradients() == expected

        def write(i):
            v.set_Param([6] if i % 2 else [2, 3])

        race(read, write, writes=10**6)
    """,
    "gradients / expressions evaluated and differentiated": """
        v = ansatz()
        THETA2 = np.concatenate([THETA, THETA])
        expected = v.get_gradients(THETA2, H_ZZX, 2, ADJOINT_DIFF).data()
        e = 2.0 * v.Param([1]) + v.Param([4])

        def read(i):
            assert v.get_gradients(THETA2, H_ZZX, 2, ADJOINT_DIFF).data() == expected

        def write(i):
            e.calculate_expression_val()
            assert e.get_expression_val() == 2.0 * THETA[1] + THETA[4]
            e.calculate_gradient_val(1.0)

        race(read, write)
    """,
}


@pytest.mark.parametrize("body", PAIRS.values(), ids=PAIRS.keys())
def test_a_reader_without_the_lock_and_a_writer_in_two_threads(body):
    done = run_isolated(RACE + textwrap.dedent(body))
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.startswith("done"), done.stdout


# A thread takes gradients of one ansatz (its own values) while the process
# forks: os.fork() waits until no call holds the ansatz's turn, so every
# child finds the turn free and the ansatz whole, and its gradient at THETA
# equals the parent's. A child that hangs is ended by its alarm; a hang of
# the whole case fails by the pool's timeout.
FORK = RACE + """
import os, signal, warnings
import multiprocessing
warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads

v = ansatz(8)
THETA8 = np.linspace(-1.0, 1.2, 8)
expected = list(v.get_gradients(THETA8, H_ZZX, ADJOINT_DIFF).gradients())
stop = threading.Event()


def busy():
    while not stop.is_set():
        v.get_gradients(THETA8 + 0.3, H_ZZX, ADJOINT_DIFF)


def gradient(_=None):
    return list(v.get_gradients(THETA8, H_ZZX, ADJOINT_DIFF).gradients())


worker = threading.Thread(target=busy)
worker.start()
time.sleep(0.05)
"""

FORK_CASES = {
    "os.fork": """
        outcomes = []
        for k in range(4):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(r)
                signal.alarm(30)
                os.write(w, repr(gradient()).encode())
                os._exit(0)
            os.close(w)
            with os.fdopen(r) as f:
                text = f.read()
            _, status = os.waitpid(pid, 0)
            if os.WIFSIGNALED(status):
                outcomes.append("signal %d" % os.WTERMSIG(status))
            elif text == "" or eval(text) != expected:
                outcomes.append("got %r" % text)
            time.sleep(0.01)
        stop.set()
        worker.join()
        assert not outcomes, (outcomes, expected)
        print("done")
    """,
    "multiprocessing pool, fork start method": """
        pool = multiprocessing.get_context("fork").Pool(4)
        try:
            answers = pool.map_async(gradient, range(4)).get(timeout=60)
        finally:
            pool.terminate()
            stop.set()
            worker.join()
        assert answers == [expected] * 4, (answers, expected)
        print("done")
    """,
}


@pytest.mark.parametrize("body", FORK_CASES.values(), ids=FORK_CASES.keys())
def test_a_child_forked_while_a_thread_takes_gradients_takes_the_same_gradient(body):
    done = run_isolated(FORK + textwrap.dedent(body))
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.startswith("done"), done.stdout
