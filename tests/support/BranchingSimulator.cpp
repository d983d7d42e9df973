/*
 * Computes how likely each final setting of the classical bits is by following the possible
 * histories of a program side by side instead of sampling them. A history is a branch: a state
 * vector left unnormalised, so that its squared norm is the probability of getting there, and the
 * bits recorded so far. The walker takes the operations in order and replaces the shared branch
 * list as it goes: gates change the states in place, measurements and Kraus nodes split branches,
 * and conditions route each branch by its own bits. At the end the weights are summed per bit
 * string, and two such tables can be compared by their largest gap.
 */
#include "BranchingSimulator.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"

namespace veltra_test {

namespace {

using namespace Veltra3;

// Compared with a squared norm, so it is a probability and not an amplitude. Without the cut,
// measuring a qubit that is surely 0 would keep a zero-weight branch for 1, and the list would
// double at each measurement.
constexpr double dropped = 1e-15;

struct Branch {
    Eigen::VectorXcd psi;
    std::vector<char> bits;
};
using Branches = std::vector<Branch>;

// An empty list of bits holds, and a bit beyond the branch's count reads as 0.
bool holds(const CBitConditionExpression& condition, const std::vector<char>& bits) {
    if (condition.is_else) return true;
    return std::all_of(condition.cbits.begin(), condition.cbits.end(),
                       [&bits](size_t b) { return b < bits.size() && bits[b] != 0; });
}

class Enumerator {
public:
    Enumerator(size_t qubits, size_t loop_cap) : m_qubits(qubits), m_loop_cap(loop_cap) {}

    void run(const std::vector<QProgOperation>& ops, Branches& branches) const {
        for (const QProgOperation& op : ops) {
            if (branches.empty()) return;
            if (const auto* g = std::get_if<QGate>(&op)) {
                gate(*g, branches);
            } else if (const auto* c = std::get_if<QCircuit>(&op)) {
                for (const QGate& inner : c->gate_operations(false)) gate(inner, branches);
            } else if (const auto* m = std::get_if<QMeasure>(&op)) {
                measure(*m, branches);
            } else if (const auto* k = std::get_if<Karus>(&op)) {
                kraus(*k, branches);
            } else {
                program(std::get<QProg>(op), branches);
            }
        }
    }

    // A program of any kind: a branch or loop program decides by its
    // condition, a plain one runs its list.
    void program(const QProg& p, Branches& branches) const {
        if (p.type == QIF) {
            const auto& conditions = p.branch_exps();
            Branches out;
            for (Branch& b : branches) {
                // Each branch goes through the bodies alone, because its own bits pick the body
                // and that body may split it into several.
                Branches one{std::move(b)};
                for (size_t i = 0; i < conditions.size(); ++i)
                    if (holds(conditions[i], one.front().bits)) {
                        run(std::get<QProg>(p.operation_list.at(i)).operation_list, one);
                        // The first condition that holds wins. The body may have changed the bits
                        // or left no branch at all, so the conditions must not be read again. With
                        // no match the branch passes on unchanged.
                        break;
                    }
                for (Branch& r : one) out.push_back(std::move(r));
            }
            branches = std::move(out);
        } else if (p.type == QWHILE) {
            if (p.operation_list.empty()) return;
            const QProg& body = std::get<QProg>(p.operation_list[0]);
            Branches out;
            Branches looping = std::move(branches);
            for (size_t pass = 0; !looping.empty(); ++pass) {
                Branches next;
                // At pass m_loop_cap every branch still looping moves to out with its full weight,
                // which ends the loop. With a cap of 2 the body runs at most twice.
                for (Branch& b : looping)
                    (pass < m_loop_cap && holds(*p.loop_condition, b.bits) ? next : out).push_back(std::move(b));
                run(body.operation_list, next);
                looping = std::move(next);
            }
            branches = std::move(out);
        } else {
            run(p.operation_list, branches);
        }
    }

private:
    void check_qubits(const std::vector<size_t>& qubits) const {
        for (size_t q : qubits)
            if (q >= m_qubits) throw std::out_of_range("outcome_distribution: qubit " + std::to_string(q) +
                                                       " beyond the " + std::to_string(m_qubits) + " simulated");
    }

