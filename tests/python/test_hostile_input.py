"""Hostile input from Python: every case either works or raises the named
exception. Cases that once crashed the process, and those that set a memory
limit, run in a subprocess of their own, so that a crash fails one case and a
limit binds no other test."""
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zazuridu3
from zazuridu3.core import GateType, H, QCircuit, QProg, QuantumError, RX
from zazuridu3.didoveviz import ADJOINT_DIFF, DiffMethod, DIDoveviz
from zazuridu3.hamiltonian import Hamiltonian, PauliOperator

PARENT = os.path.dirname(os.path.dirname(os.path.abspath(zazuridu3.__file__)))


def run_isolated(body, address_space=None):
    """Runs `body` in a fresh interpreter; with `address_space` (bytes above
    the interpreter's size once the package is loaded) under RLIMIT_AS."""
    limit = "" if address_space is None else textwrap.dedent(f"""
        import resource
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + {address_space}, resource.RLIM_INFINITY))
    """)
    script = "import sys\nsys.path.insert(0, %r)\n" % PARENT
    script += "import numpy as np\nimport zazuridu3.core, zazuridu3.didoveviz, zazuridu3.hamiltonian\n"
    script += limit + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="1", MALLOC_ARENA_MAX="1")
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=300)


TOP = 2**64 - 1

CORE_CASES = [
    # (name, call, expected exception or None, message fragment)
    ("depth on qubit 2**64-1", lambda: (QCircuit() << H(TOP)).depth(), None, None),
    ("drawing on qubit 2**64-1", lambda: str(QCircuit() << H(TOP) << H(0)), None, None),
    ("depth on qubit 10**9", lambda: (QCircuit() << H(10**9)).depth(), None, None),
    ("text of qubit 2**64-1", lambda: (QCircuit() << H(TOP)).tessarir(), RuntimeError, "cannot be written"),
    ("text of an infinite angle", lambda: (QCircuit() << RX(0, math.inf)).tessarir(), RuntimeError,
     "parameter 1 of the gate RX is inf"),
    ("text of a NaN angle", lambda: (QProg() << (QCircuit() << H(0) << RX(1, math.nan))).tessarir(), RuntimeError,
     "parameter 1 of the gate RX is nan"),
    ("text of the largest finite angle", lambda: (QCircuit() << RX(0, 1.7976931348623157e308)).tessarir(), None,
     None),
    ("control on the target", lambda: H(0).control([0]), RuntimeError, "same control and target qubit 0"),
    ("control beside the target", lambda: H(0).control([1]), None, None),
    ("gate kind 10**6", lambda: GateType(10**6), ValueError, "is not a valid GateType"),
    ("gate kind -1", lambda: GateType(-1), ValueError, "is not a valid GateType"),
    ("gate kind CNOT by number", lambda: GateType(26), None, None),
    ("Kraus set 2I", lambda: QuantumError([2 * np.eye(2)]), RuntimeError, "not a channel"),
    ("Kraus set 3x3", lambda: QuantumError([np.eye(3)]), (RuntimeError, ValueError), "3"),
    ("Pauli table of mixed lengths", lambda: QuantumError({"X": 0.5, "XX": 0.5}), RuntimeError, "letters"),
    ("Pauli table with a negative entry", lambda: QuantumError({"X": -0.5, "I": 1.5}), RuntimeError, "-0.5"),
    ("Pauli table with NaN", lambda: QuantumError({"X": math.nan, "I": 1.0}), RuntimeError, "nan"),
    ("Pauli table not adding up to 1", lambda: QuantumError({"X": 0.5, "I": 0.6}), RuntimeError, "add up to 1.1"),
]

HAMILTONIAN_CASES = [
    ("index beyond 64 bits", lambda: PauliOperator({"X18446744073709551616": 1.0}), RuntimeError,
     "does not fit in 64 bits"),
    ("index beyond 64 bits, Hamiltonian", lambda: Hamiltonian({"Z2 X18446744073709551616": 1.0}), RuntimeError,
     "does not fit in 64 bits"),
    ("identity terms of two widths", lambda: (PauliOperator({"X0 Z2": 1, "": 0.5}) + PauliOperator({"I0": 2.0})).data(),
     None, None),
]


