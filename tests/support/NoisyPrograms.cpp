/*
 * Generates random quantum programs from a seed, each paired with the outcome distribution it must
 * produce. One builder appends every gate, circuit and measurement to a program and applies the
 * same step to a MixedState at once, while a noise model and a parallel list of Kraus rules are
 * filled together, so both sides describe the same noise. The measured cases do likewise with
 * read-out matrices held on the measure nodes. The branching cases first finish the program and
 * then have mixed_distribution walk it. Each choice comes from a seeded generator, so an added,
 * dropped or reordered draw changes what follows it for that seed.
 */
#include "NoisyPrograms.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>

#include "Core/Noise/ErrorChannels.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "MarkedCircuits.h"
#include "MixedState.h"
#include "TestSupport.h"
#include "TextbookGates.h"

namespace veltra_test {

namespace {

using namespace Veltra3;
using M = Eigen::MatrixXcd;
using cd = std::complex<double>;

// Takes the entries row by row, since Eigen's comma initialiser fills rows first whatever the
// storage order. m2(0, s, 0, 0) thus has s in row 0, column 1 and moves population from |1> to
// |0>.
M m2(cd a, cd b, cd c, cd d) {
    M m(2, 2);
    m << a, b, c, d;
    return m;
}

// One channel family: the library's error and the textbook Kraus set.
struct Channel {
    QuantumError error;
    // Must describe the same channel as `error`: the library runs one and the reference applies
    // the other, so a change to either side needs its match here.
    std::vector<M> kraus;
    std::string name;
};

Channel random_channel(std::mt19937& rng, bool kraus_only, const NoisyCaseOptions& options = {}) {
    std::uniform_real_distribution<double> prob(options.strength_min, options.strength_max);
    const M i2 = M::Identity(2, 2), x = m2(0, 1, 1, 0), y = m2(0, cd(0, -1), cd(0, 1), 0), z = m2(1, 0, 0, -1);
    // The restricted draw gives 5, 6 or 7, and 7 has no label of its own, so it lands in the
    // default branch. Family 8 lies outside both draws and is reached only through options.family.
    int family = kraus_only ? 5 + static_cast<int>(rng() % 3) : static_cast<int>(rng() % 8);
    // A negative family leaves the draw standing. The draw above happens even when the family is
    // forced, so p comes from the same generator state either way.
    if (options.family >= 0) family = options.family;
    const double p = prob(rng);
    std::ostringstream name;
    switch (family) {
        case 0:
            name << "pauli_x(" << p << ")";
            return {pauli_x_error(p), {std::sqrt(1 - p) * i2, std::sqrt(p) * x}, name.str()};
        case 1:
            name << "pauli_y(" << p << ")";
            return {pauli_y_error(p), {std::sqrt(1 - p) * i2, std::sqrt(p) * y}, name.str()};
        case 2:
            name << "pauli_z(" << p << ")";
            return {pauli_z_error(p), {std::sqrt(1 - p) * i2, std::sqrt(p) * z}, name.str()};
        case 3:
            name << "depolarizing(" << p << ")";
            // Strength p mixes the state fully with weight p, which gives each Pauli p/4 and
            // leaves 1 - 3p/4 on the identity. For p = 0.4 the weights are 0.7, 0.1, 0.1 and 0.1.
            return {depolarizing_error(p),
                    {std::sqrt(1 - 0.75 * p) * i2, std::sqrt(p / 4) * x, std::sqrt(p / 4) * y, std::sqrt(p / 4) * z},
                    name.str()};
        case 4:
            name << "phase_damping(" << p << ")";
            // Both operators are diagonal, so populations stay put and the off-diagonal entries
            // shrink by sqrt(1 - p): p = 0.36 leaves a factor of 0.8.
            return {phase_damping_error(p), {m2(1, 0, 0, std::sqrt(1 - p)), m2(0, 0, 0, std::sqrt(p))}, name.str()};
        case 5:
            name << "amplitude_damping(" << p << ")";
            return {amplitude_damping_error(p), {m2(1, 0, 0, std::sqrt(1 - p)), m2(0, std::sqrt(p), 0, 0)}, name.str()};
        case 6: {
            // Populations decay as exp(-t/T1), coherences as exp(-t/T2):
            // amplitude damping, then pure dephasing for the rest; the
            // strength is the gate time.
            std::uniform_real_distribution<double> unit(0.15, 0.6);
            // With unit in 0.15 to 0.6, t1 lies between 1.45 and 2.8 and t2 between 0.555 and 1.32
            // times t1. Staying below 2 * t1 matters: beyond it l would exceed 1 and sqrt(1 - l *
            // l) would have no real value. The gate time is a fresh draw, so p goes unused in this
            // family.
            const double t1 = 1.0 + 3.0 * unit(rng), t2 = t1 * (0.3 + 1.7 * unit(rng)), t = prob(rng);
            const double g = 1.0 - std::exp(-t / t1);
            // Amplitude damping alone already shrinks the coherences by sqrt(1 - g) = exp(-t / (2
            // * t1)). Dividing that out leaves the factor dephasing must add for the total to
            // reach exp(-t / t2).
            const double l = std::exp(-t / t2) / std::exp(-t / (2 * t1));
            const std::vector<M> ad{m2(1, 0, 0, std::sqrt(1 - g)), m2(0, std::sqrt(g), 0, 0)};
            const std::vector<M> dephase{m2(1, 0, 0, l), m2(0, 0, 0, std::sqrt(1 - l * l))};
            std::vector<M> kraus;
            // The product d * a applies damping first and dephasing second; the two operators of
            // each stage give four in all.
            for (const M& a : ad)
                for (const M& d : dephase) kraus.push_back(d * a);
            name << "decoherence(" << t1 << ", " << t2 << ", " << t << ")";
            return {decoherence_error(t1, t2, t), kraus, name.str()};
        }
        case 8: {
            // sqrt(w_i) U_i: a channel whose branches do not follow the state;
            // the first unitary's weight is the strength's complement.
            const size_t m = 2 + rng() % 3;
            std::vector<double> w(m);
            w[0] = 1.0 - p;
            double rest = 0.0;
            // Assigns the raw weight and adds it to `rest` in one expression. The 0.2 floor keeps
            // `rest` above zero even at strength 0, so the division below stays defined.
            for (size_t i = 1; i < m; ++i) rest += w[i] = 0.2 + prob(rng);
            // Rescales the other weights to sum to p, so all of them sum to 1. With p = 0.3 and
            // raw weights 0.3 and 0.6, rest is 0.9 and they become 0.1 and 0.2 beside w[0] = 0.7.
            for (size_t i = 1; i < m; ++i) w[i] *= p / rest;
            std::vector<M> kraus;
            NoiseUtils::MatrixSet flat;
            for (size_t i = 0; i < m; ++i) {
                const M k = std::sqrt(w[i]) * random_unitary(2, static_cast<unsigned>(rng()));
                kraus.push_back(k);
                flat.emplace_back(k.data(), k.data() + 4);  // column by column
            }
            name << "mixture of " << m << " unitaries (" << p << ")";
            return {QuantumError(flat), kraus, name.str()};
        }
        default: {
            // The blocks of an isometry of 2m rows form a complete Kraus set.
            const size_t m = 2 + rng() % 2;
            // Two columns of a unitary are orthonormal, so v^dagger v is the 2 x 2 identity.
            // Cutting v into m blocks of two rows splits that product into the sum of K^dagger K,
            // which is therefore the identity without any rescaling.
            const M v = random_unitary(2 * m, static_cast<unsigned>(rng())).leftCols(2);
            std::vector<M> kraus;
            NoiseUtils::MatrixSet flat;
            for (size_t i = 0; i < m; ++i) {
                const M k = v.block(static_cast<Eigen::Index>(2 * i), 0, 2, 2);
                kraus.push_back(k);
                flat.emplace_back(k.data(), k.data() + 4);  // column by column
            }
            name << "random Kraus set of " << m;
            return {QuantumError(flat), kraus, name.str()};
        }
    }
}

// A kind noted in the model: the channel and the qubits it is noted on
// (empty: all).
struct Rule {
    GateType kind;
    std::vector<M> kraus;  // on the gate's targets, bit s on target s
    // For a two-qubit gate both targets must be in the list; one alone does not trigger the rule.
    std::vector<size_t> qubits;
};

// The kinds that can carry a one- or a two-qubit error, from the kind table.
std::vector<GateType> noisy_kinds(bool two) {
    // Kinds come out in table order and are shuffled later, so a change to the table alters the
    // programs that existing seeds give.
    std::vector<GateType> out;
    for (const GateKindInfo& info : gate_kind_table) {
        const auto kind = static_cast<GateType>(info.number);
        if (info.matrix && (two ? is_double_gate(kind) : is_single_gate(kind))) out.push_back(kind);
    }
    return out;
}

// `v` must not be empty, as the index is taken modulo its size.
template <typename T>
T pick(const std::vector<T>& v, std::mt19937& rng) {
    return v[rng() % v.size()];
}

// Returns between `at_least` and n distinct qubits in random order, and needs at_least <= n. With
// n = 3 and at_least = 2 the size is 2 or 3. Callers pass at least 1, because an empty list would
// be read as every qubit by covers().
std::vector<size_t> random_subset(size_t n, size_t at_least, std::mt19937& rng) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    std::shuffle(q.begin(), q.end(), rng);
    q.resize(at_least + rng() % (n - at_least + 1));
    return q;
}

bool covers(const std::vector<size_t>& noted, size_t q) {
    return noted.empty() || std::find(noted.begin(), noted.end(), q) != noted.end();
}

// The errors of the rules that note the gate's kind on its targets.
void apply_rules(const std::vector<Rule>& rules, const QGate& g, MixedState& state) {
    // Every matching rule acts, in list order. Only the kind and the targets are compared: a
    // dagger or control on the gate changes nothing, and the channel hits the targets even in the
    // part of the state where the controls read 0.
    const std::vector<size_t> targets = g.target_qubits();
    for (const Rule& r : rules) {
        if (r.kind != g.gate_type()) continue;
        if (std::all_of(targets.begin(), targets.end(), [&r](size_t q) { return covers(r.qubits, q); }))
            state.channel(r.kraus, targets);
    }
}

using ReadOuts = std::map<size_t, std::vector<std::vector<double>>>;

// The read-out matrix of qubit q: its own entry, else the one for all qubits.
Eigen::Matrix2d read_out_matrix(const ReadOuts& own, const std::optional<std::vector<std::vector<double>>>& all,
                                size_t q) {
    const std::vector<std::vector<double>>* rows = nullptr;
    if (const auto it = own.find(q); it != own.end())
        rows = &it->second;
    else if (all)
        rows = &*all;
    // With neither matrix given the qubit is read without flips. Otherwise the row is the true
    // outcome and the column the reported one, the layout MixedState::measure takes.
    if (rows == nullptr) return Eigen::Matrix2d::Identity();
    Eigen::Matrix2d m;
    m << (*rows)[0][0], (*rows)[0][1], (*rows)[1][0], (*rows)[1][1];
    return m;
}

// Serves a single build() call, since the rules and read-out entries gathered in its members are
// not cleared. build_model has to run before any gate is drawn, because random_gate picks from the
// kind lists it fills.
class Builder {
public:
    Builder(unsigned seed, const NoisyCaseOptions& options)
        : m_rng(seed), m_channels(options.channels), m_options(options), m_measured(options.measured) {}

