#pragma once
// The shots of a noisy run on the back-end adapter (QuantumState.h).
//
// NoisyShots: every shot's draws of the errors whose branches do not depend
// on the state are made first (NoisySchedule.h); then the shots are walked
// as a tree of their draws. The state common to a set of shots is simulated
// once: the steps shared by every shot once from the initial state, and a
// copy of the state at each place where some shots draw an error, which
// those shots continue from. Where the shots of one set draw alike to the
// end, their outcomes are drawn from the one final state (measurements being
// deferred there); from the first Kraus error whose branches follow the
// state, or (without deferral) from the first measurement, every shot of
// the set runs on its own from a copy of the state there. The copies kept
// at once are as many as the tree's depth and the memory allow: a set
// beyond that is started again from the initial state later.
//
// LiveNoise: the shot-by-shot run of the same draws, made as the noisy
// program is walked (NoiseCircuit::stream_undrawn), for back ends without
// copies of their state and for programs whose schedule the memory refuses.
//
// Each shot's outcome keeps the distribution of a shot that rewrites the
// program afresh and runs it; the shots draw from other engines, in another
// order.
#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoisySchedule.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/StateCopy.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

template <typename T>
class QuantumState;

// How a noisy run keeps copies of a back end's state: `available`, and for
// back ends that have them a Snapshot type with save (the state into a
// snapshot, whose storage may be reused), load (the snapshot into the
// state; the snapshot is left with storage to reuse), load_copy (the same,
// the snapshot kept) and amplitudes (the state's amplitudes on the host, a
// pointer into the state or into `scratch`).
template <typename Backend>
struct BackendSnapshots {
    static constexpr bool available = false;
};

template <typename U>
struct BackendSnapshots<QStateCPU<U>> {
    static constexpr bool available = true;
    using Snapshot = std::vector<std::complex<U>>;
    using Amplitude = std::complex<U>;
    static size_t bytes(size_t qubits) { return Utils::bytes_of_power(qubits, sizeof(Amplitude)); }
    static void save(QStateCPU<U>& state, Snapshot& out) { copy_amplitudes(state.current_state(), out); }
    static void load(QStateCPU<U>& state, Snapshot& in) { state.current_state().swap(in); }
    static void load_copy(QStateCPU<U>& state, const Snapshot& in) { copy_amplitudes(in, state.current_state()); }
    static const Amplitude* amplitudes(QStateCPU<U>& state, Snapshot&) { return state.current_state().data(); }
};

// ---- shared draws -----------------------------------------------------------

template <typename T>
class NoisyShots {
public:
    // `deferred`: the machine's deferral flag after its pre-pass.
    NoisyShots(QuantumState<T>& machine, const NoisySchedule& schedule, size_t qubits, bool deferred)
        : m(machine), s(schedule), m_qubits(qubits), m_deferred(deferred) {}

    // Draws every shot's errors; false (nothing simulated) when the memory
    // check refuses their lists.
    bool draw(size_t shots);
    // Runs the drawn shots and records their outcomes; the machine's state
    // is left with the last shot's final state.
    void run();

private:
    using Snapshots = BackendSnapshots<T>;
    using Snapshot = typename Snapshots::Snapshot;
    struct Pending {
        size_t lo, hi, depth, pos;
    };

    const ShotEvent& event(size_t i, size_t depth) const { return m_patterns.event(m_patterns.order[i], depth); }
    size_t length(size_t i) const { return m_patterns.length(m_patterns.order[i]); }

    void descend(size_t pos, size_t lo, size_t hi, size_t depth);
    void finish(size_t lo, size_t hi, size_t depth);
    // One shot on its own from the state at m_end.
    void tail();
    // The state of the shots order[lo..] of `depth` events at step `upto`,
    // from the initial state.
    void replay(size_t lo, size_t depth, size_t upto);
    void start();
    // A step that draws nothing: a gate (in its context), a Kraus error of
    // one operator; a deferred measurement and an undrawn error do nothing.
    void apply(size_t step);
    void apply_branch(size_t step, size_t branch);
    void sample(size_t count);
    bool save();
    void restore();

    QuantumState<T>& m;
    const NoisySchedule& s;
    size_t m_qubits;
    bool m_deferred;
    size_t m_shots = 0;
    // Steps from m_end on run shot by shot.
    size_t m_end = 0;
    ShotPatterns m_patterns;
    std::vector<Snapshot> m_stack;
    std::vector<Snapshot> m_spare;
    Snapshot m_scratch{};
    // Copies that may be held at once; SIZE_MAX until the first is asked for.
    size_t m_budget = SIZE_MAX;
    std::vector<Pending> m_pending;
    UniformBuffer m_uniform;
    // The context the machine's walk state holds (SIZE_MAX: none set).
    size_t m_context = SIZE_MAX;
    std::optional<typename QuantumState<T>::MeasuredBits> m_bits;
};

