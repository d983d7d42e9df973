#pragma once
// Rewrites every gate of a dependency graph into a chosen set of basic gates
// through the rule chains of the equivalence library's basis search.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/ChipTranslation.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

// Exported kind sets; no operation of the pass reads them.
extern const std::set<GateType> support_set;  // X, Y, Z, H, P, RX, RY, RZ, U1
extern const std::set<GateType> merge_set;    // X1, Y1, Z1, P, RX, RY, RZ, U1

class BasicTranslationPass : public TranspilationPass {
public:
    // Fills its own library from EquivalenceLibrary::get_std_library(),
    // which makes no gate, so passes may be built at load time.
    BasicTranslationPass(const std::string& name, int option);

    // A gate with one control and one target becomes a gate of its own
    // one-control kind: X, Z, P and U4 a new CNOT, CZ, CP or CU on
    // [control, target] (parameters and dagger flag carried over); Y, X1..S,
    // the gap 14, RX..U3 keep name, qubits and parameters and only change
    // kind (to 40..54). Other kinds and gates without controls stay. A
    // controlled gate of more than two qubits: std::runtime_error
    // "BasicTranslationPass only supports one and two qubit gates.".
    void handle_control(QGate& gate) const;

    // Translates every gate into parameter.basic_gates (Measure and BARRIER
    // always pass) and refills the graph with the result: nodes 0..m-1 in
    // output order, no edges. An empty basis leaves the graph untouched. On
    // any error the graph is left as it was.
    void operate(DAGQCircuit& dag, const TranspilationParameter& parameter) const override;
    // Always std::runtime_error "DAGQCircuit BasicTranslationPass::operate() has been deprecated".
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& parameter) const override;

    // Flat translation of a gate list normalised by handle_control into a
    // program (appended to, never cleared). `kinds` are the kinds of `gates`,
    // `max_qubit` the largest qubit any gate uses (0 for none), `wide_count`
    // the number of gates of kind number above 27. At a level other than 0
    // every run of one-qubit gates on a qubit is merged into one U4 (U4 is
    // added to `kinds`) and translated through U4's chain; a run equal to
    // the identity up to phase vanishes. BARRIER, Measure, ECHO and IDLE are
    // never translated; a Measure gate is written as a QMeasure of its first
    // target into the bit its first parameter names. An empty basis appends
    // the gates unchanged. Above 2,000 wide gates or 20,000 gates the list
    // runs in up to 20 chunks, whose runs end at the chunk's end.
    // Refused (std::runtime_error) before anything is appended or `kinds`
    // changes, here and in the chip and JSON forms: a gate on a qubit above
    // `max_qubit`, a Measure without target or whose bit is negative, not
    // finite or at least 2^53. Output that does not fit in memory is
    // refused (Utils::MemoryLimitError) as it grows: chunked, before
    // anything is appended; in one chunk, with what was made appended.
    void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& kinds,
                                size_t max_qubit, size_t wide_count, const int& level,
                                const std::vector<GateType>& basis) const;

    // The chip form (ChipTranslation.h): when `basis` holds both RPHI and CZ
    // (chip mode) the list is translated, merged as above, towards {CZ, U4}
    // (U4 joins `kinds`), every U4 is split into RZ and X1 and every gate is
    // written through decompose_to_RPhi against a phase frame that starts at
    // 0 on every qubit and is dropped at the end: the output holds RPHI, CZ,
    // BARRIER, ECHO, IDLE and measurements only. Without chip mode the result
    // is the flat form's. An empty basis appends nothing and leaves `kinds`.
    // Chunked above 2,000 wide gates or 20,000 gates, in up to 4 chunks; the
    // frame is applied on the calling thread in program order.
    void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& kinds,
                                size_t max_qubit, size_t wide_count, int level, const std::vector<GateType>& basis,
                                const CompensationAngles& compensation, const bool& use_compensation) const;
    // The chip form in a phase frame of the caller's (frame[q]: qubit q's
    // axis phase), so that the runs of one program, cut at the elements a
    // gate list cannot hold, can be translated one after another in one
    // frame: the frame is taken as it stands, grown with zeros to cover
    // `max_qubit`, and left as the list's last gate leaves it. Without chip
    // mode it is not touched.
    void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& kinds,
                                size_t max_qubit, size_t wide_count, int level, const std::vector<GateType>& basis,
                                const CompensationAngles& compensation, const bool& use_compensation,
                                std::vector<double>& frame) const;

    // The chip's JSON instructions (QProg::to_instruction) of a gate list
    // normalised by handle_control. `out` receives the {CZ, U3} form (U3
    // joins `kinds`; runs merged into U3 at levels other than 0), `rphi_out`
    // the RPHI/CZ form made as by the chip form, with each U3 split into X1
    // and RZ for "superconducting" and into RX and RZ otherwise. The text is
    // that of `rphi_out` (all of it, including what it held before), written
    // with class placement exactly when `pair_settings` is not empty; for
    // "ion" it is that of a copy of `rphi_out` in which every CZ became MS
    // and RPHI gates, written without class placement (a circuit, Kraus node
    // or sub-program there: std::runtime_error "Not support other type!!!!!").
    // An empty basis returns "" and changes nothing; otherwise only whether
    // it is empty matters. Chunked as the flat form, in up to 10 chunks.
    std::string merage_and_translation_to_json(std::vector<QGate>& gates, QProg& out, QProg& rphi_out,
                                               std::unordered_set<GateType>& kinds, size_t max_qubit,
                                               size_t wide_count, int level, const std::vector<GateType>& basis,
                                               const CompensationAngles& compensation, const bool& use_compensation,
                                               int rphi_setting, int two_qubit_setting, int echo_setting,
                                               int qubit_offset,
                                               const std::map<std::pair<size_t, size_t>, int>& pair_settings,
                                               std::string chip_type) const;

    // Translates the gates of `dag` that do not act on exactly one qubit into
    // `basis` (which gains Measure and BARRIER when not empty) and appends
    // every gate to `out`, Measure gates as QMeasure. The graph is unchanged.
    void operate(DAGQCircuit& dag, QProg& out, std::vector<GateType>& basis) const;

    // Merges every run of one-qubit gates of a flat program into one U4
    // translated into `basis`, in place; other gates (BARRIER, ECHO and IDLE
    // on one qubit included) and measurements end the runs on their qubits
    // and stay as they are. Sub-circuits are opened into their gates. A Kraus
    // node or a sub-program is refused (std::runtime_error), and a failing
    // translation propagates, with the program unchanged.
    void optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const;

    const EquivalenceLibrary& library() const { return m_library; }

