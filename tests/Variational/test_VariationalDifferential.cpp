// Seeded random ansätze against a dense reference built from textbook gate
// matrices: angles that are sums and products of reused elements and
// constants, trainable rotations with and without controls and daggers,
// fixed gates of every kind and marked sub-circuits between them; every
// variational kind in concrete circuits, batched, and their expectation
// values on both back-end strings.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "FakeGpu.h"
#include "MarkedCircuits.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "TestSupport.h"
#include "TextbookGates.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace {

using namespace Veltra3;
using M = Eigen::MatrixXcd;
using Values = std::vector<double>;

// An angle as the library's expression and as a function of the values.
struct Angle {
    // Handed to the library's gates, while `value` feeds the dense reference. Both must describe
    // the same function of the parameter values, or a test compares two different circuits.
    ParamExpression expression;
    // Takes the whole parameter set in flat row-major order and picks out the elements it needs.
    std::function<double(const Values&)> value;
};

// The operator of one step of the ansatz at a parameter set.
using Step = std::function<M(const Values&)>;

// Grows a circuit and its dense reference side by side: a method that adds to `m_vqc` also pushes
// the matching operator onto `m_steps`, and state() multiplies those operators onto a vector. One
// engine supplies the random choices, so a seed fixes the whole ansatz, provided the calls come in
// the same order. The circuit is held by reference and must outlive this object; a gate put into
// it directly would be missing from the reference.
class RandomAnsatz {
public:
    // On `qubits` qubits, or 2 to 6 drawn from the seed when 0.
    RandomAnsatz(unsigned seed, VariationalQuantumCircuit& vqc, size_t qubits = 0) : m_rng(seed), m_vqc(vqc) {
        m_n = qubits != 0 ? qubits : 2 + m_rng() % 5;
        // One or two rows of two or three elements, so 2 to 6 elements in all. So few are meant to
        // be reused by several gates.
        m_dims = {1 + m_rng() % 2, 2 + m_rng() % 2};
        // Must come before the first call of angle(), which looks its elements up in this
        // parameter array.
        m_vqc.set_Param(m_dims);
        // Every qubit in the circuit, so that every observable fits its state.
        for (size_t q = 0; q < m_n; ++q) m_vqc << I(q);
    }

    size_t qubits() const { return m_n; }
    size_t elements() const { return m_dims[0] * m_dims[1]; }

    // Sums and products of elements (each used by several gates) and constants.
    Angle angle(int depth = 2) {
        // Built anew in each call, so no distribution state carries over and the draws depend on
        // the engine alone.
        std::uniform_real_distribution<double> constant(-1.5, 1.5);
        // At depth 0 the choice is forced to a single element without a draw, which ends the
        // recursion. From depth 2 the largest expression combines four elements, as in (x + y) *
        // (z + x).
        const unsigned pick = depth == 0 ? 0 : m_rng() % 5;
        if (pick <= 1) {
            const size_t flat = m_rng() % elements();
            // The flat index becomes a multi-index for the library, while the reference reads
            // `v[flat]` directly. The two agree only as long as Nd_idx counts in the same order as
            // the value list.
            return {m_vqc.Param(m_vqc.parameter()->Nd_idx(flat)), [flat](const Values& v) { return v[flat]; }};
        }
        Angle a = angle(depth - 1);
        if (pick == 2) {
            const double c = constant(m_rng);
            return {a.expression + c, [f = a.value, c](const Values& v) { return f(v) + c; }};
        }
        if (pick == 3) {
            const double c = constant(m_rng);
            return {a.expression * c, [f = a.value, c](const Values& v) { return f(v) * c; }};
        }
        // Drawn in a statement of its own after `a`, which fixes the order of the draws; as two
        // arguments of one call their order would be unspecified. Both halves may contain the same
        // element, so x * x occurs and the gradient has to follow the product rule.
        Angle b = angle(depth - 1);
        if (m_rng() % 2)
            return {a.expression + b.expression, [f = a.value, g = b.value](const Values& v) { return f(v) + g(v); }};
        return {a.expression * b.expression, [f = a.value, g = b.value](const Values& v) { return f(v) * g(v); }};
    }

