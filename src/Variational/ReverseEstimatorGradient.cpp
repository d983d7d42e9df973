#include "Variational/ReverseEstimatorGradient.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <variant>

#include <omp.h>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"
#include "AdjointBlocks.h"

namespace Veltra3 {

namespace {

using amplitude = std::complex<double>;
using amplitudes = std::vector<amplitude>;

// Loops over state vectors of the sweep, by the engine's rule.
int sweep_threads(size_t size) { return _omp_thread_num(size); }

std::string kind_name(GateType kind) { return gate_type_to_name.at(kind); }

[[noreturn]] void refuse_kind(GateType kind) {
    throw std::runtime_error("Cannot implement gradient for GateType:" + kind_name(kind));
}

// The Pauli letter (1 X, 2 Y, 3 Z) generating a differentiable kind, 0 for others.
int generator_of(GateType kind) {
    switch (kind) {
        case GateType::RX:
        case GateType::CRX:
            return 1;
        case GateType::RY:
        case GateType::CRY:
            return 2;
        case GateType::RZ:
        case GateType::CRZ:
            return 3;
        default:
            return 0;
    }
}

GateType rotation_of(int letter) {
    return letter == 1 ? GateType::RX : letter == 2 ? GateType::RY : GateType::RZ;
}

bool is_controlled_kind(GateType kind) {
    return kind == GateType::CRX || kind == GateType::CRY || kind == GateType::CRZ;
}

// The gate a trainable variational gate stands for must be the rotation
// of its kind; anything else is refused before any simulation.
int checked_generator(const VariationalQuantumGate& gate) {
    const GateType kind = gate.gate_type();
    const int letter = generator_of(kind);
    if (letter == 0) refuse_kind(kind);
    const GateType stored = gate.qgate().gate_type();
    if (stored != rotation_of(letter))
        throw std::runtime_error("Cannot implement gradient for GateType:" + kind_name(kind) + " (the gate holds a " +
                                 kind_name(stored) + " gate)");
    if (is_controlled_kind(kind) && gate.qgate().control_qubits().empty())
        throw std::runtime_error("Cannot implement gradient for GateType:" + kind_name(kind) +
                                 " (the gate has no control qubit)");
    return letter;
}

// A Pauli string as masks over the index bits: `flip` holds the X and Y
// qubits, `sign` the Y and Z qubits. (P psi)_i = phase * (-1)^popcount(i & sign)
// * psi_(i ^ flip), with phase = coefficient * (-i)^(number of Y).
struct PauliMasks {
    uint64_t flip = 0;
    uint64_t sign = 0;
    amplitude phase{1.0, 0.0};
};

// Refuses an operator with a letter on a qubit at or beyond `qubits`, the
// first such letter in term order and ascending qubits named.
void check_within(const PauliOperator& op, size_t qubits) {
    for (const auto& [index, term] : op.term_map())
        term.for_each_letter([&](size_t q, int) {
            if (q >= qubits)
                throw std::runtime_error("The Pauli operator acts on qubit " + std::to_string(q) + ", beyond the " +
                                         std::to_string(qubits) + " qubits of the state");
        });
}

// Which coefficients an operator is applied with: as given, or only their
// real parts. With Pauli strings Hermitian, H_h = sum Re(c) P is the
// Hermitian part (H + H^dagger) / 2 of H = sum c P. It has H's value,
// Re <psi|H|psi> = sum Re(c) <P>, and the derivative of that value,
// Re <d psi|(H + H^dagger) psi> = 2 Re <H_h psi|d psi>, is the sweep's form
// with the co-state H_h psi; with H psi it would be right only for a
// Hermitian H.
enum class Coefficients { whole, real_parts };

// Terms grouped by flip mask: every term of a group reads the same partner
// amplitude, so each group costs one pass over the state. The letters lie
// below the state's qubits (check_within). With real parts only, a term
// whose real part is 0 adds nothing and is left out.
std::map<uint64_t, std::vector<PauliMasks>> pauli_groups(const PauliOperator& op, Coefficients coefficients) {
    std::map<uint64_t, std::vector<PauliMasks>> groups;
    for (const auto& [index, term] : op.term_map()) {
        if (coefficients == Coefficients::real_parts && term.coef().real() == 0.0) continue;
        PauliMasks masks;
        amplitude phase = coefficients == Coefficients::real_parts ? amplitude(term.coef().real(), 0.0) : term.coef();
        term.for_each_letter([&](size_t q, int code) {
            const uint64_t bit = uint64_t{1} << q;
            if (code == 1 || code == 2) masks.flip |= bit;
            if (code == 2 || code == 3) masks.sign |= bit;
            if (code == 2) phase *= amplitude(0.0, -1.0);
        });
        masks.phase = phase;
        groups[masks.flip].push_back(masks);
    }
    return groups;
}

// out += op * state, with the coefficients asked for; out has the state's
// length. The vectors are walked in chunks of 2^b consecutive amplitudes,
// every group adding to a chunk of `out` while it is in cache: one pass over
// `out` instead of one per group.
//
// A term's sign (-1)^popcount(i & sign) splits over the chunk's fixed high
// bits and the low bits i & (2^b - 1). Terms whose sign mask lies in the low
// bits give the same factor in every chunk: one table over the low bits per
// group (a constant when none reads the low bits). The other terms fold their
// high sign into a coefficient once per chunk; only those reading both the
// high and the low bits are evaluated per amplitude.
void add_pauli_operator(const PauliOperator& op, const amplitudes& state, amplitudes& out, Coefficients coefficients) {
    const size_t size = state.size();
    const auto chunk = static_cast<uint64_t>(std::min<size_t>(size, size_t{1} << 11));
    const uint64_t low = chunk - 1;
    struct Group {
        uint64_t flip;
        std::vector<amplitude> table;  // empty: `constant` for every low index
        amplitude constant;
        std::vector<PauliMasks> high;  // terms whose sign reads a high bit
    };
    // Per term its masks in its group's list and among its group's
    // high-bit terms (each list grown by push_back to at most twice its
    // length); per group, at most one per term, a map node and a Group.
    const size_t term_count = op.term_map().size();
    constexpr size_t map_node = Utils::heap_block(4 * sizeof(void*) + sizeof(uint64_t) +
                                                             sizeof(std::vector<PauliMasks>));
    Utils::require_memory(Utils::bytes_of(term_count, 4 * sizeof(PauliMasks) + map_node + sizeof(Group)), [&] {
        return "Not enough memory for the masks of " + std::to_string(term_count) + " Pauli terms";
    });
    const std::map<uint64_t, std::vector<PauliMasks>> grouped = pauli_groups(op, coefficients);
    // A table of `chunk` amplitudes for each group with a term whose sign
    // reads only the low bits.
    size_t tables = 0;
    for (const auto& [flip, members] : grouped)
        tables += std::any_of(members.begin(), members.end(),
                              [low](const PauliMasks& t) { return t.sign != 0 && (t.sign & ~low) == 0; });
    Utils::require_memory(Utils::bytes_of(tables, Utils::heap_block(chunk * sizeof(amplitude))), [&] {
        return "Not enough memory for the sign tables of " + std::to_string(tables) + " groups of Pauli terms";
    });
    std::vector<Group> groups;
    groups.reserve(grouped.size());
    for (const auto& [flip, terms] : grouped) {
        Group g{flip, {}, amplitude(0.0), {}};
        bool reads_low = false;
        for (const PauliMasks& t : terms) {
            if (t.sign & ~low)
                g.high.push_back(t);
            else if (t.sign == 0)
                g.constant += t.phase;
            else
                reads_low = true;
        }
        if (reads_low) {
            g.table.assign(chunk, g.constant);
            for (const PauliMasks& t : terms)
                if ((t.sign & ~low) == 0 && t.sign != 0)
                    for (uint64_t j = 0; j < chunk; ++j) g.table[j] += (std::popcount(j & t.sign) & 1) ? -t.phase : t.phase;
        }
        groups.push_back(std::move(g));
    }
    const amplitude* in = state.data();
    amplitude* dst = out.data();
    parallel_ranges(static_cast<long>(size / chunk), sweep_threads(size), [&](int, long begin, long end) {
        std::vector<PauliMasks> straddling;
        for (long c = begin; c < end; ++c) {
            const uint64_t first = static_cast<uint64_t>(c) * chunk;
            amplitude* to = dst + first;
            for (const Group& g : groups) {
                amplitude shift = 0.0;
                straddling.clear();
                for (const PauliMasks& t : g.high) {
                    const amplitude phase = (std::popcount(first & t.sign) & 1) ? -t.phase : t.phase;
                    if (t.sign & low)
                        straddling.push_back({0, t.sign & low, phase});
                    else
                        shift += phase;
                }
                const amplitude* from = in + ((first ^ g.flip) & ~low);
                const uint64_t flip_low = g.flip & low;
                const amplitude* table = g.table.empty() ? nullptr : g.table.data();
                const amplitude base = g.constant + shift;
                for (uint64_t j = 0; j < chunk; ++j) {
                    amplitude f = table ? table[j] + shift : base;
                    for (const PauliMasks& t : straddling) f += (std::popcount(j & t.sign) & 1) ? -t.phase : t.phase;
                    const amplitude x = from[j ^ flip_low];
                    to[j] = {to[j].real() + (f.real() * x.real() - f.imag() * x.imag()),
                             to[j].imag() + (f.real() * x.imag() + f.imag() * x.real())};
                }
            }
        }
    });
}

// Im <lambda| Pi_C P_t |psi>: P the letter (1 X, 2 Y, 3 Z) on the target
// bit, Pi_C the projector onto every control reading 1. `base(k)` gives the
// k-th index with the target bit 0 and every control bit 1, so only the
// controlled subspace is visited. With Unrotate, each visited pair of both
// vectors is then multiplied by R_P(angle) in the same pass: the inverse of
// the controlled rotation, which leaves the other pairs alone. Written in
// real arithmetic: the pass is memory-bound only if the arithmetic stays
// cheap.
//
// `run` (a power of two) is a number of consecutive k whose indices base(k)
// are consecutive too (from a multiple of `run` on): the pass walks such runs
// with unit stride, and psi and lambda never overlap, so the inner loop
// vectorises.
template <int Letter, bool Unrotate, typename Base>
double overlap_pass(amplitude* lambda_data, amplitude* psi_data, long pairs, uint64_t target_bit, double angle,
                    int threads, long run, Base base) {
    const double c = std::cos(angle / 2), s = std::sin(angle / 2);
    // One partial sum per part, kept in a register inside its range (the
    // vectors written below could otherwise alias an accumulator in memory),
    // added in part order.
    std::vector<double> partial(static_cast<size_t>(parallel_parts(pairs, threads)), 0.0);
    parallel_ranges(pairs, threads, [=, &partial](int thread, long begin, long end) {
        double sum = 0.0;
        for (long first = begin; first < end;) {
            const long stop = std::min(end, (first | (run - 1)) + 1);
            const uint64_t start = base(first);
            amplitude* __restrict psi = psi_data + start;
            amplitude* __restrict lambda = lambda_data + start;
            const long length = stop - first;
            first = stop;
            for (long i0 = 0; i0 < length; ++i0) {
                const long i1 = i0 + static_cast<long>(target_bit);
                const double p0r = psi[i0].real(), p0i = psi[i0].imag(), p1r = psi[i1].real(), p1i = psi[i1].imag();
                const double l0r = lambda[i0].real(), l0i = lambda[i0].imag(), l1r = lambda[i1].real(),
                             l1i = lambda[i1].imag();
                // Im(conj(a) b) = ar bi - ai br.
                if constexpr (Letter == 1)
                    sum += (l0r * p1i - l0i * p1r) + (l1r * p0i - l1i * p0r);
                else if constexpr (Letter == 2)
                    sum += (l1r * p0r + l1i * p0i) - (l0r * p1r + l0i * p1i);
                else
                    sum += (l0r * p0i - l0i * p0r) - (l1r * p1i - l1i * p1r);
                if constexpr (Unrotate) {
                    // R_X = [[c, -is], [-is, c]], R_Y = [[c, -s], [s, c]],
                    // R_Z = diag(c - is, c + is).
                    if constexpr (Letter == 1) {
                        psi[i0] = {c * p0r + s * p1i, c * p0i - s * p1r};
                        psi[i1] = {c * p1r + s * p0i, c * p1i - s * p0r};
                        lambda[i0] = {c * l0r + s * l1i, c * l0i - s * l1r};
                        lambda[i1] = {c * l1r + s * l0i, c * l1i - s * l0r};
                    } else if constexpr (Letter == 2) {
                        psi[i0] = {c * p0r - s * p1r, c * p0i - s * p1i};
                        psi[i1] = {s * p0r + c * p1r, s * p0i + c * p1i};
                        lambda[i0] = {c * l0r - s * l1r, c * l0i - s * l1i};
                        lambda[i1] = {s * l0r + c * l1r, s * l0i + c * l1i};
                    } else {
                        psi[i0] = {c * p0r + s * p0i, c * p0i - s * p0r};
                        psi[i1] = {c * p1r - s * p1i, c * p1i + s * p1r};
                        lambda[i0] = {c * l0r + s * l0i, c * l0i - s * l0r};
                        lambda[i1] = {c * l1r - s * l1i, c * l1i + s * l1r};
                    }
                }
            }
        }
        partial[static_cast<size_t>(thread)] = sum;
    });
    double total = 0.0;
    for (double v : partial) total += v;
    return total;
}

template <int Letter, bool Unrotate>
double overlap_for(amplitudes& lambda, amplitudes& psi, size_t target, const std::vector<size_t>& controls,
                   double angle) {
    const size_t size = psi.size();
    const auto qubits = static_cast<size_t>(std::countr_zero(size));
    const int threads = sweep_threads(size);
    const uint64_t target_bit = uint64_t{1} << target;
    if (controls.empty()) {
        const uint64_t low = target_bit - 1;
        return overlap_pass<Letter, Unrotate>(
            lambda.data(), psi.data(), 1L << (qubits - 1), target_bit, angle, threads, static_cast<long>(target_bit),
            [=](long k) {
                const auto x = static_cast<uint64_t>(k);
                return ((x & ~low) << 1) | (x & low);
            });
    }
    std::vector<size_t> positions = controls;
    positions.push_back(target);
    std::sort(positions.begin(), positions.end());
    uint64_t control_mask = 0;
    for (size_t q : controls) control_mask |= uint64_t{1} << q;
    const int count = static_cast<int>(positions.size());
    const std::vector<size_t>* sorted = &positions;
    return overlap_pass<Letter, Unrotate>(
        lambda.data(), psi.data(), 1L << (qubits - positions.size()), target_bit, angle, threads,
        1L << positions.front(), [=](long k) {
            auto& pos = const_cast<std::vector<size_t>&>(*sorted);
            return static_cast<uint64_t>(_insert(pos, count, k)) | control_mask;
        });
}

// Im <lambda| Pi_C P |psi> for the gate's letter, then (when `unrotate`)
// both vectors multiplied by R_P(angle) on the controlled subspace.
double projected_pauli_overlap(amplitudes& lambda, amplitudes& psi, int letter, size_t target,
                               const std::vector<size_t>& controls, bool unrotate, double angle) {
    switch (letter * 2 + (unrotate ? 1 : 0)) {
        case 2: return overlap_for<1, false>(lambda, psi, target, controls, angle);
        case 3: return overlap_for<1, true>(lambda, psi, target, controls, angle);
        case 4: return overlap_for<2, false>(lambda, psi, target, controls, angle);
        case 5: return overlap_for<2, true>(lambda, psi, target, controls, angle);
        case 6: return overlap_for<3, false>(lambda, psi, target, controls, angle);
        default: return overlap_for<3, true>(lambda, psi, target, controls, angle);
    }
}

double real_overlap(const amplitudes& a, const amplitudes& b) {
    const amplitude* x = a.data();
    const amplitude* y = b.data();
    const auto sums = parallel_sums<1>(static_cast<long>(a.size()), sweep_threads(a.size()), [=](long i, double* acc) {
        acc[0] += x[i].real() * y[i].real() + x[i].imag() * y[i].imag();
    });
    return sums[0];
}

// The heap block of a list of `items` elements of `size` bytes.
size_t list_bytes(size_t items, size_t size) { return Utils::heap_block(Utils::bytes_of(items, size)); }

// The trainable gate of a unit: the one gate with an angle list.
size_t trainable_position(const DIDovevizTemplate& unit) {
    const auto& gates = unit.vqgates();
    for (size_t j = 0; j < gates.size(); ++j)
        if (gates[j].has_mutable_param()) return j;
    throw std::runtime_error("ReverseEstimatorGradient : a unit without a trainable gate");
}

// out := out (resized to the state's length, new entries 0) + op * state,
// with the coefficients asked for.
void add_operator_image(const PauliOperator& op, const amplitudes& state, amplitudes& out, Coefficients coefficients) {
    if (state.empty() || !std::has_single_bit(state.size()))
        throw std::runtime_error("ReverseEstimatorGradient::evolve_by_operator : a state of " +
                                 std::to_string(state.size()) + " amplitudes is not 2^n amplitudes");
    // An operator beyond the state is refused before anything is taken.
    check_within(op, static_cast<size_t>(std::countr_zero(state.size())));
    // The second vector of the sweep is as large as the state.
    Utils::require_memory(Utils::bytes_of(state.size(), sizeof(amplitude)),
                          Utils::state_subject("the adjoint's second vector", static_cast<size_t>(std::countr_zero(state.size())),
                                               sizeof(amplitude)),
                          Utils::bytes_of(out.capacity(), sizeof(amplitude)));
    // The sum adds onto what `out` holds, so its leading amplitudes are kept;
    // an empty vector (the sweep's case) gets its pages in parallel.
    if (out.empty())
        detail::resize_resident(out, state.size());
    else
        out.resize(state.size());
    add_pauli_operator(op, state, out, coefficients);
}

}  // namespace

ReverseEstimatorGradient::ReverseEstimatorGradient(std::shared_ptr<DIDovevizTemplate> circuit_template,
                                                   std::shared_ptr<Parameter> parameter)
    : m_template(std::move(circuit_template)), m_parameter(std::move(parameter)) {}

void ReverseEstimatorGradient::split() {
    // The units hold a copy of every gate and of each trainable gate's first
    // angle, with per unit its sets (a hash set of at most as many buckets as
    // twice its entries beside its first 13, and a tree node per position).
    // Asked for before the old units go; their bytes come back first.
    constexpr size_t set_node = Utils::heap_block(4 * sizeof(void*) + sizeof(size_t));
    constexpr size_t hash_entry = Utils::heap_block(2 * sizeof(void*)) + 2 * sizeof(void*);
    size_t bytes = 0, trainable = 0;
    for (const VariationalQuantumGate& gate : m_template->vqgates()) {
        bytes = Utils::bytes_sum(bytes, Utils::bytes_sum(gate.heap_bytes(), 2 * sizeof(VariationalQuantumGate)));
        bytes = Utils::bytes_sum(bytes, Utils::bytes_of(gate.qgate().qubits_num(), hash_entry));
        bytes = Utils::bytes_sum(bytes, Utils::bytes_of(gate.variables().size(), set_node));
        if (!gate.has_mutable_param()) continue;
        ++trainable;
        if (const auto* angle = gate.params().empty() ? nullptr : std::get_if<ParamExpression>(&gate.params()[0]))
            bytes = Utils::bytes_sum(bytes, angle->heap_bytes());
    }
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(trainable, list_bytes(13, sizeof(void*))));
    bytes = Utils::bytes_sum(bytes, list_bytes(2 * trainable, sizeof(Unitary)));
    size_t held = list_bytes(m_units.capacity(), sizeof(Unitary));
    for (const Unitary& unit : m_units)
        held = Utils::bytes_sum(held, Utils::bytes_sum(unit.expression.heap_bytes(), unit.gates.heap_bytes()));
    Utils::require_memory(
        bytes,
        [&] {
            return "Not enough memory for the units of an adjoint pass over " +
                   std::to_string(m_template->size()) + " gates";
        },
        held);
    m_units.clear();
    DIDovevizTemplate pending;
    for (const VariationalQuantumGate& gate : m_template->vqgates()) {
        pending.append(gate);
        if (!gate.has_mutable_param()) continue;
        ParamExpression expression = std::get<ParamExpression>(gate.params().at(0));
        m_units.push_back(Unitary{std::move(expression), std::move(pending)});
        // A fresh accumulator rather than reset(): reset keeps the position
        // and qubit sets, which would grow with every unit and make
        // splitting quadratic in the number of trainable gates.
        pending = DIDovevizTemplate();
    }
    if (!m_units.empty()) m_units.back().gates.append(pending);
}

