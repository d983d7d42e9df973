#include "Core/Noise/NoisySchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

double UniformBuffer::next() {
    if (m_next == m_values.size()) {
        random_generator19937_fill(m_values.data(), m_values.size());
        m_next = 0;
    }
    return m_values[m_next++];
}

// ---- branches ---------------------------------------------------------------

namespace {

// Entries of K^dagger K / p - I and of a unitary's departure from a phase
// times the identity that still count as zero.
constexpr double kMixtureTolerance = 1e-12;

unsigned letter_code(char letter) {
    switch (letter) {
    case 'X': return 1;
    case 'Y': return 2;
    case 'Z': return 3;
    default: return 0;
    }
}

// The codes of a Pauli string, letter j at bits 2j and 2j+1.
unsigned string_code(const std::string& ops) {
    unsigned code = 0;
    for (size_t j = 0; j < ops.size(); ++j) code |= letter_code(ops[j]) << (2 * j);
    return code;
}

// Whether column-stored K (d x d) satisfies K^dagger K = p I, with p its
// trace over d, within kMixtureTolerance times p: then K / sqrt(p) is
// unitary within the tolerance and p is every state's branch probability
// to that relative precision. A bound that did not scale with p would take
// any operator of weight below it for a multiple of a unitary (amplitude
// damping of strength 1e-12: |0><1| scaled, drawn on |0> too, leaving no
// state).
bool multiple_of_unitary(const NoiseUtils::Matrix& k, size_t d, double& p) {
    double trace = 0.0;
    for (size_t m = 0; m < d * d; ++m) trace += std::norm(k[m]);
    p = trace / static_cast<double>(d);
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) {
            // (K^dagger K)(r, c) = sum_m conj(K(m, r)) K(m, c); K(m, c) sits at c*d + m.
            std::complex<double> z = 0.0;
            for (size_t m = 0; m < d; ++m) z += std::conj(k[r * d + m]) * k[c * d + m];
            if (!(std::abs(z - (r == c ? p : 0.0)) <= kMixtureTolerance * p)) return false;
        }
    return true;
}

}  // namespace

void ErrorBranches::add(double weight, bool identity) {
    if (identity) return;
    m_hit += weight;
    m_cumulative.push_back(m_hit);
}

std::optional<ErrorBranches> ErrorBranches::of(const QuantumError& error, size_t targets) {
    ErrorBranches b;
    if (error.error_type() == PAULI_OPERATOR_TYPE) {
        const NoiseUtils::PauliTable& table = error.pauli_table();
        double total = 0.0;
        for (const auto& entry : table) total += entry.second;
        // error_circuit draws every string with its weight over the sum;
        // a one-qubit table on two targets draws the pairs of its strings.
        auto add_string = [&](unsigned code, double weight) {
            b.add(weight, code == 0);
            if (code != 0) b.m_letters.push_back(static_cast<std::uint8_t>(code));
        };
        if (targets == 2 && error.qubit_num() == 1) {
            for (const auto& [first, p] : table)
                for (const auto& [second, q] : table)
                    add_string(string_code(first) | (string_code(second) << 2), (p / total) * (q / total));
        } else {
            for (const auto& [ops, p] : table) add_string(string_code(ops), p / total);
        }
        return b;
    }

    const NoiseUtils::MatrixSet& ops = error.karus_set();
    const size_t d = size_t{1} << targets;
    // A weight per operator while they are checked, then per branch its
    // running sum and its unitary.
    const size_t per_operator = Utils::bytes_sum(2 * sizeof(double) + sizeof(std::vector<std::complex<double>>),
                                                 Utils::heap_block(d * d * sizeof(std::complex<double>)));
    Utils::require_memory(Utils::bytes_of(ops.size(), per_operator), [&] {
        return fmt::format("Not enough memory for the branches of a Kraus error of {} operators", ops.size());
    });
    std::vector<double> weights(ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
        if (!multiple_of_unitary(ops[i], d, weights[i])) return std::nullopt;
    // The trajectory of the node takes operator i < m-1 with its weight and
    // the last with what the others leave of 1.
    double taken = 0.0;
    for (size_t i = 0; i + 1 < ops.size(); ++i) taken += weights[i];
    const double last = std::max(0.0, 1.0 - taken);
    for (size_t i = 0; i < ops.size(); ++i) {
        const double w = i + 1 < ops.size() ? weights[i] : last;
        if (!(w > 0.0) || !(weights[i] > 0.0)) continue;
        const double scale = 1.0 / std::sqrt(weights[i]);
        std::vector<std::complex<double>> u(d * d);
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) u[r * d + c] = ops[i][c * d + r] * scale;
        bool identity = true;
        for (size_t r = 0; r < d && identity; ++r)
            for (size_t c = 0; c < d; ++c)
                if (std::abs(u[r * d + c] - (r == c ? u[0] : 0.0)) > kMixtureTolerance) {
                    identity = false;
                    break;
                }
        b.add(w, identity);
        if (!identity) b.m_unitaries.push_back(std::move(u));
    }
    return b;
}