    // Callers take targets and controls from consecutive places of this permutation, which keeps
    // the qubits of one gate distinct.
    std::vector<size_t> shuffled_qubits() {
        std::vector<size_t> q(m_n);
        for (size_t i = 0; i < m_n; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), m_rng);
        return q;
    }

    // A trainable rotation: RX, RY or RZ with 0 to 2 controls of its own, or
    // the CRX, CRY, CRZ makers; daggered now and then.
    void trainable() {
        const std::vector<size_t> q = shuffled_qubits();
        const int letter = static_cast<int>(m_rng() % 3);
        const std::string names[] = {"RX", "RY", "RZ"};
        const GateType plain[] = {GateType::RX, GateType::RY, GateType::RZ};
        const GateType controlled[] = {GateType::CRX, GateType::CRY, GateType::CRZ};
        Angle a = angle();
        const size_t target = q[0];
        std::vector<size_t> controls;
        VariationalQuantumGate g;
        const unsigned form = m_rng() % 3;
        // A control needs a second qubit, so a one-qubit ansatz takes the plain form whatever was
        // drawn.
        if (form == 0 || m_n == 1) {
            // The 0.0 only fills the angle slot of the underlying gate; the angle itself comes
            // from the expression list.
            g = VariationalQuantumGate(QGate(plain[letter], {target}, {0.0}), {a.expression}, plain[letter]);
        } else if (form == 1) {
            controls.push_back(q[1]);
            g = letter == 0   ? CRX(q[1], target, a.expression)
                : letter == 1 ? CRY(q[1], target, a.expression)
                              : CRZ(q[1], target, a.expression);
        } else {
            // Takes one or two controls, limited by the qubits left besides the target. With 2
            // qubits the end is 1 + min(1, 1 or 2) = 2, so only q[1] is taken; with 4 qubits and a
            // draw of 1 it is 3, giving q[1] and q[2].
            controls.assign(q.begin() + 1,
                            q.begin() + static_cast<long>(1 + std::min<size_t>(m_n - 1, 1 + m_rng() % 2)));
            // One control has a gate type of its own, such as CRX. With two controls the type
            // stays the plain rotation and the controls are carried by the gate.
            const GateType kind = controls.size() == 1 ? controlled[letter] : plain[letter];
            g = VariationalQuantumGate(QGate(plain[letter], {target}, {0.0}).control(controls), {a.expression}, kind);
        }
        const bool dagger = m_rng() % 3 == 0;
        if (dagger) g.dagger_in_place();
        m_vqc << g;
        // Copied to a local because `[=]` would otherwise capture `this` for `m_n`. append()
        // copies steps into another ansatz that outlives this one, and such a pointer would then
        // dangle.
        const size_t n = m_n;
        const std::string name = names[letter];
        // The matrix is built at evaluation time, since the angle depends on the parameter set.
        // The controls are passed separately, so the reference uses the plain rotation matrix
        // whichever of the three forms built the gate.
        m_steps.push_back([=, f = a.value](const Values& v) {
            M m = textbook::full(textbook::kinds().at(name), {f(v)}, {target}, controls, n);
            if (dagger) m.adjointInPlace();
            return m;
        });
    }

    // A fixed gate of any unitary kind, with controls and dagger now and then.
    void fixed_gate() {
        // Collected once, on the first call, and shared by all ansätze of the process.
        static const std::vector<std::string> names = [] {
            std::vector<std::string> out;
            for (const auto& [name, kind] : textbook::kinds())
                if (name != "P0" && name != "P1" && name != "P00" && name != "P11") out.push_back(name);
            return out;
        }();
        const std::vector<size_t> q = shuffled_qubits();
        const std::string& name = names[m_rng() % names.size()];
        const GateType type = gate_name_to_type.at(name);
        const auto width = static_cast<size_t>(gate_kind_info(type).qubits);
        // A kind wider than the circuit adds neither gate nor step, so the two stay in line, but
        // an ansatz may end up shorter than the count its test asked for.
        if (width > m_n) return;
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        std::vector<double> params;
        for (int p = 0; p < gate_kind_info(type).params; ++p) params.push_back(angle(m_rng));
        const std::vector<size_t> targets(q.begin(), q.begin() + static_cast<long>(width));
        std::vector<size_t> controls;
        // The targets are the first `width` entries of the permutation, so `q[width]` is the next
        // free qubit. The width test comes first: without a free qubit there is no such entry, and
        // nothing is drawn.
        if (width < m_n && m_rng() % 3 == 0) controls.push_back(q[width]);
        QGate g(type, targets, controls, params);
        M m = textbook::full(textbook::kinds().at(name), params, targets, controls, m_n);
        // Gate and matrix are daggered under the same draw; changing only one of them would break
        // the comparison.
        if (m_rng() % 3 == 0) {
            g.dagger_in_place();
            m.adjointInPlace();
        }
        m_vqc << g;
        // Nothing here depends on the parameters, so the matrix is computed once and returned for
        // any parameter set.
        m_steps.push_back([m](const Values&) { return m; });
    }

    // A circuit with nested sub-circuits, dagger and control marks.
    void marked_circuit() {
        veltra_test::MarkedCircuitOptions options;
        options.qubits = m_n;
        options.operations = 4;
        options.depth = 1;
        // The helper gets a seed drawn from this engine, so its circuit also follows from the seed
        // of the ansatz.
        const veltra_test::MarkedCircuit c =
            veltra_test::random_marked_circuit(static_cast<unsigned>(m_rng()), options);
        m_vqc << c.circuit;
        m_steps.push_back([u = c.unitary()](const Values&) { return u; });
    }

    // The gates of `sub` (over its own parameter array, on as many qubits),
    // its element p read from element map[p] of this ansatz; the map is
    // given as positions or, now and then, as pairs of placeholders.
    void append(const RandomAnsatz& sub, const VariationalQuantumCircuit& sub_vqc) {
        // Each element of `sub` gets a target, and several may share one. With the map 0->1, 1->1,
        // 2->0 the sub-circuit sees {v[1], v[1], v[0]}, and the gradient of element 1 collects the
        // parts of both.
        std::unordered_map<size_t, size_t> map;
        for (size_t p = 0; p < sub.elements(); ++p) map[p] = m_rng() % elements();
        if (m_rng() % 2) {
            m_vqc.append(sub_vqc, map);
        } else {
            std::vector<std::tuple<ParamExpression, ParamExpression>> pairs;
            for (const auto& [from, to] : map)
                pairs.emplace_back(sub_vqc.Param(sub_vqc.parameter()->Nd_idx(from)),
                                   m_vqc.Param(m_vqc.parameter()->Nd_idx(to)));
            m_vqc.append(sub_vqc, pairs);
        }
        const size_t count = sub.elements();
        // The steps of `sub` are reused unchanged on a translated parameter set. Their matrices
        // have the size of its qubit count, which is why both ansätze must have the same number of
        // qubits.
        for (const Step& step : sub.m_steps)
            m_steps.push_back([step, map, count](const Values& v) {
                // Each slot is filled, because the map has a key for each element of `sub`.
                Values mapped(count);
                for (const auto& [from, to] : map) mapped[from] = v[to];
                return step(mapped);
            });
    }

    // Every variational kind through its makers: the first `lead` angles
    // constants, then an expression, then constants or expressions; some
    // with a further control.
    void any_variational_kind() {
        const std::vector<size_t> q = shuffled_qubits();
        std::uniform_real_distribution<double> fixed(-3.0, 3.0);
        // Holds the angles in the order of the maker's arguments, constants included, for the
        // textbook matrix. `d` and `v` hold the same angles split up to suit the maker overloads.
        std::vector<std::function<double(const Values&)>> values;
        std::vector<double> d;            // the constants before the first expression
        std::vector<VariationalAngle> v;  // the expression, then the rest
        auto angles = [&](size_t count) {
            // Smaller than `count`, so at least one angle is an expression. With count 3 and lead
            // 1, `d` holds one constant and `v` starts with the expression, which fits the call
            // U3(a, d[0], e(0), v[1]).
            const size_t lead = m_rng() % count;
            for (size_t i = 0; i < count; ++i) {
                if (i < lead || (i > lead && m_rng() % 2)) {
                    const double c = fixed(m_rng);
                    if (i < lead)
                        d.push_back(c);
                    else
                        v.emplace_back(c);
                    values.push_back([c](const Values&) { return c; });
                } else {
                    Angle a = angle();
                    v.emplace_back(a.expression);
                    values.push_back(a.value);
                }
            }
            // The caller chooses the maker overload by this number, since it says how many plain
            // constants precede the first expression.
            return lead;
        };
        // Used with index 0, where angles() has put an expression. It can be called only after
        // angles(), because `v` is empty before that and `at` would throw.
        auto e = [&](size_t i) { return std::get<ParamExpression>(v.at(i)); };
        const size_t a = q[0], b = m_n > 1 ? q[1] : q[0];
        // With one qubit only kinds 0 to 7 are drawn, so the two-qubit makers do not run with `b`
        // equal to `a`.
        const unsigned kind = m_rng() % (m_n > 1 ? 19 : 8);
        VariationalQuantumGate g;
        std::string name;
        std::vector<size_t> targets{a}, controls;
        switch (kind) {
            case 0:
                angles(1);
                g = P(a, e(0));
                name = "P";
                break;
            case 1:
                angles(1);
                g = U1(a, e(0));
                name = "U1";
                break;
            case 2:
                angles(1);
                g = RX(a, e(0));
                name = "RX";
                break;
            case 3:
                angles(1);
                g = RY(a, e(0));
                name = "RY";
                break;
            case 4:
                angles(1);
                g = RZ(a, e(0));
                name = "RZ";
                break;
            case 5:
                // The condition is evaluated before either branch, so `d` and `v` are filled by
                // the time the chosen maker reads them.
                g = angles(2) == 0 ? U2(a, e(0), v[1]) : U2(a, d[0], e(0));
                name = "U2";
                break;
            case 6:
                g = angles(2) == 0 ? RPHI(a, e(0), v[1]) : RPHI(a, d[0], e(0));
                name = "RPHI";
                break;
            case 7:
                switch (angles(3)) {
                    case 0:
                        g = U3(a, e(0), v[1], v[2]);
                        break;
                    case 1:
                        g = U3(a, d[0], e(0), v[1]);
                        break;
                    default:
                        g = U3(a, d[0], d[1], e(0));
                }
                name = "U3";
                break;
            case 8:
                switch (angles(4)) {
                    case 0:
                        g = U4(a, e(0), v[1], v[2], v[3]);
                        break;
                    case 1:
                        g = U4(a, d[0], e(0), v[1], v[2]);
                        break;
                    case 2:
                        g = U4(a, d[0], d[1], e(0), v[1]);
                        break;
                    default:
                        g = U4(a, d[0], d[1], d[2], e(0));
                }
                name = "U4";
                break;
            default: {
                targets = {a, b};
                switch (kind) {
                    case 9:
                        angles(1);
                        g = CP(a, b, e(0));
                        name = "CP";
                        break;
                    case 10:
                        angles(1);
                        g = CR(a, b, e(0));
                        // The CR maker is held against the same textbook matrix as CP.
                        name = "CP";
                        break;
                    case 11:
                        angles(1);
                        g = RXX(a, b, e(0));
                        name = "RXX";
                        break;
                    case 12:
                        angles(1);
                        g = RYY(a, b, e(0));
                        name = "RYY";
                        break;
                    case 13:
                        angles(1);
                        g = RZZ(a, b, e(0));
                        name = "RZZ";
                        break;
                    case 14:
                        angles(1);
                        g = RZX(a, b, e(0));
                        name = "RZX";
                        break;
                    case 15:
                        // Both qubits count as targets of the textbook matrix here, unlike CRX,
                        // CRY and CRZ below, whose reference is the plain rotation with a separate
                        // control.
                        switch (angles(4)) {
                            case 0:
                                g = CU(a, b, e(0), v[1], v[2], v[3]);
                                break;
                            case 1:
                                g = CU(a, b, d[0], e(0), v[1], v[2]);
                                break;
                            case 2:
                                g = CU(a, b, d[0], d[1], e(0), v[1]);
                                break;
                            default:
                                g = CU(a, b, d[0], d[1], d[2], e(0));
                        }
                        name = "CU";
                        break;
                    default: {
                        angles(1);
                        // The reference treats these as a one-qubit rotation on `b` controlled by
                        // `a`, so the default pair of targets is replaced.
                        targets = {b};
                        controls = {a};
                        name = kind == 16 ? "RX" : kind == 17 ? "RY" : "RZ";
                        g = kind == 16 ? CRX(a, b, e(0)) : kind == 17 ? CRY(a, b, e(0)) : CRZ(a, b, e(0));
                    }
                }
            }
        }
        // Now and then under a further control of its own, through the list
        // constructor.
        std::vector<size_t> extra;
        // Each free qubit has a chance of one in four until one is taken; `extra.empty()` stands
        // before the draw, so there is at most one and no draws follow it.
        for (const size_t other : q)
            if (std::find(targets.begin(), targets.end(), other) == targets.end() &&
                std::find(controls.begin(), controls.end(), other) == controls.end() && extra.empty() &&
                m_rng() % 4 == 0)
                extra.push_back(other);
        if (!extra.empty()) {
            // Rebuilt with the same angles and the same gate type, so a CRX keeps its type
            // although it now has two controls. The reference takes the extra control into its own
            // list.
            g = VariationalQuantumGate(g.qgate().add_control(extra), g.params(), g.gate_type());
            controls.insert(controls.end(), extra.begin(), extra.end());
        }
        const bool dagger = m_rng() % 3 == 0;
        if (dagger) g.dagger_in_place();
        m_vqc << g;
        const size_t n = m_n;
        // The angle functions are copied in and evaluated afresh for each parameter set. Their
        // order must remain that of the maker's arguments, since the textbook matrix takes them by
        // position.
        m_steps.push_back([=](const Values& x) {
            std::vector<double> params;
            for (const auto& f : values) params.push_back(f(x));
            M m = textbook::full(textbook::kinds().at(name), params, targets, controls, n);
            if (dagger) m.adjointInPlace();
            return m;
        });
    }

    // The ansatz at `v` applied to `psi` (|0...0> when empty).
    Eigen::VectorXcd state(const Values& v, Eigen::VectorXcd psi = {}) const {
        if (psi.size() == 0) {
            psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << m_n);
            psi[0] = 1.0;
        }
        // The first gate added acts first, so each later operator multiplies from the left. The
        // identities added by the constructor have no step because they change nothing.
        for (const Step& s : m_steps) psi = s(v) * psi;
        return psi;
    }

    // 1 to 4 terms of random letters on random qubits, real coefficients;
    // with `complex_coefficients`, each real, imaginary or both, and now and
    // then the product of two such sums.
    std::pair<PauliOperator, M> observable(bool complex_coefficients = false) {
        std::uniform_real_distribution<double> coef(-1.0, 1.0);
        std::vector<std::string> terms;
        std::vector<std::complex<double>> coefs;
        M dense = M::Zero(Eigen::Index{1} << m_n, Eigen::Index{1} << m_n);
        for (size_t t = 0, count = 1 + m_rng() % 4; t < count; ++t) {
            std::string letters(m_n, 'I'), text;
            for (size_t q = 0; q < m_n; ++q) {
                // Fills a dense string and a sparse text together: the letters X, I, Z on three
                // qubits give "XIZ" for the matrix and "X0 Z2" for the operator.
                letters[q] = "IXYZ"[m_rng() % 4];
                if (letters[q] != 'I')
                    text += (text.empty() ? "" : " ") + std::string(1, letters[q]) + std::to_string(q);
            }
            std::complex<double> c(coef(m_rng), 0.0);
            if (complex_coefficients) {
                const unsigned form = m_rng() % 3;
                c = form == 0 ? c : form == 1 ? std::complex<double>(0.0, c.real()) : c + std::complex<double>(0.0, coef(m_rng));
            }
            terms.push_back(text);
            coefs.push_back(c);
            // Two terms may draw the same string; the dense sum then simply adds their
            // coefficients, and the operator has to give the same total.
            dense += c * veltra_test::pauli_string_matrix(letters, m_n);
        }
        PauliOperator op(terms, coefs);
        // The second factor may itself be a product. The factors keep their order on both sides,
        // as Pauli strings need not commute.
        if (complex_coefficients && m_rng() % 3 == 0) {
            auto [other, other_dense] = observable(true);
            return {op * other, dense * other_dense};
        }
        return {op, dense};
    }

    // Draws from the shared engine, so an extra call changes whatever is drawn afterwards.
    Values values() {
        std::uniform_real_distribution<double> value(-2.0, 2.0);
        Values v(elements());
        for (double& x : v) x = value(m_rng);
        return v;
    }

    std::mt19937& rng() { return m_rng; }

