import numpy as np
import pytest

import zazuridu3.core as core
from zazuridu3.core import CNOT, CRX, H, NoiseModel, QCircuit, QProg, QuantumError, RX, U3, X

I2 = np.eye(2)
PX = np.array([[0, 1], [1, 0]], dtype=complex)
P0 = np.diag([1, 0]).astype(complex)
P1 = np.diag([0, 1]).astype(complex)


def rx(t):
    return np.cos(t / 2) * I2 - 1j * np.sin(t / 2) * PX


def u3(t, p, l):
    return np.array([[np.cos(t / 2), -np.exp(1j * l) * np.sin(t / 2)],
                     [np.exp(1j * p) * np.sin(t / 2), np.exp(1j * (p + l)) * np.cos(t / 2)]])


# Maker, arguments, kind name, qubits (controls first), parameters.
MAKERS = [
    (name, (3,), name, [3], []) for name in ["I", "X", "Y", "Z", "X1", "Y1", "Z1", "H", "T", "S"]
] + [
    (name, (3, 0.25), name, [3], [0.25]) for name in ["P", "RX", "RY", "RZ", "U1"]
] + [
    (name, (3, 5), name, [3, 5], []) for name in ["CNOT", "CZ", "MS", "ISWAP", "SQISWAP", "SWAP"]
] + [
    (name, (3, 5, 0.25), name, [3, 5], [0.25]) for name in ["CP", "RXX", "RYY", "RZZ", "RZX"]
] + [
    ("CR", (3, 5, 0.25), "CP", [3, 5], [0.25]),
    ("CRX", (3, 5, 0.25), "RX", [3, 5], [0.25]),
    ("CRY", (3, 5, 0.25), "RY", [3, 5], [0.25]),
    ("CRZ", (3, 5, 0.25), "RZ", [3, 5], [0.25]),
    ("RPHI", (3, 0.1, 0.2), "RPHI", [3], [0.1, 0.2]),
    ("U2", (3, 0.1, 0.2), "U2", [3], [0.1, 0.2]),
    ("U3", (3, 0.1, 0.2, 0.3), "U3", [3], [0.1, 0.2, 0.3]),
    ("U4", (3, 0.1, 0.2, 0.3, 0.4), "U4", [3], [0.1, 0.2, 0.3, 0.4]),
    ("CU", (3, 5, 0.1, 0.2, 0.3, 0.4), "CU", [3, 5], [0.1, 0.2, 0.3, 0.4]),
    ("ECHO", (3, 0.5), "ECHO", [3], [0.5]),
    ("IDLE", (3, 7), "IDLE", [3], [7.0]),
]


@pytest.mark.parametrize("maker,args,kind,qubits,params", MAKERS, ids=[m[0] for m in MAKERS])
def test_gate_functions_make_their_kind(maker, args, kind, qubits, params):
    gate = getattr(core, maker)(*args)
    assert isinstance(gate, core.QGate)
    assert gate.name == kind and gate.gate_type() == getattr(core.GateType, kind)
    assert gate.qubits() == qubits
    assert gate.parameters() == pytest.approx(params)


def test_gate_kinds_carry_their_fixed_numbers():
    members = core.GateType.__members__
    assert len(members) == 57  # 0..58 without the two gaps
    assert int(members["CNOT"]) == 26 and int(members["CRX"]) == 48 and int(members["IDLE"]) == 58
    assert "RPhi" not in members


def test_expression_angles_give_variational_gates():
    from zazuridu3.didoveviz import DIDoveviz

    vqc = DIDoveviz()
    vqc.set_Param([2])
    a, b = vqc.Param([0], "a"), vqc.Param([1], "b")
    cases = [  # gate, kind, qubits, angle texts
        (RX(0, a), "RX", [0], ["a"]),
        (core.CRY(0, 1, 2.0 * a), "CRY", [0, 1], ["2*a"]),
        (core.CR(0, 1, a), "CP", [0, 1], ["a"]),
        (core.IDLE(2, b), "IDLE", [2], ["b"]),
        (core.RZZ(0, 1, a + b), "RZZ", [0, 1], ["(a+b)"]),
        (U3(0, 0.1, a, 0.3), "U3", [0], ["0.1", "a", "0.3"]),
        (U3(0, a, 2, b), "U3", [0], ["a", "2.0", "b"]),
        (core.U2(1, 0.5, b), "U2", [1], ["0.5", "b"]),
        (core.RPHI(0, a, 1), "RPHI", [0], ["a", "1.0"]),
        (core.U4(0, 1, 2, 3, a), "U4", [0], ["1.0", "2.0", "3.0", "a"]),
        (core.CU(0, 1, a, 1, 2, b), "CU", [0, 1], ["a", "1.0", "2.0", "b"]),
    ]
    for gate, kind, qubits, angles in cases:
        assert isinstance(gate, core.VariationalQuantumGate) and gate.has_mutable_param()
        assert gate.gate_type() == getattr(core.GateType, kind) and gate.qubits() == qubits
        assert [str(angle) for angle in gate.params()] == angles
    assert str(RX(0, a)).strip() == "RX q[0],(a)"
    assert str(RX(0, a).dagger()).split() == ["DAGGER", "RX", "q[0],(a)", "ENDDAGGER"]


