/*
 * Computes the exact distribution of a program's classical bits with density matrices. The state
 * maps each classical string reached to an unnormalised matrix whose trace is the probability of
 * that string. Gates and channels act on every matrix alike, while a measurement splits them and
 * adds up those that end in the same string. Branches and loops move the strings that meet a
 * condition into a state of their own, run the body on it and merge the result back. A separate
 * check compares sampled counts with such a distribution, outcome by outcome.
 */
#include "MixedState.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"
#include "TextbookGates.h"

namespace veltra_test {

MixedState::MixedState(size_t qubits, size_t cbits) : m_qubits(qubits) {
    const auto dim = Eigen::Index{1} << qubits;
    Eigen::MatrixXcd rho = Eigen::MatrixXcd::Zero(dim, dim);
    rho(0, 0) = 1.0;
    // Character i of a key is classical bit i, so bit 0 comes first until distribution() turns the
    // string round.
    m_branches.emplace(std::string(cbits, '0'), std::move(rho));
}

namespace {

// op (on targets, under controls) applied to every column of m.
Eigen::MatrixXcd left(const Eigen::MatrixXcd& m, const Eigen::MatrixXcd& op, const std::vector<size_t>& targets,
                      const std::vector<size_t>& controls) {
    Eigen::MatrixXcd out(m.rows(), m.cols());
    for (Eigen::Index c = 0; c < m.cols(); ++c) out.col(c) = apply_embedded(m.col(c), op, targets, controls);
    return out;
}

// op rho op^dagger = (op (op rho)^dagger)^dagger.
Eigen::MatrixXcd sandwich(const Eigen::MatrixXcd& rho, const Eigen::MatrixXcd& op, const std::vector<size_t>& targets,
                          const std::vector<size_t>& controls) {
    // Only products from the left are needed this way, so the operator is never expanded to all
    // qubits.
    return left(left(rho, op, targets, controls).adjoint(), op, targets, controls).adjoint();
}

}  // namespace

void MixedState::apply(const Eigen::MatrixXcd& full) {
    // Eigen evaluates a matrix product into a temporary before assigning, which is what allows rho
    // on both sides.
    for (auto& [bits, rho] : m_branches) rho = full * rho * full.adjoint();
}

void MixedState::apply(const Eigen::MatrixXcd& op, const std::vector<size_t>& targets,
                       const std::vector<size_t>& controls) {
    for (auto& [bits, rho] : m_branches) rho = sandwich(rho, op, targets, controls);
}

void MixedState::channel(const std::vector<Eigen::MatrixXcd>& kraus, const std::vector<size_t>& targets) {
    for (auto& [bits, rho] : m_branches) {
        // Each operator must act on the same incoming rho, so the sum is gathered apart and
        // replaces rho only at the end.
        Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(rho.rows(), rho.cols());
        for (const auto& k : kraus) out += sandwich(rho, k, targets, {});
        rho = std::move(out);
    }
}

void MixedState::measure(size_t qubit, size_t cbit, const Eigen::Matrix2d& read_out) {
    std::map<std::string, Eigen::MatrixXcd> out;
    for (const auto& [bits, rho] : m_branches) {
        for (int value = 0; value < 2; ++value) {
            // Keeps the entries whose row and column both have the qubit at `value`; dropping the
            // others removes the coherence between the two outcomes.
            Eigen::MatrixXcd projected = rho;
            for (Eigen::Index r = 0; r < rho.rows(); ++r)
                for (Eigen::Index c = 0; c < rho.cols(); ++c)
                    if (static_cast<int>((static_cast<size_t>(r) >> qubit) & 1) != value ||
                        static_cast<int>((static_cast<size_t>(c) >> qubit) & 1) != value)
                        projected(r, c) = 0.0;
            for (int reported = 0; reported < 2; ++reported) {
                // Rows are the true value, columns the reported one. The matrix follows the true
                // value and the key the reported one. For an even superposition and rows (0.9,
                // 0.1), (0.2, 0.8), a 1 is reported with 0.5 * 0.1 + 0.5 * 0.8 = 0.45.
                const double p = read_out(value, reported);
                if (p == 0.0) continue;
                std::string key = bits;
                key.at(cbit) = reported != 0 ? '1' : '0';
                // The same key can be reached from both true values, and from strings that
                // differed only in the overwritten bit, so the matrices add.
                auto it = out.find(key);
                if (it == out.end())
                    out.emplace(key, p * projected);
                else
                    it->second += p * projected;
            }
        }
    }
    m_branches = std::move(out);
}

std::map<std::string, double> MixedState::distribution() const {
    std::map<std::string, double> out;
    for (const auto& [bits, rho] : m_branches) {
        const double p = rho.trace().real();
        // With three bits and only bit 0 set, the key "100" is given out as "001".
        if (p > 1e-15) out[std::string(bits.rbegin(), bits.rend())] += p;
    }
    return out;
}

MixedState MixedState::take_where_set(const std::vector<size_t>& bits) {
    MixedState out(m_qubits, 0);
    // The constructor always puts in one all-zero string, here the empty one, which would count as
    // an extra branch of probability 1.
    out.m_branches.clear();  // no strings yet
    for (auto it = m_branches.begin(); it != m_branches.end();) {
        const std::string& key = it->first;
        // An empty list holds for every string, which the callers use to move a whole state out. A
        // bit beyond the string counts as not set.
        if (std::all_of(bits.begin(), bits.end(), [&key](size_t b) { return b < key.size() && key[b] == '1'; })) {
            out.m_branches.insert(std::move(*it));
            it = m_branches.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void MixedState::merge(MixedState&& other) {
    for (auto& [bits, rho] : other.m_branches) {
        const auto it = m_branches.find(bits);
        if (it == m_branches.end())
            m_branches.emplace(bits, std::move(rho));
        else
            it->second += rho;
    }
    // Leaves `other` empty but usable; run_loop relies on this to end.
    other.m_branches.clear();
}

namespace {

void run_on(const std::vector<Veltra3::QProgOperation>& ops, MixedState& state, size_t loop_cap);

void apply_gate(const Veltra3::QGate& g, MixedState& state) {
    const textbook::LocalGate l = textbook::local_gate(g);
    state.apply(l.op, l.targets, l.controls);
}

// A branch program: each string takes the first body whose condition holds.
void run_branch(const Veltra3::QProg& p, MixedState& state, size_t loop_cap) {
    const auto& conditions = p.branch_exps();
    // From here `state` gathers only finished strings. What a body returns goes there and not back
    // to `pending`, so a body that changes the condition bits cannot make its strings take a
    // second branch.
    MixedState pending = state.take_where_set({});
    for (size_t i = 0; i < conditions.size(); ++i) {
        const Veltra3::CBitConditionExpression& c = conditions[i];
        MixedState taken = pending.take_where_set(c.is_else ? std::vector<size_t>{} : c.cbits);
        run_on(std::get<Veltra3::QProg>(p.operation_list.at(i)).operation_list, taken, loop_cap);
        state.merge(std::move(taken));
    }
    // Strings that met no condition pass through unchanged.
    state.merge(std::move(pending));
}

// A loop program: strings whose condition holds run the body again, at most
// `loop_cap` times.
void run_loop(const Veltra3::QProg& p, MixedState& state, size_t loop_cap) {
    if (p.operation_list.empty()) return;
    const auto& body = std::get<Veltra3::QProg>(p.operation_list[0]).operation_list;
    MixedState looping = state.take_where_set({});
    for (size_t pass = 0; !looping.empty(); ++pass) {
        // Splits off the strings that go round again; those left in `looping` are done and join
        // `state`.
        MixedState next = looping.take_where_set(p.loop_condition->cbits);
        // At the cap the strings that would go on are put back among those that leave, which
        // empties `next` and ends the loop. With loop_cap 1, pass 0 runs the body once and pass 1
        // lets everything out. A condition that always holds ends only here.
        if (pass >= loop_cap) looping.merge(std::move(next));
        state.merge(std::move(looping));
        run_on(body, next, loop_cap);
        looping = std::move(next);
    }
}

void run_on(const std::vector<Veltra3::QProgOperation>& ops, MixedState& state, size_t loop_cap) {
    using namespace Veltra3;
    for (const QProgOperation& op : ops) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            // Kinds from BARRIER on in the enumeration leave the state alone, so this test depends
            // on the order of GateType.
            if (g->gate_type() < GateType::BARRIER) apply_gate(*g, state);
        } else if (const auto* c = std::get_if<QCircuit>(&op)) {
            for (const QGate& inner : c->gate_operations(false)) apply_gate(inner, state);
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            const auto& rows = m->get_read_out_probs();
            Eigen::Matrix2d read_out;
            read_out << rows.at(0).at(0), rows.at(0).at(1), rows.at(1).at(0), rows.at(1).at(1);
            state.measure(m->get_qubit(), m->get_cbit().index, read_out);
        } else if (const auto* k = std::get_if<Karus>(&op)) {
            std::vector<size_t> qubits = k->qubits();
            // The operators are applied to the qubits in ascending order, whatever order the node
            // lists them in.
            std::sort(qubits.begin(), qubits.end());
            // Two qubits give d = 4, so each flat list must hold 16 entries; the Map reads it
            // column by column and does not check the length.
            const auto d = Eigen::Index{1} << qubits.size();
            std::vector<Eigen::MatrixXcd> kraus;
            for (const auto& flat : k->karus_matrices())
                kraus.push_back(Eigen::Map<const Eigen::MatrixXcd>(flat.data(), d, d));
            state.channel(kraus, qubits);
        } else {
            const QProg& p = std::get<QProg>(op);
            if (p.type == QIF)
                run_branch(p, state, loop_cap);
            else if (p.type == QWHILE)
                run_loop(p, state, loop_cap);
            else
                run_on(p.operation_list, state, loop_cap);
        }
    }
}

}  // namespace

std::map<std::string, double> mixed_distribution(const Veltra3::QProg& prog, size_t qubits, size_t cbits,
                                                 size_t loop_cap) {
    MixedState state(qubits, cbits);
    run_on(prog.operation_list, state, loop_cap);
    return state.distribution();
}

std::string compare_counts(const std::map<std::string, double>& exact,
                           const std::unordered_map<std::string, size_t>& counts, size_t shots) {
    // P(|X - Np| >= t) <= 2 exp(-t^2 / (2 (var + t/3))) for a binomial X;
    // L = ln(2 / 1e-10).
    const double log_term = std::log(2.0 / 1e-10);
    std::set<std::string> keys;
    for (const auto& [k, p] : exact) keys.insert(k);
    for (const auto& [k, c] : counts) keys.insert(k);
    std::ostringstream out;
    for (const std::string& k : keys) {
        const auto ie = exact.find(k);
        const auto ic = counts.find(k);
        const double p = ie == exact.end() ? 0.0 : ie->second;
        const double c = ic == counts.end() ? 0.0 : static_cast<double>(ic->second);
        const double var = static_cast<double>(shots) * p * (1.0 - p);
        // The positive root of t^2 = 2L(var + t/3), where the bound equals 1e-10. For 1000 shots
        // and p = 0.5, var is 250 and t about 117, so counts from 383 to 617 pass. The L^2/9 term
        // keeps the root real when rounding lifts p just above 1.
        const double t = log_term / 3.0 + std::sqrt(log_term * log_term / 9.0 + 2.0 * log_term * var);
        // An outcome of probability 0 (to rounding) must never be seen.
        const double allowed = p < 1e-12 ? 0.5 : t;
        if (std::abs(c - static_cast<double>(shots) * p) > allowed)
            out << " outcome " << k << ": " << c << " of " << shots << " shots, expected " << shots * p << " +- "
                << allowed << ";";
    }
    return out.str();
}

}  // namespace veltra_test
