#pragma once
// Gate kinds and their name tables.
//
// `gate_kind_table` is the one source of truth for the kinds: number, name,
// qubit count, parameter count, whether the kind has a canonical matrix and
// which target is the high bit of it. The name maps, the matrix makers
// (GateUnitaryMatrix.cpp), the writers, the parser and the tests are derived
// from it; the static_asserts below keep it complete and ordered by number.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Veltra3 {

// The numbers are stored in gates and compared across the library
// (e.g. "kinds 26 to 37 are the two-qubit kinds"), so they are fixed.
//
// The enumerators live in their own namespace so that the gate makers
// `Veltra3::H(q)`, `Veltra3::CNOT(c, t)`, ... can carry the kinds' names:
// write `GateType::H` for the kind. The enumeration stays unscoped, so kinds
// compare with and convert to plain integers.
namespace GateKinds {
enum GateType : std::int32_t {
    GATE_NOP = 0,
    GATE_UNDEFINED = 1,
    P0 = 2,
    P1 = 3,
    I = 4,
    X = 5,
    Y = 6,
    Z = 7,
    X1 = 8,
    Y1 = 9,
    Z1 = 10,
    H = 11,
    T = 12,
    S = 13,
    // 14 is a gap: no name, no matrix.
    P = 15,
    RX = 16,
    RY = 17,
    RZ = 18,
    RPHI = 19,
    U1 = 20,
    U2 = 21,
    U3 = 22,
    U4 = 23,
    P00 = 24,
    P11 = 25,
    CNOT = 26,
    CZ = 27,
    CU = 28,
    CP = 29,
    MS = 30,
    RYY = 31,
    RXX = 32,
    RZZ = 33,
    RZX = 34,
    ISWAP = 35,
    SQISWAP = 36,
    SWAP = 37,
    ORACLE = 38,
    TOFFOLI = 39,
    // 40..54: one-control forms made only by the transpiler's basis
    // translation; no matrix and no entry in the name tables.
    CY = 40,
    CX1 = 41,
    CY1 = 42,
    CZ1 = 43,
    CH = 44,
    CT = 45,
    CS = 46,
    // 47 is the gap's one-control form.
    CRX = 48,
    CRY = 49,
    CRZ = 50,
    CRPHI = 51,
    CU1 = 52,
    CU2 = 53,
    CU3 = 54,
    BARRIER = 55,
    Measure = 56,
    ECHO = 57,
    IDLE = 58,
};
}  // namespace GateKinds
using GateKinds::GateType;

inline constexpr int GATE_TYPE_COUNT = 59;  // values 0..58

// One row per number 0..58. `named` is true for the kinds that appear in
// `gate_type_to_name`; `qubits` is -1 for "any/none" and `params` -1 for "none".
// `matrix` is true for the kinds whose canonical matrix follows from the kind
// and its parameters alone (every such kind has a maker in
// GateUnitaryMatrix.cpp; ORACLE carries its own matrix and is false here).
// `first_target_high`: in the canonical matrix the first target is the most
// significant index bit and the last target bit 0 (CNOT, CU, CP, TOFFOLI: the
// controls come first); otherwise target k is bit k.
struct GateKindInfo {
    int number;
    std::string_view name;  // empty for the gaps 14 and 47
    int qubits;
    int params;
    bool named;
    bool matrix;
    bool first_target_high;
};