def test_gate_matrices_are_the_textbook_unitaries():
    t, p, l = 0.7, -1.1, 2.3
    np.testing.assert_allclose(RX(0, t).matrix(), rx(t), atol=1e-12)
    np.testing.assert_allclose(U3(0, t, p, l).matrix(), u3(t, p, l), atol=1e-12)
    np.testing.assert_allclose(RX(0, t).dagger().matrix(), rx(t).conj().T, atol=1e-12)
    # qubit 0 is bit 0 of the index (the right Kronecker factor)
    np.testing.assert_allclose(CNOT(0, 1).matrix(), np.kron(I2, P0) + np.kron(PX, P1), atol=1e-12)
    np.testing.assert_allclose(CRX(0, 1, t).matrix(), np.kron(I2, P0) + np.kron(rx(t), P1), atol=1e-12)
    np.testing.assert_allclose(CRX(1, 0, t).matrix(), np.kron(P0, I2) + np.kron(P1, rx(t)), atol=1e-12)


def test_circuit_unitary_is_the_product_of_its_gates():
    t = 0.4
    circuit = QCircuit()
    circuit << H(0) << CNOT(0, 1) << RX(1, t)
    h = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
    expected = np.kron(rx(t), I2) @ (np.kron(I2, P0) + np.kron(PX, P1)) @ np.kron(I2, h)
    np.testing.assert_allclose(circuit.matrix(), expected, atol=1e-12)


def test_gate_arguments_are_checked_by_type():
    assert RX(0, 1).parameters() == [1.0]  # ints convert to floats
    for bad in [lambda: RX(-1, 0.5), lambda: RX(0, "0.5"), lambda: H(0.5), lambda: CNOT(0)]:
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(RuntimeError, match="Control error"):
        CRX(1, 1, 0.1)


def test_shifts_return_the_target_and_keep_order():
    inner = QCircuit()
    assert (inner << X(2)) is inner
    circuit = QCircuit()
    assert (circuit << H(0) << CNOT(0, 1) << inner) is circuit
    assert [g.name for g in circuit.gate_operations()] == ["H", "CNOT", "X"]
    assert circuit.qubits() == [0, 1, 2] and circuit.gate_count() == 3
    assert circuit.count_ops() == {"H": 1, "CNOT": 1, "X": 1}
    assert [g.name for g in circuit.dagger().gate_operations()] == ["X", "CNOT", "H"]
    assert circuit.control([4]).gate_operations()[0].control_qubits() == [4]
    inner << H(2)  # the circuit holds a copy
    assert circuit.gate_count() == 3

    prog = QProg(circuit)
    assert (prog << RX(5, 0.5) << inner) is prog
    assert sorted(prog.qubits()) == [0, 1, 2, 5]
    assert [g.name for g in prog.to_circuit().gate_operations()] == ["H", "CNOT", "X", "RX", "X", "H"]
    assert prog.name.startswith("QProg_") and circuit.name.startswith("QCircuit_")


def test_text_forms_are_the_drawings():
    circuit = QCircuit()
    circuit << H(0) << RX(1, 0.25)
    text = str(circuit)
    assert "q_0:" in text and "q_1:" in text and "┤H├" in text and "RX(0.25000000)" in text
    assert "q_1:" in str(QProg(circuit))
    assert circuit.tessarir(3) == "QINIT 2\nCREG 1\nH q[0]\nRX q[1],(0.250)\n"
    assert QProg(circuit).tessarir().endswith("RX q[1],(0.25000000)\n")
    assert repr(RX(2, 0.5).dagger()) == "<QGate RX qubits=[2] params=[0.5] dagger>"


