/*
 * Checks PauliTerm by exact values first and by randomized comparison last. The early tests fix
 * how text becomes a key, a coefficient and a highest qubit index, which error text bad input
 * gives, and how the term prints. The last two tests build a reference by pushing letters one at a
 * time with push_back and require the product, tensor and power operators to reach the same key
 * words, highest index and coefficient. The highest index is tracked apart from the letters, so
 * identity letters can matter even where the text does not show them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "PauliOperator/PauliTerm.h"
#include "ErrorText.h"
#include "TestSupport.h"

using namespace Veltra3::HamiltonianPauli;
using cd = std::complex<double>;

namespace {

using veltra_test::error_of;

// Compared as a whole string, so its spelling, tabs and line breaks are all part of the expected
// value.
const std::string kQubitMessage =
    "\nError:\n\t<Code Pos>PauliOperator PauliTerm\n\t<Requstment>veltra2 style construst function request that "
    "there must be integer chars as pauli's qbit idx in input string.Like \"X0 Z1\" \n\t<Problem>Here,some pauli "
    "without their qbit idx.\n";

// Compares representations rather than values: 0.0 and -0.0 differ here although == calls them
// equal, and a NaN matches an identical NaN although == never does.
bool same_bits(cd a, cd b) { return std::memcmp(&a, &b, sizeof(cd)) == 0; }

}  // namespace

TEST(PauliTerm, ParsesXZForm) {
    const PauliTerm t("X0 Z1", 2);
    EXPECT_EQ(t.data_2tuple_complex_coeff().first, "X0 Z1");
    EXPECT_EQ(t.coef(), cd(2, 0));
    EXPECT_EQ(t.get_max_qbit_idx(), 1u);
    EXPECT_EQ(t.to_string_without_I(false), "coef = 2 + 0j,  paulis = X0 Z1 \n");

    // max is the expected highest qubit index, which can exceed the highest qubit named in key.
    struct Case { const char* text; const char* key; size_t max; cd coef; };
    // A letter followed by a space takes qubit 0, so "X Y3" reads as X0 Y3. Letters repeated on
    // one qubit multiply from left to right: X0 Y0 gives Z0 with coefficient i, and Y0 X0 gives
    // -i. Letters that cancel or are identities leave the text but still count for the index, so
    // "Z1 Z1" keeps 1 and "I5" gives 5.
    for (const auto& c : {Case{"X Y3", "X0 Y3", 3, 1}, Case{"X0  Z1", "X0 Z1", 1, 1}, Case{"X0 Z1 ", "X0 Z1", 1, 1},
                          Case{"X01", "X1", 1, 1}, Case{"X0 Y0", "Z0", 0, cd(0, 1)}, Case{"Y0 X0", "Z0", 0, cd(0, -1)},
                          Case{"X0 X0", "", 0, 1}, Case{"Z1 Z1", "", 1, 1}, Case{"X0 Z1 X0", "Z1", 1, 1},
                          Case{"I5", "", 5, 1}, Case{"Z3", "Z3", 3, 1}}) {
        const PauliTerm p(c.text, 1);
        EXPECT_EQ(p.data_2tuple_complex_coeff().first, c.key) << c.text;
        EXPECT_EQ(p.get_max_qbit_idx(), c.max) << c.text;
        EXPECT_EQ(p.coef(), c.coef) << c.text;
    }
    // Identity keys: the empty text has no words; "I0" and "X0 X0" one zero word.
    EXPECT_TRUE(PauliTerm("", 1).key().words().empty());
    EXPECT_EQ(PauliTerm("I0", 1).key().words(), std::vector<uint64_t>{0});
    EXPECT_EQ(PauliTerm("X0 X0", 1).key().words(), std::vector<uint64_t>{0});
    EXPECT_EQ(PauliTerm("I5", 1).key().words(), std::vector<uint64_t>{0});
    // The coefficient-only constructor builds the one-word identity, so it equals "I0" but not the
    // wordless empty text.
    EXPECT_TRUE(PauliTerm(cd(3, 0)).is_equal_with(PauliTerm("I0", 3)));
    EXPECT_FALSE(PauliTerm(cd(3, 0)).is_equal_with(PauliTerm("", 3)));
    // I40 adds nothing to the printed key, yet the terms are unequal: equality looks at the stored
    // key, not at its text.
    EXPECT_FALSE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0 I40", 1)));
}

TEST(PauliTerm, ParseErrors) {
    // A letter needs digits or a space after it. "XZ" fails although "X Y3" parses, and a comma or
    // tab does not replace the space.
    for (const char* bad : {"X0,Z1", "X0\tZ1", "XZ", "X1a"})
        EXPECT_EQ(error_of([&] { PauliTerm t(bad, 1); }), kQubitMessage) << bad;
    // A wrong letter that does have an index is reported by a different check, with a different
    // message.
    EXPECT_EQ(error_of([] { PauliTerm t("x0", 1); }),
              "\nError.\n\t<Code Pos>BasePauli\n\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or "
              "\"I\"\n\t<Problem>Here,the char is x\n");

    const std::string more =
        "\nError.\n\t<Code Pos>PauliTerm\n\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n\t<Problem>Here,"
        "the input contains more than a char\n";
    // The overload that takes a std::string alone expects exactly one letter, not the "X0 Z1"
    // form. The empty string gets the same "more than a char" message as "XY", and an accepted
    // letter lands on qubit 0.
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("XY")); }), more);
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("")); }), more);
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("x")); }),
              "\nError.\n\t<Code Pos>PauliOperator\n\t<Request>input must be \"X\" or \"Y\" or \"Z\" or "
              "\"I\"\n\t<Problem>Here,the input contains the invalid char:x\n");
    EXPECT_EQ(PauliTerm(std::string("X")).data_2tuple_complex_coeff().first, "X0");

    PauliTerm t("X0", 1);
    EXPECT_EQ(error_of([&] { t.push_back('a', 2); }),
              "\nError: \t<Code Pos> : PauliOperator PauliOperator\n\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' "
              "'I',and the char ' 'and ',' will ignore.\n\t<Problem>:Here, exist invalid char:a\n");
    // An ignored character drops its index too, so the highest index stays 0, whereas pushing 'I'
    // at 7 raises it to 7.
    t.push_back(',', 7);
    EXPECT_EQ(t.get_max_qbit_idx(), 0u);
    t.push_back('I', 7);
    EXPECT_EQ(t.get_max_qbit_idx(), 7u);
}

TEST(PauliTerm, ProductsAndTensors) {
    struct Case { const char* a; const char* b; const char* key; cd coef; size_t max; };
    // Phases from the individual qubits multiply. For X0 Y1 times Z0 Z1, XZ = -iY and YZ = iX, so
    // the coefficient is (-i)(i) = 1; with Z0 X1 on the right, YX = -iZ and it is (-i)(-i) = -1.
    // An identity in the right factor does not widen the product: X0 times I5 keeps highest index
    // 0.
    for (const auto& c : {Case{"X0", "Y0", "Z0", cd(0, 1), 0}, Case{"Y0", "X0", "Z0", cd(0, -1), 0},
                          Case{"X0", "X0 Z1", "Z1", 1, 1}, Case{"X0 Y1", "Z0 Z1", "Y0 X1", 1, 1}, Case{"X0 Y1", "Z0 X1", "Y0 Z1", -1, 1},
                          Case{"X0", "I5", "X0", 1, 0}}) {
        const PauliTerm p = PauliTerm(c.a, 1) * PauliTerm(c.b, 1);
        EXPECT_EQ(p.data_2tuple_complex_coeff().first, c.key) << c.a << "*" << c.b;
        EXPECT_EQ(p.coef(), c.coef) << c.a << "*" << c.b;
        EXPECT_EQ(p.get_max_qbit_idx(), c.max) << c.a << "*" << c.b;
    }
    PauliTerm self("X0 Y1", cd(0, 2));
    // The term is its own right factor, so the update must not read values it has already
    // overwritten. Equal letters cancel and (2i)(2i) = -4.
    self.update_by_multiply(self);
    EXPECT_EQ(self.data_2tuple_complex_coeff().first, "");
    EXPECT_EQ(self.coef(), cd(-4, 0));

    const PauliTerm xz = PauliTerm("X0", 1) ^ PauliTerm("Z0", 1);
    EXPECT_EQ(xz.data_2tuple_complex_coeff().first, "X0 Z1");
    EXPECT_EQ(xz.get_max_qbit_idx(), 1u);
    // The right factor moves up by the left factor's highest index plus one: X1 has highest index
    // 1, so Z0 lands on qubit 2. The coefficients multiply, 2 * 3 = 6.
    const PauliTerm shifted = PauliTerm("X1", 2) ^ PauliTerm("Z0", 3);
    EXPECT_EQ(shifted.data_2tuple_complex_coeff().first, "X1 Z2");
    EXPECT_EQ(shifted.get_max_qbit_idx(), 2u);
    EXPECT_EQ(shifted.coef(), cd(6, 0));

    // The exponent counts doublings, not copies. Two doublings turn XZ into four copies, and the
    // coefficient is squared each time: 2, 4, 16. Exponent 0 leaves the term unchanged.
    const PauliTerm power = PauliTerm("X0 Z1", 2) ^ size_t{2};
    EXPECT_EQ(power.paulis_str("", true, false), "XZXZXZXZ");
    EXPECT_EQ(power.coef(), cd(16, 0));
    EXPECT_EQ((PauliTerm("Y2", 3) ^ size_t{0}).paulis_str("", true, false), "IIY");
}

TEST(PauliTerm, Equality) {
    // Coefficients match within a tolerance: a difference of 0.00009 passes and 0.0002 fails, in
    // the real or the imaginary part. NaN equals nothing, itself included.
    EXPECT_TRUE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0", 1.00009)));
    EXPECT_FALSE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0", 1.0002)));
    EXPECT_FALSE(PauliTerm("X0", cd(1, 0)).is_equal_with(PauliTerm("X0", cd(1, 0.0002))));
    EXPECT_FALSE(PauliTerm("X0", std::nan("")).is_equal_with(PauliTerm("X0", std::nan(""))));
    EXPECT_FALSE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X1", 1)));
}

TEST(PauliTerm, TextAndDataForms) {
    PauliTerm t("X0 Z3", 1);
    t.set_max_qbit_idx(5);
    EXPECT_EQ(t.qubits_I(), (std::vector<size_t>{1, 2, 4, 5}));
    EXPECT_EQ(t.qubits_XYZ(), (std::vector<size_t>{0, 3}));
    // The index cannot drop below the highest letter, here Z on qubit 3, and the refused call
    // leaves the earlier value 5 in place.
    EXPECT_THROW(t.set_max_qbit_idx(2), std::runtime_error);
    EXPECT_EQ(t.get_max_qbit_idx(), 5u);
    // The second argument writes out identities as I, and the third puts the highest qubit first.
    // Without identities, each letter carries its qubit number and a trailing space.
    EXPECT_EQ(t.paulis_str(">", true, false), ">XIIZII");
    EXPECT_EQ(t.paulis_str("", true, true), "IIZIIX");
    EXPECT_EQ(t.paulis_str("", false, true), "Z3 X0 ");

    const PauliTerm xz("X0 Z2", 1);
    EXPECT_EQ(xz.to_string_with_I(false), "coef = 1 + 0j, order = AB_is_A0_B1,  paulis = XIZ\n");
    EXPECT_EQ(xz.to_string_with_I(true), "coef = 1 + 0j, order = AB_is_A1_B0,  paulis = ZIX\n");
    EXPECT_EQ(xz.to_string_without_I(false), "coef = 1 + 0j,  paulis = X0 Z2 \n");
    EXPECT_EQ(std::get<0>(xz.data_3tuple_complex_coeff()), "XZ");
    EXPECT_EQ(std::get<1>(xz.data_3tuple_float_coeff()), (std::vector<size_t>{0, 2}));
    ASSERT_EQ(xz.paulis().size(), 2u);
    EXPECT_TRUE(xz.paulis()[1].is_Z());
    EXPECT_EQ(xz.paulis()[1].qbit(), 2u);

    // Numbers print with six significant digits, so 1234567 becomes 1.23457e+06. A negative
    // imaginary part supplies its own sign, but -0.0 is not less than zero and so prints as "+
    // -0j".
    struct Case { cd coef; const char* text; };
    for (const auto& c : {Case{1, "1 + 0j"}, Case{cd(0.5, -0.25), "0.5 -0.25j"}, Case{cd(0, -0.0), "0 + -0j"},
                          Case{1e-7, "1e-07 + 0j"}, Case{cd(1234567, 2), "1.23457e+06 + 2j"}})
        EXPECT_EQ(PauliTerm(c.coef).coef_str(""), c.text);

    const PauliTerm identity;
    EXPECT_EQ(identity.paulis_str("", true, false), "I");
    EXPECT_EQ(identity.paulis_str("", false, false), "");
    EXPECT_EQ(identity.data_2tuple_float_coeff().first, "");
    EXPECT_TRUE(std::get<1>(identity.data_3tuple_complex_coeff()).empty());
}

// The word-level product must give, bit for bit (signed zeros, NaN and
// infinities included), what pushing the right factor's letters one by one
// gives.
TEST(PauliTerm, ProductEqualsLetterByLetterPushes) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Signed zeros, an infinity, a NaN and a subnormal expose a changed order of multiplications
    // that ordinary values would hide.
    const std::vector<cd> coefs = {cd(1, 0),    cd(-1, 0),    cd(0, -0.0), cd(-0.0, -0.0), cd(-0.0, 2),
                                   cd(2.5, -0.0), cd(inf, 0),  cd(nan, 1),  cd(1e-320, -0.0), cd(-3, 7)};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> letter(0, 3);
    std::uniform_int_distribution<size_t> pick(0, coefs.size() - 1);
    auto random_term = [&](size_t n) {
        PauliTerm t(coefs[pick(rng)]);
        // A draw of 0 pushes nothing, so the highest index is that of the last letter really
        // pushed and may be below n - 1.
        for (size_t q = 0; q < n; ++q)
            if (int l = letter(rng)) t.push_back(q, BasePauli(l), 1);
        return t;
    };
    // NaNs are folded to 0 because their sign and payload bits may differ between the two routes.
    // Since 0 is also the pattern of +0.0, the loop compares NaN-ness of the real part separately.
    auto bits = [](cd c) {
        const double re = c.real(), im = c.imag();
        uint64_t r, i;
        std::memcpy(&r, &re, 8);
        std::memcpy(&i, &im, 8);
        return std::make_pair(std::isnan(c.real()) ? 0 : r, std::isnan(c.imag()) ? 0 : i);
    };
    for (int trial = 0; trial < 400; ++trial) {
        // Lengths run up to 70 letters for a and 64 for b, so the keys span several words and
        // often differ in length.
        const PauliTerm a = random_term(1 + trial % 70), b = random_term(1 + (trial * 7) % 70);
        PauliTerm reference = a;
        // The coefficient goes in once, before the letters; each push then carries 1 and
        // contributes just its phase.
        reference.update_by_multiply(b.coef());
        for (const auto& p : b.paulis()) reference.push_back(p.qbit(), p.pauli(), 1);
        const PauliTerm product = a * b;
        ASSERT_EQ(product.key().words(), reference.key().words()) << trial;
        ASSERT_EQ(product.key().highest_position(), reference.key().highest_position()) << trial;
        ASSERT_EQ(product.get_max_qbit_idx(), reference.get_max_qbit_idx()) << trial;
        ASSERT_EQ(bits(product.coef()), bits(reference.coef())) << trial << " " << a.coef() << " " << b.coef();
        ASSERT_EQ(std::isnan(product.coef().real()), std::isnan(reference.coef().real())) << trial;
    }
}

// Tensor products and powers against the letter-by-letter pushes they stand for.
TEST(PauliTerm, TensorEqualsLetterByLetterPushes) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<cd> coefs = {cd(1, 0), cd(-0.0, -0.0), cd(-2, -0.0), cd(inf, 0), cd(std::nan(""), 0), cd(0.5, 3)};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> letter(0, 3);
    for (int trial = 0; trial < 200; ++trial) {
        PauliTerm a(coefs[trial % coefs.size()]), b(coefs[(trial / 3) % coefs.size()]);
        // Unlike in the product test, a draw of 0 is pushed as well, so the highest index is the
        // length minus one whatever the last letter is.
        for (size_t q = 0; q < static_cast<size_t>(1 + trial % 45); ++q) a.push_back(q, BasePauli(letter(rng)), 1);
        for (size_t q = 0; q < static_cast<size_t>(1 + (trial * 5) % 50); ++q) b.push_back(q, BasePauli(letter(rng)), 1);
        // Every fourth trial widens b by three positions without letters, which the tensor product
        // must carry over into its highest index.
        if (trial % 4 == 0) b.set_max_qbit_idx(b.get_max_qbit_idx() + 3);

        PauliTerm reference = a;
        reference.update_by_multiply(b.coef());
        const size_t m = a.get_max_qbit_idx();
        // Walks every position up to b's highest index, not just the entries of paulis(), so that
        // b's identities widen the reference. With m = 1 and b's highest index 2, it fills qubits
        // 2 to 4.
        for (size_t i = 0; i <= b.get_max_qbit_idx(); ++i) reference.push_back(m + 1 + i, b.letter(i), 1);
        const PauliTerm tensor = a ^ b;
        ASSERT_EQ(tensor.key().words(), reference.key().words()) << trial;
        ASSERT_EQ(tensor.key().highest_position(), reference.key().highest_position()) << trial;
        ASSERT_EQ(tensor.get_max_qbit_idx(), reference.get_max_qbit_idx()) << trial;
        ASSERT_TRUE(same_bits(tensor.coef(), reference.coef())) << trial;

        PauliTerm power_reference = a;
        for (int step = 0; step < 2; ++step) {
            power_reference.update_by_multiply(power_reference.coef());
            // Fixed before the pushes, since each push raises the highest index and would keep the
            // loop running. Starting at top = 1, the first step fills qubits 2 and 3, and the
            // second, with top = 3, fills 4 to 7.
            const size_t top = power_reference.get_max_qbit_idx();
            for (size_t j = 0; j <= top; ++j) power_reference.push_back(top + 1 + j, power_reference.letter(j), 1);
        }
        const PauliTerm power = a ^ size_t{2};
        ASSERT_EQ(power.key().words(), power_reference.key().words()) << trial;
        ASSERT_EQ(power.get_max_qbit_idx(), power_reference.get_max_qbit_idx()) << trial;
        ASSERT_TRUE(same_bits(power.coef(), power_reference.coef())) << trial;
    }
}