    NoisyCase build() {
        NoisyCase out;
        const size_t n = 3 + m_rng() % 2;
        out.qubits = n;
        // The mid-circuit measurement writes bit n.
        out.cbits = m_options.mid_measurement ? n + 1 : n;
        std::ostringstream text;
        build_model(n, out.model, text);
        MixedState state(n, out.cbits);
        QProg prog;
        const size_t elements = 8 + m_rng() % 6;
        const size_t mid = m_rng() % elements;
        for (size_t e = 0; e < elements; ++e) {
            if (e == mid && m_measured && m_options.mid_measurement) {
                const size_t q = m_rng() % n;
                // The node carries no read-out matrix. Its flips reach the program through
                // out.model, while the reference is handed the same matrix directly, so the
                // program matches out.exact only when run with that model.
                prog << QMeasure(q, CBit(n));
                state.measure(q, n, read_out_of(q));
                text << " measure q" << q << ";";
            }
            // Now and then into a plain sub-program, which runs in place.
            QProg sub;
            const bool nested = m_rng() % 4 == 0;
            // Nesting changes only where the element is stored. The reference state is updated on
            // the spot in both cases, which holds because `sub` joins `prog` before the next
            // element is drawn.
            QProg& into = nested ? sub : prog;
            if (m_rng() % 5 == 0) {
                add_circuit(n, into, state, text);
            } else {
                const QGate g = random_gate(n, {});
                into << g;
                apply(g, false, {}, state);
                text << " " << g.name() << (g.is_dagger() ? "^dg" : "") << ";";
            }
            if (nested) prog << sub;
        }
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), m_rng);
        // Bit c receives qubit order[c], so bits and qubits generally differ in number. Without
        // measurement the loop is skipped, and out.exact then holds just the all-zero string with
        // probability 1; final_state is the useful result in that case.
        for (size_t c = 0; c < n && m_measured; ++c) {
            prog << QMeasure(order[c], CBit(c));
            state.measure(order[c], c, read_out_of(order[c]));
        }
        out.program = std::move(prog);
        out.exact = state.distribution();
        out.description = text.str();
        out.final_state = std::make_shared<const MixedState>(state);
        // Captures copies of the rules, and the lambda below copies of the read-out matrices,
        // because the builder is a temporary that is gone once the case is returned.
        out.noisy_gate = [rules = m_rules](MixedState& s, const QGate& g) {
            const textbook::LocalGate l = textbook::local_gate(g);
            s.apply(l.op, l.targets, l.controls);
            apply_rules(rules, g, s);
        };
        out.read_out = [read_out = m_read_out, all = m_read_out_all](size_t q) {
            return read_out_matrix(read_out, all, q);
        };
        return out;
    }