def angle_ansatz():
    vqc = DIDoveviz()
    vqc.set_Param([2])
    vqc << RX(0, vqc.Param([0], "a")) << RX(1, vqc.Param([1], "b"))
    return vqc


Z0 = Hamiltonian({"Z0": 1.0})

DIDOVEVIZ_CASES = [
    ("difference method 7", lambda: DiffMethod(7), ValueError, "is not a valid DiffMethod"),
    ("difference method by number", lambda: DiffMethod(int(ADJOINT_DIFF)), None, None),
    ("empty multi-index", lambda: angle_ansatz().get_gradients(np.array([0.1, 0.2]), Z0, ADJOINT_DIFF).at([]),
     IndexError, r"index \[\] is out of range for shape \("),
    ("multi-index beyond the shape",
     lambda: angle_ansatz().get_gradients(np.array([0.1, 0.2]), Z0, ADJOINT_DIFF).at([5]), IndexError,
     r"index \[5\] is out of range for shape \("),
    ("circuit beyond the batch", lambda: angle_ansatz()(np.zeros((2, 2))).qprog_at([7]), IndexError,
     r"index \[7\] is out of range for shape \(2\)"),
    ("value beyond the batch", lambda: angle_ansatz()(np.zeros((2, 2))).expval_at([2]), IndexError,
     r"index \[2\] is out of range for shape \(2\)"),
    ("None among the parameters", lambda: angle_ansatz()(np.array([0.1, None], dtype=object)), TypeError,
     "None is refused"),
    ("None in a list of parameters", lambda: angle_ansatz()([0.1, None]), TypeError, "None is refused"),
    ("complex parameters",
     lambda: angle_ansatz().get_gradients(np.array([0.1, 0.2j]), Z0, ADJOINT_DIFF), TypeError, "complex"),
    ("object array of real numbers", lambda: angle_ansatz()(np.array([0.1, 2], dtype=object)), None, None),
]


@pytest.mark.parametrize("name, call, error, fragment",
                         CORE_CASES + HAMILTONIAN_CASES + DIDOVEVIZ_CASES,
                         ids=[c[0] for c in CORE_CASES + HAMILTONIAN_CASES + DIDOVEVIZ_CASES])
def test_hostile_call(name, call, error, fragment):
    if error is None:
        call()
        return
    with pytest.raises(error, match=fragment):
        call()


def test_results_of_the_mended_cases():
    assert (QCircuit() << H(TOP) << H(TOP)).depth() == 2
    # "" has no key word, "I0" one: once two terms that both export as "".
    merged = (PauliOperator({"X0 Z2": 1, "": 0.5}) + PauliOperator({"I0": 2.0})).data()
    assert merged == {"X0 Z2": 1.0, "": 2.5}
    x2 = PauliOperator({"X2": 1.0})
    assert (x2 * x2 - PauliOperator({"": 1.0})).data() == {}


@pytest.mark.parametrize("body", [
    "c = zazuridu3.core.QCircuit() << zazuridu3.core.H(2**64 - 1); assert c.depth() == 1",
    "c = zazuridu3.core.QCircuit() << zazuridu3.core.H(2**64 - 1); assert str(c)",
], ids=["depth", "drawing"])
def test_once_crashing_calls_in_a_subprocess(body):
    done = run_isolated(body)
    assert done.returncode == 0, done.stderr


def test_memory_beyond_the_limit_is_a_memory_error():
    # 22 qubits: a 64 MiB state fits under a limit 96 MiB above the loaded
    # interpreter, the adjoint's second vector of as much does not.
    done = run_isolated("""
        from zazuridu3.core import H, CNOT
        from zazuridu3.didoveviz import DIDoveviz, ADJOINT_DIFF
        from zazuridu3.hamiltonian import Hamiltonian, PauliOperator
        vqc = DIDoveviz()
        vqc.set_Param([1])
        vqc << zazuridu3.core.RX(21, vqc.Param([0], "a"))
        try:
            vqc.get_gradients(np.array([0.3]), Hamiltonian({"Z0": 1.0}), ADJOINT_DIFF)
        except MemoryError as e:
            print("second:", e)
        try:
            PauliOperator({"X1099511627776": 1.0})
        except MemoryError as e:
            print("term:", e)
        vqc = DIDoveviz()
        vqc.set_Param([1])
        vqc << zazuridu3.core.RX(40, vqc.Param([0], "a"))
        try:
            vqc.get_gradients(np.array([0.3]), Hamiltonian({"Z0": 1.0}), ADJOINT_DIFF)
        except MemoryError as e:
            print("state:", e)
    """, address_space=96 << 20)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    assert lines["second"].startswith(
        "Not enough memory for the adjoint's second vector of 22 qubits in double precision: 67108864 bytes needed, ")
    assert lines["term"].startswith(
        'Not enough memory for the Pauli term "X1099511627776" (qubit 1099511627776): 2749425275568 bytes needed, ')
    assert lines["state"].startswith(
        "Not enough memory for a state of 41 qubits in double precision: 35184372088832 bytes needed, ")
    assert lines["state"].endswith(" bytes available")


