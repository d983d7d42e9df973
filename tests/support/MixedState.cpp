#include "MixedState.h"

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
    m_branches.emplace(std::string(cbits, '0'), std::move(rho));
}

void MixedState::apply(const Eigen::MatrixXcd& full) {
    for (auto& [bits, rho] : m_branches) rho = full * rho * full.adjoint();
}

void MixedState::channel(const std::vector<Eigen::MatrixXcd>& kraus, const std::vector<size_t>& targets) {
    std::vector<Eigen::MatrixXcd> full;
    for (const auto& k : kraus) full.push_back(embed(k, targets, m_qubits));
    for (auto& [bits, rho] : m_branches) {
        Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(rho.rows(), rho.cols());
        for (const auto& k : full) out += k * rho * k.adjoint();
        rho = std::move(out);
    }
}

void MixedState::measure(size_t qubit, size_t cbit, const Eigen::Matrix2d& read_out) {
    std::map<std::string, Eigen::MatrixXcd> out;
    for (const auto& [bits, rho] : m_branches) {
        for (int value = 0; value < 2; ++value) {
            Eigen::MatrixXcd projected = rho;
            for (Eigen::Index r = 0; r < rho.rows(); ++r)
                for (Eigen::Index c = 0; c < rho.cols(); ++c)
                    if (static_cast<int>((static_cast<size_t>(r) >> qubit) & 1) != value ||
                        static_cast<int>((static_cast<size_t>(c) >> qubit) & 1) != value)
                        projected(r, c) = 0.0;
            for (int reported = 0; reported < 2; ++reported) {
                const double p = read_out(value, reported);
                if (p == 0.0) continue;
                std::string key = bits;
                key.at(cbit) = reported != 0 ? '1' : '0';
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
        if (p > 1e-15) out[std::string(bits.rbegin(), bits.rend())] += p;
    }
    return out;
}

namespace {

void run_on(const std::vector<Veltra3::QProgOperation>& ops, MixedState& state) {
    using namespace Veltra3;
    for (const QProgOperation& op : ops) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            if (g->gate_type() < GateType::BARRIER) state.apply(textbook::gate_operator(*g, state.qubits()));
        } else if (const auto* c = std::get_if<QCircuit>(&op)) {
            for (const QGate& inner : c->gate_operations(false))
                state.apply(textbook::gate_operator(inner, state.qubits()));
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            const auto& rows = m->get_read_out_probs();
            Eigen::Matrix2d read_out;
            read_out << rows.at(0).at(0), rows.at(0).at(1), rows.at(1).at(0), rows.at(1).at(1);
            state.measure(m->get_qubit(), m->get_cbit().index, read_out);
        } else if (const auto* k = std::get_if<Karus>(&op)) {
            std::vector<size_t> qubits = k->qubits();
            std::sort(qubits.begin(), qubits.end());
            const auto d = Eigen::Index{1} << qubits.size();
            std::vector<Eigen::MatrixXcd> kraus;
            for (const auto& flat : k->karus_matrices())
                kraus.push_back(Eigen::Map<const Eigen::MatrixXcd>(flat.data(), d, d));
            state.channel(kraus, qubits);
        } else {
            const QProg& p = std::get<QProg>(op);
            if (p.type != NORMAL) throw std::invalid_argument("mixed_distribution: a branch or loop");
            run_on(p.operation_list, state);
        }
    }
}

}  // namespace

std::map<std::string, double> mixed_distribution(const Veltra3::QProg& prog, size_t qubits, size_t cbits) {
    MixedState state(qubits, cbits);
    run_on(prog.operation_list, state);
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