void ReverseEstimatorGradient::evolve_by_operator(const PauliOperator& op, const amplitudes& state, amplitudes& out) {
    add_operator_image(op, state, out, Coefficients::whole);
}

void ReverseEstimatorGradient::run_unique(const PauliOperator& op, bool with_expectation) {
    // The concrete gates in circuit order and, per unit, where its gates
    // start and which of them is trainable (with its generator letter).
    struct UnitPlan {
        size_t begin;
        size_t trainable;
        int letter;
    };
    // Read first without making anything: the kinds (refused before
    // anything else), the gate count, the register, and the bytes of the
    // gates' copies and of their blocks.
    size_t count = 0, n = 0, bytes = 0;
    const auto measure = [&](const VariationalQuantumGate& gate) {
        const QGate& g = gate.qgate();
        ++count;
        for (const size_t q : g.targets_view()) n = std::max(n, q + 1);
        for (const size_t q : g.controls_view()) n = std::max(n, q + 1);
        bytes = Utils::bytes_sum(bytes, OperationHandler::heap_bytes(g));
        bytes = Utils::bytes_sum(bytes, detail::block_bytes_bound(g.qubits_num()));
    };
    for (const Unitary& unit : m_units) {
        checked_generator(unit.gates.vqgates()[trainable_position(unit.gates)]);
        for (const VariationalQuantumGate& gate : unit.gates.vqgates()) measure(gate);
    }
    if (m_units.empty())
        for (const VariationalQuantumGate& gate : m_template->vqgates()) measure(gate);
    // Refuses an operator on a qubit beyond the state before simulating.
    check_within(op, n);

    // The state and a second vector as large, then the gate list, the
    // per-gate letters and units, the per-unit plans and overlaps and the
    // blocks, held at once: all are asked for before the first is taken. A
    // state whose size in bytes does not fit in 64 bits is refused by the
    // engine, with its own message.
    bytes = Utils::bytes_sum(bytes, list_bytes(count, sizeof(QGate)));
    bytes = Utils::bytes_sum(bytes, list_bytes(count, sizeof(int)));
    bytes = Utils::bytes_sum(bytes, list_bytes(count, sizeof(size_t)));
    bytes = Utils::bytes_sum(bytes, list_bytes(m_units.size(), sizeof(UnitPlan)));
    bytes = Utils::bytes_sum(bytes, list_bytes(m_units.size(), sizeof(double)));
    std::vector<Utils::MemoryRequest> requests;
    const size_t vector_bytes = Utils::bytes_of_power(n, sizeof(amplitude));
    if (vector_bytes != std::numeric_limits<size_t>::max()) {
        requests.push_back({vector_bytes, Utils::state_subject("a state", n, sizeof(amplitude))});
        requests.push_back({vector_bytes, Utils::state_subject("the adjoint's second vector", n, sizeof(amplitude))});
    }
    requests.push_back(
        {bytes, "Not enough memory for the gate lists of an adjoint pass over " + std::to_string(count) + " gates"});
    Utils::require_memory(requests);

    std::vector<QGate> gates;
    gates.reserve(count);
    std::vector<UnitPlan> plans;
    plans.reserve(m_units.size());
    for (Unitary& unit : m_units) {
        const size_t local = trainable_position(unit.gates);
        plans.push_back({gates.size(), gates.size() + local, generator_of(unit.gates.vqgates()[local].gate_type())});
        for (VariationalQuantumGate& gate : unit.gates.vqgates()) gates.push_back(gate.to_qgate());
    }
    if (m_units.empty())
        for (VariationalQuantumGate& gate : m_template->vqgates()) gates.push_back(gate.to_qgate());

    // Forward: the engine applies each block's product.
    CPUQVM<double> state_machine;
    state_machine.reset_traversal();
    state_machine.state().init_state(n, {});
    for (const detail::Block& block : detail::make_blocks(gates, detail::kBlockQubits)) {
        if (block.alone) {
            state_machine.process_gate(gates[block.index]);
            continue;
        }
        std::vector<size_t> targets = block.qubits;
        std::vector<amplitude> matrix = detail::block_matrix(block);
        state_machine.state().apply_gate(targets, matrix, false);
    }
    amplitudes& psi = state_machine.current_state();

    // The co-state of the operator's Hermitian part: the value it gives is
    // the operator's, and the sweep's 2 Re <lambda| dU |psi> its derivative.
    amplitudes lambda;
    add_operator_image(op, psi, lambda, Coefficients::real_parts);
    if (with_expectation) m_parameter->collect_expectation_val(real_overlap(lambda, psi));
    if (m_units.empty()) return;

    CPUQVM<double> costate_machine;
    costate_machine.reset_traversal();
    costate_machine.state().set_qubits_num(n);
    costate_machine.current_state() = std::move(lambda);
    amplitudes& lam = costate_machine.current_state();

    std::vector<int> letters(gates.size(), 0);
    std::vector<size_t> unit_of(gates.size(), 0);
    for (size_t k = 0; k < plans.size(); ++k) {
        letters[plans[k].trainable] = plans[k].letter;
        unit_of[plans[k].trainable] = k;
    }
    // Im <lambda| Pi_C P |psi> of each unit's rotation, read with psi the
    // state just after the rotation and lambda the operator's image carried
    // back to the same point.
    std::vector<double> overlaps(m_units.size(), 0.0);
    std::vector<double> sums;
    const int threads = sweep_threads(psi.size());
    // Backward: wider blocks, walked in reverse.
    const std::vector<detail::Block> blocks = detail::make_blocks(gates, detail::kSweepQubits);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (!it->alone) {
            const detail::SweepBlock sweep = detail::make_sweep(*it, gates, letters);
            sums.assign(sweep.slots, 0.0);
            detail::sweep_block(sweep, psi.data(), lam.data(), n, threads, sums.data());
            for (size_t slot = 0; slot < sweep.slots; ++slot) overlaps[unit_of[sweep.owners[slot]]] = sums[slot];
            continue;
        }
        const QGate& gate = gates[it->index];
        if (letters[it->index] == 0) {
            const QGate inverse = gate.dagger();
            state_machine.process_gate(inverse);
            costate_machine.process_gate(inverse);
            continue;
        }
        // A rotation too wide for a block: its overlap and its inverse in one
        // pass over the whole vectors. The gate applies R_P(a), or R_P(-a)
        // when daggered.
        const double angle = gate.parameters().at(0);
        const double applied = gate.is_dagger() ? -angle : angle;
        overlaps[unit_of[it->index]] = projected_pauli_overlap(lam, psi, letters[it->index], gate.target_qubits().at(0),
                                                               gate.control_qubits(), true, -applied);
    }

    for (size_t k = m_units.size(); k-- > 0;) {
        const bool dagger = gates[plans[k].trainable].is_dagger();
        const double derivative = dagger ? -overlaps[k] : overlaps[k];
        // The unit's copy of the expression is evaluated at the bound set
        // first: product nodes differentiate with the values they cache.
        ParamExpression& expression = m_units.at(k).expression;
        expression.calculate_expression_val();
        expression.calculate_gradient_val(derivative);
    }
}

