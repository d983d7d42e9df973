// JSON instructions of a gate list for a chip: the {CZ, U3} form and the
// RPHI/CZ form side by side, the latter written by QProg::to_instruction.
#include <string>
#include <utility>
#include <variant>

#include <Eigen/Dense>

#include "MergingTranslation.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/ChipBackend.h"
#include "Transpiler/ChipTranslation.h"
#include "Transpiler/GateRewriteRules.h"

namespace Veltra3 {

namespace {

constexpr size_t JSON_CHUNKS = 10;

// The ion chip's program: CZ written as MS and RPHI gates; RPHI, BARRIER,
// ECHO, IDLE and measurements kept; other gates left out.
QProg ion_program(const QProg& rphi_out) {
    QProg ion;
    for (const QProgOperation& op : rphi_out.operation_list) {
        if (const auto* gate = std::get_if<QGate>(&op)) {
            switch (gate->gate_type()) {
                case GateType::RPHI:
                case GateType::BARRIER:
                case GateType::ECHO:
                case GateType::IDLE: ion << *gate; break;
                case GateType::CZ:
                    for (QGate& g : translate_cz_to_ms_rphi(*gate)) ion << std::move(g);
                    break;
                default: break;
            }
        } else if (const auto* measure = std::get_if<QMeasure>(&op)) {
            ion << *measure;
        } else {
            throw std::runtime_error("Not support other type!!!!!");
        }
    }
    return ion;
}

}  // namespace

std::string BasicTranslationPass::merage_and_translation_to_json(
    std::vector<QGate>& gates, QProg& out, QProg& rphi_out, GateKindSet& kinds, size_t max_qubit, size_t wide_count,
    int level, const std::vector<GateType>& basis, const CompensationAngles& compensation, const bool& use_compensation,
    int rphi_setting, int two_qubit_setting, int echo_setting, int qubit_offset,
    const std::map<std::pair<size_t, size_t>, int>& pair_settings, std::string chip_type) const {
    if (basis.empty()) return "";
    const bool merge = level != 0;
    const std::vector<size_t> chunks = detail::plan_merging_chunks(gates.size(), wide_count, JSON_CHUNKS);
    const size_t width =
        detail::check_flat_input(gates, max_qubit, (merge ? chunks.size() : 0) + 1, "merage_and_translation_to_json");

    kinds.insert(GateType::U3);
    const RuleChainMap chains = m_library.basic_search(
        kinds, {GateType::CZ, GateType::U3, GateType::Measure, GateType::BARRIER, GateType::ECHO, GateType::IDLE});

    const bool superconducting = chip_type == "superconducting";
    std::vector<double> frame(width, 0.0);
    // Runs on the calling thread, in program order, in both modes.
    const auto dual_emit = [&](QGate&& gate) {
        if (static_cast<int>(gate.gate_type()) > detail::LAST_TRANSLATED_KIND) {
            if (gate.gate_type() == GateType::Measure) {
                const QMeasure measurement = detail::measurement_of(gate);
                out << measurement;
                rphi_out << measurement;
            } else {
                out << gate;
                rphi_out << std::move(gate);
            }
            return;
        }
        if (gate.qubits_num() == 1) {
            // The split rules ignore the dagger flag, so a daggered U3 is
            // split from the U3 of its daggered matrix.
            const QGate source =
                gate.is_dagger() ? unitary_to_u3_gate(gate.qubits()[0], Eigen::Matrix2cd(gate.matrix(true))) : gate;
            for (const QGate& h : superconducting ? translate_u3_to_x1_rz(source) : translate_u3_to_rx_rz(source)) {
                QGate rphi = decompose_to_RPhi(h, frame, compensation, use_compensation);
                if (h.gate_type() != GateType::RZ) rphi_out << std::move(rphi);
            }
        } else {
            rphi_out << decompose_to_RPhi(gate, frame, compensation, use_compensation);
        }
        out << std::move(gate);
    };
    // The gate itself goes to `out`, and up to two RPHI gates to `rphi_out`.
    const detail::MergeOptions options{&chains, merge, detail::SingleQubitForm::U3, width,
                                       sizeof(QProgOperation) + 2 * detail::PROGRAM_GATE_BYTES};
    detail::merge_in_chunks(gates, options, chunks, dual_emit, [&](size_t total) {
        detail::reserve_more(out, total);
        detail::reserve_more(rphi_out, total);
    });

    ChipBackend backend;
    backend.compensation_angles = compensation;
    backend.pair_values = pair_settings;
    backend.echo_duration = echo_setting;
    backend.rphi_duration = rphi_setting;
    backend.two_qubit_duration = two_qubit_setting;
    if (chip_type == "ion") return ion_program(rphi_out).to_instruction(backend, qubit_offset, false);
    return rphi_out.to_instruction(backend, qubit_offset, !pair_settings.empty());
}

}  // namespace Veltra3
