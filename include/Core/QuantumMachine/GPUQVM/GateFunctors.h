#pragma once
// Host side of the gate functors: one object per gate kind and GPU, which
// prepares the plain device record (QCuda::GateFields) for each gate and
// names the body a kernel runs with it. No object of these classes crosses
// into device code; the kernels receive a copy of the record.
//
// set_qubits takes the control qubits first and the targets last. Every
// copy to the device is checked and a failure throws with the runtime's
// text. set_matrix daggers a working copy: the caller's vector keeps its
// entries, so every GPU of a spread state receives the same matrix.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/GPUQVM/CudaRuntime.h"
#include "Core/QuantumMachine/GPUQVM/FunGates.h"

class MeasureFun;
class NormlizeFun;

class BaseGateFun {
public:
    using matrix_type = std::vector<std::complex<double>>;

    BaseGateFun() = default;
    virtual ~BaseGateFun() = default;

    // Host runs of the body, for tests and the host harness: the base index
    // of group g, and the update of one group on the bound slice
    // (operator[]) or through the bound chunk table (operator()).
    virtual std::uint64_t insert(std::uint64_t g) const;
    virtual double operator()(std::uint64_t base) const;
    virtual double operator[](std::uint64_t base) const;

    virtual void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) = 0;
    virtual void set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream stream) = 0;
    virtual void set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                            QCuda::Stream stream) = 0;

    // The body a launch runs with this functor's record; `multi` when the
    // state spans several GPUs.
    virtual QCuda::FunKind kind(bool multi) const = 0;

    // Binds the functor to one GPU's buffers: its whole-state slice, or its
    // chunk table when the state spans several GPUs; `matrix` is the GPU's
    // matrix buffer of QCuda::kMatrixBufferEntries entries.
    void set_ptr(QCuda::Runtime& runtime, QCuda::amplitude* state, QCuda::amplitude* matrix);
    void set_ptr(QCuda::Runtime& runtime, QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix);
    // The same on the runtime installed now (QCuda::runtime()), which the
    // functor keeps alive: the buffers must be that runtime's memory. The
    // qubit positions travel in the record, so there is no qubit buffer.
    void set_ptr(QCuda::amplitude* state, QCuda::amplitude* matrix);
    void set_ptr(QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix);

    const QCuda::GateFields& fields() const { return m_fields; }

protected:
    friend double exec_measure(MeasureFun& fun, size_t pairs, QCuda::Stream& stream);
    friend void exec_normalize(NormlizeFun& fun, size_t pairs, QCuda::Stream& stream);

    // Copies all entries into the matrix buffer (checked; at most
    // kMatrixBufferEntries entries).
    void copy_matrix(const matrix_type& matrix, QCuda::Stream stream);
    // Checks that `matrix` has at least `entries` entries, keeps the flag and
    // copies the matrix, or with `dagger` a working copy in the daggered
    // form that `dagger_form` makes of it.
    void put_matrix(const matrix_type& matrix, bool dagger, size_t entries, const char* who, QCuda::Stream stream,
                    const std::function<void(matrix_type&)>& dagger_form);
    // Controls = every entry of `qubits` before its last `targets` entries.
    void set_control_mask(const std::vector<size_t>& qubits, size_t targets);

    QCuda::GateFields m_fields;
    QCuda::Runtime* m_runtime = nullptr;
    std::shared_ptr<QCuda::Runtime> m_installed_runtime;  // when bound without a runtime
};

// General 2x2 matrix; daggered form: conjugate transpose.
class SingleGateFun : public BaseGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    void set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream stream) override;
    void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, QCuda::Stream) override {}
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::Single; }
};

// `Base` naming the body `K`.
template <class Base, QCuda::FunKind K>
class WithKind : public Base {
public:
    QCuda::FunKind kind(bool) const override { return K; }
};

// Fixed gates: read no matrix, copy nothing, only keep the dagger flag.
class FixedSingleGateFun : public SingleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
};

class XFun : public WithKind<FixedSingleGateFun, QCuda::FunKind::X> {};
class YFun : public WithKind<FixedSingleGateFun, QCuda::FunKind::Y> {};
class ZFun : public WithKind<FixedSingleGateFun, QCuda::FunKind::Z> {};
// i a1, or -i a1 when daggered (the device reads the flag).
class SFun : public WithKind<FixedSingleGateFun, QCuda::FunKind::S> {};
// Dagger has no effect.
class HFun : public WithKind<FixedSingleGateFun, QCuda::FunKind::H> {};

