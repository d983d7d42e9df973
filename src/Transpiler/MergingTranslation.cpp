/*
 * Rewrites a flat gate list into the gates a rule-chain map or a one-qubit form asks for. Each
 * task walks a stretch of the list: one-qubit gates are multiplied into a 2x2 product per qubit,
 * multi-qubit gates go through a cached rule chain, and a qubit's product is written out before a
 * later multi-qubit gate touches that qubit. A short list runs as one task straight into the
 * caller's sink; a longer one runs as several tasks that fill separate buffers, handed to the sink
 * in chunk order. The input has to pass check_flat_input first, since qubits index the per-qubit
 * arrays unchecked.
 */
#include "MergingTranslation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "Transpiler/BasicTranslationPass.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"

namespace Veltra3::detail {

namespace {

constexpr double IDENTITY_TOLERANCE = 1e-12;
// Both limits have to hold for a list to stay in one chunk: 20000 gates with 2000 wide ones do,
// while 2001 wide gates or 20001 gates in all go to plan_translation_chunks.
constexpr size_t INLINE_WIDE_LIMIT = 2000;
constexpr size_t INLINE_GATE_LIMIT = 20000;
// Classical bits are indices; a double beyond 2^53 no longer names one bit.
constexpr double LARGEST_CBIT = 9007199254740992.0;

}  // namespace

namespace {

// The positions of `qubits` in `source`, or false when one is not there.
bool slots_of(const std::vector<size_t>& qubits, const std::vector<size_t>& source, std::vector<unsigned char>& slots) {
    // With source {7, 3}, the qubits {3, 7} give the slots {1, 0}. On false the slots may be
    // partly filled, so callers must not use them. The narrowing to unsigned char holds because
    // translate lets only gates of one or two targets reach this point.
    slots.clear();
    for (size_t q : qubits) {
        const auto at = std::find(source.begin(), source.end(), q);
        if (at == source.end()) return false;
        slots.push_back(static_cast<unsigned char>(at - source.begin()));
    }
    return true;
}

// Reverses slots_of for another gate: the slots {1, 0} with source {9, 4} give {4, 9}.
std::vector<size_t> place(const std::vector<unsigned char>& slots, const std::vector<size_t>& source) {
    std::vector<size_t> qubits(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) qubits[i] = source[slots[i]];
    return qubits;
}

// A kept gate's targets are one or two slots of the source's targets.
void place_targets(QGate& gate, const std::vector<unsigned char>& slots, const std::vector<size_t>& source) {
    // Two places are enough because keep leaves an entry unusable when one of its gates has more
    // than two targets, and translate places targets of usable entries only.
    size_t qubits[2];
    for (size_t i = 0; i < slots.size(); ++i) qubits[i] = source[slots[i]];
    gate.assign_target_qubits(qubits, slots.size());
}

}  // namespace

// Looks a kind's chain up once and remembers the answer. The chain holds pointers into the map
// behind m_chains, so that map has to outlive the cache and stay unchanged while the cache is in
// use.
const ChainCache::Chain& ChainCache::chain_of(GateType kind) {
    const int number = static_cast<int>(kind);
    Chain* chain = nullptr;
    if (number >= 0 && number < GATE_TYPE_COUNT) {
        if (m_by_kind.empty()) m_by_kind.resize(GATE_TYPE_COUNT);
        chain = &m_by_kind[static_cast<size_t>(number)];
    } else {
        chain = &m_other[number];
    }
    if (!chain->resolved) {
        // Set before the lookup, so a kind without a chain is remembered too: its steps stay null,
        // and translate then copies the gate as it is.
        chain->resolved = true;
        const auto found = m_chains->find(kind);
        if (found != m_chains->end() && !found->second.empty()) {
            chain->steps = &found->second;
            chain->linear = true;
            for (const ChainStep& step : found->second) {
                // The pointer is null when the step holds some other callable than a RuleStep.
                // Such a step is still run by run_chain, but it makes the chain non-linear, so
                // gates with angles are never served from an entry for it.
                const RuleStep* rule = step.target<RuleStep>();
                chain->rules.push_back(rule);
                chain->linear = chain->linear && rule != nullptr && is_angle_linear(rule->rule);
            }
        }
    }
    return *chain;
}

// Applies the steps in order to a list that starts as the gate alone, then appends the result to
// `out` without clearing it. The replacements of a gate take its place in the list, so the order
// in time is kept.
void ChainCache::run_chain(const QGate& gate, const Chain& chain, std::vector<QGate>& out) {
    m_list.clear();
    m_list.push_back(gate);
    for (size_t i = 0; i < chain.rules.size(); ++i) {
        const RuleStep* step = chain.rules[i];
        // A step that is not a RuleStep cannot be tested for its source kind, so it receives the
        // whole list and returns a new one.
        if (step == nullptr) {
            m_list = (*chain.steps)[i](m_list);
            continue;
        }
        // A step that meets no gate of its kind leaves the list as it is.
        const auto first = std::find_if(m_list.begin(), m_list.end(),
                                        [step](const QGate& g) { return g.gate_type() == step->source; });
        if (first == m_list.end()) continue;
        m_next.clear();
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (it->gate_type() != step->source) {
                m_next.push_back(std::move(*it));
                continue;
            }
            for (QGate& replacement : step->rule(*it)) m_next.push_back(std::move(replacement));
        }
        m_list.swap(m_next);
    }
    // The dagger of a product is the product of the daggers in reverse order: a result A, B
    // becomes B daggered, A daggered. Both the flip and the reversal are needed.
    if (gate.is_dagger()) {
        for (QGate& g : m_list) g.dagger_in_place();
        std::reverse(m_list.begin(), m_list.end());
    }
    for (QGate& g : m_list) out.push_back(std::move(g));
}

