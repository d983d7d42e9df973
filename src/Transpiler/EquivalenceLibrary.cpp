/*
 * Stores rewrite rules for gates, keyed by the set of source kinds, each with the kinds it
 * rewrites to. The hash and equality functors let such sets compare by content, add_equivalence
 * appends rules under a key, and get_std_library fills a library with the standard table. A search
 * can chain rows, so a gate needs no direct rule for each basis. Separately, is_angle_linear
 * recognises the rules listed as linear in their angles.
 */
#include "Transpiler/EquivalenceLibrary.h"

#include <unordered_set>
#include <utility>

#include "Transpiler/GateRewriteRules.h"

namespace Veltra3 {

// XOR makes the hash independent of iteration order, so equal sets hash alike. Different sets may
// collide, as kinds with values 1 and 2 do with a single kind of value 3, and the equality functor
// tells them apart. The empty set hashes to 0.
size_t Hasher::operator()(const GateKindSet& kinds) const {
    size_t hash = 0;
    for (GateType kind : kinds) hash ^= static_cast<size_t>(kind);
    return hash;
}

// A set has no duplicates, so equal sizes plus containment one way mean equality. Without the size
// test {RZ} would equal {RZ, X1}.
bool LibraryNodeEqual::operator()(const GateKindSet& a, const GateKindSet& b) const {
    if (a.size() != b.size()) return false;
    for (GateType kind : a)
        if (!b.contains(kind)) return false;
    return true;
}

// The key is a set of one kind. Further rules for the same source are appended in call order and
// nothing is replaced: U3 collects four rules from the standard table. The target set is not
// checked against what the rule really emits, so the two must be kept in step by hand.
void EquivalenceLibrary::add_equivalence(GateType source, GateKindSet targets, RewriteRule rule) {
    m_rule_map[GateKindSet{source}].emplace_back(std::move(targets), std::move(rule));
}

namespace detail {

namespace {

using Plain = std::vector<QGate> (*)(const QGate&);

// Read off the rules' sources: rules that normalise angles, branch on
// special angles, add angles or go through matrices are not here.
const std::unordered_set<Plain> kAngleLinear{
    translate_u3_to_u4,        translate_h_to_RZ_X1,      translate_s_to_RZ,          translate_t_to_RZ,
    translate_p_to_RZ,         translate_x_to_x1,         translate_y_to_x1_rz,       translate_z_to_rz,
    translate_i_to_u1,         translate_y1_to_rz_x1,     translate_z1_to_rz,         translate_rz_to_u1,
    translate_z_to_u1,         translate_t_to_u1,         translate_p_to_u1,          translate_s_to_u1,
    translate_u1_to_u3,        translate_u2_to_u3,        translate_u4_to_u3,         translate_y_to_u3,
    translate_ry_to_u3,        translate_x_to_u3,         translate_rx_to_u3,         translate_h_to_u2,
    translate_x_to_rx,         translate_x1_to_rx,        translate_y_to_ry,          translate_h_to_rx_ry,
    translate_ch_to_cx_h_p,    translate_cu1_to_cx_u1,    translate_cp_to_cx_p,       translate_cy_to_cx_p,
    translate_crx_to_cx_u1_u3, translate_cry_to_cx_ry,    translate_crz_to_cx_rz,     translate_cz_to_cx_h,
    translate_rxx_to_cx_rz_h,  translate_ryy_to_cx_rx_rz, translate_rzx_to_cx_rz_h,   translate_rzz_to_cx_rz,
    translate_ms_to_cz_u3,     translate_cz_to_ms_u3,     translate_cz_to_ms_rphi,    translate_iswap_to_cx_s_h,
    translate_sqiswap_to_cz_rz_x1, translate_swap_to_cx,  translate_cx_to_cz_rz_x1,   translate_cx_to_cp_u3,
    translate_cx_to_cz_h,      translate_x1_to_rphi};

}  // namespace

// target returns a pointer only when the stored callable is exactly a plain function pointer of
// this type. A lambda or other functor, even one that just calls a listed function, therefore
// counts as not linear, as does an empty rule. A new rule also counts as not linear until it is
// added to the set.
bool is_angle_linear(const RewriteRule& rule) {
    const Plain* plain = rule.target<Plain>();
    return plain != nullptr && kAngleLinear.count(*plain) != 0;
}

}  // namespace detail

// Row order decides among rules of equal score in the search, so it is part
// of the behaviour.
EquivalenceLibrary EquivalenceLibrary::get_std_library() {
    namespace K = GateKinds;
    EquivalenceLibrary lib;
    lib.add_equivalence(K::U3, {K::RZ, K::RX}, translate_u3_to_rx_rz);
    lib.add_equivalence(K::U3, {K::RZ, K::X1}, translate_u3_to_x1_rz);
    lib.add_equivalence(K::U3, {K::U4}, translate_u3_to_u4);
    lib.add_equivalence(K::H, {K::RZ, K::X1}, translate_h_to_RZ_X1);
    lib.add_equivalence(K::S, {K::RZ}, translate_s_to_RZ);
    lib.add_equivalence(K::T, {K::RZ}, translate_t_to_RZ);
    lib.add_equivalence(K::P, {K::RZ}, translate_p_to_RZ);
    lib.add_equivalence(K::X, {K::X1}, translate_x_to_x1);
    lib.add_equivalence(K::Y, {K::RZ, K::X1}, translate_y_to_x1_rz);
    lib.add_equivalence(K::Z, {K::RZ}, translate_z_to_rz);
    lib.add_equivalence(K::I, {K::U1}, translate_i_to_u1);
    lib.add_equivalence(K::U3, {K::RPHI, K::RZ}, translate_u3_to_rphi_rz);
    lib.add_equivalence(K::Y1, {K::RZ, K::X1}, translate_y1_to_rz_x1);
    lib.add_equivalence(K::Z1, {K::RZ}, translate_z1_to_rz);
    lib.add_equivalence(K::RX, {K::RZ, K::X1}, translate_rx_to_rz_x1);
    lib.add_equivalence(K::RY, {K::RZ, K::X1}, translate_ry_to_rz_x1);
    lib.add_equivalence(K::RPHI, {K::U3}, translate_rphi_to_u3);
    lib.add_equivalence(K::RZ, {K::U1}, translate_rz_to_u1);
    lib.add_equivalence(K::Z, {K::U1}, translate_z_to_u1);
    lib.add_equivalence(K::T, {K::U1}, translate_t_to_u1);
    lib.add_equivalence(K::P, {K::U1}, translate_p_to_u1);
    lib.add_equivalence(K::S, {K::U1}, translate_s_to_u1);
    lib.add_equivalence(K::U1, {K::U3}, translate_u1_to_u3);
    lib.add_equivalence(K::U2, {K::U3}, translate_u2_to_u3);
    // This row and U3 to U4 above form a cycle, as CZ to CNOT and CNOT to CZ do. A basis holding
    // either kind can thus be reached from the other, but following rows blindly would not
    // terminate.
    lib.add_equivalence(K::U4, {K::U3}, translate_u4_to_u3);
    lib.add_equivalence(K::Y, {K::U3}, translate_y_to_u3);
    lib.add_equivalence(K::RY, {K::U3}, translate_ry_to_u3);
    lib.add_equivalence(K::X, {K::U3}, translate_x_to_u3);
    lib.add_equivalence(K::RX, {K::U3}, translate_rx_to_u3);
    lib.add_equivalence(K::H, {K::U2}, translate_h_to_u2);
    lib.add_equivalence(K::X, {K::RX}, translate_x_to_rx);
    lib.add_equivalence(K::X1, {K::RX}, translate_x1_to_rx);
    lib.add_equivalence(K::Y, {K::RY}, translate_y_to_ry);
    lib.add_equivalence(K::H, {K::RX, K::RY}, translate_h_to_rx_ry);
    lib.add_equivalence(K::CH, {K::CNOT, K::H, K::P}, translate_ch_to_cx_h_p);
    lib.add_equivalence(K::CU1, {K::CNOT, K::U1}, translate_cu1_to_cx_u1);
    lib.add_equivalence(K::CU2, {K::CNOT, K::U1, K::U3}, translate_cu2_to_cx_u1_u3);
    lib.add_equivalence(K::CU3, {K::CNOT, K::U1, K::U3}, translate_cu3_to_cx_u1_u3);
    lib.add_equivalence(K::CU, {K::CNOT, K::P, K::U3}, translate_cu4_to_cx_p_u3);
    lib.add_equivalence(K::CP, {K::CNOT, K::P}, translate_cp_to_cx_p);
    // CT and CS share the function of CP, so a change to it affects three source kinds and must
    // still handle each of them. CRX and CX1, CRY and CY1, and CRZ and CZ1 are paired in the same
    // way below.
    lib.add_equivalence(K::CT, {K::CNOT, K::P}, translate_cp_to_cx_p);
    lib.add_equivalence(K::CS, {K::CNOT, K::P}, translate_cp_to_cx_p);
    lib.add_equivalence(K::CY, {K::CNOT, K::P}, translate_cy_to_cx_p);
    lib.add_equivalence(K::CZ, {K::CNOT, K::H}, translate_cz_to_cx_h);
    lib.add_equivalence(K::CRX, {K::CNOT, K::U1, K::U3}, translate_crx_to_cx_u1_u3);
    lib.add_equivalence(K::CX1, {K::CNOT, K::U1, K::U3}, translate_crx_to_cx_u1_u3);
    lib.add_equivalence(K::CRY, {K::CNOT, K::RY}, translate_cry_to_cx_ry);
    lib.add_equivalence(K::CY1, {K::CNOT, K::RY}, translate_cry_to_cx_ry);
    lib.add_equivalence(K::CRZ, {K::CNOT, K::RZ}, translate_crz_to_cx_rz);
    lib.add_equivalence(K::CZ1, {K::CNOT, K::RZ}, translate_crz_to_cx_rz);
    // ORACLE is an intermediate kind here: its own row at the end of the table continues to CZ and
    // U4, so CRPHI reaches those in two steps.
    lib.add_equivalence(K::CRPHI, {K::ORACLE}, translate_crphi_to_oracle);
    lib.add_equivalence(K::RXX, {K::CNOT, K::RZ, K::H}, translate_rxx_to_cx_rz_h);
    lib.add_equivalence(K::RYY, {K::CNOT, K::RX, K::RZ}, translate_ryy_to_cx_rx_rz);
    lib.add_equivalence(K::RZX, {K::CNOT, K::RZ, K::H}, translate_rzx_to_cx_rz_h);
    lib.add_equivalence(K::RZZ, {K::CNOT, K::RZ}, translate_rzz_to_cx_rz);
    lib.add_equivalence(K::MS, {K::CZ, K::U3}, translate_ms_to_cz_u3);
    lib.add_equivalence(K::CZ, {K::MS, K::U3}, translate_cz_to_ms_u3);
    lib.add_equivalence(K::CZ, {K::MS, K::RPHI}, translate_cz_to_ms_rphi);
    lib.add_equivalence(K::ISWAP, {K::CNOT, K::S, K::H}, translate_iswap_to_cx_s_h);
    lib.add_equivalence(K::SQISWAP, {K::CZ, K::RZ, K::X1}, translate_sqiswap_to_cz_rz_x1);
    // The only row for SWAP. A basis with CZ but no CNOT is reached through the CNOT rows that
    // follow, for instance SWAP to CNOT to {CZ, RZ, X1}.
    lib.add_equivalence(K::SWAP, {K::CNOT}, translate_swap_to_cx);
    lib.add_equivalence(K::CNOT, {K::CZ, K::RZ, K::X1}, translate_cx_to_cz_rz_x1);
    lib.add_equivalence(K::CNOT, {K::CP, K::U3}, translate_cx_to_cp_u3);
    lib.add_equivalence(K::ORACLE, {K::CZ, K::U4}, translate_oracle_to_cz_u4);
    return lib;
}

}  // namespace Veltra3
