#pragma once
// The merging translation task shared by the flat, chip and JSON entries of
// BasicTranslationPass: it walks a gate list in order, multiplies every run
// of one-qubit gates on a qubit into one 2x2 product, translates the other
// gates through their rule chains and hands each resulting gate, in program
// order, to a sink.
//
// A run ends at a multi-qubit gate on its qubit (plain flush), at a BARRIER,
// Measure, ECHO or IDLE on its qubit (barrier flush: a product within 1e-12
// of the identity up to phase stays pending and keeps collecting) or at the
// end of the list (in increasing qubit order). A product within 1e-12 of the
// identity up to phase gives no gate.
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/BasisSearch.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "WorkingMemory.h"

namespace Veltra3::detail {

// The form in which one-qubit gates leave the task.
enum class SingleQubitForm {
    // Through the rule chain of their kind (a merged run as a U4).
    Chain,
    // As one exact U4 each (the chip's working basis holds U4 and CZ).
    U4,
    // As one U3 each, equal up to phase (the JSON working basis holds U3).
    U3,
};

struct MergeOptions {
    const RuleChainMap* chains = nullptr;
    bool merge = false;
    SingleQubitForm form = SingleQubitForm::Chain;
    // max_qubit + 1: every qubit a gate uses lies below it (checked by
    // check_flat_input before any task runs).
    size_t width = 0;
    // The bytes that each gate handed to the sink adds where the sink puts
    // it, beside the gate's own lists (which move with it), for the memory
    // check of merge_in_chunks: the flat sink appends the gate to a program.
    // At least sizeof(QGate), the bytes of the gate in a chunk's list.
    size_t sink_gate_bytes = sizeof(QProgOperation);
};

using GateSink = std::function<void(QGate&&)>;

// translate_through_chain with translations kept per gate shape: kind,
// dagger, name, number of parameters and, for two targets, which one is
// the smaller. A parameter-free gate's chain output depends on nothing
// else (every rule reads its qubits by position, and the only rules that
// compare qubit numbers keep their order), so a later gate of the same
// shape gets the kept gates with its own qubits put in by position. For a
// gate with parameters whose chain is made of angle-linear rules
// (detail::is_angle_linear), every output angle is a constant or one input
// angle times a power of two: two probe translations tell which, and a
// later gate of the shape gets its own angles put in, exactly as the rules
// would compute them as long as the scaled angles stay normal numbers.
// Gates with controls, a matrix or reserved qubits, and angles that are
// not finite or too close to 0 or to the largest numbers, take the plain
// path.
//
// The plain path applies the chain's rules to two lists of its own, moving
// the gates a step leaves alone instead of copying them.
class ChainCache {
public:
    // `chains` must outlive the object; translate needs it non-null.
    explicit ChainCache(const RuleChainMap* chains) : m_chains(chains) {}

    // Appends the gate's translation to `out`, as translate_through_chain.
    void translate(const QGate& gate, std::vector<QGate>& out);

private:
    // An output angle: input angle `source` times `factor`, or the kept
    // value when `source` is negative.
    struct Angle {
        int source;
        double factor;
    };
    struct Entry {
        GateType kind;
        bool dagger;
        bool ascending;
        size_t targets;
        size_t parameters;
        std::string name;
        // False when the shape's translations cannot be kept; its gates
        // then take the plain path without another try.
        bool usable = false;
        // The translation of the first gate of the shape and, per gate,
        // the positions in the source's targets of its targets and
        // controls, and where its angles come from (empty for shapes
        // without parameters).
        std::vector<QGate> gates;
        std::vector<std::vector<unsigned char>> target_slots;
        std::vector<std::vector<unsigned char>> control_slots;
        std::vector<std::vector<Angle>> angles;
    };
    // A kind's chain, with the rule of each step when the step is one
    // basic_search made (null otherwise).
    struct Chain {
        bool resolved = false;
        const std::vector<ChainStep>* steps = nullptr;
        std::vector<const RuleStep*> rules;
        // Every step an angle-linear rule.
        bool linear = false;
    };

    const Chain& chain_of(GateType kind);
    // T1 to T3 of one gate through `chain`, appended to `out`.
    void run_chain(const QGate& gate, const Chain& chain, std::vector<QGate>& out);
    // Fills entry.angles from two probe translations of the gate's shape;
    // false when an output angle is neither constant nor a scaled input.
    bool find_angles(const QGate& gate, const Chain& chain, Entry& entry);
    void keep(const QGate& gate, const Chain& chain, size_t first, const std::vector<QGate>& out);

