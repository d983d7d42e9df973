#pragma once
// Gate rewrite rules: each replaces one gate by gates of other kinds with the
// same effect up to a global phase.
//
// Contract shared by every rule `std::vector<QGate> translate_<from>_to_<emitted>(const QGate& g)`:
// - q0, q1 are g.qubits()[0], [1] (controls first, then targets): for the
//   one-control kinds 40..54 and CU the control, then the target; for the
//   two-qubit kinds the gate's first and second qubit. p0..p3 are
//   g.parameters() in order.
// - The result lists the gates in time order; each is new, has no controls
//   and is not daggered (apart from what the two-qubit synthesiser returns
//   to the ORACLE rule). The rule ignores g's dagger flag and any qubit or
//   parameter it does not name: translating a daggered gate means daggering
//   every returned gate and reversing the list, which the caller does.
// - Rules emit only the kinds their name declares, because the basis search
//   trusts the declared target sets and never inspects an output.
// - Rules make gates only when they run, so they may be registered in
//   libraries built during static initialisation.
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

namespace detail {
// fmod(a, 2*pi) moved into [0, 2*pi]; a tiny negative remainder gives 2*pi
// after the addition.
double normalize_angle(double a);
}  // namespace detail

// Single-qubit rules.
std::vector<QGate> translate_u3_to_rx_rz(const QGate& g);
// Special angles of theta' emit X1 runs in place of RX (see the source).
std::vector<QGate> translate_u3_to_x1_rz(const QGate& g);
std::vector<QGate> translate_u3_to_u4(const QGate& g);
std::vector<QGate> translate_h_to_RZ_X1(const QGate& g);
std::vector<QGate> translate_s_to_RZ(const QGate& g);
std::vector<QGate> translate_t_to_RZ(const QGate& g);
std::vector<QGate> translate_p_to_RZ(const QGate& g);
std::vector<QGate> translate_x_to_x1(const QGate& g);
std::vector<QGate> translate_y_to_x1_rz(const QGate& g);
std::vector<QGate> translate_z_to_rz(const QGate& g);
std::vector<QGate> translate_i_to_u1(const QGate& g);
std::vector<QGate> translate_u3_to_rphi_rz(const QGate& g);
std::vector<QGate> translate_y1_to_rz_x1(const QGate& g);
std::vector<QGate> translate_z1_to_rz(const QGate& g);
std::vector<QGate> translate_rx_to_rz_x1(const QGate& g);
std::vector<QGate> translate_ry_to_rz_x1(const QGate& g);
std::vector<QGate> translate_rphi_to_u3(const QGate& g);
std::vector<QGate> translate_rz_to_u1(const QGate& g);
std::vector<QGate> translate_z_to_u1(const QGate& g);
std::vector<QGate> translate_t_to_u1(const QGate& g);
std::vector<QGate> translate_p_to_u1(const QGate& g);
std::vector<QGate> translate_s_to_u1(const QGate& g);
std::vector<QGate> translate_u1_to_u3(const QGate& g);
std::vector<QGate> translate_u2_to_u3(const QGate& g);
std::vector<QGate> translate_u4_to_u3(const QGate& g);
std::vector<QGate> translate_y_to_u3(const QGate& g);
std::vector<QGate> translate_ry_to_u3(const QGate& g);
std::vector<QGate> translate_x_to_u3(const QGate& g);
std::vector<QGate> translate_rx_to_u3(const QGate& g);
std::vector<QGate> translate_h_to_u2(const QGate& g);
std::vector<QGate> translate_x_to_rx(const QGate& g);
std::vector<QGate> translate_x1_to_rx(const QGate& g);
std::vector<QGate> translate_y_to_ry(const QGate& g);
std::vector<QGate> translate_h_to_rx_ry(const QGate& g);

// One-control rules (kinds 40..54 and CU, CP).
std::vector<QGate> translate_ch_to_cx_h_p(const QGate& g);
std::vector<QGate> translate_cu1_to_cx_u1(const QGate& g);
std::vector<QGate> translate_cu2_to_cx_u1_u3(const QGate& g);
std::vector<QGate> translate_cu3_to_cx_u1_u3(const QGate& g);
std::vector<QGate> translate_cu4_to_cx_p_u3(const QGate& g);
// CP with its angle, CT with pi/4, CS with pi/2.
std::vector<QGate> translate_cp_to_cx_p(const QGate& g);
std::vector<QGate> translate_cy_to_cx_p(const QGate& g);
// CRX with its angle, CX1 with pi/2.
std::vector<QGate> translate_crx_to_cx_u1_u3(const QGate& g);
// CRY with its angle, CY1 with pi/2.
std::vector<QGate> translate_cry_to_cx_ry(const QGate& g);
// CRZ with its angle, CZ1 with pi/2.
std::vector<QGate> translate_crz_to_cx_rz(const QGate& g);
// One ORACLE on the two qubits in ascending order.
std::vector<QGate> translate_crphi_to_oracle(const QGate& g);

// Two-qubit rules.
std::vector<QGate> translate_cz_to_cx_h(const QGate& g);
std::vector<QGate> translate_rxx_to_cx_rz_h(const QGate& g);
std::vector<QGate> translate_ryy_to_cx_rx_rz(const QGate& g);
std::vector<QGate> translate_rzx_to_cx_rz_h(const QGate& g);
std::vector<QGate> translate_rzz_to_cx_rz(const QGate& g);
std::vector<QGate> translate_ms_to_cz_u3(const QGate& g);
std::vector<QGate> translate_cz_to_ms_u3(const QGate& g);
std::vector<QGate> translate_cz_to_ms_rphi(const QGate& g);
std::vector<QGate> translate_iswap_to_cx_s_h(const QGate& g);
std::vector<QGate> translate_sqiswap_to_cz_rz_x1(const QGate& g);
std::vector<QGate> translate_swap_to_cx(const QGate& g);
std::vector<QGate> translate_cx_to_cz_rz_x1(const QGate& g);
std::vector<QGate> translate_cx_to_cp_u3(const QGate& g);
// The two-qubit synthesiser's CZ and U4 gates (of the controlled matrix for
// a one-qubit oracle with one control); a one-qubit oracle without controls
// is the U4 gate of its matrix. More than two qubits: std::runtime_error
// "translate_oracle_to_cx_u4 only support two qubits oracle".
std::vector<QGate> translate_oracle_to_cz_u4(const QGate& g);

// Not in the standard table.
std::vector<QGate> translate_cx_to_cz_h(const QGate& g);
std::vector<QGate> translate_x1_to_rphi(const QGate& g);
// U4 -> U3 -> translate_u3_to_x1_rz (used by chip translation).
std::vector<QGate> translate_u4_to_x1_rz(const QGate& g);

}  // namespace Veltra3