private:
    void build_model(size_t n, NoiseModel& model, std::ostringstream& text) {
        std::vector<GateType> ones = noisy_kinds(false), twos = noisy_kinds(true);
        std::shuffle(ones.begin(), ones.end(), m_rng);
        std::shuffle(twos.begin(), twos.end(), m_rng);
        // The kinds the program draws most: a few noisy, a few not.
        m_ones = ones;
        // Takes five one-qubit and four two-qubit kinds, so the table must offer at least that
        // many. Errors are later noted on ones[0], ones[1] and twos[0], which leaves most of the
        // ten entries noiseless.
        m_kinds.assign(ones.begin(), ones.begin() + 5);
        m_kinds.insert(m_kinds.end(), twos.begin(), twos.begin() + 4);
        m_kinds.push_back(GateType::TOFFOLI);
        // Leaves before the read-out part as well, so such a case has neither gate errors nor
        // flips.
        if (m_channels == Channels::None) return;
        for (size_t k = 0; k < 3 && m_options.gate_errors; ++k) {
            const bool two = k == 2;
            Channel ch = random_channel(m_rng, m_channels == Channels::KrausOnly, m_options);
            const GateType kind = two ? twos[0] : ones[k];
            std::vector<size_t> qubits =
                m_rng() % 3 == 0 ? std::vector<size_t>{} : random_subset(n, two ? 2 : 1, m_rng);
            model.add_quantum_error(ch.error, kind, qubits);
            Rule rule{kind, ch.kraus, qubits};
            // The model gets the one-qubit error for a two-qubit kind, and the reference reads
            // that as the channel acting on each target independently: every product of two
            // operators, so a set of 4 becomes 16. As both factors run over the same set, the
            // order of the Kronecker factors does not matter.
            if (two) {
                rule.kraus.clear();
                for (const M& a : ch.kraus)
                    for (const M& b : ch.kraus) rule.kraus.push_back(Eigen::kroneckerProduct(a, b).eval());
            }
            text << " " << ch.name << " on " << gate_type_to_name.at(kind) << " qubits [";
            for (size_t q : qubits) text << q << " ";
            text << "];";
            m_rules.push_back(std::move(rule));
        }
        std::uniform_real_distribution<double> flip(0.05, 0.35);
        auto matrix = [&] {
            // a is the chance that a true 0 is reported as 1, b that a true 1 is reported as 0.
            // Each row sums to 1: a = 0.1 and b = 0.3 give {0.9, 0.1} and {0.3, 0.7}.
            const double a = flip(m_rng), b = flip(m_rng);
            return std::vector<std::vector<double>>{{1 - a, a}, {b, 1 - b}};
        };
        if (m_rng() % 2) {
            m_read_out_all = matrix();
            model.add_all_qubit_read_out_error(*m_read_out_all);
            text << " read-out on all;";
        }
        for (size_t q = 0; q < n; ++q)
            if (m_rng() % 3 == 0) {
                m_read_out[q] = matrix();
                model.add_read_out_error(m_read_out[q], static_cast<int>(q));
                text << " read-out on q" << q << ";";
            }
    }

    Eigen::Matrix2d read_out_of(size_t q) const { return read_out_matrix(m_read_out, m_read_out_all, q); }

    // A gate on qubits other than `avoid`: mostly of the kinds the model
    // notes, sometimes with a control of its own, sometimes daggered.
    QGate random_gate(size_t n, const std::vector<size_t>& avoid) {
        std::vector<size_t> free;
        for (size_t q = 0; q < n; ++q)
            if (std::find(avoid.begin(), avoid.end(), q) == avoid.end()) free.push_back(q);
        std::shuffle(free.begin(), free.end(), m_rng);
        GateType kind;
        // Redraws until the kind fits the free qubits. With n = 3 and one qubit avoided, two are
        // free and TOFFOLI is refused. The loop ends because the one-qubit kinds always fit.
        do {
            kind = m_rng() % 4 == 0 ? pick(m_ones, m_rng) : pick(m_kinds, m_rng);
        } while (static_cast<size_t>(gate_kind_info(kind).qubits) > free.size());
        const auto& info = gate_kind_info(kind);
        const auto width = static_cast<size_t>(info.qubits);
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        std::vector<double> params;
        for (int p = 0; p < info.params; ++p) params.push_back(angle(m_rng));
        std::vector<size_t> targets(free.begin(), free.begin() + static_cast<long>(width));
        std::vector<size_t> controls;
        // Targets are the first `width` entries of the shuffled list and the control is the next
        // one, so they cannot overlap. When no qubit is left over, the second draw is not made.
        if (free.size() > width && m_rng() % 4 == 0) controls.push_back(free[width]);
        QGate gate(kind, targets, controls, params);
        if (m_rng() % 3 == 0) gate.dagger_in_place();
        return gate;
    }

    // Two or three gates in a circuit, daggered or not, controlled by a
    // qubit they do not use or not.
    void add_circuit(size_t n, QProg& prog, MixedState& state, std::ostringstream& text) {
        // Chosen before the gates so that random_gate can keep off it; a qubit cannot be both a
        // control of the circuit and a target inside it.
        std::vector<size_t> outer;
        if (m_rng() % 2) outer.push_back(m_rng() % n);
        const bool dagger = m_rng() % 2 != 0;
        std::vector<QGate> gates;
        QCircuit c;
        for (size_t i = 0, count = 2 + m_rng() % 2; i < count; ++i) {
            gates.push_back(random_gate(n, outer));
            c << gates.back();
        }
        if (!outer.empty()) c.control_in_place(outer);
        if (dagger) c.dagger_in_place();
        prog << c;
        text << " circuit" << (dagger ? "^dg" : "") << (outer.empty() ? "" : " controlled") << " {";
        // The dagger of a product reverses its factors, so the reference runs the gates last to
        // first, each daggered: H then S becomes S^dg then H^dg. The description lists them in
        // that running order.
        if (dagger) std::reverse(gates.begin(), gates.end());
        for (const QGate& g : gates) {
            apply(g, dagger, outer, state);
            text << " " << g.name() << (g.is_dagger() ? "^dg" : "") << ";";
        }
        text << " };";
    }

    // The gate (daggered once more when `dagger`, under the extra controls),
    // then the errors of the first rule noting its kind on its targets.
    void apply(const QGate& g, bool dagger, const std::vector<size_t>& extra, MixedState& state) const {
        textbook::LocalGate l = textbook::local_gate(g);
        l.controls.insert(l.controls.end(), extra.begin(), extra.end());
        // A gate that was daggered already returns to its plain form here. The noise is not
        // inverted: its channel is applied after the gate as usual.
        if (dagger) l.op.adjointInPlace();
        state.apply(l.op, l.targets, l.controls);
        apply_rules(m_rules, g, state);
    }

    std::mt19937 m_rng;
    Channels m_channels;
    NoisyCaseOptions m_options;
    std::vector<GateType> m_ones;   // every one-qubit kind that can be noisy
    std::vector<GateType> m_kinds;  // the kinds drawn most
    std::vector<Rule> m_rules;
    bool m_measured;
    ReadOuts m_read_out;
    std::optional<std::vector<std::vector<double>>> m_read_out_all;
};

}  // namespace