inline constexpr std::array<GateKindInfo, GATE_TYPE_COUNT> gate_kind_table{{
    {GateType::GATE_NOP, "GATE_NOP", -1, -1, true, false, false},
    {GateType::GATE_UNDEFINED, "GATE_UNDEFINED", -1, -1, true, false, false},
    {GateType::P0, "P0", 1, 0, true, true, false},
    {GateType::P1, "P1", 1, 0, true, true, false},
    {GateType::I, "I", 1, 0, true, true, false},
    {GateType::X, "X", 1, 0, true, true, false},
    {GateType::Y, "Y", 1, 0, true, true, false},
    {GateType::Z, "Z", 1, 0, true, true, false},
    {GateType::X1, "X1", 1, 0, true, true, false},
    {GateType::Y1, "Y1", 1, 0, true, true, false},
    {GateType::Z1, "Z1", 1, 0, true, true, false},
    {GateType::H, "H", 1, 0, true, true, false},
    {GateType::T, "T", 1, 0, true, true, false},
    {GateType::S, "S", 1, 0, true, true, false},
    {14, "", -1, -1, false, false, false},
    {GateType::P, "P", 1, 1, true, true, false},
    {GateType::RX, "RX", 1, 1, true, true, false},
    {GateType::RY, "RY", 1, 1, true, true, false},
    {GateType::RZ, "RZ", 1, 1, true, true, false},
    {GateType::RPHI, "RPHI", 1, 2, true, true, false},
    {GateType::U1, "U1", 1, 1, true, true, false},
    {GateType::U2, "U2", 1, 2, true, true, false},
    {GateType::U3, "U3", 1, 3, true, true, false},
    {GateType::U4, "U4", 1, 4, true, true, false},
    {GateType::P00, "P00", 2, 0, true, true, false},
    {GateType::P11, "P11", 2, 0, true, true, false},
    {GateType::CNOT, "CNOT", 2, 0, true, true, true},
    {GateType::CZ, "CZ", 2, 0, true, true, false},
    {GateType::CU, "CU", 2, 4, true, true, true},
    {GateType::CP, "CP", 2, 1, true, true, true},
    {GateType::MS, "MS", 2, 0, true, true, false},
    {GateType::RYY, "RYY", 2, 1, true, true, false},
    {GateType::RXX, "RXX", 2, 1, true, true, false},
    {GateType::RZZ, "RZZ", 2, 1, true, true, false},
    {GateType::RZX, "RZX", 2, 1, true, true, false},
    {GateType::ISWAP, "ISWAP", 2, 0, true, true, false},
    {GateType::SQISWAP, "SQISWAP", 2, 0, true, true, false},
    {GateType::SWAP, "SWAP", 2, 0, true, true, false},
    {GateType::ORACLE, "ORACLE", -1, 0, true, false, false},
    {GateType::TOFFOLI, "TOFFOLI", 3, 0, true, true, true},
    {GateType::CY, "CY", 2, 0, false, false, false},
    {GateType::CX1, "CX1", 2, 0, false, false, false},
    {GateType::CY1, "CY1", 2, 0, false, false, false},
    {GateType::CZ1, "CZ1", 2, 0, false, false, false},
    {GateType::CH, "CH", 2, 0, false, false, false},
    {GateType::CT, "CT", 2, 0, false, false, false},
    {GateType::CS, "CS", 2, 0, false, false, false},
    {47, "", -1, -1, false, false, false},
    {GateType::CRX, "CRX", 2, 1, false, false, false},
    {GateType::CRY, "CRY", 2, 1, false, false, false},
    {GateType::CRZ, "CRZ", 2, 1, false, false, false},
    {GateType::CRPHI, "CRPHI", 2, 2, false, false, false},
    {GateType::CU1, "CU1", 2, 1, false, false, false},
    {GateType::CU2, "CU2", 2, 2, false, false, false},
    {GateType::CU3, "CU3", 2, 3, false, false, false},
    {GateType::BARRIER, "BARRIER", -1, -1, true, false, false},
    {GateType::Measure, "Measure", -1, -1, true, false, false},
    {GateType::ECHO, "ECHO", 1, 1, true, false, false},
    {GateType::IDLE, "IDLE", 1, 1, true, false, false},
}};

namespace detail {
constexpr bool gate_kind_table_is_ordered() {
    for (int i = 0; i < GATE_TYPE_COUNT; ++i)
        if (gate_kind_table[static_cast<size_t>(i)].number != i) return false;
    return true;
}
constexpr int gate_kind_named_count() {
    int n = 0;
    for (const auto& k : gate_kind_table) n += k.named ? 1 : 0;
    return n;
}
}  // namespace detail

static_assert(detail::gate_kind_table_is_ordered(), "gate_kind_table row i must describe GateType i");
static_assert(gate_kind_table.back().number == GateType::IDLE, "gate_kind_table must end at the last GateType");
static_assert(detail::gate_kind_named_count() == 43, "gate_type_to_name has 43 entries");

// Row of a kind number; the caller guarantees 0 <= kind < GATE_TYPE_COUNT.
constexpr const GateKindInfo& gate_kind_info(int kind) { return gate_kind_table[static_cast<size_t>(kind)]; }

// Projectors (P0, P1, P00, P11): kinds with a matrix that is not unitary,
// so no synthesis, fusion or block product may take them.
constexpr bool is_projector(GateType kind) {
    return kind == GateType::P0 || kind == GateType::P1 || kind == GateType::P00 || kind == GateType::P11;
}

// Kind -> name for the 43 named kinds; `at` on a missing kind throws
// std::out_of_range("map::at").
extern const std::map<GateType, std::string> gate_type_to_name;
// Name -> kind: the 43 names plus the second spelling "RPhi" for RPHI.
// Keys are case-sensitive.
extern const std::map<std::string, GateType> gate_name_to_type;

struct VeltraOptions {
    // "precision" 8, "param_show" 1, "linewidth" 120 at start-up.
    static std::unordered_map<std::string, int> cout_options;
};

}  // namespace Veltra3