void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms) {
    if (!gate.has_mutable_param()) return;
    const GateType kind = gate.gate_type();
    const int letter = generator_of(kind);
    if (letter == 0) refuse_kind(kind);
    const size_t own_controls = is_controlled_kind(kind) ? 1 : 0;
    if (gate.qgate().control_qubits().size() != own_controls)
        throw std::runtime_error("gradient_lookup : the " + kind_name(kind) + " gate carries " +
                                 std::to_string(gate.qgate().control_qubits().size()) +
                                 " control qubits; derivative terms exist for " + std::to_string(own_controls));
    const std::vector<size_t> qubits = gate.qubits();
    const size_t q0 = qubits.at(0);
    const ParamExpression angle = std::get<ParamExpression>(gate.params().at(0));
    // d/da R_P(a) = -(i/2) P R_P(a); the daggered gate is R_P(-a), whose
    // derivative is +(i/2) P R_P(-a).
    const bool dagger = gate.qgate().is_dagger();
    const double sign = dagger ? -1.0 : 1.0;

    auto rotation_and_letter = [&](size_t q, DIDovevizTemplate& circuit) {
        VariationalQuantumGate r = letter == 1 ? RX(q, angle) : letter == 2 ? RY(q, angle) : RZ(q, angle);
        if (dagger) r.dagger_in_place();
        circuit.append(r);
        circuit.append(letter == 1 ? X(q) : letter == 2 ? Y(q) : Z(q));
    };

    if (own_controls == 0) {
        DIDovevizTemplate circuit;
        rotation_and_letter(q0, circuit);
        terms.emplace_back(amplitude(0.0, -0.5 * sign), std::move(circuit));
        return;
    }
    const size_t q1 = qubits.at(1);
    DIDovevizTemplate plain;
    rotation_and_letter(q1, plain);
    terms.emplace_back(amplitude(0.0, -0.25 * sign), std::move(plain));
    DIDovevizTemplate with_z;
    with_z.append(Z(q0));
    rotation_and_letter(q1, with_z);
    terms.emplace_back(amplitude(0.0, 0.25 * sign), std::move(with_z));
}

