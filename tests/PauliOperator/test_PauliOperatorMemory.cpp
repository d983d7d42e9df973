// Terms on huge qubit indices: every path that builds something sized by a
// term's highest qubit asks the memory check for all of it before it takes
// any, and the figure it asks for is what the build then takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliMatrix.h"
#include "PauliOperator/PauliOperator.h"
#include "AllocationWatch.h"
#include "ErrorText.h"
#include "MemoryRoom.h"

// Every allocation through operator new, the library's included, is
// counted while a watch runs.
VELTRA_COUNT_ALLOCATIONS()

using namespace Veltra3;
using HamiltonianPauli::BasePauli;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

namespace {

constexpr size_t kRoom = size_t{1} << 20;
const std::string kRoomText = " bytes needed, 1048576 bytes available";

// The bytes a refusal under the injected room names.
size_t bytes_needed(const std::string& refusal) {
    const size_t end = refusal.find(kRoomText);
    const size_t begin = refusal.rfind(": ", end);
    return end == std::string::npos || begin == std::string::npos ? 0 : std::stoull(refusal.substr(begin + 2, end));
}

struct HugeCase {
    const char* name;
    std::function<void()> action;
    std::string named;  // the qubit index or span the refusal names
};

// 2^23: a key of 2 MiB and a trie path of some 18 MiB, built once for the
// cases that start from such an operator.
constexpr size_t kHigh = size_t{1} << 23;
const std::string kHighText = std::to_string(kHigh);

const PauliOperator& high_operator() {
    static const PauliOperator op(std::unordered_map<std::string, cd>{{"X0 Z" + kHighText, 1.0}, {"Y3", 0.5}});
    return op;
}

const PauliTerm& high_term() {
    static const PauliTerm term("Z" + kHighText, 1.0);
    return term;
}

// A letter on each of 2^18 qubits: texts without identities of some 2 MiB.
constexpr size_t kManyLetters = size_t{1} << 18;

const PauliTerm& many_letter_term() {
    static const PauliTerm term = [] {
        PauliTerm t(1.0);
        for (size_t q = 0; q < kManyLetters; ++q) t.push_back(q, BasePauli(3), 1);
        return t;
    }();
    return term;
}

}  // namespace

