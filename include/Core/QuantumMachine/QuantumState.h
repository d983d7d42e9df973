#pragma once
// The back-end adapter: the program walker that simulates. It turns every
// gate, measurement and Kraus node of a walk into calls on one back-end
// state (the CPU engine in double or single precision now; the GPU and
// matrix-product-state engines plug in through the same member names), and
// keeps the record of the current run.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Core/QuantumMachine/RandomEngine19937.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

// How a back end reads the index bits of the matrices the adapter hands it.
//
// The adapter itself works in the state-vector order: index bit s of a
// dense matrix (three or more targets, Kraus operators) belongs to the s-th
// smallest qubit, and it lists those qubits ascending. A two-qubit gate
// travels with its kind's canonical matrix and its targets in the gate's
// order: for CNOT, CU and CP the first target (the control) is the high bit,
// which the engines' dedicated kernels for those kinds read as such; for
// every other kind the first target is bit 0, as the engines' general 4x4
// kernels read it.
//
// A back end whose matrices put the first listed qubit on the most
// significant bit specialises this with `first_listed_high = true`; the
// adapter then lists dense qubits descending and swaps the targets of
// two-qubit kinds whose canonical matrix has the first target on bit 0, so
// that one program gives one state on every back end.
template <typename Backend>
struct BackendMatrixOrder {
    static constexpr bool first_listed_high = false;
};

// Refuses a read-out matrix that is not 2x2 with rows of non-negative
// weights summing to 1 (within 1e-9), naming the measured qubit.
void check_read_out_probs(const std::vector<std::vector<double>>& rows, size_t qubit);

// The value read out for true outcome `b`: an index drawn from row b with
// one uniform number u in [0, 1), the first index whose accumulated weight
// exceeds u. A row that puts all its weight on one index draws nothing.
template <typename Uniform>
bool read_out_value(const std::vector<std::vector<double>>& rows, bool b, Uniform&& uniform) {
    const auto& row = rows[b ? 1 : 0];
    if (row[0] == 0.0) return true;
    if (row[1] == 0.0) return false;
    const double u = uniform();
    return !(u < row[0] / (row[0] + row[1]));
}

template <typename T>
class QuantumState : public QProgProcessor {
public:
    QuantumState() = default;

    // Gates of kinds BARRIER and above are skipped. Otherwise the gate's own
    // controls and the stacked controls, sorted without repeats, go to the
    // back end as a list, its dagger (own flag XOR the walker's) as a flag,
    // and its matrix on its targets only.
    void process_gate(const QGate& gate) override;
    // One quantum trajectory of the node: exactly one operator is chosen
    // with its branch probability, applied and the state renormalised; a
    // node of one operator is applied as it is.
    void process_karus(const Karus& karus) override;
    // With deferral on, records the measurement; otherwise collapses the
    // qubit and stores the value read out through the measurement's read-out
    // matrix.
    void process_measure(const QMeasure& measure) override;
    // The stored value of each given classical bit; false for a bit never
    // written since the record was reset.
    std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override;

    // Amplitudes of fewer than 2 entries are ignored; otherwise the back end
    // holds them as its initial state on floor(log2(size)) qubits.
    void init_state(const std::vector<std::complex<double>>& amplitudes);

    // Draws `shots` outcomes of the recorded measurements from the stored
    // final state (`result().state`) and records them, each recorded
    // classical bit receiving its qubit's bit through its read-out matrix.
    // Exactly `shots` outcomes are recorded. The outcomes are drawn over the
    // distinct measured qubits, so the table follows the state's qubits
    // whatever the number of bits. The probability table and the tally are
    // asked of the memory check first (Utils::MemoryLimitError).
    void measure_noncollapsing(size_t shots);