void derive_circuit(DIDovevizTemplate& circuit_template, std::vector<DerivativeTerm>& terms) {
    if (!circuit_template.has_mutable_param()) return;
    // The factor lists copy the template's gates, and each trainable gate
    // gives at most two terms of at most three gates like it.
    size_t factor_bytes = circuit_template.heap_bytes();
    for (const VariationalQuantumGate& gate : circuit_template.vqgates())
        if (gate.has_mutable_param())
            factor_bytes = Utils::bytes_sum(
                factor_bytes,
                Utils::bytes_of(6, Utils::bytes_sum(gate.heap_bytes(), sizeof(VariationalQuantumGate) + 256)));
    Utils::require_memory(factor_bytes, [&] {
        return "Not enough memory for the derivative factors of a template of " +
               std::to_string(circuit_template.size()) + " gates";
    });
    std::vector<std::vector<DerivativeTerm>> factors;
    DIDovevizTemplate run;
    bool run_open = false;
    for (VariationalQuantumGate& gate : circuit_template.vqgates()) {
        if (!gate.has_mutable_param()) {
            run.append(gate);
            run_open = true;
            continue;
        }
        if (run_open) {
            factors.push_back({DerivativeTerm(amplitude(1.0, 0.0), std::move(run))});
            run = DIDovevizTemplate();
            run_open = false;
        }
        std::vector<DerivativeTerm> own;
        gradient_lookup(gate, own);
        factors.push_back(std::move(own));
    }
    if (run_open) factors.push_back({DerivativeTerm(amplitude(1.0, 0.0), std::move(run))});
    if (factors.empty()) return;

    // Every combination, the first list varying slowest. A combination's
    // circuit holds the gates of its choices (its list grown to at most
    // twice their number) and sets no larger than theirs; each choice of
    // list k appears in count / |list k| combinations.
    size_t count = 1;
    for (const auto& factor : factors)
        if (__builtin_mul_overflow(count, factor.size(), &count)) count = std::numeric_limits<size_t>::max();
    if (count == 0) return;
    size_t bytes = Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(count, sizeof(DerivativeTerm))),
                                    Utils::bytes_of(count, 2 * sizeof(DerivativeTerm)));
    for (const auto& factor : factors) {
        size_t choices = 0;
        for (const DerivativeTerm& choice : factor) {
            choices = Utils::bytes_sum(choices, choice.second.heap_bytes());
            choices = Utils::bytes_sum(choices,
                                       Utils::bytes_of(choice.second.size(), 2 * sizeof(VariationalQuantumGate)));
        }
        bytes = Utils::bytes_sum(bytes, Utils::bytes_of(choices, count / factor.size()));
    }
    if (count == std::numeric_limits<size_t>::max()) bytes = count;
    Utils::require_memory(bytes, [&] {
        return "Not enough memory for the derivative terms of a template of " + std::to_string(factors.size()) +
               " factors";
    });
    terms.reserve(terms.size() + count);
    std::vector<size_t> pick(factors.size(), 0);
    for (size_t made = 0; made < count; ++made) {
        amplitude coefficient(1.0, 0.0);
        DIDovevizTemplate circuit;
        for (size_t k = 0; k < factors.size(); ++k) {
            const DerivativeTerm& chosen = factors[k][pick[k]];
            coefficient *= chosen.first;
            circuit.append(chosen.second);
        }
        terms.emplace_back(coefficient, std::move(circuit));
        for (size_t k = factors.size(); k-- > 0;) {
            if (++pick[k] < factors[k].size()) break;
            pick[k] = 0;
        }
    }
}

