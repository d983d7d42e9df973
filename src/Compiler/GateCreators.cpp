// The builder's gate-creation table: every gate name it accepts, mapped to a
// creator that appends that gate's gates to the innermost open block.
//
// Simple entries make one gate through create_gate. Composite entries run
// other entries of the same table step by step (looked up at call time), so
// the block receives the flattened sequence. Every entry reads its qubits and
// parameters with a range check before its first step: a list that is too
// short fails with std::out_of_range and appends nothing.
#include <utility>

#include "Compiler/BuildQProg.h"

namespace VeltraCompiler {

namespace {

// The digit in each name divides pi: kPi2 is pi / 2 (about 1.5708), not 2 pi, and kPi8 is pi / 8
// (about 0.3927).
constexpr double kPi = 3.141592653589793;
constexpr double kPi2 = 1.5707963267948966;
constexpr double kPi4 = 0.7853981633974483;
constexpr double kPi8 = 0.39269908169872414;

using Qubits = std::vector<size_t>;
using Params = std::vector<double>;
using Veltra3::QGate;

}  // namespace

// Fills the table in dependency order only where it matters: composites look their steps up when
// they run, but the shared forms at the end copy finished entries with at(), so their source keys
// must be in the table by then. The stored closures keep this collector's address, and running one
// needs at least one block in m_blocks, since it appends to back().
void QProgNodeCollector::prepare_create_gate_fun() {
    auto& table = m_gate_creators;

    // One gate of create_gate's `gate`, reading `nq` qubits and `np` parameters.
    auto simple = [this](std::string gate, size_t nq, size_t np) -> GateCreator {
        // The gate name and both counts are captured by value because the closure stays in the
        // table after this function has returned.
        return [this, gate = std::move(gate), nq, np](const Qubits& q, const Params& p) {
            // Checking the last index needed covers the earlier ones: nq = 2 tests index 1. The
            // zero test comes first because 0 - 1 would wrap to a huge index and make a gate
            // without parameters throw.
            if (nq != 0) (void)q.at(nq - 1);
            if (np != 0) (void)p.at(np - 1);
            // The gate is made before the block is touched, so an exception from create_gate
            // leaves the block unchanged. Both lists go in whole, including entries past nq and
            // np.
            QGate made = Veltra3::create_gate(gate, q, p);
            m_blocks.back().emplace_back(std::move(made));
        };
    };
    // Captures by reference are enough here, since this helper runs only while the function does.
    // Each key gets its own closure, and a key that is already present is overwritten.
    auto add_simple = [&](std::initializer_list<const char*> keys, const char* gate, size_t nq, size_t np) {
        for (const char* key : keys) table[key] = simple(gate, nq, np);
    };
    // Runs the entry of `key` as it stands in the table now.
    auto run = [this](const char* key, const Qubits& q, const Params& p) { m_gate_creators.at(key)(q, p); };

    // All five spellings produce a gate named "I"; the spelling used by the caller does not
    // survive in the block.
    add_simple({"I", "i", "id", "U0", "u0"}, "I", 1, 0);
    add_simple({"H", "h"}, "H", 1, 0);
    add_simple({"X", "x"}, "X", 1, 0);
    add_simple({"X1", "x1"}, "X1", 1, 0);
    add_simple({"Y", "y"}, "Y", 1, 0);
    add_simple({"Y1", "y1"}, "Y1", 1, 0);
    add_simple({"Z", "z"}, "Z", 1, 0);
    add_simple({"Z1", "z1"}, "Z1", 1, 0);
    add_simple({"S", "s"}, "S", 1, 0);
    add_simple({"T", "t"}, "T", 1, 0);
    add_simple({"P", "p", "phase", "PHASE"}, "P", 1, 1);
    add_simple({"RX", "rx"}, "RX", 1, 1);
    add_simple({"RY", "ry"}, "RY", 1, 1);
    add_simple({"RZ", "rz"}, "RZ", 1, 1);
    add_simple({"U1", "u1"}, "U1", 1, 1);
    add_simple({"U2", "u2"}, "U2", 1, 2);
    add_simple({"RPHI", "RPhi"}, "RPHI", 1, 2);
    add_simple({"U3", "u3"}, "U3", 1, 3);
    add_simple({"U4", "u4"}, "U4", 1, 4);
    add_simple({"ECHO"}, "ECHO", 1, 0);
    add_simple({"IDLE"}, "IDLE", 1, 1);
    add_simple({"CNOT", "cnot", "CX", "cx"}, "CNOT", 2, 0);
    add_simple({"CZ", "cz"}, "CZ", 2, 0);
    add_simple({"SWAP", "swap"}, "SWAP", 2, 0);
    add_simple({"ISWAP", "iswap"}, "ISWAP", 2, 0);
    add_simple({"SQISWAP"}, "SQISWAP", 2, 0);
    add_simple({"CP", "cp"}, "CP", 2, 1);
    add_simple({"CU", "cu"}, "CU", 2, 4);
    // The three controlled rotations get only their upper-case keys here; the lower-case ones are
    // copied from them at the end of the function.
    add_simple({"CRX"}, "CRX", 2, 1);
    add_simple({"CRY"}, "CRY", 2, 1);
    add_simple({"CRZ"}, "CRZ", 2, 1);
    add_simple({"RXX", "rxx"}, "RXX", 2, 1);
    add_simple({"RYY", "ryy"}, "RYY", 2, 1);
    add_simple({"RZZ", "rzz"}, "RZZ", 2, 1);
    add_simple({"RZX", "rzx"}, "RZX", 2, 1);
    add_simple({"TOFFOLI", "toffoli", "CCX", "ccx"}, "TOFFOLI", 3, 0);

    // S dagger as a phase gate; the given parameters are ignored.
    table["SDG"] = [this](const Qubits& q, const Params&) {
        (void)q.at(0);
        // P(-pi/2) is diag(1, -i), the inverse of S = diag(1, i).
        QGate made = Veltra3::create_gate("P", q, {-kPi2});
        m_blocks.back().emplace_back(std::move(made));
    };

    // ---- single-qubit composites; the whole list is handed on ----
    auto sx = [run](const Qubits& q, const Params&) {
        (void)q.at(0);
        // With the usual matrices, S dagger, H, S dagger multiply to RX(pi/2). Its square is -iX,
        // so this is a square root of X up to a global phase.
        run("SDG", q, {});
        run("H", q, {});
        run("SDG", q, {});
    };
    table["SX"] = sx;
    table["sx"] = sx;
    auto sxdg = [run](const Qubits& q, const Params&) {
        (void)q.at(0);
        // S, H, S multiply to RX(-pi/2), the exact inverse of the SX sequence. The XX/YY entries
        // below rely on that when they undo their basis change.
        run("S", q, {});
        run("H", q, {});
        run("S", q, {});
    };
    table["SXDG"] = sxdg;
    table["SXdg"] = sxdg;
    table["sxdg"] = sxdg;
    auto v = [run](const Qubits& q, const Params&) {
        (void)q.at(0);
        // V applies S dagger and then H; W below applies H and then S. Each undoes the other,
        // because H is its own inverse, so a change to one order must be mirrored in the other.
        run("SDG", q, {});
        run("H", q, {});
    };
    table["V"] = v;
    table["v"] = v;
    auto w = [run](const Qubits& q, const Params&) {
        (void)q.at(0);
        run("H", q, {});
        run("S", q, {});
    };
    table["W"] = w;
    table["w"] = w;
    table["TDG"] = [run](const Qubits& q, const Params&) {
        (void)q.at(0);
        run("P", q, {-kPi4});
    };
    auto r = [run](const Qubits& q, const Params& p) {
        const double theta = p.at(0);
        const double phi = p.at(1);
        (void)q.at(0);
        // The last two angles add up to 0, which leaves a pure rotation by theta about an axis in
        // the XY plane. phi = 0 gives U3(theta, -pi/2, pi/2), which is RX(theta); phi = pi/2 gives
        // U3(theta, 0, 0), which is RY(theta).
        run("U3", q, {theta, phi - kPi2, kPi2 - phi});
    };
    table["R"] = r;
    table["r"] = r;

    // ---- two-qubit composites; a is the control where there is one ----
    auto dcx = [run](const Qubits& q, const Params&) {
        // Naming the qubits lets the steps pass them in another order. It also drops surplus
        // entries, unlike the composites that hand q on whole.
        const size_t a = q.at(0), b = q.at(1);
        // The order of the two CNOTs matters. From a = 1, b = 0 the first gives a = 1, b = 1 and
        // the second a = 0, b = 1.
        run("CNOT", {a, b}, {});
        run("CNOT", {b, a}, {});
    };
    table["DCX"] = dcx;
    table["dcx"] = dcx;
    auto csx = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1);
        // H on the target turns the controlled phase of pi/2 into a controlled square root of X.
        // This form is exact: H S H has no stray phase that would show up on the control.
        run("H", {b}, {});
        run("CP", {a, b}, {kPi2});
        run("H", {b}, {});
    };
    table["CSX"] = csx;
    table["csx"] = csx;
    // Controlled S and S dagger are controlled phases of +-pi/2 (conjugating
    // the phase by H on the target would make a controlled square root of X).
    auto cs = [run](const Qubits& q, const Params&) {
        (void)q.at(1);
        run("CP", q, {kPi2});
    };
    table["CS"] = cs;
    table["cs"] = cs;
    auto csdg = [run](const Qubits& q, const Params&) {
        (void)q.at(1);
        run("CP", q, {-kPi2});
    };
    table["CSDG"] = csdg;
    table["CSdg"] = csdg;
    table["csdg"] = csdg;
    table["CY"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1);
        // With a = 1 the target sees S X S dagger, which is Y; with a = 0 the S dagger and S
        // cancel.
        run("SDG", {b}, {});
        run("CNOT", {a, b}, {});
        run("S", {b}, {});
    };
    auto ch = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1);
        run("H", {b}, {});
        run("SDG", {b}, {});
        run("CNOT", {a, b}, {});
        run("H", {b}, {});
        run("T", {b}, {});
        run("CNOT", {a, b}, {});
        run("T", {b}, {});
        run("H", {b}, {});
        run("S", {b}, {});
        run("X", {b}, {});
        // This last S acts on the control to settle the phase. Without it, the steps on b come to
        // exp(i pi/4) times the identity for a = 0 and to -i exp(i pi/4) times H for a = 1. The
        // factor i from S makes both phases equal, hence global.
        run("S", {a}, {});
    };
    table["CH"] = ch;
    table["ch"] = ch;
    auto ecr = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0);
        (void)q.at(1);
        run("RZX", q, {kPi4});
        // X on a flips the sign of the Z half of the rotation, so the following RZX(-pi/4) adds to
        // the first instead of cancelling it: pi/4 + pi/4 = pi/2 in total.
        run("X", {a}, {});
        run("RZX", q, {-kPi4});
    };
    table["ECR"] = ecr;
    table["ecr"] = ecr;
    table["CU3"] = [run](const Qubits& q, const Params& p) {
        const size_t a = q.at(0), b = q.at(1);
        const double theta = p.at(0), phi = p.at(1), lambda = p.at(2);
        // Makes up for the phase of -(lambda + phi) / 2 that the target picks up between the CNOTs
        // when a = 1. It would otherwise be a relative phase between the two values of a.
        run("P", {a}, {(lambda + phi) * 0.5});
        run("P", {b}, {(lambda - phi) * 0.5});
        run("CNOT", {a, b}, {});
        // For a = 0 the steps on b must cancel. The theta halves do, and so do the phases: phi =
        // 0.6 and lambda = 0.2 give -0.2 from the P, -0.4 here and +0.6 from the last U3, which
        // sum to 0. For a = 1 the CNOTs flip this half turn, so the two halves add up to theta.
        run("U3", {b}, {-theta * 0.5, 0.0, -(phi + lambda) * 0.5});
        run("CNOT", {a, b}, {});
        run("U3", {b}, {theta * 0.5, phi, 0.0});
    };
    // exp(-i theta/4 (XX -+ YY)) between RZ(-+beta) and RZ(+-beta) on b. The
    // two differ in the sign of beta and of the RY on a: with +theta/2 there,
    // the XX+YY form would rotate by -theta.
    auto xx_yy = [run](bool plus) {
        // The sign choice is copied into the returned closure, so one builder serves both forms
        // and the stored entry does not depend on the outer lambda.
        return [run, plus](const Qubits& q, const Params& p) {
            const size_t a = q.at(0), b = q.at(1);
            const double theta = p.at(0), beta = p.at(1);
            const double first = plus ? beta : -beta;
            // Undone by the final RZ(-first) on b. With beta = 0.3 the plus form opens with 0.3
            // and closes with -0.3; the minus form does the reverse.
            run("RZ", {b}, {first});
            run("RZ", {a}, {-kPi2});
            run("SX", {a}, {});
            run("RZ", {a}, {kPi2});
            run("S", {b}, {});
            run("CNOT", {a, b}, {});
            // With theta = 1 the plus form turns a by -0.5 and the minus form by +0.5, while b
            // gets -0.5 in both.
            run("RY", {a}, {plus ? -theta * 0.5 : theta * 0.5});
            run("RY", {b}, {-theta * 0.5});
            run("CNOT", {a, b}, {});
            run("SDG", {b}, {});
            // Mirrors the three steps on a before the first CNOT, with SXDG in place of SX, to
            // return a to its original basis.
            run("RZ", {a}, {-kPi2});
            run("SXDG", {a}, {});
            run("RZ", {a}, {kPi2});
            run("RZ", {b}, {-first});
        };
    };
    table["XXMinusYY"] = xx_yy(false);
    table["xx_minus_yy"] = xx_yy(false);
    table["XXPlusYY"] = xx_yy(true);
    table["xx_plus_yy"] = xx_yy(true);

    // ---- three to five qubits: controls first, then the target(s) ----
    auto ccz = [run](const Qubits& q, const Params&) {
        const size_t c = q.at(2);
        // The index 2 read above also proves that the two controls exist. H on both sides of the
        // target turns the X of the TOFFOLI into Z.
        run("H", {c}, {});
        run("TOFFOLI", q, {});
        run("H", {c}, {});
    };
    table["CCZ"] = ccz;
    table["ccz"] = ccz;
    auto cswap = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2);
        // With a = 0 the two CNOTs cancel. With a = 1, b = 1, c = 0 the TOFFOLI sets c to 1 and
        // the last CNOT clears b, so b and c have changed places.
        run("CNOT", {c, b}, {});
        run("TOFFOLI", {a, b, c}, {});
        run("CNOT", {c, b}, {});
    };
    table["CSWAP"] = cswap;
    table["cswap"] = cswap;
    table["RCCX"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2);
        // U2(0, pi) equals H. The result is a Toffoli only up to relative phases, so it cannot
        // simply stand in for CCX; with a = 0 the phases and the CNOT pair on b cancel, leaving
        // the two outer H steps to cancel as well.
        run("U2", {c}, {0.0, kPi});
        run("P", {c}, {kPi4});
        run("CNOT", {b, c}, {});
        run("P", {c}, {-kPi4});
        run("CNOT", {a, c}, {});
        run("P", {c}, {kPi4});
        run("CNOT", {b, c}, {});
        run("P", {c}, {-kPi4});
        run("U2", {c}, {0.0, kPi});
    };
    table["RC3X"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        run("U2", {d}, {0.0, kPi});
        run("P", {d}, {kPi4});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi4});
        run("U2", {d}, {0.0, kPi});
        // Four phases with alternating CNOTs from a and b. With just one of the two set they
        // cancel; with both set, d = 0 gathers +pi/2 and d = 1 gathers -pi/2, which is Z up to a
        // global phase. Each control is used twice, so d gets its value back.
        run("CNOT", {a, d}, {});
        run("P", {d}, {kPi4});
        run("CNOT", {b, d}, {});
        run("P", {d}, {-kPi4});
        run("CNOT", {a, d}, {});
        run("P", {d}, {kPi4});
        run("CNOT", {b, d}, {});
        run("P", {d}, {-kPi4});
        run("U2", {d}, {0.0, kPi});
        run("P", {d}, {kPi4});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi4});
        run("U2", {d}, {0.0, kPi});
    };
    table["C3X"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        run("H", {d}, {});
        // Between the two H steps each non-empty parity of a, b, c, d gets pi/8, positive for one
        // or three qubits and negative for two or four. With all four set, the four single and
        // four triple parities are 1 and the others 0: 8 * pi/8 = pi, a controlled Z that H makes
        // a controlled X. Three set qubits give 3 - 3 + 1 - 1 = 0.
        run("P", {a}, {kPi8});
        run("P", {b}, {kPi8});
        run("P", {c}, {kPi8});
        run("P", {d}, {kPi8});
        run("CNOT", {a, b}, {});
        run("P", {b}, {-kPi8});
        run("CNOT", {a, b}, {});
        run("CNOT", {b, c}, {});
        run("P", {c}, {-kPi8});
        run("CNOT", {a, c}, {});
        run("P", {c}, {kPi8});
        run("CNOT", {b, c}, {});
        run("P", {c}, {-kPi8});
        // Gives c back its own value before it serves as a control for d; the CNOTs before it left
        // a xor c there.
        run("CNOT", {a, c}, {});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi8});
        run("CNOT", {b, d}, {});
        run("P", {d}, {kPi8});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi8});
        run("CNOT", {a, d}, {});
        run("P", {d}, {kPi8});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi8});
        run("CNOT", {b, d}, {});
        run("P", {d}, {kPi8});
        run("CNOT", {c, d}, {});
        run("P", {d}, {-kPi8});
        run("CNOT", {a, d}, {});
        run("H", {d}, {});
    };
    table["C3SQRTX"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        // One controlled fraction of X on d: H turns the phase around Z into one around X. The
        // seven calls below use the parities of a, b, c with alternating signs, so all three set
        // give 4 * pi/8 = pi/2, a square root of X, and a alone gives 0.
        auto hph = [&](size_t control, double angle) {
            run("H", {d}, {});
            run("CP", {control, d}, {angle});
            run("H", {d}, {});
        };
        hph(a, kPi8);
        run("CNOT", {a, b}, {});
        hph(b, -kPi8);
        run("CNOT", {a, b}, {});
        hph(b, kPi8);
        run("CNOT", {b, c}, {});
        hph(c, -kPi8);
        run("CNOT", {a, c}, {});
        hph(c, kPi8);
        run("CNOT", {b, c}, {});
        hph(c, -kPi8);
        run("CNOT", {a, c}, {});
        hph(c, kPi8);
    };
    table["C4X"] = [run](const Qubits& q, const Params&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3), e = q.at(4);
        // The first three steps are a square root of X on e controlled by d, and its inverse
        // follows the first C3X. With a, b, c set and d = 1 only the first root and the final
        // C3SQRTX act, making X. With d = 0 the C3X raises d, so the inverse acts and cancels the
        // last root.
        run("H", {e}, {});
        run("CP", {d, e}, {kPi2});
        run("H", {e}, {});
        run("C3X", {a, b, c, d}, {});
        run("H", {e}, {});
        run("CP", {d, e}, {-kPi2});
        run("H", {e}, {});
        // Restores d, which the first C3X flipped when a, b and c were all set.
        run("C3X", {a, b, c, d}, {});
        run("C3SQRTX", {a, b, c, e}, {});
    };

    // Forms that share another key's entry.
    for (const auto& [copy, source] : std::initializer_list<std::pair<const char*, const char*>>{
             {"sdg", "SDG"},     {"Sdg", "SDG"},     {"crx", "CRX"},   {"cry", "CRY"},   {"crz", "CRZ"},
             {"CU1", "CP"},      {"cu1", "CP"},      {"cphase", "CP"}, {"CPHASE", "CP"}, {"CR", "CP"},
             {"cr", "CP"},       {"cu3", "CU3"},     {"cy", "CY"},     {"c3sqrtx", "C3SQRTX"},
             {"c3x", "C3X"},     {"c4x", "C4X"},     {"rccx", "RCCX"}, {"rc3x", "RC3X"}, {"tdg", "TDG"},
             {"Tdg", "TDG"}})
        table[copy] = table.at(source);
}

}  // namespace VeltraCompiler