def test_drawings_keep_far_qubits_on_their_own_wires():
    circuit = QCircuit() << H(0) << X(2**32) << CNOT(0, 2**32)
    text = str(circuit)
    wires = [line for line in text.split("\n") if line.startswith("q_")]
    assert [w.split(":")[0] for w in wires] == ["q_0", "q_4294967296"]
    assert "┤H├" in wires[0] and wires[0].rstrip().endswith("*──")
    assert "┤X├" in wires[1] and "┤CNOT├" in wires[1]
    assert str(QProg(circuit)) == text
    # Labels in qubit order across the word boundaries.
    far = [2**64 - 1, 2**63, 2**32, 2**31, 2**31 - 1, 0]
    spread = QCircuit()
    for q in far:
        spread << H(q)
    labels = [line.split(":")[0] for line in str(spread).split("\n") if line.startswith("q_")]
    assert labels == ["q_%d" % q for q in sorted(far)]


def test_wrapped_drawings_carry_every_label_whole():
    circuit = QCircuit()
    for _ in range(40):
        circuit << H(12345678) << X(2**64 - 1) << H(3)
    wires = [line for line in str(circuit).split("\n") if line.startswith("q_")]
    assert len(wires) > 3, "the drawing should wrap"
    assert {w.split(":")[0] for w in wires} == {"q_3", "q_12345678", "q_18446744073709551615"}
    # Every line's wires start their first layer in one column.
    assert len({w.index("|0>") for w in wires}) == 1


def test_drawings_are_whole_strings():
    # Built from the drawer's pieces: equal to the literal (so of the same
    # kind of string), and every box of a long picture present once.
    assert str(QCircuit() << H(0)) == ("\n          ┌─┐ \nq_0:  |0>─┤H├ \n          └─┘ \n c :   / ════\n"
                                       + " " * 13 + "\n\n")
    long = QCircuit()
    for i in range(600):
        long << RX(i % 7, 0.5) << CNOT(i % 7, (i + 3) % 7)
    text = str(long)
    assert len(text.encode()) > 100000
    assert text.count("┤RX(0.50000000)├") == 600 and text.count("┤CNOT├") == 600
    assert text.startswith("\n") and text.endswith("\n\n")


def test_kraus_operators_keep_their_orientation():
    p = 0.3
    k0 = np.array([[1, 0], [0, np.sqrt(1 - p)]])
    k1 = np.array([[0, np.sqrt(p)], [0, 0]])
    got = core.amplitude_damping_error(p).karus_matrices()
    np.testing.assert_allclose(got[0], k0, atol=1e-12)
    np.testing.assert_allclose(got[1], k1, atol=1e-12)
    mine = QuantumError([k0, k1]).karus_matrices()
    np.testing.assert_allclose(mine[1], k1, atol=1e-12)
    assert QuantumError([np.kron(a, b) for a in (k0, k1) for b in (k0, k1)]).qubit_num() == 2
    assert QuantumError({"X": 0.1, "I": 0.9}).pauli_table() == {"X": 0.1, "I": 0.9}


def test_noise_refusals():
    with pytest.raises(ValueError, match="Kraus operator 1 is 3x3"):
        QuantumError([np.eye(2), np.eye(3)])
    with pytest.raises(RuntimeError):
        QuantumError({"Q": 1.0})
    with pytest.raises(RuntimeError):
        core.pauli_x_error(1.5)
    model = NoiseModel()
    with pytest.raises(RuntimeError):
        model.add_read_out_error([[0.5, 0.6], [0.0, 1.0]], 0)
    assert not model.is_enabled()


def test_noise_model_collects_errors():
    model = NoiseModel()
    model.add_quantum_error(core.depolarizing_error(0.1), core.GateType.CNOT, [0, 1])
    assert model.is_enabled()
    other = NoiseModel()
    other.add_all_qubit_quantum_error(core.pauli_z_error(0.1), [core.GateType.H, core.GateType.RX])
    other.add_all_qubit_read_out_error([[0.9, 0.1], [0.2, 0.8]])
    assert other.is_enabled()
    assert core.decoherence_error(10.0, 12.0, 1.0).qubit_num() == 1