namespace {

// Angles scaled by at most 2^8 either way stay exact when they lie well
// inside the normal numbers.
constexpr int LARGEST_ANGLE_SCALE = 8;
// Scaling by 2^8 moves these bounds to 2^-908 and 2^908 at worst, still far from the ends of the
// normal doubles, so a product with a power of two loses no bits.
constexpr double SMALLEST_KEPT_ANGLE = 0x1p-900;
constexpr double LARGEST_KEPT_ANGLE = 0x1p900;

// Zero is accepted because scaling leaves it zero. NaN and infinity fail the comparisons, so gates
// holding them take the full chain in translate.
bool keepable_angles(const std::vector<double>& angles) {
    return std::all_of(angles.begin(), angles.end(), [](double a) {
        const double m = std::abs(a);
        return a == 0 || (m > SMALLEST_KEPT_ANGLE && m < LARGEST_KEPT_ANGLE);
    });
}

// Probe angles no two of which are a power of two apart.
double probe_angle(int probe, size_t k) {
    // Probe 0 gives 1.1, 1.47, 1.84 and so on; probe 1 gives -0.93, -1.54, -2.15. The opposite
    // signs help to tell a scaled angle from one that depends on its input in another way.
    const double position = static_cast<double>(k);
    return probe == 0 ? 1.1 + 0.37 * position : -0.93 - 0.61 * position;
}

// Stricter than ==: 0.0 and -0.0 differ here, so a replayed angle matches the chain's own result
// to the last bit, sign of zero included.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

// Learns how the output angles depend on the input angles by running the chain twice more with
// probe angles. Each output angle must be either a constant or one input angle times a signed
// power of two; otherwise the result is false and the entry stays unusable.
bool ChainCache::find_angles(const QGate& gate, const Chain& chain, Entry& entry) {
    const std::vector<double>& actual = gate.parameters_view();
    std::vector<double> probes[2];
    std::vector<QGate> outputs[2];
    for (int p = 0; p < 2; ++p) {
        for (size_t k = 0; k < actual.size(); ++k) probes[p].push_back(probe_angle(p, k));
        QGate probe = gate;
        probe.set_parameters(probes[p]);
        run_chain(probe, chain, outputs[p]);
        // A chain whose gate count, kinds, flags or qubits change with the angles cannot be
        // replayed from one recorded list, so a single difference between the runs ends the
        // attempt.
        if (outputs[p].size() != entry.gates.size()) return false;
        for (size_t i = 0; i < entry.gates.size(); ++i) {
            const QGate& a = entry.gates[i];
            const QGate& b = outputs[p][i];
            if (a.gate_type() != b.gate_type() || a.name() != b.name() || a.is_dagger() != b.is_dagger() ||
                a.targets_view() != b.targets_view() || a.controls_view() != b.controls_view() ||
                a.parameters_view().size() != b.parameters_view().size())
                return false;
        }
    }
    entry.angles.resize(entry.gates.size());
    for (size_t i = 0; i < entry.gates.size(); ++i) {
        const std::vector<double>& kept = entry.gates[i].parameters_view();
        for (size_t j = 0; j < kept.size(); ++j) {
            const double first = outputs[0][i].parameters_view()[j];
            const double second = outputs[1][i].parameters_view()[j];
            // The same bits in the recorded run and both probe runs mean a constant. The source -1
            // tells translate to keep the recorded value.
            if (same_bits(kept[j], first) && same_bits(kept[j], second)) {
                entry.angles[i].push_back({-1, 0});
                continue;
            }
            bool found = false;
            for (size_t k = 0; k < actual.size() && !found; ++k) {
                // frexp gives a mantissa of exactly 0.5 only for powers of two, and the true
                // exponent is one less than it reports: 0.25 is 0.5 * 2^-1, hence 2^-2. If the
                // first probe yields 0.55 from 1.1, the factor is 0.5. A factor of -0.5 passes as
                // well, through the absolute value; 0 does not.
                const double factor = first / probes[0][k];
                int exponent = 0;
                if (std::abs(std::frexp(factor, &exponent)) != 0.5 || std::abs(exponent - 1) > LARGEST_ANGLE_SCALE)
                    continue;
                // The factor comes from the first probe alone, so the second probe and the
                // recorded gate have to confirm it: with 0.5, the second probe must give half of
                // -0.93. An angle such as input plus a constant fails here.
                found = same_bits(first, factor * probes[0][k]) && same_bits(second, factor * probes[1][k]) &&
                        same_bits(kept[j], factor * actual[k]);
                if (found) entry.angles[i].push_back({static_cast<int>(k), factor});
            }
            if (!found) return false;
        }
    }
    return true;
}

// Records the gates that run_chain has just appended to `out`, from index `first` on. An entry
// that fails a check remains in the list without being marked usable, so later gates of the same
// shape go straight to run_chain instead of being analysed again.
void ChainCache::keep(const QGate& gate, const Chain& chain, size_t first, const std::vector<QGate>& out) {
    const std::vector<size_t>& targets = gate.targets_view();
    Entry& entry = m_entries.emplace_back();
    entry.kind = gate.gate_type();
    entry.dagger = gate.is_dagger();
    // Part of the key: a result recorded for targets 2, 5 serves 0, 9 but not 5, 2, so a rule that
    // looks at which qubit is lower still gets its own entry for each order.
    entry.ascending = targets.size() == 1 || targets[0] < targets[1];
    entry.targets = targets.size();
    entry.parameters = gate.parameters_view().size();
    entry.name = gate.name();
    entry.gates.assign(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    entry.target_slots.resize(entry.gates.size());
    entry.control_slots.resize(entry.gates.size());
    for (size_t i = 0; i < entry.gates.size(); ++i)
        if (entry.gates[i].targets_view().size() > 2 ||
            !slots_of(entry.gates[i].targets_view(), targets, entry.target_slots[i]) ||
            !slots_of(entry.gates[i].controls_view(), targets, entry.control_slots[i]))
            return;
    // Without parameters there is nothing to trace; `angles` then stays empty, which translate
    // reads as keeping the recorded parameters.
    entry.usable = entry.parameters == 0 || find_angles(gate, chain, entry);
}

// Appends the translation of one gate to `out` by the cheapest way that applies: a plain copy when
// its kind has no chain, a replay of a recorded entry with qubits and angles substituted, or the
// chain itself. The first gate of a new shape runs the chain and is recorded.
void ChainCache::translate(const QGate& gate, std::vector<QGate>& out) {
    const Chain& chain = chain_of(gate.gate_type());
    if (chain.steps == nullptr) {
        out.push_back(gate);
        return;
    }
    const std::vector<size_t>& targets = gate.targets_view();
    const std::vector<double>& angles = gate.parameters_view();
    // Only gates fully described by kind, name, dagger, target order and angles may share an
    // entry. Controls, reserved data or an oracle matrix are not part of the key, so gates with
    // them must run the chain every time.
    const bool shaped = (targets.size() == 1 || (targets.size() == 2 && targets[0] != targets[1])) &&
                        gate.controls_view().empty() && gate.reserved_view().empty() &&
                        gate.oracle_matrix().size() == 0 &&
                        (angles.empty() || (chain.linear && keepable_angles(angles)));
    if (!shaped) {
        run_chain(gate, chain, out);
        return;
    }
    const bool ascending = targets.size() == 1 || targets[0] < targets[1];
    const std::string name = gate.name();
    for (const Entry& entry : m_entries) {
        if (entry.kind != gate.gate_type() || entry.dagger != gate.is_dagger() || entry.ascending != ascending ||
            entry.targets != targets.size() || entry.parameters != angles.size() || entry.name != name)
            continue;
        if (!entry.usable) {
            run_chain(gate, chain, out);
            return;
        }
        double values[8];
        for (size_t i = 0; i < entry.gates.size(); ++i) {
            QGate& made = out.emplace_back(entry.gates[i]);
            place_targets(made, entry.target_slots[i], targets);
            if (!entry.control_slots[i].empty()) made.set_control_qubits(place(entry.control_slots[i], targets));
            if (entry.angles.empty() || entry.angles[i].empty()) continue;
            const std::vector<Angle>& sources = entry.angles[i];
            std::vector<double> wide;
            double* into = values;
            if (sources.size() > std::size(values)) {
                wide.resize(sources.size());
                into = wide.data();
            }
            // `kept` views the parameters of the gate being changed, so the new values are
            // collected in a separate buffer first and assigned together afterwards.
            const std::vector<double>& kept = made.parameters_view();
            for (size_t j = 0; j < sources.size(); ++j)
                into[j] = sources[j].source < 0 ? kept[j]
                                                : sources[j].factor * angles[static_cast<size_t>(sources[j].source)];
            made.assign_parameters(into, sources.size());
        }
        return;
    }
    const size_t first = out.size();
    run_chain(gate, chain, out);
    keep(gate, chain, first, out);
}

RunMerger::RunMerger(const MergeOptions& options, const GateSink& sink)
    : m_options(options), m_sink(sink), m_cache(options.chains) {
    // The per-qubit arrays exist only when merging; accumulate and flush index them and must not
    // be called otherwise.
    if (options.merge) {
        m_product.assign(options.width, Eigen::Matrix2cd::Identity());
        m_pending.assign(options.width, 0);
    }
}

// Without controls, on one target and of a kind with a canonical matrix,
// matrix(true) is the canonical matrix, daggered as the gate is: the
// embedding it makes would copy it unchanged.
Eigen::Matrix2cd one_qubit_matrix(const QGate& gate) {
    const int kind = static_cast<int>(gate.gate_type());
    const bool plain = gate.controls_view().empty() && gate.targets_view().size() == 1 && kind >= 0 &&
                       kind < GATE_TYPE_COUNT && kind != GateType::ORACLE && gate_kind_info(kind).matrix;
    if (!plain) return Eigen::Matrix2cd(gate.matrix(true));
    Eigen::MatrixXcd m = gate.matrix(false);
    if (gate.is_dagger()) m.adjointInPlace();
    return Eigen::Matrix2cd(m);
}

void RunMerger::accumulate(const QGate& gate) {
    // A gate on one qubit may hold that qubit as a control instead of a target, so the control is
    // looked at first.
    const size_t q = gate.controls_view().empty() ? gate.targets_view()[0] : gate.controls_view()[0];
    // The later gate multiplies from the left: H followed by S on a qubit gives S * H. Swapping
    // the factors would reverse the run in time.
    m_product[q] = one_qubit_matrix(gate) * m_product[q];
    m_pending[q] = 1;
}

// Ends the run of qubit `q`. A product too close to the identity to be written is treated in two
// ways: before a multi-qubit gate it is reset and dropped, while at a barrier it stays pending and
// is multiplied on with the gates that follow.
void RunMerger::flush(size_t q, bool barrier) {
    if (!m_pending[q]) return;
    const bool written = write_run(q);
    if (barrier && !written) return;
    m_product[q].setIdentity();
    m_pending[q] = 0;
}

// Writes the open runs in ascending qubit order. It leaves the products and pending marks as they
// are, so it belongs at the end of a task and a second call would write the runs again.
void RunMerger::flush_remaining() {
    for (size_t q = 0; q < m_pending.size(); ++q)
        if (m_pending[q]) write_run(q);
}

void RunMerger::write_single(const QGate& gate) {
    switch (m_options.form) {
        case SingleQubitForm::Chain: write_translated(gate); return;
        case SingleQubitForm::U4:
            m_sink(unitary_to_u4_gate(gate.qubits()[0], Eigen::Matrix2cd(gate.matrix(true))));
            return;
        case SingleQubitForm::U3:
            m_sink(unitary_to_u3_gate(gate.qubits()[0], Eigen::Matrix2cd(gate.matrix(true))));
            return;
    }
}

// Translates a multi-qubit gate and routes the pieces. For a result H 1, CZ 0 1, H 1 with merging,
// the first H joins the run of qubit 1, the CZ flushes qubits 0 and 1 before it is written, and
// the last H stays pending. The loop reads m_scratch while flush may call write_translated, which
// is why that one fills a list of its own.
void RunMerger::write_wide(const QGate& gate) {
    m_scratch.clear();
    m_cache.translate(gate, m_scratch);
    for (QGate& h : m_scratch) {
        if (h.qubits_num() == 1) {
            if (m_options.merge)
                accumulate(h);
            else if (m_options.form == SingleQubitForm::U4)
                // A daggered member carries its dagger only in the flag,
                // which the chip's U4 split does not read.
                write_single(h);
            else
                m_sink(std::move(h));
            continue;
        }
        if (m_options.merge)
            for (size_t q : h.qubits()) flush(q, false);
        m_sink(std::move(h));
    }
}

// Returns false when the product is within tolerance of the identity and nothing was written;
// flush needs this to decide about the reset. In the Chain form the product first becomes a U4
// gate, which then runs through the chain for its kind.
bool RunMerger::write_run(size_t q) {
    const Eigen::MatrixXcd product = m_product[q];
    if (Utils::matrix_distance_squared(product, Eigen::MatrixXcd::Identity(2, 2)) < IDENTITY_TOLERANCE) return false;
    switch (m_options.form) {
        case SingleQubitForm::Chain: write_translated(unitary_to_u4_gate(q, m_product[q])); break;
        case SingleQubitForm::U4: m_sink(unitary_to_u4_gate(q, m_product[q])); break;
        case SingleQubitForm::U3: m_sink(unitary_to_u3_gate(q, m_product[q])); break;
    }
    return true;
}

void RunMerger::write_translated(const QGate& gate) {
    m_single_scratch.clear();
    m_cache.translate(gate, m_single_scratch);
    for (QGate& h : m_single_scratch) m_sink(std::move(h));
}

void run_merging_task(const std::vector<QGate>& gates, size_t begin, size_t end, const MergeOptions& options,
                      const GateSink& sink) {
    RunMerger runs(options, sink);
    for (size_t k = begin; k < end; ++k) {
        const QGate& gate = gates[k];
        if (static_cast<int>(gate.gate_type()) > LAST_TRANSLATED_KIND) {
            // Kinds beyond the translated ones keep their place: the runs on their targets are
            // written before them, and runs on other qubits stay open.
            if (options.merge)
                for (size_t q : gate.target_qubits()) runs.flush(q, true);
            sink(QGate(gate));
        } else if (gate.qubits_num() == 1) {
            if (options.merge)
                runs.accumulate(gate);
            else
                runs.write_single(gate);
        } else {
            runs.write_wide(gate);
        }
    }
    // Without this the runs still open at the end of the stretch would be lost.
    if (options.merge) runs.flush_remaining();
}

namespace {

// The output count of gates[begin, end) when each gate of a kind gives as
// many gates as the first of its kind does: exact for parameter-free kinds
// without merging. When merging, a one-qubit gate counts once, which its
// run's product may exceed; the lists grow then.
size_t expected_output(const std::vector<QGate>& gates, size_t begin, size_t end, const MergeOptions& options) {
    // Zero means the kind has not been tried yet. The stored count is at least 1, so a kind whose
    // chain fails or gives no gates is not translated again. Three gates of a kind that gives
    // five, plus two measurements, count as 17.
    std::vector<size_t> per_kind(GATE_TYPE_COUNT, 0);
    ChainCache cache(options.chains);
    std::vector<QGate> scratch;
    size_t total = 0;
    for (size_t k = begin; k < end; ++k) {
        const int kind = static_cast<int>(gates[k].gate_type());
        if (kind < 0 || kind >= GATE_TYPE_COUNT || kind > LAST_TRANSLATED_KIND ||
            (options.merge && gates[k].qubits_num() == 1)) {
            ++total;
            continue;
        }
        size_t& count = per_kind[static_cast<size_t>(kind)];
        if (count == 0) {
            scratch.clear();
            try {
                cache.translate(gates[k], scratch);
            } catch (...) {
                // The task itself meets the failure and reports it.
            }
            count = std::max<size_t>(1, scratch.size());
        }
        total += count;
    }
    return total;
}

// A chunk's output in segments of a fixed number of gates: it grows
// without room reserved ahead (an estimate of a merged output is often
// twice too large) and without moving what it holds, and its arrays go
// back one by one as it hands its gates on, in blocks the heap can give
// back to the system.
class GateSegments {
public:
    // Each segment reserves its full size once, so pushing never moves gates within it: 20000
    // gates fill two segments of 8192 and one of 3616.
    void push(QGate&& gate) {
        if (m_segments.empty() || m_segments.back().size() == segment_gates)
            m_segments.emplace_back().reserve(segment_gates);
        m_segments.back().push_back(std::move(gate));
        ++m_size;
    }
    size_t size() const { return m_size; }
    void hand_on(const GateSink& sink) {
        for (Segment& segment : m_segments) {
            for (QGate& gate : segment) sink(std::move(gate));
            // Swapping with an empty temporary frees the segment's array at once; clear() would
            // keep its capacity until the end of the loop.
            Segment().swap(segment);
        }
        m_segments.clear();
        m_size = 0;
    }

private:
    using Segment = std::vector<QGate>;
    static constexpr size_t segment_gates = 8192;
    std::vector<Segment> m_segments;
    size_t m_size = 0;
};

}  // namespace

// Every task has its own RunMerger and writes its open runs when its chunk ends, so a run of
// one-qubit gates that crosses a chunk border comes out as two gates. The number of chunks can
// therefore change the output, though not the order in which gates act.
void merge_in_chunks(const std::vector<QGate>& gates, const MergeOptions& options,
                     const std::vector<size_t>& chunk_sizes, const GateSink& finish,
                     const std::function<void(size_t)>& reserve) {
    if (chunk_sizes.size() <= 1) {
        // Room for the expected output; without it most of the output moves
        // several times as the sink's lists grow. The room itself is taken
        // as the sink fills it, and asked for as it does.
        reserve(expected_output(gates, 0, gates.size(), options));
        GrowthCheck growth(options.sink_gate_bytes + GATE_HEAP_BYTES, "merge_in_chunks: the translated gates");
        const GateSink checked = [&](QGate&& gate) {
            growth.next();
            finish(std::move(gate));
        };
        run_merging_task(gates, 0, gates.size(), options, checked);
        return;
    }
    // What the graph or the lists before left free goes back when the
    // output (estimated high) may not fit beside it.
    Utils::release_free_memory(
        Utils::bytes_of(expected_output(gates, 0, gates.size(), options), LIST_GATE_BYTES + options.sink_gate_bytes));
    const std::vector<size_t> begins = chunk_begins(chunk_sizes);
    // Each task writes only its own result list.
    std::vector<GateSegments> results(chunk_sizes.size());
    // `results` has its final size before the tasks start, so each task's reference to its own
    // element stays valid and no lock is needed.
    run_chunk_tasks(chunk_sizes.size(), [&](size_t i) {
        GateSegments& result = results[i];
        GrowthCheck growth(LIST_GATE_BYTES,
                           fmt::format("merge_in_chunks: the translated gates of chunk {} of {}", i + 1,
                                       chunk_sizes.size()),
                           chunk_sizes.size());
        const GateSink collect = [&](QGate&& gate) {
            growth.next();
            result.push(std::move(gate));
        };
        run_merging_task(gates, begins[i], begins[i] + chunk_sizes[i], options, collect);
    });
    size_t total = 0;
    for (const auto& result : results) total += result.size();
    // The chunks' arrays go back as the sink fills.
    Utils::require_memory(
        Utils::bytes_of(total, options.sink_gate_bytes),
        [total] { return fmt::format("merge_in_chunks: the {} translated gates in the output", total); },
        Utils::bytes_of(total, sizeof(QGate)));
    reserve(total);
    size_t left = total;
    for (GateSegments& result : results) {
        // `left` counts the gates still to come after this chunk. Each of them already occupies
        // sizeof(QGate) in its segment, so only the difference is asked for; sink_gate_bytes has
        // to be at least that size, as the subtraction is not checked.
        left -= result.size();
        result.hand_on(finish);
        Utils::release_free_memory(Utils::bytes_of(left, options.sink_gate_bytes - sizeof(QGate)));
    }
}

// An empty list gives the single chunk {0}. Otherwise the chunk limit is the smaller of the gate
// count and max_chunks, raised to 1 if max_chunks is 0.
std::vector<size_t> plan_merging_chunks(size_t n, size_t wide_count, size_t max_chunks) {
    if (force_inline_translation() || (wide_count <= INLINE_WIDE_LIMIT && n <= INLINE_GATE_LIMIT)) return {n};
    return plan_translation_chunks(n, 0, std::max<size_t>(1, std::min(n, max_chunks)));
}

size_t check_flat_input(const std::vector<QGate>& gates, size_t max_qubit, size_t chunks, const std::string& where) {
    // Adding one to SIZE_MAX would wrap the width to 0.
    if (max_qubit == SIZE_MAX)
        throw std::runtime_error(fmt::format("{}: the largest qubit {} is out of range", where, max_qubit));
    const size_t width = max_qubit + 1;
    for (const QGate& gate : gates) {
        for (const std::vector<size_t>* qubits : {&gate.controls_view(), &gate.targets_view()})
            for (size_t q : *qubits)
                if (q >= width)
                    throw std::runtime_error(fmt::format(
                        "{}: the {} gate acts on qubit {}, beyond the largest qubit {}", where, gate.name(), q,
                        width - 1));
        if (gate.gate_type() != GateType::Measure) continue;
        if (gate.target_qubits().empty())
            throw std::runtime_error(fmt::format("{}: a Measure gate has no target qubit", where));
        const std::vector<double> parameters = gate.parameters();
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too. Values that pass can be cast to an index in measurement_of.
        if (!parameters.empty() && !(parameters[0] >= 0 && parameters[0] < LARGEST_CBIT))
            throw std::runtime_error(fmt::format("{}: the Measure gate on qubit {} names the classical bit {}", where,
                                                 gate.target_qubits()[0], parameters[0]));
    }
    if (chunks == 0) return width;
    // One matrix of 64 bytes, one double and one pending mark make 73 bytes per qubit; 5 qubits in
    // 3 chunks need 1095.
    const size_t per_qubit = sizeof(Eigen::Matrix2cd) + sizeof(double) + 1;
    Utils::require_memory(Utils::bytes_of(Utils::bytes_of(width, per_qubit), chunks),
                          fmt::format("{}: the merging state of {} qubits", where, width));
    return width;
}

void reserve_more(QProg& out, size_t extra) {
    std::vector<QProgOperation>& list = out.operation_list;
    if (list.capacity() - list.size() >= extra) return;
    Utils::require_memory(Utils::bytes_of(list.size(), sizeof(QProgOperation)), [&list] {
        return fmt::format("reserve_more: moving a program of {} operations", list.size());
    });
    // Growing to at least twice the capacity keeps repeated small requests from moving the list
    // each time: size 100, capacity 120 and 50 extra give 240, not 150.
    list.reserve(std::max(list.size() + extra, 2 * list.capacity()));
}

void append_as_measurement(QProg& out, QGate&& gate) {
    if (gate.gate_type() == GateType::Measure)
        out << measurement_of(gate);
    else
        out << std::move(gate);
}

// Needs a target qubit and a bit number that is not negative, both checked by check_flat_input. A
// fraction is cut off, so 2.7 names bit 2, and a gate without parameters measures into bit 0.
QMeasure measurement_of(const QGate& gate) {
    const std::vector<double> parameters = gate.parameters();
    const size_t bit = parameters.empty() ? 0 : static_cast<size_t>(std::trunc(parameters[0]));
    return QMeasure(Qubit(gate.target_qubits()[0]), CBit(bit));
}

}  // namespace Veltra3::detail
