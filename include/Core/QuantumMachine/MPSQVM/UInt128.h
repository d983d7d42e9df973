#pragma once
// An unsigned 128-bit integer for naming basis states of wide registers by
// integer texts, with the text parser the amplitude queries use.
#include <string>

namespace Veltra3 {

class UInt128 {
public:
    constexpr UInt128() = default;
    constexpr UInt128(unsigned __int128 value) : m_value(value) {}
    // A negative value is sign-extended to 128 bits, as integer conversion does.
    static constexpr UInt128 from_int(long long value) { return UInt128(static_cast<unsigned __int128>(static_cast<__int128>(value))); }

    constexpr unsigned __int128 value() const { return m_value; }

    // Parses an unsigned integer text and keeps its value (0 first, so a
    // failed parse leaves 0). Forms: decimal ("5", "+5", "09"), octal after a
    // leading 0 followed by 0-7 ("05"), hexadecimal after 0x or 0X ("0x5";
    // "0x" alone is 0); apostrophes between digits are skipped ("0'5"); the
    // empty text and "+" are 0. Returns false for any other character
    // ("018", "abc", "-1") and for a value of 2^128 or more.
    bool rd_string(const char* text);

    // A count of 128 or more gives 0.
    constexpr UInt128 operator>>(unsigned count) const { return count >= 128 ? UInt128() : UInt128(m_value >> count); }
    constexpr UInt128 operator&(const UInt128& other) const { return UInt128(m_value & other.m_value); }
    constexpr bool operator==(const UInt128& other) const = default;

private:
    unsigned __int128 m_value = 0;
};

// The n low bits of `value`, most significant first ('0'/'1'); bits at 128
// and above read 0; an n of 0 or less gives the empty text.
std::string convert_integer_to_binary(const UInt128& value, int n);

}  // namespace Veltra3
