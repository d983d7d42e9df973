/*
 * Turns gate descriptions into the field block that kernels and host bodies read. A functor is
 * created by kind, bound to a runtime and its buffers with set_ptr, given qubits as bit masks, and
 * then given its matrix, which is uploaded to the bound buffer. Daggered gates are conjugated on
 * the host before the upload, or only flagged where the functor takes no matrix. The call operator
 * works on chunked states and the index operator on flat ones; measurement and normalisation over
 * a whole state go through the bound runtime.
 */
#include "Core/QuantumMachine/GPUQVM/GateFunctors.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

using QCuda::FunKind;
using cd = std::complex<double>;

namespace {

// The shift is defined only for q below 64.
std::uint64_t bit(size_t q) { return std::uint64_t{1} << q; }

// Sets a lower bound only; a larger matrix passes and is uploaded whole.
void need_entries(const std::vector<cd>& matrix, size_t entries, const char* who) {
    if (matrix.size() < entries)
        throw std::runtime_error(std::string(who) + ": a matrix of " + std::to_string(matrix.size()) +
                                 " entries, at least " + std::to_string(entries) + " expected");
}

// Conjugate transpose of the d x d block starting at (row0, row0) of a
// row-major matrix with `stride` columns.
void dagger_block(std::vector<cd>& m, size_t stride, size_t row0, size_t d) {
    for (size_t r = 0; r < d; ++r) {
        // Starting at the diagonal visits each mirrored pair once; a full sweep would swap it
        // back. On the diagonal a and b are the same element, and the saved t makes it conjugated
        // once, not twice. For stride 4, row0 2 and d 2, entries 10, 11, 14 and 15 change.
        for (size_t c = r; c < d; ++c) {
            cd& a = m[(row0 + r) * stride + row0 + c];
            cd& b = m[(row0 + c) * stride + row0 + r];
            const cd t = a;
            a = std::conj(b);
            b = std::conj(t);
        }
    }
}

}  // namespace

std::uint64_t BaseGateFun::insert(std::uint64_t g) const {
    return QCuda::visit_kind(kind(false), [&]<class Op>() { return QCuda::as_op<Op>(m_fields).insert(g); });
}

// Updates the amplitudes of one group in place through the chunk list; the 0.0 returned carries no
// result.
double BaseGateFun::operator()(std::uint64_t base) const {
    QCuda::visit_kind(kind(true), [&]<class Op>() {
        QCuda::as_op<Op>(m_fields).update(QCuda::ChunkAccess{m_fields.chunks}, base);
    });
    return 0.0;
}

double BaseGateFun::operator[](std::uint64_t base) const {
    QCuda::visit_kind(kind(false), [&]<class Op>() {
        QCuda::as_op<Op>(m_fields).update(QCuda::FlatAccess{m_fields.state}, base);
    });
    return 0.0;
}

void BaseGateFun::set_ptr(QCuda::Runtime& runtime, QCuda::amplitude* state, QCuda::amplitude* matrix) {
    // Drops a runtime kept by an earlier binding. The one passed here is only borrowed and must
    // outlive the functor's use of it.
    m_installed_runtime.reset();
    m_runtime = &runtime;
    m_fields.state = state;
    m_fields.matrix = matrix;
}

void BaseGateFun::set_ptr(QCuda::Runtime& runtime, QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix) {
    m_installed_runtime.reset();
    m_runtime = &runtime;
    m_fields.chunks = chunks;
    m_fields.matrix = matrix;
}

void BaseGateFun::set_ptr(QCuda::amplitude* state, QCuda::amplitude* matrix) {
    std::shared_ptr<QCuda::Runtime> runtime = QCuda::runtime();
    set_ptr(*runtime, state, matrix);
    // Stored last because the set_ptr call above resets this member; holding the shared pointer
    // keeps the installed runtime alive while m_runtime points to it.
    m_installed_runtime = std::move(runtime);
}