template <typename T>
bool NoisyShots<T>::draw(size_t shots) {
    m_shots = shots;
    const auto& steps = s.steps();
    m_end = std::min(s.first(NoisySchedule::Kind::Trajectory),
                     m_deferred ? steps.size() : s.first(NoisySchedule::Kind::Measure));
    try {
        m_patterns = s.draw_patterns(shots, m_end, m_uniform);
    } catch (const Utils::MemoryLimitError&) {
        return false;
    }
    return true;
}

template <typename T>
void NoisyShots<T>::run() {
    if (m_deferred) {
        for (const QMeasure& measure : s.measures()) m.process_measure(measure);
        if (!m.m_traversal_info.measure_qubits.empty()) m_bits.emplace(m.measured_bits(m_qubits));
    }
    start();
    descend(0, 0, m_shots, 0);
    while (!m_pending.empty()) {
        const Pending p = m_pending.back();
        m_pending.pop_back();
        replay(p.lo, p.depth, p.pos);
        descend(p.pos, p.lo, p.hi, p.depth);
    }
    m.m_traversal_info.is_dagger = false;
    m.m_traversal_info.controls.clear();
}

template <typename T>
void NoisyShots<T>::start() {
    m.m_state.set_qubits_num(m_qubits);
    m.m_state.init_state();
}

template <typename T>
void NoisyShots<T>::descend(size_t pos, size_t lo, size_t hi, size_t depth) {
    for (;;) {
        // The shots that draw nothing more end here; the rest, grouped by
        // their next draw, go on from its step.
        size_t quiet = lo;
        while (quiet < hi && length(quiet) == depth) ++quiet;
        size_t i = quiet;
        bool moved = false;
        for (size_t step = pos; step < m_end && !moved; ++step) {
            if (i == hi || event(i, depth).step != step) {
                apply(step);
                continue;
            }
            while (i < hi && event(i, depth).step == step) {
                const ShotEvent e = event(i, depth);
                size_t j = i + 1;
                while (j < hi && event(j, depth) == e) ++j;
                if (j == hi && quiet == lo) {
                    // Nothing else needs this state: the last set takes it.
                    apply_branch(step, e.branch);
                    lo = i;
                    ++depth;
                    pos = step + 1;
                    moved = true;
                    break;
                }
                if (save()) {
                    apply_branch(step, e.branch);
                    descend(step + 1, i, j, depth + 1);
                    restore();
                } else {
                    if (m_pending.size() == m_pending.capacity())
                        Utils::require_memory(
                            Utils::heap_block(Utils::bytes_of(std::max<size_t>(16, 2 * m_pending.size()),
                                                              sizeof(Pending))),
                            "a noisy run: the sets of shots it runs again");
                    m_pending.push_back({i, j, depth + 1, step + 1});
                }
                i = j;
            }
        }
        if (moved) continue;
        finish(lo, quiet, depth);
        return;
    }
}

template <typename T>
void NoisyShots<T>::finish(size_t lo, size_t hi, size_t depth) {
    const size_t count = hi - lo;
    if (count == 0) return;
    if (m_deferred && m_end == s.steps().size()) {
        sample(count);
        return;
    }
    const bool saved = count > 1 && save();
    for (size_t k = 0; k < count; ++k) {
        if (k > 0) {
            if (!saved)
                replay(lo, depth, m_end);
            else if (k + 1 == count)
                restore();
            else
                Snapshots::load_copy(m.m_state, m_stack.back());
        }
        tail();
    }
}

template <typename T>
void NoisyShots<T>::tail() {
    const auto& steps = s.steps();
    for (size_t step = m_end; step < steps.size(); ++step) {
        const NoisySchedule::Step& st = steps[step];
        switch (st.kind) {
        case NoisySchedule::Kind::Drawn: {
            const ErrorBranches& b = s.branches(st);
            const size_t branch = b.hit() > 0.0 ? b.draw(m_uniform.next()) : b.count();
            if (branch < b.count()) apply_branch(step, branch);
            break;
        }
        case NoisySchedule::Kind::Trajectory:
            m.kraus_trajectory(QuantumState<T>::kraus_order(*st.targets), s.error(st).karus_set());
            break;
        case NoisySchedule::Kind::Measure:
            if (!m_deferred) {
                const QMeasure& measure = s.measure(st);
                m.measure_collapsing(measure.get_qubit(), measure.get_cbit().index, measure.get_read_out_probs());
            }
            break;
        default:
            apply(step);
        }
    }
    if (m_deferred)
        sample(1);
    else
        m.m_result.store_measure_result();
}

template <typename T>
void NoisyShots<T>::replay(size_t lo, size_t depth, size_t upto) {
    start();
    size_t k = 0;
    for (size_t step = 0; step < upto; ++step) {
        if (k < depth && event(lo, k).step == step)
            apply_branch(step, event(lo, k++).branch);
        else
            apply(step);
    }
}