    T& state() { return m_state; }
    const T& state() const { return m_state; }
    QResult& result() { return m_result; }
    const QResult& result() const { return m_result; }

protected:
    // The two runs of a walked program of n qubits that the machines share.
    // Deferred: one walk from the initial state, the final state stored,
    // then `shots` outcomes drawn from it.
    void run_deferred(const std::vector<QProgOperation>& ops, size_t n, size_t shots);
    // Per shot: every shot starts again from the initial state and walks
    // the program, or with an enabled model a rewriting of it drawn afresh
    // (NoiseCircuit::stream on a walker of the shot's own, so that noisy
    // runs of different machines may overlap); the final state is stored
    // and the outcome recorded.
    void run_per_shot(const std::vector<QProgOperation>& ops, const QProg& program, size_t n, size_t shots,
                      const NoiseModel& model);

    QResult m_result;
    T m_state;

private:
    static constexpr bool high_first = BackendMatrixOrder<T>::first_listed_high;
    // A classical bit's cell in the record: a tree node (the pair and four
    // words of links and colour).
    static constexpr size_t cell_node_bytes =
        Utils::heap_block(sizeof(std::pair<const size_t, bool>) + 4 * sizeof(void*));

    // The instantiation's own source for read-out draws, made at load.
    static inline RandomEngine19937 s_random_engine;
    static RandomEngine19937& random_engine() { return s_random_engine; }
    static std::vector<std::complex<double>> row_major(const Eigen::MatrixXcd& m);
    // Kraus operator i of the node in row-major order, scaled.
    static std::vector<std::complex<double>> kraus_row_major(const Karus::Matrix& column_major, double scale);
    void apply_dense(std::vector<size_t> qubits, std::vector<std::complex<double>>& matrix);
    // Puts the back end's final state into the result. Every back end but the
    // double CPU engine hands over a copy, for which the result's previous
    // state is released first; the float engine's widened copy is asked of
    // the memory check here (Utils::MemoryLimitError, the result unchanged),
    // the GPU and MPS engines ask for theirs themselves.
    void store_final_state();
};

template <typename T>
std::vector<std::complex<double>> QuantumState<T>::row_major(const Eigen::MatrixXcd& m) {
    std::vector<std::complex<double>> out(static_cast<size_t>(m.size()));
    size_t i = 0;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out[i++] = m(r, c);
    return out;
}

template <typename T>
void QuantumState<T>::process_gate(const QGate& gate) {
    const GateType kind = gate.gate_type();
    if (static_cast<int>(kind) >= static_cast<int>(GateType::BARRIER)) return;
    const bool dagger = gate.is_dagger() != m_traversal_info.is_dagger;

    std::vector<size_t> targets = gate.target_qubits();
    std::vector<size_t> controls = gate.control_qubits();
    controls.insert(controls.end(), m_traversal_info.controls.begin(), m_traversal_info.controls.end());
    if (!controls.empty()) {
        std::sort(controls.begin(), controls.end());
        controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
    }
    // A target that is also a control (its own or a stacked one), or listed
    // twice, has no meaning as a gate and would break the engines' kernels.
    for (size_t i = 0; i < targets.size(); ++i) {
        const size_t t = targets[i];
        if (std::binary_search(controls.begin(), controls.end(), t) ||
            std::find(targets.begin(), targets.begin() + static_cast<long>(i), t) != targets.begin() + static_cast<long>(i))
            VELTRA_THROW("Repeated qubit positions found.");
    }

    const size_t k = targets.size();
    if (k >= 3) {
        // Dense order: bit s of the matrix is the s-th smallest target.
        std::vector<std::complex<double>> matrix = row_major(gate.matrix_expanded());
        std::sort(targets.begin(), targets.end());
        if constexpr (high_first) std::reverse(targets.begin(), targets.end());
        if (controls.empty())
            m_state.apply_gate(targets, matrix, dagger);
        else
            m_state.apply_control_gate(targets, controls, matrix, dagger);
        return;
    }

    std::vector<std::complex<double>> matrix = row_major(gate.matrix(false));
    if (k == 0) VELTRA_THROW("gate.qubits_num() == 0.");
    if (k == 1) {
        if (controls.empty())
            m_state.apply_single_gate(targets[0], matrix, dagger, kind);
        else
            m_state.apply_single_gate_with_control(targets[0], controls, matrix, dagger, kind);
        return;
    }
    if constexpr (high_first) {
        if (!gate_kind_info(static_cast<int>(kind)).first_target_high) std::swap(targets[0], targets[1]);
    }
    if (controls.empty())
        m_state.apply_double_gate(targets[0], targets[1], matrix, dagger, kind);
    else
        m_state.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, dagger, kind);
}