NoisyCase random_noisy_case(unsigned seed, Channels channels, bool measured) {
    NoisyCaseOptions options;
    options.channels = channels;
    options.measured = measured;
    return Builder(seed, options).build();
}

NoisyCase random_noisy_case(unsigned seed, const NoisyCaseOptions& options) { return Builder(seed, options).build(); }

// Mean of a product of Pauli letters after noisy basis changes and noisy read-out. The case must
// come from random_noisy_case, the one generator here that fills final_state, noisy_gate and
// read_out. An empty letter list gives 1, the total probability.
double noisy_term_mean(const NoisyCase& c, const std::vector<std::pair<size_t, char>>& letters) {
    MixedState s = *c.final_state;
    for (const auto& [q, letter] : letters) {
        // H turns X into Z and RX(pi/2) turns Y into Z, so measuring afterwards gives the letter's
        // sign. Any other letter is measured directly. The gates go through noisy_gate, so they
        // pick up the model's errors for their kinds.
        if (letter == 'X') c.noisy_gate(s, H(q));
        if (letter == 'Y') c.noisy_gate(s, RX(q, std::numbers::pi / 2));
    }
    for (size_t j = 0; j < letters.size(); ++j) s.measure(letters[j].first, j, c.read_out(letters[j].first));
    double mean = 0.0;
    for (const auto& [bits, p] : s.distribution()) {
        int parity = 0;
        // Strings have the highest bit first, so bit j sits at size - 1 - j. For two letters and
        // "010", bit 0 is 0 and bit 1 is 1, the parity is odd and p counts negatively. Higher bits
        // left from earlier measurements are ignored.
        for (size_t j = 0; j < letters.size(); ++j) parity ^= bits[bits.size() - 1 - j] == '1' ? 1 : 0;
        mean += parity != 0 ? -p : p;
    }
    return mean;
}