def test_text_beyond_the_limit_is_a_memory_error():
    # A precision of 10**9 digits asks for a text of a gigabyte, which the
    # writer refuses before building any of it.
    done = run_isolated("""
        from zazuridu3.core import QCircuit, QProg, RX
        c = QCircuit() << RX(0, 1.0)
        p = QProg() << c
        for name, obj in (("circuit", c), ("program", p)):
            try:
                obj.tessarir(10**9)
            except MemoryError as e:
                print(name + ":", e)
        print("small:", repr(p.tessarir(2)))
    """, address_space=96 << 20)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    assert lines["circuit"].startswith("Not enough memory for the TessarIR text of a circuit of 1 operation: 10000000")
    assert lines["program"].startswith("Not enough memory for the TessarIR text of a program of 1 operation: 10000000")
    assert lines["circuit"].endswith(" bytes available")
    assert lines["small"] == repr("QINIT 1\nCREG 1\nRX q[0],(1.00)\n")


def test_drawings_beyond_the_limit_are_memory_errors():
    # 40,000 gates on 20 qubits draw some 25 MB of text, which 16 MiB of
    # address space does not hold: str() raises MemoryError naming the text
    # the drawer asked for, and a small drawing still works afterwards.
    # The limit is set once the circuits are built.
    done = run_isolated("""
        import resource
        from zazuridu3.core import QCircuit, QProg, H, CNOT, RX
        c = QCircuit()
        for i in range(20000):
            c << RX(i % 20, 0.5) << CNOT(i % 20, (i * 7 + 3) % 20)
        objects = (("circuit", c), ("program", QProg(c)))
        small = QCircuit() << H(0)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (16 << 20), resource.RLIM_INFINITY))
        for name, obj in objects:
            try:
                print(name + ": drawn", len(str(obj)))
            except MemoryError as e:
                print(name + ":", e)
        print("small:", repr(str(small).split("\\n")[2]))
    """)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    for name in ("circuit", "program"):
        assert lines[name].startswith(("draw_text_picture: ", "DrawPicture", "str: ")), lines[name]
        assert " bytes needed, " in lines[name] and lines[name].endswith(" bytes available"), lines[name]
    assert lines["small"] == repr("q_0:  |0>─┤H├ ")


def test_gate_lists_beyond_the_limit_are_memory_errors_and_counts_go_on():
    # 20,000 gates under a control mark of 1,000 qubits: the circuit holds
    # them in a few MiB, but each copy carries the 1,000 controls (8 kB),
    # so the gate lists would take about 160 MiB of the 64 MiB allowed.
    done = run_isolated("""
        from zazuridu3.core import QCircuit, QProg, H, CNOT
        c = QCircuit()
        for q in range(10000):
            c << H(q % 10) << CNOT(q % 10, (q + 1) % 10)
        wide = c.control(list(range(100, 1100)))
        print("counts:", sorted((len(k), v) for k, v in wide.count_ops().items()), wide.depth())
        for name, call in [("circuit", lambda: wide.gate_operations()),
                           ("program", lambda: QProg(wide).gate_operations()),
                           ("to_circuit", lambda: QProg(wide).to_circuit())]:
            try:
                call()
                print(name + ": fits")
            except MemoryError as e:
                print(name + ":", e)
        print("after:", len(c.gate_operations()), len(wide.gate_operations(True)))
    """, address_space=64 << 20)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    assert lines["counts"] == "[(1001, 10000), (1004, 10000)] 20000"
    for name, start in [("circuit", "QCircuit::gate_operations: 20000 gate copies: "),
                        ("program", "QProg::gate_operations: 20000 gate copies: "),
                        ("to_circuit", "QProg::to_circuit: 20000 gates in a circuit: ")]:
        assert lines[name].startswith(start), lines[name]
        assert lines[name].endswith(" bytes available"), lines[name]
    assert lines["after"] == "20000 0"