// Each input on a huge index, through each public path that builds from it,
// under a room of 1 MiB: a Utils::MemoryLimitError that names the index and
// the room, before any request of 1 MiB or more is made.
TEST(PauliOperatorHugeIndices, EveryPathIsRefusedBeforeItAllocates) {
    const PauliOperator& high = high_operator();
    const PauliTerm& term = high_term();
    const PauliTerm& many = many_letter_term();
    const PauliOperator small(std::unordered_map<std::string, cd>{{"Z1", 1.0}});
    const std::vector<std::string> strings = {std::string(kHigh, 'I') + "Z"};
    const std::vector<std::string> reversed = {std::string("Z").append(kHigh, 'I')};
    const std::string far = "4000000000";
    PauliOperator grouped = high;
    const std::vector<HugeCase> cases = {
        {"dictionary", [&] { PauliOperator(std::unordered_map<std::string, cd>{{"Z" + far, 1.0}}); }, far},
        {"text list", [&] { PauliOperator(std::vector<std::string>{"Y0", "X1 Z" + far}, {1.0, 2.0}); }, far},
        {"letter strings", [&] { PauliOperator(strings, {1.0}, false); }, kHighText},
        {"reversed letter strings", [&] { PauliOperator(reversed, {1.0}, true); }, kHighText},
        {"letter and qubit lists",
         [&] {
             PauliOperator(std::vector<std::tuple<std::string, std::vector<size_t>, cd>>{
                 {"XZ", {1, 4000000000}, 1.0}});
         },
         far},
        {"dictionary text", [&] { PauliOperator::from_dict_str("'Y0':2,'Z" + far + "':1.0"); }, far},
        {"term text", [&] { PauliTerm("X2 Z" + far, 1.0); }, far},
        {"term letter", [&] { PauliTerm(BasePauli::PAULI_Z, 4000000000, 1.0); }, far},
        {"term push", [&] { PauliTerm("X0", 1.0).push_back('Z', 4000000000); }, far},
        {"Hamiltonian", [&] { Hamiltonian(std::unordered_map<std::string, cd>{{"Z" + far, 1.0}}); }, far},
        {"operator of a term", [&] { PauliOperator{term}; }, kHighText},
        {"push of a term", [&] { PauliOperator(small).push_back(term); }, kHighText},
        {"copy", [&] { PauliOperator{high}; }, kHighText},
        {"Hamiltonian of an operator", [&] { Hamiltonian{high}; }, kHighText},
        {"sum", [&] { PauliOperator(small) + high; }, kHighText},
        {"in-place sum", [&] { PauliOperator(small) += high; }, kHighText},
        {"difference", [&] { PauliOperator(small) - high; }, kHighText},
        {"product", [&] { small * high; }, kHighText},
        {"scalar product", [&] { high * cd(2.0); }, kHighText},
        {"negation", [&] { -high; }, kHighText},
        {"tensor product", [&] { PauliOperator(small) ^ high; }, std::to_string(kHigh + 2)},
        {"tensor power", [&] { high ^ size_t{2}; }, kHighText},
        {"Hamiltonian sum", [&] { Hamiltonian(small) + Hamiltonian(high); }, kHighText},
        {"term copy", [&] { PauliTerm{term}; }, kHighText},
        {"term product", [&] { PauliTerm("X0", 1.0) * term; }, kHighText},
        {"term tensor", [&] { PauliTerm("X0", 1.0) ^ term; }, std::to_string(kHigh + 1)},
        {"term tensor power", [&] { PauliTerm("X0", 1.0) ^ size_t{24}; }, std::to_string(kHigh * 2 - 1)},
        {"text with I", [&] { high.to_string_with_I(false); }, kHighText},
        {"term text with I", [&] { term.to_string_with_I(true); }, kHighText},
        {"term letters with I", [&] { term.paulis_str("", true, false); }, kHighText},
        {"term text without I", [&] { many.to_string_without_I(false); }, std::to_string(kManyLetters - 1)},
        {"term letters text", [&] { many.data_2tuple_complex_coeff(); }, std::to_string(kManyLetters - 1)},
        {"qubit lists", [&] { high.qubits(); }, kHighText},
        {"term qubit lists", [&] { term.qubits(); }, kHighText},
        {"term identity qubits", [&] { term.qubits_I(); }, kHighText},
        {"copies of the terms", [&] { high.terms(); }, kHighText},
        {"circuits", [&] { high.to_qcircuits(); }, kHighText},
        {"term circuit", [&] { term.to_qcircuit(); }, kHighText},
        {"letter maps", [&] { high.veltra2_QHamiltonian(); }, kHighText},
        {"letter codes", [&] { term.key().to_pauli_strs(); }, kHighText},
        {"commuting groups", [&] { grouped.group_commuting(true); }, kHighText},
        {"matrix", [&] { transPauliOperatorToMatrix(high); }, std::to_string(kHigh + 1) + " qubits"},
    };
    for (const auto& c : cases) {
        // The copies some cases start from are made inside the room too, so
        // those refusals are the copies' own.
        const veltra_test::MemoryRoom room(kRoom);
        std::string refusal;
        veltra_test::AllocationCounts seen;
        try {
            seen = veltra_test::watch_allocations([&] { refusal = veltra_test::memory_refusal(c.action); });
        } catch (const std::exception& e) {
            refusal = std::string("other error: ") + e.what();
        }
        EXPECT_NE(refusal.find(c.named), std::string::npos) << c.name << ": " << refusal;
        EXPECT_NE(refusal.find(kRoomText), std::string::npos) << c.name << ": " << refusal;
        if (veltra_test::kAllocationsCounted) EXPECT_LT(seen.largest, kRoom) << c.name;
    }
}