// Has no noise model: imperfect reading sits on the measure nodes themselves. Between 3 and 6
// qubits are used, depending on the seed.
NoisyCase random_measured_case(unsigned seed) {
    std::mt19937 rng(seed);
    MarkedCircuitOptions options;
    options.qubits = 3 + seed % 4;
    options.operations = 10;
    const size_t n = options.qubits;
    const MarkedCircuit first = random_marked_circuit(seed, options);
    std::vector<size_t> order(n);
    for (size_t q = 0; q < n; ++q) order[q] = q;
    std::shuffle(order.begin(), order.end(), rng);
    NoisyCase out;
    out.qubits = n;
    out.program = QProg(n);
    out.program << first.circuit;
    std::ostringstream text;
    // Measurements are collected first: the classical-bit count sizes the state.
    struct Measurement {
        size_t qubit;
        std::vector<std::vector<double>> read_out;
    };
    std::uniform_real_distribution<double> flip(0.05, 0.4);
    auto measurement = [&](size_t q) {
        Measurement m{q, {}};
        if (rng() % 2) {
            const double a = flip(rng), b = flip(rng);
            m.read_out = {{1 - a, a}, {b, 1 - b}};
        }
        return m;
    };
    // Early: the first `early` qubits of the order, before a second circuit
    // on the others.
    const size_t early = rng() % 2 ? 1 + rng() % (n - 1) : 0;
    std::vector<Measurement> before, after;
    for (size_t i = 0; i < early; ++i) before.push_back(measurement(order[i]));
    MarkedCircuit second;
    std::vector<size_t> rest(order.begin() + static_cast<long>(early), order.end());
    if (early != 0) {
        MarkedCircuitOptions rest_options;
        rest_options.qubits = rest.size();
        rest_options.operations = 6;
        second = random_marked_circuit(seed + 1000, rest_options);
        // The second circuit is drawn on qubits 0 to rest.size() - 1 and moved onto the unmeasured
        // ones: with rest = {3, 1}, its qubit 0 becomes 3. The reference makes the same move
        // through embed(), so both must use `rest` in the same order.
        std::map<size_t, size_t> onto;
        for (size_t i = 0; i < rest.size(); ++i) onto[i] = rest[i];
        second.circuit.remap(onto);
    }
    const size_t late = 1 + rng() % rest.size();
    for (size_t i = 0; i < late; ++i) after.push_back(measurement(rest[i]));
    // No gate lies between the two measurements of this qubit, so their bits share one true
    // outcome and differ only through read-out flips.
    if (rng() % 2) after.push_back(measurement(after.front().qubit));  // measured twice
    out.cbits = before.size() + after.size();

    MixedState state(n, out.cbits);
    state.apply(first.unitary());
    size_t cbit = 0;
    auto emit = [&](const Measurement& m) {
        QMeasure node(m.qubit, CBit(cbit));
        Eigen::Matrix2d read_out = Eigen::Matrix2d::Identity();
        text << " measure q" << m.qubit << " -> c" << cbit;
        if (!m.read_out.empty()) {
            node.set_read_out_error(m.read_out);
            read_out << m.read_out[0][0], m.read_out[0][1], m.read_out[1][0], m.read_out[1][1];
            text << " read-out (" << m.read_out[0][1] << ", " << m.read_out[1][0] << ")";
        }
        text << ";";
        out.program << node;
        // The counter advances only here, after the node and the text have used it, so program and
        // reference write the same bit.
        state.measure(m.qubit, cbit++, read_out);
    };
    for (const Measurement& m : before) emit(m);
    if (early != 0) {
        out.program << second.circuit;
        state.apply(embed(second.unitary(), rest, n));
        text << " circuit on the others;";
    }
    for (const Measurement& m : after) emit(m);
    out.exact = state.distribution();
    out.description = text.str();
    return out;
}

