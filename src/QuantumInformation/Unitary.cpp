/*
 * Turns gates and circuits into dense matrices by two routes. Given a circuit alone, simulate runs
 * it once per basis state and keeps each final state as a column, indexed as the simulator indexes
 * its states. Given an ordered qubit list, from_gate expands each gate onto that list through
 * Matrix::convert and from_circuit multiplies the results, the first listed qubit being the most
 * significant. Either way the result lands in the Matrix base part of the object, with from_dense
 * and dense crossing between its row maps and Eigen.
 */
#include "QuantumInformation/Unitary.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include <omp.h>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::QuantumInformation {

namespace {

using matrix_t = Matrix<std::complex<double>>;

// Stores every element, zeros included, and tags the result with the caller's kind.
matrix_t from_dense(const Eigen::MatrixXcd& m, std::int32_t kind) {
    matrix_t out;
    out.row_total = static_cast<size_t>(m.rows());
    out.col_total = static_cast<size_t>(m.cols());
    out.matrix_kind = kind;
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        auto& row = out.entries[static_cast<size_t>(r)];
        for (Eigen::Index c = 0; c < m.cols(); ++c) row.emplace_hint(row.end(), static_cast<size_t>(c), m(r, c));
    }
    return out;
}

// Positions without a stored entry come out as zero. Entries outside the declared shape are
// skipped, since writing them would run past the Eigen matrix.
Eigen::MatrixXcd dense(const matrix_t& m) {
    Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(m.row_total), static_cast<Eigen::Index>(m.col_total));
    for (const auto& [r, row] : m.entries)
        for (const auto& [c, value] : row)
            if (r < m.row_total && c < m.col_total) out(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = value;
    return out;
}

const char* const empty_list_message =
    "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
    "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n";

}  // namespace

// Applies the program to one start state. The machine is new for each call, so nothing carries
// over from the previous column; `out` is overwritten.
void Unitary::evolve_cols(QProg& prog, const std::vector<std::complex<double>>& init,
                          std::vector<std::complex<double>>& out) {
    CPUQVM<double> machine;
    machine.init_state(init);
    machine.run(prog, 1, NoiseModel());
    out = machine.result().state;
}

namespace {

// The dense 2^n x 2^n matrix is only allocated when the memory is there.
void require_unitary_memory(size_t qubits) {
    // The exponent is twice the qubit count because rows and columns both double with each qubit:
    // 10 qubits make 2^20 entries of 16 bytes, 16 MiB.
    Utils::require_memory(Utils::bytes_of_power(2 * qubits, sizeof(std::complex<double>)),
                          Utils::state_subject("the unitary", qubits, sizeof(std::complex<double>)));
}

}  // namespace

