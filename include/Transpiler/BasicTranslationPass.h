#pragma once
// Rewrites every gate of a dependency graph into a chosen set of basic gates
// through the rule chains of the equivalence library's basis search.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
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

    const EquivalenceLibrary& library() const { return m_library; }

private:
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

// Forces the one-chunk inline path whatever the size (for comparing the two
// paths in tests and benchmarks). Process-wide.
void set_force_inline_translation(bool force);
bool force_inline_translation();

// Appends the translation of one gate to `out`.
using GateTranslator = std::function<void(const QGate& gate, std::vector<QGate>& out)>;

// The translations of `gates`, in order. Chunks beyond the first run as
// std::async tasks; every task is waited for before anything is returned,
// and the first exception in chunk order is rethrown.
std::vector<QGate> translate_in_chunks(const std::vector<QGate>& gates, const GateTranslator& translate,
                                       const std::vector<size_t>& chunk_sizes);

// T1..T3: a copy of the gate through every step of its kind's chain; a
// daggered gate's result is daggered gate by gate and reversed. No chain:
// the gate itself.
void translate_through_chain(const QGate& gate, const RuleChainMap& chains, std::vector<QGate>& out);

// Empties the graph and appends `gates` as nodes 0..m-1 without edges.
void refill_graph(DAGQCircuit& dag, const std::vector<QGate>& gates);

}  // namespace detail

}  // namespace Veltra3