void BaseGateFun::set_ptr(QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix) {
    std::shared_ptr<QCuda::Runtime> runtime = QCuda::runtime();
    set_ptr(*runtime, chunks, matrix);
    m_installed_runtime = std::move(runtime);
}

void BaseGateFun::copy_matrix(const std::vector<cd>& matrix, QCuda::Stream stream) {
    if (matrix.size() > QCuda::kMatrixBufferEntries)
        throw std::runtime_error("a gate matrix of " + std::to_string(matrix.size()) +
                                 " entries does not fit the matrix buffer of " +
                                 std::to_string(QCuda::kMatrixBufferEntries));
    // Binding has to come before the matrix, since the upload needs both the runtime and the
    // destination buffer.
    if (m_runtime == nullptr || m_fields.matrix == nullptr)
        throw std::runtime_error("gate functor used before it was bound to a GPU");
    m_runtime->copy_async(const_cast<QCuda::amplitude*>(m_fields.matrix), matrix.data(), matrix.size() * sizeof(cd),
                          QCuda::CopyKind::HostToDevice, stream);
}

void BaseGateFun::put_matrix(const matrix_type& matrix, bool dagger, size_t entries, const char* who,
                             QCuda::Stream stream, const std::function<void(matrix_type&)>& dagger_form) {
    need_entries(matrix, entries, who);
    m_fields.dagger = dagger;
    if (!dagger) return copy_matrix(matrix, stream);
    // The conjugation works on a copy, so the caller's matrix keeps its values and can be reused
    // without the dagger.
    matrix_type m = matrix;
    dagger_form(m);
    copy_matrix(m, stream);
}

// Treats all but the last `targets` entries as controls. Qubits {0, 3, 5} with one target give
// bits 0 and 3, a mask of 9. Adding targets to i, rather than subtracting it from the size, avoids
// unsigned wrap-around for short lists.
void BaseGateFun::set_control_mask(const std::vector<size_t>& qubits, size_t targets) {
    m_fields.control_mask = 0;
    for (size_t i = 0; i + targets < qubits.size(); ++i) m_fields.control_mask |= bit(qubits[i]);
}

// ---- single-qubit -----------------------------------------------------------

void SingleGateFun::set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream) {
    if (qubits.empty()) throw std::runtime_error("single-qubit gate without a target");
    m_fields.target_count = static_cast<std::uint32_t>(k);
    // The target is the last qubit in the list; those before it become controls.
    m_fields.target_mask = bit(qubits.back());
    m_fields.target_mask2 = 0;
    m_fields.qubits[0] = static_cast<std::uint32_t>(qubits.back());
    set_control_mask(qubits, 1);
}

void SingleGateFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    put_matrix(matrix, dagger, 4, "single-qubit gate", stream, [](matrix_type& m) { dagger_block(m, 2, 0, 2); });
}

// Uploads nothing and ignores the matrix; the dagger flag is all that is recorded.
void FixedSingleGateFun::set_matrix(matrix_type&, bool dagger, QCuda::Stream) { m_fields.dagger = dagger; }

void U1Fun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    // Only entry 3 is conjugated; the others are uploaded as given.
    put_matrix(matrix, dagger, 4, "phase gate", stream, [](matrix_type& m) { m[3] = std::conj(m[3]); });
}

void RZFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    put_matrix(matrix, dagger, 4, "RZ gate", stream, [](matrix_type& m) {
        m[0] = std::conj(m[0]);
        m[3] = std::conj(m[3]);
    });
}

// Returns the probability contribution of pair i and changes no amplitude, unlike the gate
// operators.
double MeasureFun::operator()(std::uint64_t i) const {
    return QCuda::as_op<QCuda::MeasureOp>(m_fields).probability(QCuda::ChunkAccess{m_fields.chunks}, i);
}

double MeasureFun::operator[](std::uint64_t i) const {
    return QCuda::as_op<QCuda::MeasureOp>(m_fields).probability(QCuda::FlatAccess{m_fields.state}, i);
}