    const RuleChainMap* m_chains;
    std::vector<Entry> m_entries;
    // Chains by kind number; kinds outside the table go through m_other.
    std::vector<Chain> m_by_kind;
    std::unordered_map<int, Chain> m_other;
    std::vector<QGate> m_list, m_next;
};

// Appends the translation of one gate to `out`, with the chunk's own cache.
using CachedTranslator = std::function<void(ChainCache& cache, const QGate& gate, std::vector<QGate>& out)>;

// The translations of `gates`, in order, as new nodes without edges: one
// list per chunk of plan_translation_chunks, each chunk with a ChainCache of
// its own over `chains`. Chunks beyond the first run as std::async tasks;
// every task is waited for before anything is returned, and the exception
// of the lowest failing chunk is rethrown.
std::vector<std::list<DAGNode>> translate_to_nodes(const std::vector<const QGate*>& gates, const RuleChainMap& chains,
                                                   const CachedTranslator& translate);

// Gate kinds above this are BARRIER, Measure, ECHO and IDLE: never
// translated, passed on as they are after the barrier flushes.
inline constexpr int LAST_TRANSLATED_KIND = 54;

// One chunk's runs: per qubit the product of its pending one-qubit gates
// (later gates multiplied on the left) and whether one is pending, and the
// writing of everything that leaves the task.
class RunMerger {
public:
    // `options` and `sink` must outlive the object.
    RunMerger(const MergeOptions& options, const GateSink& sink);

    // Multiplies a one-qubit gate's matrix (dagger applied) into its run.
    void accumulate(const QGate& gate);
    // Ends the run on q, writing its product unless it is the identity up
    // to phase. With `barrier` such an identity product stays pending.
    void flush(size_t q, bool barrier);
    // Writes every pending non-identity product, in increasing qubit order.
    void flush_remaining();
    // A one-qubit gate that is not merged, in the options' form.
    void write_single(const QGate& gate);
    // A gate of no or several qubits through its chain: one-qubit members
    // merged into the runs (or written alone when not merging), the others
    // written after the plain flush of their qubits.
    void write_wide(const QGate& gate);

private:
    // True when the product on q differs from the identity up to phase
    // (and was written).
    bool write_run(size_t q);
    void write_translated(const QGate& gate);

    const MergeOptions& m_options;
    const GateSink& m_sink;
    std::vector<Eigen::Matrix2cd> m_product;
    std::vector<char> m_pending;
    // write_wide's translation, and that of a run or single gate, which
    // write_wide's flushes may write while it walks its own.
    std::vector<QGate> m_scratch;
    std::vector<QGate> m_single_scratch;
    ChainCache m_cache;
};

// Runs the task over gates[begin, end) and hands every output gate to
// `sink` in program order. The one-qubit gates it hands on in the U4 and U3
// forms are never daggered.
void run_merging_task(const std::vector<QGate>& gates, size_t begin, size_t end, const MergeOptions& options,
                      const GateSink& sink);

// Runs the task over chunks of `gates` (sizes as planned; one chunk runs on
// the calling thread and streams into `finish`). With several chunks every
// chunk collects its own output on its own thread, all are waited for, and
// `finish` then receives the outputs on the calling thread, chunk 0 first,
// each chunk's list released once handed on; `reserve` is told their total
// size before (with one chunk, an estimate of it before the chunk runs).
// Nothing reaches `finish` when a chunk fails; the lowest failing chunk's
// exception is rethrown.
//
// The output is asked of the memory check as it grows: a chunk's list per
// block of gates, the sink's share (options.sink_gate_bytes and the gate's
// own lists per gate) per block when one chunk streams into it, and, when
// the chunks' lists hand their gates on, the sink's share of all of them
// less the lists' arrays before `reserve`. A refusal
// (Utils::MemoryLimitError) comes before anything reaches `finish`, except
// with one chunk, where the sink has what was made before it.
void merge_in_chunks(const std::vector<QGate>& gates, const MergeOptions& options,
                     const std::vector<size_t>& chunk_sizes, const GateSink& finish,
                     const std::function<void(size_t)>& reserve);

// Chunk sizes of the merging entries: chunked when `wide_count` is above
// 2,000 or the list above 20,000 gates (and chunking is not forced off),
// then min(n, max_chunks) chunks of ceil(n / k) gates, the last holding the
// rest; otherwise one chunk.
std::vector<size_t> plan_merging_chunks(size_t n, size_t wide_count, size_t max_chunks);

// Returns max_qubit + 1 after refusing (std::runtime_error naming the entry
// `where` and the value) a gate on a qubit above `max_qubit` and a Measure
// gate without target or whose classical bit (first parameter) is negative,
// not finite or too large; a merging state (accumulators and frame) for
// `chunks` chunks (0: none is made) that does not fit in memory is refused
// with Utils::MemoryLimitError.
size_t check_flat_input(const std::vector<QGate>& gates, size_t max_qubit, size_t chunks, const std::string& where);

// gate.matrix(true) of a one-qubit gate, without its embedding's copies.
Eigen::Matrix2cd one_qubit_matrix(const QGate& gate);

// Room for `extra` more operations in `out`. The entries append to a
// program that their callers may fill run by run, so the room at least
// doubles when it grows: an exact reserve per call would move the whole
// program each time. Moving the operations it holds is asked of the memory
// check first (their new array beside the old one).
void reserve_more(QProg& out, size_t extra);

// Appends a gate to a program, a Measure gate as the QMeasure it stands for.
void append_as_measurement(QProg& out, QGate&& gate);

// The QMeasure a checked Measure gate stands for: its first target into the
// bit its first parameter names, truncated (bit 0 without parameter).
QMeasure measurement_of(const QGate& gate);

}  // namespace Veltra3::detail