template <typename T>
std::vector<std::complex<double>> QuantumState<T>::kraus_row_major(const Karus::Matrix& column_major, double scale) {
    // Entry (r, c) sits at c*d + r in the node and at r*d + c here.
    const auto d = static_cast<size_t>(std::llround(std::sqrt(static_cast<double>(column_major.size()))));
    std::vector<std::complex<double>> out(column_major.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[r * d + c] = column_major[c * d + r] * scale;
    return out;
}

template <typename T>
void QuantumState<T>::apply_dense(std::vector<size_t> qubits, std::vector<std::complex<double>>& matrix) {
    m_state.apply_gate(qubits, matrix, false);
}

template <typename T>
void QuantumState<T>::process_karus(const Karus& karus) {
    // Qubits ascending: bit j of every operator is the j-th smallest qubit.
    std::vector<size_t> qubits = karus.qubits();
    std::sort(qubits.begin(), qubits.end());
    const auto& ops = karus.karus_matrices();
    if (qubits.empty() || qubits.size() >= 32 || std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end())
        throw std::runtime_error(fmt::format("Kraus node on qubits [{}]: the qubits must be distinct, at least one "
                                             "and fewer than 32.",
                                             fmt::join(karus.qubits(), ", ")));
    if (ops.empty())
        throw std::runtime_error(fmt::format("Kraus node on qubits [{}] holds no Kraus operator.",
                                             fmt::join(karus.qubits(), ", ")));
    const size_t entries = size_t{1} << (2 * qubits.size());
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].size() != entries)
            throw std::runtime_error(fmt::format("Kraus node on qubits [{}]: operator {} has {} entries, {} expected.",
                                                 fmt::join(karus.qubits(), ", "), i, ops[i].size(), entries));
    if constexpr (high_first) std::reverse(qubits.begin(), qubits.end());

    if (ops.size() == 1) {
        std::vector<std::complex<double>> op = kraus_row_major(ops[0], 1.0);
        apply_dense(qubits, op);
        return;
    }
    const double r = random_generator19937(0.0, 1.0);
    double total = 0.0;
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        std::vector<std::complex<double>> op = kraus_row_major(ops[i], 1.0);
        const double p = m_state.get_expectation_value(qubits, op);
        total += p;
        if (r < total) {
            std::vector<std::complex<double>> scaled = kraus_row_major(ops[i], 1.0 / std::sqrt(p));
            apply_dense(qubits, scaled);
            return;
        }
    }
    // Reached only with total <= r < 1, so the remaining weight is positive.
    std::vector<std::complex<double>> last = kraus_row_major(ops.back(), 1.0 / std::sqrt(1.0 - total));
    apply_dense(qubits, last);
}

template <typename T>
void QuantumState<T>::process_measure(const QMeasure& measure) {
    const size_t q = measure.get_qubit();
    const auto& rows = measure.get_read_out_probs();
    check_read_out_probs(rows, q);
    if (m_traversal_info.optimize_measure) {
        pre_process_measure(measure);
        return;
    }
    // A bit measured for the first time takes a cell in the record, asked
    // for before the qubit collapses.
    const size_t c = measure.get_cbit().index;
    auto cell = m_result.cbit_values.lower_bound(c);
    const bool fresh = cell == m_result.cbit_values.end() || cell->first != c;
    if (fresh)
        Utils::require_memory(cell_node_bytes, [&] {
            return fmt::format("Not enough memory for the value of classical bit {} ({} bits held)", c,
                               m_result.cbit_values.size());
        });
    const bool b = m_state.apply_measure(q);
    const bool value = read_out_value(rows, b, [] { return random_engine().uniform(); });
    if (fresh)
        m_result.cbit_values.emplace_hint(cell, c, value);
    else
        cell->second = value;
}

