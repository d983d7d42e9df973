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
#include <cstdint>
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
#include "Core/QuantumMachine/NoisyShots.h"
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
    // the program, or with an enabled model the noisy program with its
    // errors drawn afresh as it is walked (LiveNoise of NoisyShots.h, the
    // model read where it is, nothing of it copied); the final state is
    // stored and the outcome recorded.
    void run_per_shot(const std::vector<QProgOperation>& ops, const QProg& program, size_t n, size_t shots,
                      const NoiseModel& model);
    // A run under an enabled model, after the walker's reset and pre-pass:
    // the shots share what they draw alike (NoisyShots of NoisyShots.h),
    // measurements deferred where the pre-pass left deferral on. Back ends
    // without copies of their state, and programs whose schedule or draws
    // the memory refuses, run shot by shot as run_per_shot. What rewriting
    // refuses is refused before anything is applied; 0 shots simulate
    // nothing.
    void run_noisy(const QProg& program, size_t n, size_t shots, const NoiseModel& model);

    QResult m_result;
    T m_state;

private:
    template <typename>
    friend class NoisyShots;
    template <typename>
    friend class LiveNoise;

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
    // The qubits of a Kraus node in the order the back end reads the index
    // bits of its operators.
    static std::vector<size_t> kraus_order(std::vector<size_t> qubits);
    // One trajectory of the Kraus set on qubits in that order, as
    // process_karus takes it (a set of one operator applied as it is).
    void kraus_trajectory(const std::vector<size_t>& ordered, const std::vector<Karus::Matrix>& ops);
    // Branch `branch` of drawn error branches on the error's targets.
    void apply_branch(const ErrorBranches& branches, size_t branch, const std::vector<size_t>& targets);
    // Measures qubit q into classical bit c, collapsing the state, the value
    // read out through `rows` (refused first unless a read-out matrix).
    void measure_collapsing(size_t q, size_t c, const std::vector<std::vector<double>>& rows);

    // The recorded measurements of a deferred run over a state of `qubits`
    // qubits: the distinct measured qubits in the order of their first
    // measurement, for each recorded bit the place of its qubit among them
    // and its cell in the record. Asked of the memory check first.
    struct MeasuredBits {
        std::vector<size_t> distinct;
        std::vector<size_t> slot;
        std::vector<bool*> cells;
        bool read_out = false;
    };
    MeasuredBits measured_bits(size_t qubits);
    // Records outcome v (bit i for qubit distinct[i]) `count` times, each
    // recorded bit read out through its matrix shot by shot.
    void record_outcome(const MeasuredBits& bits, size_t v, size_t count);
    // Draws `count` outcomes of the measured qubits from the amplitudes
    // a[0 .. size) (one draw each, sorted and swept against the running
    // sums of |a_i|^2, draws beyond the total going to the last amplitude
    // that has weight) and records them.
    template <typename U>
    void sample_amplitudes(const MeasuredBits& bits, const std::complex<U>* a, size_t size, size_t count);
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
std::vector<size_t> QuantumState<T>::kraus_order(std::vector<size_t> qubits) {
    // Ascending: bit j of every operator is the j-th smallest qubit.
    std::sort(qubits.begin(), qubits.end());
    if constexpr (high_first) std::reverse(qubits.begin(), qubits.end());
    return qubits;
}

template <typename T>
void QuantumState<T>::process_karus(const Karus& karus) {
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
    kraus_trajectory(kraus_order(std::move(qubits)), ops);
}

template <typename T>
void QuantumState<T>::kraus_trajectory(const std::vector<size_t>& ordered, const std::vector<Karus::Matrix>& ops) {
    if (ops.size() == 1) {
        std::vector<std::complex<double>> op = kraus_row_major(ops[0], 1.0);
        apply_dense(ordered, op);
        return;
    }
    const double r = random_generator19937(0.0, 1.0);
    double total = 0.0;
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        std::vector<std::complex<double>> op = kraus_row_major(ops[i], 1.0);
        const double p = m_state.get_expectation_value(ordered, op);
        total += p;
        if (r < total) {
            std::vector<std::complex<double>> scaled = kraus_row_major(ops[i], 1.0 / std::sqrt(p));
            apply_dense(ordered, scaled);
            return;
        }
    }
    // Reached only with total <= r < 1, so the remaining weight is positive.
    std::vector<std::complex<double>> last = kraus_row_major(ops.back(), 1.0 / std::sqrt(1.0 - total));
    apply_dense(ordered, last);
}