private:
    std::mt19937 m_rng;
    VariationalQuantumCircuit& m_vqc;
    size_t m_n = 0;
    std::vector<size_t> m_dims;
    // Dense operators in circuit order, one for each gate or marked circuit added; append() adds
    // one for each step of the sub-circuit.
    std::vector<Step> m_steps;
};

// Eigen's dot conjugates its left operand, giving <psi|H|psi>. The real part matters when complex
// coefficients make H non-Hermitian.
double expectation(const Eigen::VectorXcd& psi, const M& h) { return psi.dot(h * psi).real(); }

// Two random parameter sets in one N-set call: each set's value, its single
// call, and its gradients against central differences (of `step`) of the
// dense value.
void expect_gradients_match_differences(VariationalQuantumCircuit& vqc, RandomAnsatz& ansatz, const PauliOperator& op,
                                        const M& h, double step, double tolerance, unsigned seed) {
    Values sets = ansatz.values();
    const Values second = ansatz.values();
    sets.insert(sets.end(), second.begin(), second.end());
    // The sets lie one after the other: with 4 elements, values 0 to 3 are the first set and 4 to
    // 7 the second.
    const auto both = vqc.get_gradients_and_expectation(sets, op, 2, ADJOINT_DIFF);
    // ASSERT leaves only this helper, so the calling test goes on with its next seed.
    ASSERT_EQ(both.size(), 2u) << "seed " << seed;
    for (size_t set = 0; set < 2; ++set) {
        Values v(sets.begin() + static_cast<long>(set * ansatz.elements()),
                 sets.begin() + static_cast<long>((set + 1) * ansatz.elements()));
        const auto& r = both.at(set);
        EXPECT_NEAR(r.expectation, expectation(ansatz.state(v), h), 1e-10) << "seed " << seed << " set " << set;
        ASSERT_EQ(r.gradients.size(), v.size()) << "seed " << seed;
        // Compared exactly, without a tolerance: evaluating several sets in one call must give the
        // same bits as a call for one set.
        EXPECT_EQ(vqc.get_gradients(v, op, ADJOINT_DIFF).gradients, r.gradients) << "seed " << seed << " set " << set;
        for (size_t k = 0; k < v.size(); ++k) {
            // The saved value is put back rather than the step undone by arithmetic, so no
            // rounding error is left for the next element.
            const double keep = v[k];
            v[k] = keep + step;
            const double up = expectation(ansatz.state(v), h);
            v[k] = keep - step;
            const double down = expectation(ansatz.state(v), h);
            v[k] = keep;
            EXPECT_NEAR(r.gradients[k], (up - down) / (2 * step), tolerance)
                << "seed " << seed << " set " << set << " element " << k;
        }
    }
}