template <typename T>
void QuantumState<T>::run_deferred(const std::vector<QProgOperation>& ops, size_t n, size_t shots) {
    m_state.set_qubits_num(n);
    m_state.init_state();
    this->process_operations(ops, false);
    store_final_state();
    measure_noncollapsing(shots);
}

template <typename T>
void QuantumState<T>::run_per_shot(const std::vector<QProgOperation>& ops, const QProg& program, size_t n,
                                   size_t shots, const NoiseModel& model) {
    const bool noisy = model.is_enabled();
    for (size_t shot = 0; shot < shots; ++shot) {
        m_state.set_qubits_num(n);
        m_state.init_state();
        if (noisy) {
            this->set_optimize_status(false);
            // The noisy program is walked as it is made, never stored (it
            // takes about twice its source). The first shot refuses what
            // rewriting refuses before any of its elements is applied.
            NoiseCircuit noise(model);
            if (shot == 0) noise.noisy_size(program);
            noise.stream(program, *this);
        } else {
            this->process_operations(ops, false);
        }
        store_final_state();
        m_result.store_measure_result();
    }
}

template <typename T>
void QuantumState<T>::store_final_state() {
    if constexpr (std::is_same_v<T, QStateCPU<float>>) {
        const size_t size = m_state.current_state().size();
        Utils::require_memory(
            Utils::bytes_of(size, sizeof(std::complex<double>)),
            [&] {
                return Utils::state_subject("the result's copy of a state", static_cast<size_t>(std::countr_zero(size)),
                                            sizeof(std::complex<double>));
            },
            Utils::bytes_of(m_result.state.capacity(), sizeof(std::complex<double>)));
    }
    if constexpr (!std::is_same_v<T, QStateCPU<double>>) std::vector<std::complex<double>>().swap(m_result.state);
    m_result.state = m_state.get_state_vector();
}

template <typename T>
std::vector<bool> QuantumState<T>::get_cbit_vals(std::vector<size_t>& cbits) {
    std::vector<bool> values;
    values.reserve(cbits.size());
    for (const size_t c : cbits) {
        const auto it = m_result.cbit_values.find(c);
        values.push_back(it != m_result.cbit_values.end() && it->second);
    }
    return values;
}

template <typename T>
void QuantumState<T>::init_state(const std::vector<std::complex<double>>& amplitudes) {
    if (amplitudes.size() < 2) return;
    const auto n = static_cast<size_t>(std::bit_width(amplitudes.size()) - 1);
    m_state.init_state(n, amplitudes);
}