template <typename T>
void QuantumState<T>::apply_branch(const ErrorBranches& branches, size_t branch, const std::vector<size_t>& targets) {
    if (!branches.letters_kind()) {
        std::vector<std::complex<double>> u = branches.unitary(branch);
        apply_dense(kraus_order(targets), u);
        return;
    }
    // Letter j on the j-th listed target, as the Pauli circuit of the
    // rewriting places it.
    // Constant-initialised, so no guard a forked child could find held.
    static constexpr std::complex<double> pauli[3][4] = {
        {0.0, 1.0, 1.0, 0.0}, {0.0, {0.0, -1.0}, {0.0, 1.0}, 0.0}, {1.0, 0.0, 0.0, -1.0}};
    static constexpr GateType kinds[3] = {GateType::X, GateType::Y, GateType::Z};
    const unsigned letters = branches.letters(branch);
    for (size_t j = 0; j < targets.size(); ++j) {
        const unsigned code = (letters >> (2 * j)) & 3U;
        if (code == 0) continue;
        std::vector<std::complex<double>> matrix(std::begin(pauli[code - 1]), std::end(pauli[code - 1]));
        m_state.apply_single_gate(targets[j], matrix, false, kinds[code - 1]);
    }
}

template <typename T>
void QuantumState<T>::process_measure(const QMeasure& measure) {
    if (m_traversal_info.optimize_measure) {
        check_read_out_probs(measure.get_read_out_probs(), measure.get_qubit());
        pre_process_measure(measure);
        return;
    }
    measure_collapsing(measure.get_qubit(), measure.get_cbit().index, measure.get_read_out_probs());
}

template <typename T>
void QuantumState<T>::measure_collapsing(size_t q, size_t c, const std::vector<std::vector<double>>& rows) {
    check_read_out_probs(rows, q);
    // A bit measured for the first time takes a cell in the record, asked
    // for before the qubit collapses.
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
    NoiseCircuit noise(model, NoiseCircuit::Borrowed{});
    LiveNoise<T> live(*this);
    for (size_t shot = 0; shot < shots; ++shot) {
        m_state.set_qubits_num(n);
        m_state.init_state();
        if (noisy) {
            this->set_optimize_status(false);
            // The noisy program is walked as it is made, never stored. The
            // first shot refuses what rewriting refuses before any of its
            // elements is applied.
            if (shot == 0) noise.noisy_size(program);
            noise.stream_undrawn(program, live);
        } else {
            this->process_operations(ops, false);
        }
        store_final_state();
        m_result.store_measure_result();
    }
}

template <typename T>
void QuantumState<T>::run_noisy(const QProg& program, size_t n, size_t shots, const NoiseModel& model) {
    if (shots == 0) return;
    if constexpr (BackendSnapshots<T>::available) {
        NoiseCircuit noise(model, NoiseCircuit::Borrowed{});
        const size_t elements = noise.noisy_size(program).count;
        std::optional<NoisySchedule> schedule;
        try {
            schedule.emplace(program, model, elements);
        } catch (const Utils::MemoryLimitError&) {
            // Shot by shot below, which keeps nothing of the program.
        }
        if (schedule) {
            NoisyShots<T> shared(*this, *schedule, n, this->is_optimize_measure());
            if (shared.draw(shots)) {
                shared.run();
                store_final_state();
                return;
            }
        }
    }
    run_per_shot(program.operation_list, program, n, shots, model);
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
typename QuantumState<T>::MeasuredBits QuantumState<T>::measured_bits(size_t qubits) {
    const TraversalInfo& info = m_traversal_info;
    const size_t m = info.measure_qubits.size();
    // Per bit its place, its cell and the cell's node in the record; the
    // outcome string is written once as the text and once as the key.
    Utils::require_memory(Utils::bytes_sum(Utils::bytes_of(m, sizeof(size_t) + sizeof(bool*) + cell_node_bytes),
                                           2 * Utils::string_block(m)),
                          [&] {
                              return fmt::format(
                                  "measure_noncollapsing: not enough memory for the places of {} measured bits", m);
                          });
    // Bit i of an outcome index is qubit distinct[i], and recorded bit j
    // reads bit slot[j] of it, so that bits measured from one qubit agree.
    MeasuredBits bits;
    std::vector<size_t> place(qubits, qubits);
    bits.slot.resize(m);
    for (size_t j = 0; j < m; ++j) {
        const size_t q = info.measure_qubits[j];
        if (place[q] == qubits) {
            place[q] = bits.distinct.size();
            bits.distinct.push_back(q);
        }
        bits.slot[j] = place[q];
    }
    bits.cells.resize(m);
    for (size_t j = 0; j < m; ++j) bits.cells[j] = &m_result.cbit_values[info.measure_cbits[j]];
    bits.read_out = std::any_of(info.measure_read_out.begin(), info.measure_read_out.end(),
                                [](const auto& r) { return !r.empty(); });
    return bits;
}

template <typename T>
void QuantumState<T>::record_outcome(const MeasuredBits& bits, size_t v, size_t count) {
    const TraversalInfo& info = m_traversal_info;
    const size_t m = bits.cells.size();
    for (size_t j = 0; j < m; ++j) *bits.cells[j] = ((v >> bits.slot[j]) & 1U) != 0;
    if (!bits.read_out) {
        m_result.store_measure_result(count);
        return;
    }
    auto read = [&](size_t j) {
        const bool truth = ((v >> bits.slot[j]) & 1U) != 0;
        if (info.measure_read_out[j].empty()) return truth;
        return read_out_value(info.measure_read_out[j], truth, [] { return random_engine().uniform(); });
    };
    if (m > 64 || count == 1) {
        for (size_t s = 0; s < count; ++s) {
            for (size_t j = 0; j < m; ++j) *bits.cells[j] = read(j);
            m_result.store_measure_result();
        }
        return;
    }
    // Every shot's reading (bit j for recorded bit j), then each distinct
    // reading recorded once with the number of shots that read it, in
    // blocks of at most kReadingBlock shots.
    constexpr size_t kReadingBlock = 65536;
    const size_t block = std::min(count, kReadingBlock);
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(block, sizeof(std::uint64_t))), [&] {
        return fmt::format("Not enough memory for the readings of {} shots", block);
    });
    std::vector<std::uint64_t> readings(block);
    for (size_t done = 0; done < count; done += block) {
        const size_t shots = std::min(block, count - done);
        for (size_t s = 0; s < shots; ++s) {
            std::uint64_t r = 0;
            for (size_t j = 0; j < m; ++j) r |= std::uint64_t{read(j) ? 1U : 0U} << j;
            readings[s] = r;
        }
        std::sort(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(shots));
        for (size_t s = 0; s < shots;) {
            size_t e = s + 1;
            while (e < shots && readings[e] == readings[s]) ++e;
            for (size_t j = 0; j < m; ++j) *bits.cells[j] = ((readings[s] >> j) & 1U) != 0;
            m_result.store_measure_result(e - s);
            s = e;
        }
    }
}