// Each seed builds its own circuit of 6 to 13 draws, weighted 4 to 3 to 1 to 1 between rotations,
// fixed gates, marked circuits and appended sub-circuits.
TEST(VariationalDifferential, AdjointGradientsMatchCentralDifferences) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        VariationalQuantumCircuit vqc;
        RandomAnsatz ansatz(seed, vqc);
        for (size_t g = 0, count = 6 + ansatz.rng()() % 8; g < count; ++g) {
            const unsigned pick = ansatz.rng()() % 9;
            if (pick < 4) {
                ansatz.trainable();
            } else if (pick < 7) {
                ansatz.fixed_gate();
            } else if (pick < 8) {
                ansatz.marked_circuit();
            } else {
                VariationalQuantumCircuit sub_vqc;
                // The sub-circuit has its own parameter array but the outer qubit count, as
                // append() requires. It ends with this branch, so the outer ansatz lives on copies
                // of its steps.
                RandomAnsatz sub(static_cast<unsigned>(ansatz.rng()()), sub_vqc, ansatz.qubits());
                sub.trainable();
                sub.fixed_gate();
                sub.trainable();
                ansatz.append(sub, sub_vqc);
            }
        }
        // Guarantees at least one trainable gate, as the draws above may all have been fixed ones.
        ansatz.trainable();
        const auto [op, h] = ansatz.observable();
        // The error of a central difference shrinks with the square of the step, here about 1e-8
        // times a third derivative, which leaves room below the tolerance of 1e-6.
        expect_gradients_match_differences(vqc, ansatz, op, h, 1e-4, 1e-6, seed);
    }
}