def check_cases_under_limit(setup, cases, headroom):
    """Runs `setup` in a fresh interpreter, holds its address space to
    `headroom` bytes above what it then uses, and evaluates each case's
    expression there: each must raise the case's error (None: return) with
    the case's fragment in its message, a MemoryError naming the bytes
    available. Cases are (name, expression, error, fragment)."""
    expressions = [(name, expression) for name, expression, _, _ in cases]
    done = run_isolated(textwrap.dedent(setup) + textwrap.dedent(f"""
        import resource, time
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + {headroom}, resource.RLIM_INFINITY))
        # The library grants small requests from a measurement of the last
        # 10 ms; the limit set now counts once that has passed.
        time.sleep(0.05)
        for name, expression in {expressions!r}:
            try:
                print(name, "|None|", str(eval(expression))[:200], sep="")
            except Exception as e:
                print(name, "|", type(e).__name__, "|", str(e).replace(chr(10), " "), sep="")
    """))
    assert done.returncode == 0, done.stderr
    seen = {}
    for line in done.stdout.splitlines():
        name, kind, message = line.split("|", 2)
        seen[name] = (kind, message)
    for name, _, error, fragment in cases:
        kind, message = seen[name]
        assert kind == str(error), (name, kind, message)
        assert fragment in message, (name, message)
        if error == "MemoryError":
            assert message.endswith(" bytes available"), (name, message)


# Operators on qubit 2**23 (some 20 MiB each) are built first; then the
# address space is held to 8 MiB above what the interpreter uses, and every
# call that would build or copy something sized by that qubit (or by a
# farther one) must be refused at once with MemoryError, while an observable
# beyond a state is refused as such (RuntimeError) without being copied.
HUGE_INDEX_CASES = [
    # (name, expression, exception, fragment)
    ("Hamiltonian", "Hamiltonian({'Z4000000000': 1.0})", "MemoryError", "(qubit 4000000000)"),
    ("PauliOperator", "PauliOperator({'X1 Z4000000000': 1.0})", "MemoryError", "(qubit 4000000000)"),
    ("dictionary text", "PauliOperator.from_dict_str(\"'Z4000000000':1.0\")", "MemoryError", "(qubit 4000000000)"),
    ("Hamiltonian text", "Hamiltonian.from_dict_str(\"'Y4000000000':1.0\")", "MemoryError", "(qubit 4000000000)"),
    ("paulis", "h.paulis()", "MemoryError", "qubits 0 to 8388608"),
    ("Hamiltonian of an operator", "Hamiltonian(op)", "MemoryError", "qubits 0 to 8388608"),
    ("sum", "h + h", "MemoryError", "qubits 0 to 8388608"),
    ("difference", "op - op", "MemoryError", "qubits 0 to 8388608"),
    ("product", "h * h", "MemoryError", "qubit 8388608"),
    ("scalar product", "2.0 * op", "MemoryError", "qubits 0 to 8388608"),
    ("negation", "-h", "MemoryError", "qubits 0 to 8388608"),
    ("text with I", "h.to_string_with_I()", "MemoryError", "qubits 0 to 8388608"),
    ("text", "str(h)", None, "X0 Z8388608"),
    ("data", "op.data()", None, "X0 Z8388608"),
    ("dictionary text form", "h.data_dict_str()", None, "X0 Z8388608"),
    ("equality", "h == h", None, "True"),
    ("gradients", "vqc.get_gradients(values, h, ADJOINT_DIFF)", "RuntimeError",
     "acts on qubit 8388608, beyond the 2 qubits of the state"),
    ("gradients of sets", "vqc.get_gradients(np.concatenate([values, values]), h, 2, ADJOINT_DIFF)",
     "RuntimeError", "acts on qubit 8388608, beyond the 2 qubits of the state"),
    ("gradients and expectation", "vqc.get_gradients_and_expectation(values, h, ADJOINT_DIFF)", "RuntimeError",
     "acts on qubit 8388608, beyond the 2 qubits of the state"),
    ("batch", "batch.expval_hamiltonian(h)", "RuntimeError", "acts on qubit 8388608 but the state has 2 qubits"),
    ("batch, sampled", "batch.expval_pauli_operator(op, 10, NoiseModel())", "RuntimeError",
     "acts on qubit 8388608 but the state has 2 qubits"),
    ("one of a batch", "batch.expval_pauli_operator(op, [1])", "RuntimeError",
     "acts on qubit 8388608 but the state has 2 qubits"),
]