template <typename T>
template <typename U>
void QuantumState<T>::sample_amplitudes(const MeasuredBits& bits, const std::complex<U>* a, size_t size,
                                        size_t count) {
    if (count == 0) return;
    Utils::require_memory(Utils::bytes_of(count, sizeof(double)), [&] {
        return fmt::format("Not enough memory for the draws of {} shots", count);
    });
    std::vector<double> draws(count);
    random_generator19937_fill(draws.data(), count);
    std::sort(draws.begin(), draws.end());
    auto outcome = [&](size_t i) {
        size_t v = 0;
        for (size_t p = 0; p < bits.distinct.size(); ++p) v |= ((i >> bits.distinct[p]) & 1U) << p;
        return v;
    };
    double sum = 0.0;
    size_t done = 0;
    size_t last = size;
    for (size_t i = 0; i < size && done < count; ++i) {
        const double re = a[i].real(), im = a[i].imag();
        const double p = re * re + im * im;
        if (!(p > 0.0)) continue;
        last = i;
        sum += p;
        const size_t first = done;
        while (done < count && draws[done] < sum) ++done;
        if (done > first) record_outcome(bits, outcome(i), done - first);
    }
    if (done == count) return;
    // The sweep reached the end: `last` is the last amplitude with weight.
    if (last == size)
        throw std::runtime_error("measure_noncollapsing: the final state gives no outcome a positive probability.");
    record_outcome(bits, outcome(last), count - done);
}

template <typename T>
void QuantumState<T>::measure_noncollapsing(size_t shots) {
    const TraversalInfo& info = m_traversal_info;
    if (info.measure_qubits.empty()) return;
    const size_t m = info.measure_qubits.size();
    for (size_t j = 0; j < m; ++j)
        if (!info.measure_read_out[j].empty()) check_read_out_probs(info.measure_read_out[j], info.measure_qubits[j]);

    // The outcomes are drawn over the distinct measured qubits (at most the
    // state's), in the order of their first recorded measurement.
    const size_t qubits = m_result.checked_qubit_count(info.measure_qubits, "measure_noncollapsing");
    const MeasuredBits bits = measured_bits(qubits);
    const std::vector<double> probs = m_result.state_marginal(bits.distinct);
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
    // the running sums), or the sorted draws themselves. Outcome v is
    // recorded for `count` shots, in ascending order of v, as the tally
    // finds them (no list of outcomes kept beside it).
    const bool per_outcome = probs.size() <= shots;
    Utils::require_memory(per_outcome ? Utils::bytes_of(probs.size(), sizeof(double) + sizeof(size_t))
                                      : Utils::bytes_of(shots, sizeof(double)),
                          [&] {
                              return fmt::format("measure_noncollapsing: not enough memory for the tally of {} shots "
                                                 "over 2^{} outcomes",
                                                 shots, bits.distinct.size());
                          });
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
            if (tally[v] != 0) record_outcome(bits, v, tally[v]);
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
            if (n > first) record_outcome(bits, v, n - first);
        }
    }
}

extern template class QuantumState<QStateCPU<double>>;
extern template class QuantumState<QStateCPU<float>>;

}  // namespace Veltra3
