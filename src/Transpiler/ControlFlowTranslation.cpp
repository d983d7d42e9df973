#include "ControlFlowTranslation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ControlFlowRouting.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double NEGLIGIBLE_TURN = 1e-12;

class Translator {
public:
    Translator(const RunTranslation& translate, const std::vector<GateType>* chip_basis)
        : m_translate(translate),
          m_chip(chip_basis != nullptr),
          m_rz(chip_basis != nullptr &&
               std::find(chip_basis->begin(), chip_basis->end(), GateType::RZ) != chip_basis->end()) {}

    QProg program(const QProg& prog) {
        QProg out;
        if (prog.type != NORMAL)
            keep(QProgOperation(prog.flatten()), out);
        else
            sequence(prog.flatten_operations(), out);
        return out;
    }

private:
    void sequence(std::vector<QProgOperation> ops, QProg& out) {
        for (QProgOperation& op : ops) {
            if (joins_a_run(op)) {
                m_pending << std::move(op);
                continue;
            }
            flush(out);
            keep(std::move(op), out);
        }
        flush(out);
    }

    void flush(QProg& out) {
        if (m_pending.operation_list.empty()) return;
        m_dag.from_qprog(m_pending, false, false);
        // Cleared, not replaced: a fresh program reserves room for
        // thousands of operations, once per run.
        m_pending.operation_list.clear();
        m_pending.invalidate_caches();
        m_translate(m_dag, out, m_chip ? &m_frame : nullptr);
    }

    void keep(QProgOperation&& op, QProg& out) {
        if (const auto* k = std::get_if<Karus>(&op)) {
            for (const size_t q : k->qubits()) turn_to(q, 0.0, out);
        } else if (auto* p = std::get_if<QProg>(&op); p != nullptr && (p->type == QIF || p->type == QWHILE)) {
            const char* kind = p->type == QIF ? "branch" : "loop";
            for (size_t i = 0; i < p->operation_list.size(); ++i) {
                QProg& body = std::get<QProg>(p->operation_list[i]);
                body = translated_body(body, i, kind, p->name);
            }
            p->qubit_register.clear_qubits();
            p->invalidate_caches();
        }
        out << std::move(op);
    }

    QProg translated_body(const QProg& body, size_t index, const char* kind, const std::string& name) {
        const std::vector<double> entry = m_frame;
        QProg out;
        out.control_flow = body.control_flow;
        try {
            sequence(body.flatten_operations(), out);
            for (size_t q = 0; q < m_frame.size(); ++q) turn_to(q, q < entry.size() ? entry[q] : 0.0, out);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(fmt::format("Transpiler: cannot translate body {} of the {} program {}: {}", index,
                                                 kind, name, e.what()));
        }
        return out;
    }

    // Carries out the turn that brings qubit q's frame to `phase`. With the
    // frame f the program's state is RZ(f) applied to the state the input
    // describes, so RZ(phase - f) leaves it at RZ(phase) applied to it.
    void turn_to(size_t q, double phase, QProg& out) {
        if (!m_chip || q >= m_frame.size()) return;
        const double angle = std::remainder(phase - m_frame[q], 2 * PI);
        m_frame[q] = phase;
        if (std::abs(angle) <= NEGLIGIBLE_TURN) return;
        if (m_rz) {
            out << RZ(q, angle);
        } else {
            // RPHI(pi, b) RPHI(pi, a) = -RZ(2 (b - a)).
            out << RPHI(q, PI, 0.0) << RPHI(q, PI, angle / 2);
        }
    }

    const RunTranslation& m_translate;
    const bool m_chip;
    const bool m_rz;
    std::vector<double> m_frame;
    // The run being collected: a body is entered only after the run before
    // it was flushed.
    QProg m_pending;
    DAGQCircuit m_dag;
};

}  // namespace

QProg translate_with_control_flow(const QProg& prog, const RunTranslation& translate,
                                  const std::vector<GateType>* chip_basis) {
    return Translator(translate, chip_basis).program(prog);
}

}  // namespace Veltra3