// Operators with complex coefficients (and products of such operators):
// the value is Re <psi|H|psi> = sum Re(c) <P>, and the gradients of one set
// and of N sets are its derivatives.
TEST(VariationalDifferential, ComplexCoefficientGradientsAreTheDerivativesOfTheValue) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 200; seed < 240; ++seed) {
        VariationalQuantumCircuit vqc;
        RandomAnsatz ansatz(seed, vqc);
        for (size_t g = 0, count = 4 + ansatz.rng()() % 8; g < count; ++g) {
            const unsigned pick = ansatz.rng()() % 5;
            if (pick < 3)
                ansatz.trainable();
            else if (pick < 4)
                ansatz.fixed_gate();
            else
                ansatz.marked_circuit();
        }
        ansatz.trainable();
        const auto [op, h] = ansatz.observable(true);
        // A step ten times smaller than in the test above cuts the truncation error about a
        // hundredfold, in keeping with the tighter tolerance.
        expect_gradients_match_differences(vqc, ansatz, op, h, 1e-5, 1e-7, seed);
    }
}

// Binds four parameter sets at once and checks the resulting circuits in two ways: by expectation
// values from |0...0> on both back-end strings, and by amplitudes from a random state.
TEST(VariationalDifferential, ConcreteCircuitsOfEveryKindAndTheirExpectations) {
    const veltra_test::SerialEigen serial;
    // Set up before the first "GPU" evaluation and kept until the test ends.
    veltra_test::FakeGpu gpu({size_t{1} << 12});
    for (unsigned seed = 100; seed < 140; ++seed) {
        VariationalQuantumCircuit vqc;
        RandomAnsatz ansatz(seed, vqc);
        for (size_t g = 0, count = 4 + ansatz.rng()() % 6; g < count; ++g) {
            if (ansatz.rng()() % 3 == 0)
                ansatz.fixed_gate();
            else
                ansatz.any_variational_kind();
        }
        const auto [op, h] = ansatz.observable();
        // A batch of 2 x 2 sets, row-major.
        Values all;
        std::vector<Values> sets;
        for (size_t s = 0; s < 4; ++s) {
            sets.push_back(ansatz.values());
            all.insert(all.end(), sets.back().begin(), sets.back().end());
        }
        std::vector<size_t> shape{2, 2};
        const std::vector<size_t> dims = vqc.get_Param_dims();
        // The batch dimensions come first, then those of the parameter array: an array of {1, 3}
        // gives {2, 2, 1, 3}, or 12 values for 4 sets.
        shape.insert(shape.end(), dims.begin(), dims.end());
        DIDovevizResultOld result = vqc.apply_params(all, shape);
        ASSERT_EQ(result.circuits().size(), 4u) << "seed " << seed;
        for (const char* backend : {"CPU", "GPU"}) {
            const std::vector<double> values = result.expval_pauli_operator(op, 1, NoiseModel(), 1, backend);
            for (size_t s = 0; s < 4; ++s) {
                const Eigen::VectorXcd psi = ansatz.state(sets[s]);
                EXPECT_NEAR(values.at(s), expectation(psi, h), 1e-10)
                    << "seed " << seed << " " << backend << " set " << s;
                // The same value asked for by batch index. Flat index s is row s / 2 and column s
                // % 2, so s = 3 is {1, 1}.
                EXPECT_NEAR(result.expval_pauli_operator(op, {s / 2, s % 2}, 1, NoiseModel(), 1, backend),
                            expectation(psi, h), 1e-10)
                    << "seed " << seed << " " << backend << " set " << s;
            }
        }
        // Each circuit on a random state.
        const Eigen::VectorXcd psi = veltra_test::random_state(ansatz.qubits(), seed);
        // Starting from |0...0> tests only the first column of each circuit's matrix; a random
        // state involves the other columns too. Amplitudes are compared directly, so a wrong
        // global phase, which no expectation value shows, fails here.
        for (size_t s = 0; s < 4; ++s) {
            // Declared inside the loop so that each circuit gets a fresh machine, which stays
            // alive while `out` is read.
            CPUQVM<double> machine;
            const auto& out = machine.evolve(result.at({s / 2, s % 2}),
                                             std::vector<std::complex<double>>(psi.data(), psi.data() + psi.size()));
            const Eigen::VectorXcd want = ansatz.state(sets[s], psi);
            ASSERT_EQ(out.size(), static_cast<size_t>(want.size())) << "seed " << seed;
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_LT(std::abs(out[i] - want[static_cast<Eigen::Index>(i)]), 1e-10)
                    << "seed " << seed << " set " << s << " amplitude " << i;
        }
    }
}

}  // namespace