void EstimatorGradientResult::show_data(std::string mode) const { show_data(std::move(mode), std::cout); }

void EstimatorGradientResult::show_data(std::string mode, std::ostream& out) const {
    out << "Showing gradients in EstimatorGradientResult\n";
    out << "m_gradients.size():" << m_gradients.size() << "\n";
    out << "[\n";
    for (const auto& row : m_gradients) {
        out << "[";
        for (const amplitude& value : row) {
            if (mode == "REAL")
                out << value.real();
            else if (mode == "IMAG")
                out << value.imag();
            else
                out << value;
            out << ",";
        }
        out << "]\n";
    }
    out << "]\n";
}

namespace {

// One part (real or imaginary) of every row, the rows asked for first.
std::vector<std::vector<double>> part_of_rows(const std::vector<std::vector<amplitude>>& rows, bool imaginary) {
    size_t bytes = list_bytes(rows.size(), sizeof(std::vector<double>));
    for (const auto& row : rows) bytes = Utils::bytes_sum(bytes, list_bytes(row.size(), sizeof(double)));
    Utils::require_memory(bytes, [&] {
        return "Not enough memory for the " + std::string(imaginary ? "imaginary" : "real") + " parts of " +
               std::to_string(rows.size()) + " rows of gradients";
    });
    std::vector<std::vector<double>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<double>& r = out.emplace_back();
        r.reserve(row.size());
        for (const amplitude& v : row) r.push_back(imaginary ? v.imag() : v.real());
    }
    return out;
}

}  // namespace

std::vector<std::vector<double>> EstimatorGradientResult::real_gradients() const {
    return part_of_rows(m_gradients, false);
}

std::vector<std::vector<double>> EstimatorGradientResult::imag_gradients() const {
    return part_of_rows(m_gradients, true);
}

}  // namespace Veltra3