namespace {

// Builds programs with branches and loops, whose reference cannot be updated while drawing. Data
// qubits are kept apart from one ancilla and one classical bit reserved for loops.
class BranchingBuilder {
public:
    BranchingBuilder(unsigned seed, bool kraus, size_t loop_cap) : m_rng(seed), m_kraus(kraus), m_loop_cap(loop_cap) {}

    NoisyCase build() {
        NoisyCase out;
        m_data = 3 + m_rng() % 2;
        out.qubits = m_data + 1;
        m_ancilla = m_data;
        // With m_data = 3 the data qubits are 0 to 2 and the ancilla is 3; bits 0 to 3 are free
        // for the body, and bit 4 belongs to loops.
        m_loop_bit = m_data + 1;
        out.cbits = m_data + 2;
        QProg prog(out.qubits);
        // There is one bit more than there are qubits, so the last bit reads qubit 0 again. Every
        // bit is thereby written before a condition can read it, and all read 0 from the initial
        // state.
        for (size_t c = 0; c < out.cbits; ++c) prog << QMeasure(c % out.qubits, CBit(c));
        // A gate on a measured qubit before anything else: a machine that
        // looks for deferrable measurements stops looking here, ahead of any
        // Kraus node.
        prog << H(0) << sequence(10 + m_rng() % 5, 0);
        out.program = std::move(prog);
        out.exact = mixed_distribution(out.program, out.qubits, out.cbits, m_loop_cap);
        out.description = m_text.str();
        return out;
    }

private:
    size_t data_qubit() { return m_rng() % m_data; }
    // Bits the body may write and read: the data bits and the spare one.
    size_t bit() { return m_rng() % (m_data + 1); }