def test_huge_qubit_indices_are_refused_before_they_are_built():
    check_cases_under_limit("""
        from zazuridu3.core import NoiseModel, RX, RY
        from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz
        from zazuridu3.hamiltonian import Hamiltonian, PauliOperator
        op = PauliOperator({"X0 Z8388608": 1.0, "Y1": 0.5})
        h = Hamiltonian({"X0 Z8388608": 1.0, "Y1": 0.5})
        vqc = DIDoveviz()
        vqc.set_Param([2])
        vqc << RX(0, vqc.Param([0], "a")) << RY(1, vqc.Param([1], "b"))
        values = np.array([0.3, 0.2])
        batch = vqc(np.array([[0.1, 0.2], [0.3, 0.4]]))
    """, HUGE_INDEX_CASES, 8 << 20)


# Work that the parameter sets, the batch or a result decide, with the
# address space then held to 24 MiB above what the interpreter uses: what
# would take more is refused with MemoryError naming it before it is made,
# while a batch of some 50 MiB is evaluated without being copied and a
# smaller batch is still made.
VARIATIONAL_MEMORY_CASES = [
    # (name, expression, exception, fragment)
    ("circuits of 2000 sets", "len(wide(sets).circuits())", "MemoryError",
     "Not enough memory for 2000 circuits of 300 gates: "),
    ("values cast to float64", "small(singles)", "MemoryError",
     "Not enough memory for 8388608 parameter values in float64: "),
    ("nested lists converted", "small(rows)", "MemoryError",
     "Not enough memory for 8388608 parameter values in an array: "),
    ("expression doubled", "doubled(small.Param([0]), 40)", "MemoryError", "Not enough memory for an expression of "),
    ("gradient list", "grads.gradients()", "MemoryError", "Not enough memory for the list of 1048576 gradients: "),
    ("gradient text", "str(grads)", "MemoryError", "Not enough memory for the text of 1048576 gradients: "),
    ("batch of 50 MiB evaluated", "len(batch.expval_hamiltonian(z0))", None, "200"),
    ("one circuit of it", "round(batch.expval_hamiltonian(z0, [7]), 12) == round(batch.expval_at([7]), 12)", None,
     "True"),
    ("gradient by index", "grads.at(0) == grads.at([0])", None, "True"),
    ("circuits of 40 sets", "len(wide(sets[:40]).circuits())", None, "40"),
]


def test_variational_work_is_asked_for_before_it_is_made():
    check_cases_under_limit("""
        from zazuridu3.core import CNOT, RX, RY
        from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz
        from zazuridu3.hamiltonian import Hamiltonian

        def ansatz(elements, gates, qubits):
            v = DIDoveviz()
            v.set_Param([elements])
            for k in range(gates // 2):
                v << RY(k % qubits, v.Param([k % elements])) << CNOT(k % qubits, (k + 1) % qubits)
            return v

        def doubled(e, times):
            for _ in range(times):
                e = e + e
            return e

        z0 = Hamiltonian({"Z0": 1.0})
        wide = ansatz(150, 300, 6)
        sets = np.random.default_rng(5).uniform(-1, 1, (2000, 150))
        small = ansatz(8, 8, 4)
        singles = np.ones((2**20, 8), dtype=np.float32)
        rows = [[0.1] * 8] * 2**20
        batch = ansatz(500, 1000, 10)(np.random.default_rng(6).uniform(-1, 1, (200, 500)))
        big = DIDoveviz()
        big.set_Param([2**20])
        big << RX(0, big.Param([0]))
        grads = big.get_gradients(np.full(2**20, 0.5), z0, ADJOINT_DIFF)
    """, VARIATIONAL_MEMORY_CASES, 24 << 20)
