// Chip translation into RPHI and CZ with per-qubit phase frames.
#include "Transpiler/ChipTranslation.h"

#include <algorithm>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "MergingTranslation.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/GateRewriteRules.h"

namespace Veltra3 {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double HALF_PI = PI / 2;
constexpr size_t CHIP_CHUNKS = 4;

// Falls back to the number, so that building an error message for an unnamed kind does not itself
// throw.
std::string kind_name(GateType kind) {
    const auto name = gate_type_to_name.find(kind);
    return name != gate_type_to_name.end() ? name->second : std::to_string(static_cast<int>(kind));
}

// The frame slot of qubit `k` of the gate.
size_t frame_slot(const QGate& gate, size_t k, const std::vector<double>& frame) {
    // The qubit number doubles as the index into the frame, so both the operand's existence and
    // the frame's size are checked before anything is read or written.
    const std::vector<size_t> qubits = gate.qubits();
    if (qubits.size() <= k)
        throw std::runtime_error(
            fmt::format("decompose_to_RPhi: the {} gate has {} qubit(s), needs {}", gate.name(), qubits.size(), k + 1));
    if (qubits[k] >= frame.size())
        throw std::runtime_error(
            fmt::format("decompose_to_RPhi: the {} gate acts on qubit {}, the frame holds {} qubit(s)", gate.name(),
                        qubits[k], frame.size()));
    return qubits[k];
}

double angle(const QGate& gate) {
    const std::vector<double> parameters = gate.parameters();
    if (parameters.empty())
        throw std::runtime_error(fmt::format("decompose_to_RPhi: the {} gate has no angle", gate.name()));
    return parameters[0];
}

bool holds(const std::vector<GateType>& basis, GateType kind) {
    return std::find(basis.begin(), basis.end(), kind) != basis.end();
}

}  // namespace

// Translates one gate while tracking a phase per qubit in `frame`. Z rotations are not emitted;
// they shift the phase that later X-type gates take as their RPHI axis. After RZ(0.5) on qubit 0
// the frame holds -0.5, and a following X1 becomes RPHI(0, pi/2, -0.5). Because each call depends
// on the phases left by earlier ones, gates must be passed in program order. Kinds without a case
// throw.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& frame, const CompensationAngles& compensation,
                        const bool& use_compensation) {
    switch (gate.gate_type()) {
        case GateType::X: {
            const size_t q = frame_slot(gate, 0, frame);
            return RPHI(q, PI, frame[q]);
        }
        case GateType::X1: {
            const size_t q = frame_slot(gate, 0, frame);
            return RPHI(q, HALF_PI, frame[q]);
        }
        case GateType::RX: {
            const size_t q = frame_slot(gate, 0, frame);
            return RPHI(q, angle(gate), frame[q]);
        }
        case GateType::RZ: {
            const size_t q = frame_slot(gate, 0, frame);
            frame[q] -= angle(gate);
            // A placeholder, since the rotation now lives in the frame. It names qubit 0 whatever
            // qubit was rotated, so the caller has to discard it.
            return I(0);
        }
        // CZ is diagonal and commutes with Z rotations, so the frames pass through it and the gate
        // is returned unchanged. Only the optional compensation moves them.
        case GateType::CZ: {
            const size_t a = frame_slot(gate, 0, frame);
            const size_t b = frame_slot(gate, 1, frame);
            if (use_compensation) {
                // The table is looked up with the smaller qubit first: a CZ on 5 and 2 uses the
                // entry {2, 5}, whose first angle belongs to qubit 2 and second to qubit 5. The
                // lookup comes before both subtractions, so an unknown pair leaves the frame
                // unchanged.
                const auto [low, high] = std::minmax(a, b);
                const auto angles = compensation.find({low, high});
                if (angles == compensation.end())
                    throw std::runtime_error(fmt::format("invaild compensate qubit pair {}, {}", a, b));
                frame[low] -= angles->second.first;
                frame[high] -= angles->second.second;
            }
            return gate;
        }
        default: throw std::runtime_error(fmt::format("decompose_to_RPhi: Not case {}", kind_name(gate.gate_type())));
    }
}