template <typename T>
void QuantumState<T>::measure_noncollapsing(size_t shots) {
    const TraversalInfo& info = m_traversal_info;
    if (info.measure_qubits.empty()) return;
    const size_t m = info.measure_qubits.size();
    for (size_t j = 0; j < m; ++j)
        if (!info.measure_read_out[j].empty()) check_read_out_probs(info.measure_read_out[j], info.measure_qubits[j]);

    // The outcomes are drawn over the distinct measured qubits (at most the
    // state's), in the order of their first recorded measurement: bit i of
    // an outcome index is qubit distinct[i], and recorded bit j reads bit
    // slot[j] of it, so that bits measured from one qubit agree.
    const size_t qubits = m_result.checked_qubit_count(info.measure_qubits, "measure_noncollapsing");
    // Per bit its place, its cell and the cell's node in the record; the
    // outcome string is written once as the text and once as the key.
    Utils::require_memory(Utils::bytes_sum(Utils::bytes_of(m, sizeof(size_t) + sizeof(bool*) + cell_node_bytes),
                                           2 * Utils::string_block(m)),
                          [&] {
                              return fmt::format(
                                  "measure_noncollapsing: not enough memory for the places of {} measured bits", m);
                          });
    std::vector<size_t> place(qubits, qubits);
    std::vector<size_t> distinct;
    std::vector<size_t> slot(m);
    for (size_t j = 0; j < m; ++j) {
        const size_t q = info.measure_qubits[j];
        if (place[q] == qubits) {
            place[q] = distinct.size();
            distinct.push_back(q);
        }
        slot[j] = place[q];
    }
    const std::vector<double> probs = m_result.state_marginal(distinct);
    size_t last_possible = probs.size();
    for (size_t v = probs.size(); v-- > 0;)
        if (probs[v] > 0.0) {
            last_possible = v;
            break;
        }
    if (last_possible == probs.size())
        throw std::runtime_error("measure_noncollapsing: the final state gives no outcome a positive probability.");
    if (shots == 0) return;

    // Outcome v takes the draws x with S_(v-1) <= x < S_v for the running
    // sum S of the positive probabilities; draws that rounding leaves at or
    // above the final sum go to the last outcome of positive probability.
    // The tally is kept in whichever is smaller: one count per outcome (with
    // the running sums), or the sorted draws themselves.
    const bool per_outcome = probs.size() <= shots;
    Utils::require_memory(per_outcome ? Utils::bytes_of(probs.size(), sizeof(double) + sizeof(size_t))
                                      : Utils::bytes_of(shots, sizeof(double)),
                          [&] {
                              return fmt::format("measure_noncollapsing: not enough memory for the tally of {} shots "
                                                 "over 2^{} outcomes",
                                                 shots, distinct.size());
                          });
    // Records outcome v for `count` shots, in ascending order of v, as
    // the tally finds them (no list of outcomes kept beside it).
    std::vector<bool*> cells(m);
    for (size_t j = 0; j < m; ++j) cells[j] = &m_result.cbit_values[info.measure_cbits[j]];
    const bool any_read_out =
        std::any_of(info.measure_read_out.begin(), info.measure_read_out.end(), [](const auto& r) { return !r.empty(); });
    auto record = [&](size_t v, size_t count) {
        for (size_t j = 0; j < m; ++j) *cells[j] = ((v >> slot[j]) & 1U) != 0;
        if (!any_read_out) {
            m_result.store_measure_result(count);
            return;
        }
        for (size_t s = 0; s < count; ++s) {
            for (size_t j = 0; j < m; ++j) {
                if (info.measure_read_out[j].empty()) continue;
                *cells[j] = read_out_value(info.measure_read_out[j], ((v >> slot[j]) & 1U) != 0,
                                           [] { return random_engine().uniform(); });
            }
            m_result.store_measure_result();
        }
    };
    if (per_outcome) {
        std::vector<double> sums(probs.size());
        double sum = 0.0;
        for (size_t v = 0; v < probs.size(); ++v) sums[v] = sum += probs[v] > 0.0 ? probs[v] : 0.0;
        std::vector<size_t> tally(probs.size(), 0);
        for (size_t s = 0; s < shots; ++s) {
            const double x = random_generator19937(0.0, 1.0);
            const auto v = static_cast<size_t>(std::upper_bound(sums.begin(), sums.end(), x) - sums.begin());
            ++tally[std::min(v, last_possible)];
        }
        for (size_t v = 0; v <= last_possible; ++v)
            if (tally[v] != 0) record(v, tally[v]);
    } else {
        std::vector<double> draws(shots);
        for (auto& x : draws) x = random_generator19937(0.0, 1.0);
        std::sort(draws.begin(), draws.end());
        size_t n = 0;
        double sum = 0.0;
        for (size_t v = 0; v <= last_possible && n < shots; ++v) {
            if (!(probs[v] > 0.0)) continue;
            sum += probs[v];
            const size_t first = n;
            while (n < shots && draws[n] < sum) ++n;
            if (v == last_possible) n = shots;
            if (n > first) record(v, n - first);
        }
    }
}

extern template class QuantumState<QStateCPU<double>>;
extern template class QuantumState<QStateCPU<float>>;

}  // namespace Veltra3