    void gate(const QGate& g, Branches& branches) const {
        // Relies on the order of the enum: types from BARRIER on leave the states untouched, and
        // their qubits are not checked.
        if (g.gate_type() >= GateType::BARRIER) return;
        std::vector<size_t> qubits = g.qubits();
        check_qubits(qubits);
        std::sort(qubits.begin(), qubits.end());
        const Eigen::MatrixXcd m = g.matrix(true);
        for (Branch& b : branches) b.psi = apply_embedded(b.psi, m, qubits);
    }

    // Splits a branch into up to four: the state collapses to the true value, while the bit takes
    // the reported one. With read_out[0] = {0.9, 0.1} and a qubit surely 0, two branches of weight
    // 0.9 and 0.1 remain, both with the qubit at 0.
    void measure(const QMeasure& m, Branches& branches) const {
        const size_t q = m.get_qubit(), c = m.get_cbit().index;
        check_qubits({q});
        const auto& read_out = m.get_read_out_probs();
        Branches out;
        for (const Branch& b : branches) {
            for (size_t value = 0; value < 2; ++value) {
                Eigen::VectorXcd projected = b.psi;
                for (Eigen::Index i = 0; i < projected.size(); ++i)
                    if (((static_cast<size_t>(i) >> q) & 1) != value) projected[i] = 0;
                for (size_t reported = 0; reported < 2; ++reported) {
                    const double p = read_out[value][reported];
                    if (p == 0.0) continue;
                    // The weight is a squared norm, so scaling the state by sqrt(p) multiplies it
                    // by p.
                    Branch next{projected * std::sqrt(p), b.bits};
                    if (c >= next.bits.size()) throw std::out_of_range("outcome_distribution: bit beyond the count");
                    next.bits[c] = static_cast<char>(reported);
                    if (next.psi.squaredNorm() > dropped) out.push_back(std::move(next));
                }
            }
        }
        branches = std::move(out);
    }

    // Bit j of every operator is the j-th smallest qubit of the node, as
    // the engines read Kraus nodes; the stored entries are column-major.
    void kraus(const Karus& k, Branches& branches) const {
        std::vector<size_t> qubits = k.qubits();
        check_qubits(qubits);
        std::sort(qubits.begin(), qubits.end());
        // Two qubits give d = 4, so each flat list must hold 16 entries; the map does not check
        // its length.
        const auto d = static_cast<Eigen::Index>(size_t{1} << qubits.size());
        Branches out;
        for (const Branch& b : branches)
            for (const Karus::Matrix& flat : k.karus_matrices()) {
                const Eigen::MatrixXcd op = Eigen::Map<const Eigen::MatrixXcd>(flat.data(), d, d);
                Branch next{apply_embedded(b.psi, op, qubits), b.bits};
                if (next.psi.squaredNorm() > dropped) out.push_back(std::move(next));
            }
        branches = std::move(out);
    }

    size_t m_qubits;
    size_t m_loop_cap;
};

}  // namespace

std::map<std::string, double> outcome_distribution(const QProg& prog, size_t qubits, size_t cbits, size_t loop_cap) {
    Eigen::VectorXcd start = Eigen::VectorXcd::Zero(Eigen::Index{1} << qubits);
    start[0] = 1;
    Branches branches{{start, std::vector<char>(cbits, 0)}};
    Enumerator(qubits, loop_cap).program(prog, branches);
    std::map<std::string, double> out;
    for (const Branch& b : branches) {
        std::string key;
        // The highest bit comes first: with three bits and only bit 0 set, the key is "001".
        for (size_t i = cbits; i-- > 0;) key += b.bits[i] ? '1' : '0';
        out[key] += b.psi.squaredNorm();
    }
    return out;
}

// A key missing from one side counts as 0 there: {"0": 1} against {"0": 0.5, "1": 0.5} gives 0.5.
double distribution_distance(const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
    std::set<std::string> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);
    double worst = 0.0;
    for (const std::string& k : keys) {
        const auto ia = a.find(k), ib = b.find(k);
        worst = std::max(worst, std::abs((ia == a.end() ? 0.0 : ia->second) - (ib == b.end() ? 0.0 : ib->second)));
    }
    return worst;
}

}  // namespace veltra_test