// a1 = m11 a1; daggered: imaginary part of m11 negated.
class U1Fun : public SingleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::Phase; }
};
class PFun : public U1Fun {};

// a0 = m00 a0, a1 = m11 a1; daggered: both conjugated.
class RZFun : public SingleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::RZ; }
};

// Probability of qubit 0 of pair i (operator() and operator[] on pair
// index i, not a base index).
class MeasureFun : public SingleGateFun {
public:
    double operator()(std::uint64_t i) const override;
    double operator[](std::uint64_t i) const override;
};

// Collapse of pair i onto `measure_out`, the kept amplitude times norm_factor.
class NormlizeFun : public SingleGateFun {
public:
    NormlizeFun() = default;
    NormlizeFun(double factor, bool outcome) { set_measure_out(factor, outcome); }
    void set_measure_out(double factor, bool outcome);
    double operator()(std::uint64_t i) const override;
    double operator[](std::uint64_t i) const override;
};

// The launchers of the measurement bodies on `stream`, the stream of the
// GPU whose runtime the functor was bound with, over pairs 0 .. pairs - 1
// of the functor's qubit, through the chunk table when the functor was
// bound to one. exec_measure returns the summed probability of reading 0,
// by the runtime's reduction, whose order of summation is fixed (the same
// state gives the same sum in every run), and waits for the stream.
// exec_normalize collapses every pair onto the functor's outcome.
double exec_measure(MeasureFun& fun, size_t pairs, QCuda::Stream& stream);
void exec_normalize(NormlizeFun& fun, size_t pairs, QCuda::Stream& stream);

// General 4x4 matrix, first target the low bit; daggered: conjugate transpose.
class DoubleGateFun : public BaseGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    void set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream stream) override;
    void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, QCuda::Stream) override {}
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::Double; }
};

class FixedDoubleGateFun : public DoubleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
};
class CNOTFun : public WithKind<FixedDoubleGateFun, QCuda::FunKind::CNOT> {};
class CZFun : public WithKind<FixedDoubleGateFun, QCuda::FunKind::CZ> {};
class SWAPFun : public WithKind<FixedDoubleGateFun, QCuda::FunKind::SWAP> {};

// D = m33 D; daggered: imaginary part of m33 negated. CRFun is the form
// used on several GPUs.
class CPFun : public DoubleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::CPhase; }
};
class CRFun : public CPFun {};

// C = m12 B, B = m21 C; daggered: m12 and m21 set to -i.
class ISWAPFun : public DoubleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::ISWAP; }
};

// The middle block; daggered: m12 and m21 conjugated.
class ISWAPThetaFun : public DoubleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::ISWAPTheta; }
};

// The lower-right block on B and D; daggered: that block conjugate-transposed.
class CUFun : public DoubleGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::CU; }
};

// Dense 2^k x 2^k matrix (k <= 5) on strictly ascending targets, bit j of
// the matrix index on the j-th target; daggered: conjugate transpose.
// set_qubits must precede set_matrix (it fixes k).
class ORACLEFun : public BaseGateFun {
public:
    void set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) override;
    // The first k entries are the targets; no controls.
    void set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream stream) override;
    void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, QCuda::Stream) override {}
    QCuda::FunKind kind(bool) const override { return QCuda::FunKind::Oracle; }

protected:
    void set_targets(const std::vector<size_t>& targets, size_t k);
};

// The dense matrix under controls: `qubits` holds the controls first and
// the targets last.
class CORACLEFun : public ORACLEFun {
public:
    void set_qubits(const std::vector<size_t>&, size_t, QCuda::Stream) override {}
    void set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                    QCuda::Stream stream) override;
};

// A new functor for a gate kind, as every GPU's table holds them: the
// specialised functors for X, Y, Z, S, H, T/U1, P, RZ/Z1, CNOT, CZ, CP, CU,
// SWAP, ISWAP, SQISWAP and ORACLE, the general 2x2 one for the other
// one-qubit kinds (I and BARRIER included, which launch nothing), the
// general 4x4 one for P00, P11, MS, RYY, RXX, RZZ and RZX; null for every
// other kind.
std::shared_ptr<BaseGateFun> make_gate_fun(Veltra3::GateType kind);