// The figure a refusal names is what the same build takes when the memory is
// there: the most bytes held at once during it, within the heap's rounding
// of the small blocks the figure leaves out.
TEST(PauliOperatorHugeIndices, TheFigureAskedForIsWhatTheBuildTakes) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "allocations are not counted under a sanitizer";
    const PauliOperator& high = high_operator();
    const PauliTerm& term = high_term();
    const std::vector<std::string> strings = {std::string(kHigh, 'I') + "Z"};
    std::vector<size_t> deep(size_t{1} << 18, 0);
    deep.front() = 1;
    // Forms with an entry per qubit, on a smaller span.
    const PauliOperator mid(std::unordered_map<std::string, cd>{{"X0 Z16384", 1.0}, {"Y3", 0.5}});
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"dictionary", [&] { PauliOperator(std::unordered_map<std::string, cd>{{"X5 Z" + kHighText, 1.0}}); }},
        {"letter strings", [&] { PauliOperator(strings, {1.0}, false); }},
        {"letter and qubit lists",
         [&] { PauliOperator(std::vector<std::tuple<std::string, std::vector<size_t>, cd>>{{"Z", {kHigh}, 1.0}}); }},
        {"term text", [&] { PauliTerm("Y" + kHighText, 1.0); }},
        {"operator of a term", [&] { PauliOperator{term}; }},
        {"copy", [&] { PauliOperator{high}; }},
        {"text with I", [&] { high.to_string_with_I(false); }},
        {"circuits", [&] { mid.to_qcircuits(); }},
        {"letter maps", [&] { mid.veltra2_QHamiltonian(); }},
        {"trie nodes below the root",
         [&] {
             HamiltonianPauli::SequenceTree tree;
             tree.insert({1}, 1);
             tree.insertSequence(tree.root()->children.find(1), deep, 1, 2);
         }},
    };
    for (const auto& [name, action] : cases) {
        size_t needed = 0;
        {
            const veltra_test::MemoryRoom room(kRoom);
            needed = bytes_needed(veltra_test::memory_refusal(action));
        }
        const long long peak = veltra_test::watch_allocations(action).peak;
        EXPECT_GT(needed, kRoom) << name;
        EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(needed),
                    std::max(0.002 * static_cast<double>(needed), 4096.0))
            << name;
    }
}

// An observable beyond the state is refused as such (std::runtime_error)
// before anything sized by its highest qubit is copied or built.
TEST(PauliOperatorHugeIndices, ObservablesBeyondTheStateAreRefusedFirst) {
    const PauliOperator& high = high_operator();
    const Hamiltonian observable(high);
    const std::string beyond = "the term X0 Z" + kHighText + " acts on qubit " + kHighText + " but the state has 4 qubits";
    QCircuit circuit;
    circuit << H(0) << CNOT(0, 1) << X(3);
    const QProg program(circuit);
    DIDovevizResultOld batch;
    batch.set_data({circuit, circuit}, {2});
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"operator", [&] { expval_pauli_operator<double>(program, high, 1, NoiseModel(), 1, "CPU"); }},
        {"Hamiltonian", [&] { expval_hamiltonian<double>(program, observable, 1, NoiseModel(), 1, "CPU"); }},
        {"batch", [&] { batch.expval_hamiltonian(observable, 1, NoiseModel(), 1, "CPU"); }},
        {"one of a batch", [&] { batch.expval_pauli_operator(high, {1}, 1, NoiseModel(), 1, "CPU"); }},
    };
    for (const auto& [name, action] : cases) {
        const veltra_test::MemoryRoom room(kRoom);
        std::string refusal;
        const veltra_test::AllocationCounts seen = veltra_test::watch_allocations([&] { refusal = veltra_test::error_of(action); });
        EXPECT_NE(refusal.find(beyond), std::string::npos) << name << ": " << refusal;
        if (veltra_test::kAllocationsCounted) EXPECT_LT(seen.largest, kRoom) << name;
    }
}