// Only records the values; amplitudes change when a normalisation runs afterwards.
void NormlizeFun::set_measure_out(double factor, bool outcome) {
    m_fields.norm_factor = factor;
    m_fields.measure_out = outcome;
}

double NormlizeFun::operator()(std::uint64_t i) const {
    QCuda::as_op<QCuda::NormalizeOp>(m_fields).update(QCuda::ChunkAccess{m_fields.chunks}, i);
    return 0.0;
}

double NormlizeFun::operator[](std::uint64_t i) const {
    QCuda::as_op<QCuda::NormalizeOp>(m_fields).update(QCuda::FlatAccess{m_fields.state}, i);
    return 0.0;
}

namespace {

QCuda::Runtime& bound_runtime(QCuda::Runtime* runtime, const char* who) {
    if (runtime == nullptr) throw std::runtime_error(std::string(who) + ": the functor is bound to no GPU");
    return *runtime;
}

}  // namespace

// A non-null chunk list selects the multi-device reduction; otherwise the flat state is read.
double exec_measure(MeasureFun& fun, size_t pairs, QCuda::Stream& stream) {
    const QCuda::GateFields& f = fun.m_fields;
    return bound_runtime(fun.m_runtime, "exec_measure").measure_probability(f, f.chunks != nullptr, pairs, stream);
}

void exec_normalize(NormlizeFun& fun, size_t pairs, QCuda::Stream& stream) {
    const QCuda::GateFields& f = fun.m_fields;
    bound_runtime(fun.m_runtime, "exec_normalize").normalize(f, f.chunks != nullptr, pairs, stream);
}

// ---- two-qubit --------------------------------------------------------------

void DoubleGateFun::set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream) {
    if (qubits.size() < 2) throw std::runtime_error("two-qubit gate with fewer than two targets");
    // The last two qubits are the targets, in the order given. For {4, 1, 3}, t0 is 1 and t1 is 3,
    // so the masks are 2 and 8, and qubit 4 gives a control mask of 16.
    const size_t t0 = qubits[qubits.size() - 2];
    const size_t t1 = qubits[qubits.size() - 1];
    m_fields.target_count = static_cast<std::uint32_t>(k);
    m_fields.target_mask = bit(t0);
    m_fields.target_mask2 = bit(t1);
    m_fields.qubits[0] = static_cast<std::uint32_t>(t0);
    m_fields.qubits[1] = static_cast<std::uint32_t>(t1);
    set_control_mask(qubits, 2);
}

void DoubleGateFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    put_matrix(matrix, dagger, 16, "two-qubit gate", stream, [](matrix_type& m) { dagger_block(m, 4, 0, 4); });
}

void FixedDoubleGateFun::set_matrix(matrix_type&, bool dagger, QCuda::Stream) { m_fields.dagger = dagger; }

void CPFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    put_matrix(matrix, dagger, 16, "CP gate", stream, [](matrix_type& m) { m[15] = std::conj(m[15]); });
}

void ISWAPFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    // Writes -i at row 1, column 2 and row 2, column 1, whatever the given matrix holds there.
    put_matrix(matrix, dagger, 16, "ISWAP gate", stream, [](matrix_type& m) { m[6] = m[9] = cd(0.0, -1.0); });
}

void ISWAPThetaFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    // Conjugates without exchanging the two entries, which equals the conjugate transpose as long
    // as they are equal and the remaining entries form a real diagonal.
    put_matrix(matrix, dagger, 16, "SQISWAP gate", stream, [](matrix_type& m) {
        m[6] = std::conj(m[6]);
        m[9] = std::conj(m[9]);
    });
}

void CUFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    // Only the lower right 2 x 2 block, rows and columns 2 and 3, is transposed and conjugated.
    put_matrix(matrix, dagger, 16, "CU gate", stream, [](matrix_type& m) { dagger_block(m, 4, 2, 2); });
}

// ---- dense ------------------------------------------------------------------