size_t ErrorBranches::draw(double u) const {
    if (!(u < m_hit)) return count();
    const auto it = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), u);
    return std::min(static_cast<size_t>(it - m_cumulative.begin()), count() - 1);
}

size_t ErrorBranches::draw_hit(double u) const {
    const auto it = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), u * m_hit);
    return std::min(static_cast<size_t>(it - m_cumulative.begin()), count() - 1);
}

// ---- the schedule -----------------------------------------------------------

namespace {

// Grows `v` by doubling, each new buffer asked of the memory check first
// together with `extra` bytes the new element brings.
template <typename T>
void make_room(std::vector<T>& v, size_t extra, const char* what) {
    if (v.size() < v.capacity()) {
        Utils::require_memory(extra, what);
        return;
    }
    const size_t capacity = std::max<size_t>(16, 2 * v.capacity());
    Utils::require_memory(Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(capacity, sizeof(T))), extra), what);
    v.reserve(capacity);
}

std::uint32_t small_index(size_t index, const char* what) {
    if (index > std::numeric_limits<std::uint32_t>::max())
        throw Utils::MemoryLimitError(fmt::format("{}: {} entries are more than a noisy run indexes", what, index));
    return static_cast<std::uint32_t>(index);
}

}  // namespace

namespace {

class ScheduleBuilder final : public NoiseCircuit::Undrawn {
public:
    ScheduleBuilder(std::vector<NoisySchedule::Step>& steps, std::vector<NoisySchedule::Context>& contexts,
                    std::vector<QMeasure>& measures, std::vector<ErrorBranches>& branches)
        : steps(steps), contexts(contexts), measures(measures), branches(branches) {}

    std::vector<NoisySchedule::Step>& steps;
    std::vector<NoisySchedule::Context>& contexts;
    std::vector<QMeasure>& measures;
    std::vector<ErrorBranches>& branches;
    // Branches already made, per error and number of targets.
    std::unordered_map<const QuantumError*, std::array<size_t, 2>> made;

    void gate(const QGate& g, bool dagger, const std::vector<size_t>& stacked) override {
        if (contexts.empty() || contexts.back().dagger != dagger || contexts.back().controls != stacked) {
            make_room(contexts, Utils::heap_block(Utils::bytes_of(stacked.size(), sizeof(size_t))),
                      "a noisy run: the contexts of its gates");
            contexts.push_back({dagger, stacked});
        }
        push({&g, nullptr, small_index(contexts.size() - 1, "a noisy run: gate contexts"),
              NoisySchedule::Kind::Gate});
    }

    void error(const QuantumError& e, const std::vector<size_t>& targets) override {
        const size_t k = targets.size();
        if (e.error_type() != PAULI_OPERATOR_TYPE && e.karus_set().size() == 1) {
            push({&e, &targets, 0, NoisySchedule::Kind::Fixed});
            return;
        }
        if (made.find(&e) == made.end())
            Utils::require_memory(Utils::heap_block(sizeof(decltype(made)::value_type) + 2 * sizeof(void*)) +
                                      Utils::heap_block(Utils::bytes_of(2 * made.size() + 16, sizeof(void*))),
                                  "a noisy run: the errors of its model");
        const auto it = made.try_emplace(&e, std::array<size_t, 2>{SIZE_MAX, SIZE_MAX}).first;
        size_t& index = it->second[k == 2 ? 1 : 0];
        if (index == SIZE_MAX) {
            std::optional<ErrorBranches> b;
            try {
                b = ErrorBranches::of(e, k);
            } catch (const Utils::MemoryLimitError&) {
                // Drawn where it stands, as its node would be.
            }
            if (!b) {
                index = SIZE_MAX - 1;
            } else {
                make_room(branches, 0, "a noisy run: the branches of its errors");
                branches.push_back(std::move(*b));
                index = branches.size() - 1;
            }
        }
        if (index == SIZE_MAX - 1)
            push({&e, &targets, 0, NoisySchedule::Kind::Trajectory});
        else
            push({&e, &targets, small_index(index, "a noisy run: error branches"), NoisySchedule::Kind::Drawn});
    }

    void measure(const QMeasure& m, const ReadOut& read_out) override {
        make_room(measures, OperationHandler::heap_bytes(m), "a noisy run: its measurements");
        measures.push_back(m);
        measures.back().set_read_out_error(read_out);
        push({nullptr, nullptr, small_index(measures.size() - 1, "a noisy run: measurements"),
              NoisySchedule::Kind::Measure});
    }