// Column c of a unitary is its action on basis state c, so d independent runs give the whole
// matrix and can be shared among threads.
Eigen::MatrixXcd Unitary::simulate(const QCircuit& circuit) {
    const std::vector<size_t> qs = circuit.qubits();
    // The width follows the highest index, not the number of qubits used: a circuit on qubits 0
    // and 3 has width 4 and d = 16. A circuit without qubits gets width 0 and d = 1; max_element
    // must not be dereferenced for it.
    const size_t width = qs.empty() ? 0 : *std::max_element(qs.begin(), qs.end()) + 1;
    if (width > 20) throw std::runtime_error("Unitary: a circuit on " + std::to_string(width) + " qubits is too large");
    const size_t d = size_t{1} << width;
    require_unitary_memory(width);
    QProg prog;
    prog << circuit;

    Eigen::MatrixXcd u(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
    // One slot per column, written only by the thread that drew that column, so neither this list
    // nor the columns of u need a lock.
    std::vector<std::exception_ptr> failures(d);
    std::atomic<size_t> next{0};
    // hardware_concurrency() may return 0, hence the floor of 1; more threads than columns would
    // have nothing to do.
    const size_t pool = std::min<size_t>(d, std::max(1U, std::thread::hardware_concurrency()));
    // Runs on the pool's threads only. The OpenMP thread count set here applies to the calling
    // thread, so the setting of simulate's caller stays as it was.
    auto worker = [&] {
        // The pool already uses the cores; a team per column would multiply them.
        if (pool > 1) omp_set_num_threads(1);
        // evolve_cols takes the program by mutable reference, so each thread works on its own
        // object.
        QProg copy = prog;
        std::vector<std::complex<double>> basis(d), column;
        // fetch_add hands each column to exactly one worker; the counter may end above d, which
        // just stops the loops.
        for (size_t c; (c = next.fetch_add(1)) < d;) {
            try {
                // Clears the 1 left by the column this thread did before.
                std::fill(basis.begin(), basis.end(), 0.0);
                basis[c] = 1.0;
                evolve_cols(copy, basis, column);
                for (size_t r = 0; r < d; ++r) u(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = column[r];
            } catch (...) {
                // An exception leaving a thread function would end the process, so it is kept for
                // the caller and the worker goes on with the next column.
                failures[c] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pool; ++i) threads.emplace_back(worker);
    // The workers refer to locals of this function and write u and failures, so all must finish
    // before either is read.
    for (auto& t : threads) t.join();
    // The first failing column decides, as if the columns had been awaited in order.
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return u;
}

// No qubit list here: the matrix covers qubits 0 up to the highest one used, and the system type
// is ignored.
Unitary::Unitary(const QCircuit& circuit, State::SystemType) {
    static_cast<matrix_t&>(*this) = from_dense(simulate(circuit), 2);
}

// Rows and columns follow the given list. convert leaves its own kind in the result, so the kind
// is set again after the assignment.
Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QGate& gate, State::SystemType type) {
    if (all_qbits_with_order.empty()) throw std::runtime_error(empty_list_message);
    static_cast<matrix_t&>(*this) = from_gate(all_qbits_with_order, gate, type);
    matrix_kind = 2;
}

Unitary::Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& circuit, State::SystemType type) {
    if (all_qbits_with_order.empty()) throw std::runtime_error(empty_list_message);
    static_cast<matrix_t&>(*this) = from_circuit(all_qbits_with_order, circuit, type);
    matrix_kind = 2;
}

Eigen::MatrixXcd Unitary::to_eigen() const { return dense(*this); }

// Descends into nested circuits. The result is 0 both for an empty circuit and for one that uses
// qubit 0 alone, so callers cannot tell these apart.
size_t Unitary::get_circuit_max_qbit_idx(const QCircuit& circuit) {
    size_t largest = 0;
    for (const auto& element : circuit.operations) {
        if (const auto* gate = std::get_if<QGate>(&element)) {
            for (const size_t q : gate->qubits()) largest = std::max(largest, q);
        } else if (const auto* sub = std::get_if<QCircuit>(&element)) {
            largest = std::max(largest, get_circuit_max_qbit_idx(*sub));
        } else {
            throw std::runtime_error("\nError: \t<Code Pos> : Unitary Unitary::get_circuit_qbit_idxs_\n");
        }
    }
    return largest;
}

// Every element is written, so whatever the constructor put there does not matter. No qubit list
// is involved, and the order is the one the gate reports.
Unitary::matrix_t Unitary::matrix_from_gate(const QGate& gate) {
    const Eigen::MatrixXcd m = gate.matrix(false);
    matrix_t out(static_cast<size_t>(m.rows()));
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.set(static_cast<size_t>(r), static_cast<size_t>(c), m(r, c));
    return out;
}

// Writes only the block of rows and columns 6 and 7, which exchanges the states 110 and 111;
// everything else stays as the constructor made it.
Unitary::matrix_t Unitary::toffoli_matrix() {
    matrix_t out(8);
    out.set(6, 6, 0.0);
    out.set(7, 7, 0.0);
    out.set(6, 7, 1.0);
    out.set(7, 6, 1.0);
    return out;
}

Unitary::matrix_t Unitary::from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& gate, State::SystemType) {
    std::vector<size_t> gate_qubits = gate.qubits();
    const std::unordered_set<size_t> listed(all_qbits_with_order.begin(), all_qbits_with_order.end());
    for (const size_t q : gate_qubits)
        if (!listed.count(q))
            throw std::runtime_error(
                "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>qgate's qbits must be in "
                "all_qbits_with_order.\n\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n");
    // Kinds are admitted by number: 2 to 13, 15 to 39, and 55. Renumbering GateType would silently
    // change which gates pass.
    const int kind = static_cast<int>(gate.gate_type());
    const bool supported = (kind >= 2 && kind <= 13) || (kind >= 15 && kind <= 39) || kind == 55;
    if (!supported)
        throw std::runtime_error(
            "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum val :" +
            std::to_string(kind) + "\n");

    // The gate's full matrix has bit k on its k-th smallest qubit; read most
    // significant first, that is the qubits in descending order.
    std::sort(gate_qubits.begin(), gate_qubits.end());
    // Sorting has put equal qubits side by side; convert refuses repeated ones.
    gate_qubits.erase(std::unique(gate_qubits.begin(), gate_qubits.end()), gate_qubits.end());
    // A barrier counts as the identity on its qubits, so it drops out of a circuit's product.
    const Eigen::MatrixXcd m =
        kind == static_cast<int>(GateType::BARRIER)
            ? Eigen::MatrixXcd::Identity(Eigen::Index{1} << gate_qubits.size(), Eigen::Index{1} << gate_qubits.size())
            : gate.matrix(true);
    // For a gate on qubits 3 and 1, bit 0 belongs to qubit 1 and bit 1 to qubit 3; convert wants
    // the most significant first, so it receives {3, 1}.
    std::reverse(gate_qubits.begin(), gate_qubits.end());
    return from_dense(m, 4).convert(gate_qubits, all_qbits_with_order);
}

Unitary::matrix_t Unitary::from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& circuit,
                                        State::SystemType type) {
    if (all_qbits_with_order.empty())
        throw std::runtime_error(
            "\nError:\n\t<Code Pos>Unitary Unitary::from_circuit\n\t<Requstment>all_qbits_with_order.size() shuldn't "
            "be 0\n\t<Problem>Here,all_qbits_with_order.size() == 0.\n");
    require_unitary_memory(all_qbits_with_order.size());
    const auto dim = static_cast<Eigen::Index>(size_t{1} << all_qbits_with_order.size());
    // Starting from the identity, a circuit without gates yields the identity.
    Eigen::MatrixXcd acc = Eigen::MatrixXcd::Identity(dim, dim);
    // Coefficient-wise products: these matrices are small, and a threaded
    // product would cost more in waking threads than in arithmetic.
    for (const QGate& gate : circuit.gate_operations(false)) {
        // Each gate is expanded to the full dimension before multiplying, so the cost per gate
        // grows with the length of the list, not with the gate.
        const Eigen::MatrixXcd g = dense(from_gate(all_qbits_with_order, gate, type));
        // Later gates multiply from the left: A followed by B gives B * A. The product needs its
        // own matrix, because a lazy product written into acc would read elements it had already
        // replaced; the swap then avoids a copy.
        Eigen::MatrixXcd next = g.lazyProduct(acc);
        acc.swap(next);
    }
    return from_dense(acc, 5);
}

// Returns a copy of the base part, so changing it leaves this object untouched.
Unitary::matrix_t Unitary::get_state_data() const { return static_cast<const matrix_t&>(*this); }

Unitary::matrix_t Unitary::get_density_matrix() const { return matrix_t(); }

}  // namespace Veltra3::QuantumInformation

namespace Veltra3 {

// Shares simulate's limit of 20 qubits and its index order.
Eigen::MatrixXcd QCircuit::matrix() const { return QuantumInformation::Unitary::simulate(*this); }

}  // namespace Veltra3