template <typename T>
void NoisyShots<T>::apply(size_t step) {
    const NoisySchedule::Step& st = s.steps()[step];
    if (st.kind == NoisySchedule::Kind::Gate) {
        if (st.aux != m_context) {
            const NoisySchedule::Context& c = s.context(st);
            m.m_traversal_info.is_dagger = c.dagger;
            m.m_traversal_info.controls = c.controls;
            m_context = st.aux;
        }
        m.process_gate(s.gate(st));
    } else if (st.kind == NoisySchedule::Kind::Fixed) {
        m.kraus_trajectory(QuantumState<T>::kraus_order(*st.targets), s.error(st).karus_set());
    }
}

template <typename T>
void NoisyShots<T>::apply_branch(size_t step, size_t branch) {
    const NoisySchedule::Step& st = s.steps()[step];
    m.apply_branch(s.branches(st), branch, *st.targets);
}

template <typename T>
void NoisyShots<T>::sample(size_t count) {
    if (!m_bits) {
        m.m_result.store_measure_result(count);
        return;
    }
    const auto* a = Snapshots::amplitudes(m.m_state, m_scratch);
    m.sample_amplitudes(*m_bits, a, size_t{1} << m_qubits, count);
}

template <typename T>
bool NoisyShots<T>::save() {
    if (m_budget == SIZE_MAX) {
        // Copies of the state beside the machine's own: half the memory
        // left when the first is asked for, and a bound on the tree's depth.
        const size_t bytes = std::max<size_t>(1, Snapshots::bytes(m_qubits));
        m_budget = std::min<size_t>(Utils::available_memory() / 2 / bytes, 4096);
    }
    if (m_stack.size() >= m_budget) return false;
    Snapshot copy;
    if (!m_spare.empty()) {
        copy = std::move(m_spare.back());
        m_spare.pop_back();
    }
    try {
        Snapshots::save(m.m_state, copy);
    } catch (const Utils::MemoryLimitError&) {
        m_budget = m_stack.size();
        return false;
    }
    m_stack.push_back(std::move(copy));
    return true;
}

template <typename T>
void NoisyShots<T>::restore() {
    Snapshots::load(m.m_state, m_stack.back());
    m_spare.push_back(std::move(m_stack.back()));
    m_stack.pop_back();
}

// ---- shot by shot ---------------------------------------------------------------

template <typename T>
class LiveNoise final : public NoiseCircuit::Undrawn {
public:
    explicit LiveNoise(QuantumState<T>& machine) : m(machine) {}

    void gate(const QGate& gate, bool dagger, const std::vector<size_t>& controls) override {
        m.m_traversal_info.is_dagger = dagger;
        m.m_traversal_info.controls = controls;
        m.process_gate(gate);
        m.m_traversal_info.is_dagger = false;
        m.m_traversal_info.controls.clear();
    }

    void error(const QuantumError& error, const std::vector<size_t>& targets) override {
        const bool one_operator = error.error_type() != PAULI_OPERATOR_TYPE && error.karus_set().size() == 1;
        Known* known = nullptr;
        if (!one_operator) {
            if (m_branches.find(&error) == m_branches.end())
                Utils::require_memory(kKnownBytes, "a noisy run: the branches of an error");
            known = &m_branches.try_emplace(&error).first->second[targets.size() == 2 ? 1 : 0];
            if (!known->known) {
                try {
                    known->branches = ErrorBranches::of(error, targets.size());
                } catch (const Utils::MemoryLimitError&) {
                    // Drawn where it stands, as its node would be.
                }
                known->known = true;
            }
        }
        if (known == nullptr || !known->branches) {
            m.kraus_trajectory(QuantumState<T>::kraus_order(targets), error.karus_set());
            return;
        }
        const std::optional<ErrorBranches>& b = known->branches;
        const size_t branch = b->hit() > 0.0 ? b->draw(m_uniform.next()) : b->count();
        if (branch < b->count()) m.apply_branch(*b, branch, targets);
    }

    void measure(const QMeasure& measure, const ReadOut& read_out) override {
        m.measure_collapsing(measure.get_qubit(), measure.get_cbit().index, read_out);
    }

private:
    struct Known {
        bool known = false;
        std::optional<ErrorBranches> branches;
    };
    // A new entry: its node and a bucket array that may double.
    static constexpr size_t kKnownBytes =
        2 * sizeof(void*) + sizeof(std::pair<const void*, std::array<Known, 2>>) + 256;
    QuantumState<T>& m;
    // Per error and number of targets (one or two).
    std::unordered_map<const QuantumError*, std::array<Known, 2>> m_branches;
    UniformBuffer m_uniform;
};

}  // namespace Veltra3