    void push(const NoisySchedule::Step& step) {
        // Reserved for the count of the rewriting; a walk that makes more
        // asks again.
        if (steps.size() == steps.capacity()) make_room(steps, 0, "a noisy run: its steps");
        steps.push_back(step);
    }
};

}  // namespace

NoisySchedule::NoisySchedule(const QProg& source, const NoiseModel& model, size_t elements) {
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(elements, sizeof(Step))),
                          [&] { return fmt::format("a noisy run: the {} steps of its noisy program", elements); });
    m_steps.reserve(elements);
    ScheduleBuilder builder(m_steps, m_contexts, m_measures, m_branches);
    NoiseCircuit walker(model, NoiseCircuit::Borrowed{});
    walker.stream_undrawn(source, builder);
}

size_t NoisySchedule::first(Kind kind) const {
    for (size_t i = 0; i < m_steps.size(); ++i)
        if (m_steps[i].kind == kind) return i;
    return m_steps.size();
}

ShotPatterns NoisySchedule::draw_patterns(size_t shots, size_t end, UniformBuffer& uniform) const {
    const char* what = "a noisy run: the errors its shots drew";
    small_index(end, what);
    ShotPatterns p;
    auto& hits = p.m_hits;
    // Reserved for the events expected and a margin, so that the list
    // rarely grows while it is drawn.
    double expected = 0.0;
    for (size_t step = 0; step < end; ++step)
        if (m_steps[step].kind == Kind::Drawn) expected += m_branches[m_steps[step].aux].hit();
    expected *= static_cast<double>(shots);
    const double margin = expected + 6.0 * std::sqrt(expected) + 16.0;
    const size_t first = margin < 1e15 ? static_cast<size_t>(margin) : SIZE_MAX;
    Utils::require_memory(Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(first, sizeof(ShotPatterns::Hit))),
                                           Utils::heap_block(Utils::bytes_of(Utils::bytes_sum(shots, 1),
                                                                             2 * sizeof(size_t)))),
                          what);
    hits.reserve(first);
    for (size_t step = 0; step < end; ++step) {
        const Step& s = m_steps[step];
        if (s.kind != Kind::Drawn) continue;
        const ErrorBranches& b = m_branches[s.aux];
        const double hit = b.hit();
        if (!(hit > 0.0)) continue;
        // The shots up to the next one that draws a branch: P(gap >= k) =
        // (1 - hit)^k, from one uniform u as floor(log(1 - u) / log(1 - hit)).
        const double log_miss = hit < 1.0 ? std::log1p(-hit) : 0.0;
        size_t shot = 0;
        while (shot < shots) {
            if (hit < 1.0) {
                const double gap = std::floor(std::log1p(-uniform.next()) / log_miss);
                if (!(gap < static_cast<double>(shots - shot))) break;
                shot += static_cast<size_t>(gap);
            }
            make_room(hits, 0, what);
            hits.push_back({shot, {static_cast<std::uint32_t>(step),
                                   static_cast<std::uint32_t>(b.draw_hit(uniform.next()))}});
            ++shot;
        }
    }
    // In place (no buffer beside the list); a shot draws once per step.
    std::sort(hits.begin(), hits.end(), [](const ShotPatterns::Hit& a, const ShotPatterns::Hit& b) {
        return a.shot != b.shot ? a.shot < b.shot : a.event.step < b.event.step;
    });
    p.m_offsets.assign(shots + 1, 0);
    for (const auto& h : hits) ++p.m_offsets[h.shot + 1];
    std::partial_sum(p.m_offsets.begin(), p.m_offsets.end(), p.m_offsets.begin());

    p.order.reserve(shots);
    for (size_t shot = 0; shot < shots; ++shot)
        if (p.length(shot) == 0) p.order.push_back(shot);
    const size_t quiet = p.order.size();
    for (size_t shot = 0; shot < shots; ++shot)
        if (p.length(shot) != 0) p.order.push_back(shot);
    std::sort(p.order.begin() + static_cast<std::ptrdiff_t>(quiet), p.order.end(), [&](size_t a, size_t b) {
        const size_t la = p.length(a), lb = p.length(b);
        for (size_t k = 0; k < la && k < lb; ++k) {
            const ShotEvent& x = p.event(a, k);
            const ShotEvent& y = p.event(b, k);
            if (x.step != y.step) return x.step < y.step;
            if (x.branch != y.branch) return x.branch < y.branch;
        }
        return la < lb;
    });
    return p;
}

}  // namespace Veltra3