    // Uses data qubits only, so the ancilla is left to loop(). Shuffling gives distinct operands,
    // and TOFFOLI needs the minimum of three data qubits.
    QGate gate() {
        std::vector<size_t> q(m_data);
        for (size_t i = 0; i < m_data; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), m_rng);
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        switch (m_rng() % 7) {
            case 0:
                return H(q[0]);
            case 1:
                return RY(q[0], angle(m_rng));
            case 2:
                return U3(q[0], angle(m_rng), angle(m_rng), angle(m_rng)).dagger();
            case 3:
                return CZ(q[0], q[1]);
            case 4:
                return RX(q[1], angle(m_rng)).control(q[0]);
            case 5:
                return QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {});
            default:
                return CNOT(q[0], q[1]);
        }
    }

    QMeasure measure() {
        QMeasure m(data_qubit(), CBit(bit()));
        if (m_rng() % 3 == 0) {
            std::uniform_real_distribution<double> flip(0.05, 0.3);
            const double a = flip(m_rng), b = flip(m_rng);
            m.set_read_out_error({{1 - a, a}, {b, 1 - b}});
        }
        m_text << " measure q" << m.get_qubit() << " -> c" << m.get_cbit().index << ";";
        return m;
    }

    // A Kraus node of a random channel on one data qubit, or of a product
    // of two on two.
    Karus kraus() {
        // Both channels are drawn even if only the first is used, so the later choices do not
        // depend on that.
        const Channel a = random_channel(m_rng, false), b = random_channel(m_rng, false);
        std::vector<size_t> q(m_data);
        for (size_t i = 0; i < m_data; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), m_rng);
        Karus::Matrix flat;
        std::vector<Karus::Matrix> set;
        const bool two = m_rng() % 2 == 0;
        for (const Eigen::MatrixXcd& x : a.kraus) {
            if (!two) {
                set.emplace_back(x.data(), x.data() + 4);  // column by column
                continue;
            }
            for (const Eigen::MatrixXcd& y : b.kraus) {
                // In a Kronecker product the second factor owns index bit 0. That bit belongs to
                // the node's smaller qubit, so y acts there and x on the larger one, in whichever
                // order q[0] and q[1] are listed.
                const Eigen::MatrixXcd k = Eigen::kroneckerProduct(x, y).eval();
                set.emplace_back(k.data(), k.data() + 16);
            }
        }
        m_text << " kraus " << a.name << (two ? " x " + b.name : std::string()) << ";";
        return two ? Karus({q[0], q[1]}, set) : Karus({q[0]}, set);
    }

    QProg branch(int depth) {
        QProg p = QProg::get_prog(QIF, {}, condition());
        m_text << " if {";
        p.operation_list[0] = sequence(2 + m_rng() % 3, depth + 1);
        if (m_rng() % 2 == 0) {
            const CBitConditionExpression second = condition();
            // An elif with the same condition as the if could never be taken, so it is dropped.
            if (second.hash != p.branch_exps().front().hash) {
                m_text << " } elif {";
                p.add_condition_branch(second, sequence(1 + m_rng() % 3, depth + 1));
            }
        }
        if (m_rng() % 2 == 0) {
            m_text << " } else {";
            // The empty condition always holds, so this branch has to be added last.
            p.add_condition_branch(CBitConditionExpression(), sequence(1 + m_rng() % 3, depth + 1));
        }
        m_text << " };";
        p.invalidate_caches();
        return p;
    }

    CBitConditionExpression condition() {
        // The two bits may coincide, which amounts to a condition on one bit.
        if (m_rng() % 3 == 0) return CBitConditionExpression(std::vector<size_t>{bit(), bit()});
        return CBitConditionExpression(std::vector<size_t>{bit()});
    }

    // H(a); measure a -> c; while (c) { X(a); gates; H(a); measure a -> c }
    QProg loop() {
        // The ancilla acts as a fair coin, so each further pass has probability 1/2. X brings it
        // from 1 back to 0 before the next toss. With a cap of 3, the third pass runs with
        // probability 1/8, and the program goes on with the loop bit still 1 with probability
        // 1/16.
        QProg out;
        out << H(m_ancilla) << QMeasure(m_ancilla, CBit(m_loop_bit));
        QProg body;
        body << X(m_ancilla);
        for (size_t i = 0, count = 1 + m_rng() % 3; i < count; ++i) body << gate();
        body << H(m_ancilla) << QMeasure(m_ancilla, CBit(m_loop_bit));
        QProg p = QProg::get_prog(QWHILE, {}, CBitConditionExpression({m_loop_bit}));
        p << body;
        out << p;
        m_text << " loop;";
        return out;
    }

    QProg sequence(size_t length, int depth) {
        QProg p;
        for (size_t i = 0; i < length; ++i) {
            // A choice whose extra condition fails falls to the next arm that accepts it. Without
            // Kraus nodes, 3 and 4 become branches while depth is below 2; at depth 2, 5 to 7
            // become circuits. Branches thus nest at most two deep, and loops appear only at the
            // top level.
            const unsigned pick = m_rng() % 16;
            if (pick < 3) {
                p << measure();
            } else if (pick < 5 && m_kraus) {
                p << kraus();
            } else if (pick < 7 && depth < 2) {
                p << branch(depth);
            } else if (pick < 8 && depth == 0) {
                p << loop();
            } else if (pick < 9) {
                QCircuit c;
                c << gate() << gate();
                c.dagger_in_place();
                p << c;
                m_text << " circuit;";
            } else {
                const QGate g = gate();
                p << g;
                m_text << " " << g.name() << ";";
            }
        }
        return p;
    }

    std::mt19937 m_rng;
    bool m_kraus;
    size_t m_loop_cap;
    size_t m_data = 0, m_ancilla = 0, m_loop_bit = 0;
    std::ostringstream m_text;
};

}  // namespace

NoisyCase random_branching_case(unsigned seed, bool kraus, size_t loop_cap) {
    return BranchingBuilder(seed, kraus, loop_cap).build();
}

}  // namespace veltra_test