// Starts from zero phases and discards the final ones. Callers that translate a program in several
// pieces need the overload taking a frame, or the phases are lost between the pieces.
void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out, GateKindSet& kinds,
                                                  size_t max_qubit, size_t wide_count, int level,
                                                  const std::vector<GateType>& basis,
                                                  const CompensationAngles& compensation,
                                                  const bool& use_compensation) const {
    std::vector<double> frame;
    merage_and_translation(gates, out, kinds, max_qubit, wide_count, level, basis, compensation, use_compensation,
                           frame);
}

// Translates a flat gate list into `out`, merging gates when `level` is not 0. A basis with both
// RPHI and CZ selects chip mode, where single-qubit gates pass through U4 and end as RPHI with
// tracked phases. On return `frame` holds the phases still pending, which are not written to `out`
// as gates. An empty basis leaves everything untouched.
void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out, GateKindSet& kinds,
                                                  size_t max_qubit, size_t wide_count, int level,
                                                  const std::vector<GateType>& basis,
                                                  const CompensationAngles& compensation,
                                                  const bool& use_compensation, std::vector<double>& frame) const {
    if (basis.empty()) return;
    const bool merge = level != 0;
    const bool chip = holds(basis, GateType::RPHI) && holds(basis, GateType::CZ);
    const std::vector<size_t> chunks = detail::plan_merging_chunks(gates.size(), wide_count, CHIP_CHUNKS);
    const size_t width = detail::check_flat_input(gates, max_qubit, (merge ? chunks.size() : 0) + (chip ? 1 : 0),
                                                  "merage_and_translation");

    // In chip mode the rule chains stop at CZ and U4, because chip_emit makes the RPHI gates
    // itself.
    std::vector<GateType> working = chip ? std::vector<GateType>{GateType::CZ, GateType::U4} : basis;
    working.insert(working.end(), {GateType::Measure, GateType::BARRIER, GateType::ECHO, GateType::IDLE});
    // U4 gates can arise here without being in the input, so the search must know the kind
    // beforehand. The insertion is visible to the caller through `kinds`.
    if (merge || chip) kinds.insert(GateType::U4);
    const RuleChainMap chains = m_library.basic_search(kinds, std::move(working));

    // In chip mode a U4 leaves as up to two new RPHI gates.
    const detail::MergeOptions options{&chains, merge,
                                       chip ? detail::SingleQubitForm::U4 : detail::SingleQubitForm::Chain, width,
                                       chip ? 2 * detail::PROGRAM_GATE_BYTES : sizeof(QProgOperation)};
    const auto reserve = [&out](size_t total) { detail::reserve_more(out, total); };
    if (!chip) {
        detail::merge_in_chunks(
            gates, options, chunks, [&out](QGate&& gate) { detail::append_as_measurement(out, std::move(gate)); },
            reserve);
        return;
    }
    // Runs on the calling thread, in program order, in both modes.
    if (frame.size() < width) frame.resize(width, 0.0);
    const auto chip_emit = [&](QGate&& gate) {
        // Kinds above the last translated one go straight to the output and neither read nor
        // change the frame.
        if (static_cast<int>(gate.gate_type()) > detail::LAST_TRANSLATED_KIND) {
            detail::append_as_measurement(out, std::move(gate));
        } else if (gate.qubits_num() == 1) {
            // A U4: its Z rotations only move the frame.
            for (const QGate& h : translate_u4_to_x1_rz(gate)) {
                QGate rphi = decompose_to_RPhi(h, frame, compensation, use_compensation);
                // decompose_to_RPhi has to be called for RZ as well, for its effect on the frame;
                // just its placeholder result is dropped.
                if (h.gate_type() != GateType::RZ) out << std::move(rphi);
            }
        } else {
            // What arrives here is expected to be CZ; another multi-qubit kind makes
            // decompose_to_RPhi throw.
            out << decompose_to_RPhi(gate, frame, compensation, use_compensation);
        }
    };
    detail::merge_in_chunks(gates, options, chunks, chip_emit, reserve);
}

}  // namespace Veltra3