private:
    // Applies handle_control to every gate; returns the set of their kinds.
    GateKindSet normalise(std::vector<QGate>& gates) const;
    // The graph's gates in node order with handle_control applied (copies
    // only of the gates it changes), and the set of their kinds.
    void normalised_gates(const DAGQCircuit& dag, std::vector<const QGate*>& gates, std::deque<QGate>& own,
                          GateKindSet& kinds) const;

    EquivalenceLibrary m_library;
};

// Translation of a gate list in parallel chunks, shared by the graph
// entries of basis translation.
namespace detail {

// Gates up to this count are translated on the calling thread.
inline constexpr size_t INLINE_TRANSLATION_LIMIT = 2000;
inline constexpr size_t TRANSLATION_CHUNKS = 10;

// The chunk sizes for n gates: {n} up to the limit (one chunk, run inline),
// otherwise `chunks` chunks of (n + chunks - 1) / chunks gates, the last
// holding the rest (it may be empty).
std::vector<size_t> plan_translation_chunks(size_t n, size_t limit = INLINE_TRANSLATION_LIMIT,
                                            size_t chunks = TRANSLATION_CHUNKS);

// The position of each chunk's first gate.
std::vector<size_t> chunk_begins(const std::vector<size_t>& chunk_sizes);

// Runs task(0) .. task(count - 1) as std::async tasks (inline when count is
// at most 1), waits for every one of them, then rethrows the exception of
// the lowest-numbered failing task.
void run_chunk_tasks(size_t count, const std::function<void(size_t)>& task);

// Forces the one-chunk inline path whatever the size (for comparing the two
// paths in tests and benchmarks). Process-wide.
void set_force_inline_translation(bool force);
bool force_inline_translation();

// T1..T3: a copy of the gate through every step of its kind's chain; a
// daggered gate's result is daggered gate by gate and reversed. No chain:
// the gate itself.
void translate_through_chain(const QGate& gate, const RuleChainMap& chains, std::vector<QGate>& out);

}  // namespace detail

}  // namespace Veltra3
