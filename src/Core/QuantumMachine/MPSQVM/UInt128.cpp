/*
 * Reads C-style integer text into a 128-bit value and writes a value's low bits as binary text.
 */
#include "Core/QuantumMachine/MPSQVM/UInt128.h"

namespace Veltra3 {

bool UInt128::rd_string(const char* text) {
    m_value = 0;
    auto fail = [this] {
        m_value = 0;
        return false;
    };
    const char* p = text;
    if (*p == '\0') return true;
    unsigned base = 10;
    if (*p == '+') {
        ++p;
        if (*p == '\0') return true;
    }
    // A leading 0 selects octal only before a digit 0 to 7: "017" gives 15 and "018" fails, but
    // "08" stays decimal and gives 8.
    if (*p == '0') {
        const char next = p[1];
        if (next >= '0' && next <= '7') {
            base = 8;
            ++p;
        } else if (next == 'x' || next == 'X') {
            base = 16;
            p += 2;
            if (*p == '\0') return true;
        }
    }
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    for (; *p != '\0'; ++p) {
        if (*p == '\'') continue;
        unsigned digit = 0;
        const char c = *p;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail();
        // Tested before multiplying because unsigned arithmetic would wrap silently; a failure
        // also clears the digits gathered so far.
        if (digit >= base || m_value > (kMax - digit) / base) return fail();
        m_value = m_value * base + digit;
    }
    return true;
}

std::string convert_integer_to_binary(const UInt128& value, int n) {
    std::string out;
    // Highest bit first: 5 with n = 4 gives "0101". Bits from n upwards are dropped.
    for (int k = n - 1; k >= 0; --k) out += ((value >> static_cast<unsigned>(k)) & UInt128(1)).value() != 0 ? '1' : '0';
    return out;
}

}  // namespace Veltra3