void ORACLEFun::set_targets(const std::vector<size_t>& targets, size_t k) {
    // Requiring k of at least 1 and enough targets also covers the reads of targets[0] and
    // targets[1] below.
    if (k == 0 || k > QCuda::kMaxDenseTargets || targets.size() < k)
        throw std::runtime_error("dense gate on " + std::to_string(k) + " targets: 1 to " +
                                 std::to_string(QCuda::kMaxDenseTargets) + " targets are supported");
    for (size_t j = 0; j < k; ++j) {
        // Strict order rules out duplicates too: {1, 3, 3} throws at the third entry.
        if (j > 0 && targets[j] <= targets[j - 1])
            throw std::runtime_error("dense gate: targets must be strictly ascending, " + std::to_string(targets[j]) +
                                     " follows " + std::to_string(targets[j - 1]));
        m_fields.qubits[j] = static_cast<std::uint32_t>(targets[j]);
    }
    m_fields.target_count = static_cast<std::uint32_t>(k);
    // The masks cover just the first two targets; targets {0, 2, 5} give masks 1 and 4, while the
    // qubit array lists all three.
    m_fields.target_mask = bit(targets[0]);
    m_fields.target_mask2 = k > 1 ? bit(targets[1]) : 0;
}

void ORACLEFun::set_qubits(const std::vector<size_t>& qubits, size_t k, QCuda::Stream) {
    set_targets(qubits, k);
    // A plain dense gate has no controls, so a mask from an earlier use must not remain.
    m_fields.control_mask = 0;
}

void ORACLEFun::set_matrix(matrix_type& matrix, bool dagger, QCuda::Stream stream) {
    // The dimension comes from target_count, so the qubits must be set before the matrix. Three
    // targets give d = 8 and need 64 entries.
    const size_t d = size_t{1} << m_fields.target_count;
    put_matrix(matrix, dagger, d * d, "dense gate", stream, [d](matrix_type& m) { dagger_block(m, d, 0, d); });
}

void CORACLEFun::set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                            QCuda::Stream) {
    set_targets(targets, targets.size());
    // The last targets.size() entries of qubits are skipped as targets, so controls must come
    // first. Targets {1, 4} with qubits {6, 1, 4} give a control mask of 64.
    set_control_mask(qubits, targets.size());
}

// Kinds with a specialised functor get it, and the other listed one- and two-qubit kinds use the
// general matrix functors. An unlisted kind yields null, which the caller has to check.
std::shared_ptr<BaseGateFun> make_gate_fun(Veltra3::GateType kind) {
    using G = Veltra3::GateType;
    switch (kind) {
        case G::S: return std::make_shared<SFun>();
        case G::P: return std::make_shared<PFun>();
        case G::T:
        case G::U1: return std::make_shared<U1Fun>();
        case G::RZ:
        case G::Z1: return std::make_shared<RZFun>();
        case G::H: return std::make_shared<HFun>();
        case G::X: return std::make_shared<XFun>();
        case G::Y: return std::make_shared<YFun>();
        case G::Z: return std::make_shared<ZFun>();
        case G::I:
        case G::BARRIER:
        case G::P0:
        case G::P1:
        case G::RX:
        case G::RY:
        case G::U2:
        case G::U3:
        case G::U4:
        case G::X1:
        case G::Y1:
        case G::RPHI: return std::make_shared<SingleGateFun>();
        case G::CP: return std::make_shared<CPFun>();
        case G::CZ: return std::make_shared<CZFun>();
        case G::CNOT: return std::make_shared<CNOTFun>();
        case G::CU: return std::make_shared<CUFun>();
        case G::SWAP: return std::make_shared<SWAPFun>();
        case G::ISWAP: return std::make_shared<ISWAPFun>();
        case G::SQISWAP: return std::make_shared<ISWAPThetaFun>();
        case G::P00:
        case G::P11:
        case G::RXX:
        case G::RYY:
        case G::RZZ:
        case G::RZX:
        case G::MS: return std::make_shared<DoubleGateFun>();
        case G::ORACLE: return std::make_shared<ORACLEFun>();
        default: return nullptr;
    }
}
