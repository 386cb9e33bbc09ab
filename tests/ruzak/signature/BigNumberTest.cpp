// Big-number arithmetic: the import/export layout, small known values, and division and
// modular-exponentiation tables generated with Python's integers (tests/tools/bignum_vectors.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packages/ruzak/signature/BigNumber.h"

namespace Tarnvale::Ruzak {
namespace {

// Checks the big-number arithmetic by writing operands and expected results as hex text. SetHex
// turns text into a number through the little-endian import, and Hex turns a number back through
// the export, so the tests of those two layouts underlie all the others. Expected values are
// compared as strings and must be lowercase without leading zeros. The two row types have to be
// declared before the included tables that use them.
struct DivisionVector {
    const char* name;
    const char* dividend;
    const char* divisor;
    const char* quotient;
    const char* remainder;
};

struct PowerVector {
    const char* name;
    const char* base;
    const char* exponent;
    const char* modulus;
    const char* result;
};

#include "ruzak/signature/BigNumberVectors.inc"

// Big-endian hex to a number, through the little-endian import.
void SetHex(BigNumber& number, const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // Pairs are taken from the end, so an odd count leaves a single digit at the top: "3e8" gives
    // the bytes e8, 03. The min keeps the unsigned position from wrapping below zero.
    for (size_t end = hex.size(); end > 0; end -= std::min<size_t>(end, 2)) {
        size_t start = end >= 2 ? end - 2 : 0;
        bytes.push_back(uint8_t(std::stoul(hex.substr(start, end - start), nullptr, 16)));
    }
    number.ImportLittleEndian(bytes.data(), bytes.size());
}

std::string Hex(const BigNumber& number)
{
    // Four bytes per 32-bit digit, plus four so that the buffer is not empty for zero.
    std::vector<uint8_t> bytes(4 * number.DigitCount() + 4);
    size_t length = number.ExportLittleEndian(bytes.data(), bytes.size());
    if (length == 0)
        return "0";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = length; i-- > 0;) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    // A top byte below 16 prints a leading zero: 1000 gives "03e8", trimmed to "3e8".
    return hex.substr(hex.find_first_not_of('0'));
}

TEST(BigNumber, ImportAndExportLayout)
{
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x00, 0x02};
    BigNumber n;
    EXPECT_EQ(n.ImportLittleEndian(bytes, sizeof bytes), 5u);
    EXPECT_EQ(n.DigitCount(), 2u);
    EXPECT_EQ(n.Digit(0), 1u);
    EXPECT_EQ(n.Digit(1), 2u);
    // Reading past the top digit gives zero.
    EXPECT_EQ(n.Digit(7), 0u);
    // The value is 2 * 2^32 + 1, whose highest set bit is bit 33, hence 34 bits.
    EXPECT_EQ(n.BitLength(), 34u);

    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(n.ExportLittleEndian(out, sizeof out), 5u);
    EXPECT_TRUE(std::equal(bytes, bytes + 5, out));
    // Export must not clear the rest of the buffer.
    EXPECT_EQ(out[5], 0xEE);

    // A short buffer receives the low bytes only.
    uint8_t small[3] = {};
    EXPECT_EQ(n.ExportLittleEndian(small, sizeof small), 3u);
    EXPECT_EQ(small[0], 0x01);
}

TEST(BigNumber, ZeroAndTopZeroBytes)
{
    BigNumber n;
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Zero has no digits, so nothing is written and the length is 0.
    EXPECT_EQ(n.ExportLittleEndian(out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(n.BitLength(), 0u);

    // Zero bytes at the top are not digits.
    const uint8_t padded[] = {0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    n.ImportLittleEndian(padded, sizeof padded);
    EXPECT_EQ(n.DigitCount(), 1u);
    EXPECT_EQ(n.ExportLittleEndian(out, sizeof out), 2u);

    const uint8_t zeros[6] = {};
    // The number held 0x1234 before; an import replaces the old value, even with zero.
    n.ImportLittleEndian(zeros, sizeof zeros);
    EXPECT_EQ(n.DigitCount(), 0u);
    EXPECT_EQ(Hex(n), "0");
}

TEST(BigNumber, CompareSubtractAndShifts)
{
    BigNumber a, b, r;
    // This is 2^96, so subtracting 1 has to borrow through all three lower digits.
    SetHex(a, "1000000000000000000000000");
    SetHex(b, "1");
    EXPECT_EQ(BigNumber::Compare(a, b), 1);
    EXPECT_EQ(BigNumber::Compare(b, a), -1);
    EXPECT_EQ(BigNumber::Compare(a, a), 0);

    BigNumber::Subtract(r, a, b);
    EXPECT_EQ(Hex(r), "ffffffffffffffffffffffff");
    BigNumber::Subtract(r, r, r);
    EXPECT_EQ(r.DigitCount(), 0u);

    SetHex(a, "123456789abcdef");
    // 68 is two whole digits and 4 bits, so both the digit move and the bit carry are used.
    BigNumber::ShiftLeft(r, a, 68);
    EXPECT_EQ(Hex(r), "123456789abcdef00000000000000000");
    // 72 bits are 18 hex digits: the 17 zeros just added and the final f.
    BigNumber::ShiftRight(r, r, 72);
    EXPECT_EQ(Hex(r), "123456789abcde");
    BigNumber::ShiftRight(r, r, 200);
    EXPECT_EQ(Hex(r), "0");
    // Shifting by 0 is a case of its own, because a carry taken with a 32-bit shift of a 32-bit
    // digit would be undefined.
    BigNumber::ShiftLeft(a, a, 0);
    EXPECT_EQ(Hex(a), "123456789abcdef");
}

TEST(BigNumber, MultiplyDigitAndDivideDigit)
{
    BigNumber a, r;
    SetHex(a, "ffffffffffffffffffffffff");
    // (2^96 - 1) * (2^32 - 1) = 2^128 - 2^96 - 2^32 + 1, with the largest possible carry at each
    // digit.
    BigNumber::MultiplyDigit(r, a, 0xFFFFFFFF);
    EXPECT_EQ(Hex(r), "fffffffeffffffffffffffff00000001");
    uint32_t remainder = 0;
    ASSERT_TRUE(BigNumber::DivideDigit(r, r, 0xFFFFFFFF, remainder));
    EXPECT_EQ(Hex(r), "ffffffffffffffffffffffff");
    EXPECT_EQ(remainder, 0u);
    ASSERT_TRUE(BigNumber::DivideDigit(r, a, 10, remainder));
    EXPECT_EQ(remainder, 5u); // 2^96 - 1 ends in 5
    EXPECT_FALSE(BigNumber::DivideDigit(r, a, 0, remainder));
}

TEST(BigNumber, MultiplyAndSquareAgree)
{
    BigNumber a, product, square;
    SetHex(a, "fedcba9876543210ffffffff00000001fedcba98");
    BigNumber::Multiply(product, a, a);
    BigNumber::Square(square, a);
    EXPECT_EQ(Hex(square), Hex(product));
    EXPECT_EQ(Hex(product), "fdbac097c8dc5acedca5e20693392ff40c86923d92c5f931a5f4282c02468ad3fb7435c6dd413a40");
}

TEST(BigNumber, DivisionTable)
{
    for (const DivisionVector& v : DivisionVectors) {
        BigNumber a, b, q, r;
        SetHex(a, v.dividend);
        SetHex(b, v.divisor);
        ASSERT_TRUE(BigNumber::Divide(q, r, a, b)) << v.name;
        EXPECT_EQ(Hex(q), v.quotient) << v.name;
        EXPECT_EQ(Hex(r), v.remainder) << v.name;

        // Results in place of the operands.
        BigNumber::Divide(a, b, a, b);
        // Quotient and remainder may overwrite dividend and divisor, so Divide must not read an
        // operand after storing over it.
        EXPECT_EQ(Hex(a), v.quotient) << v.name << " (in place)";
        EXPECT_EQ(Hex(b), v.remainder) << v.name << " (in place)";
    }
}

TEST(BigNumber, PowerModuloTable)
{
    // The numbers are shared by all rows, so leftovers from a longer row would show up here.
    BigNumber base, exponent, modulus, result;
    for (const PowerVector& v : PowerVectors) {
        SetHex(base, v.base);
        SetHex(exponent, v.exponent);
        SetHex(modulus, v.modulus);
        ASSERT_TRUE(BigNumber::PowerModulo(result, base, exponent, modulus)) << v.name;
        EXPECT_EQ(Hex(result), v.result) << v.name;

        BigNumber::PowerModulo(base, base, exponent, modulus);
        EXPECT_EQ(Hex(base), v.result) << v.name << " (in place)";
    }
}

TEST(BigNumber, SmallPowers)
{
    struct Case {
        const char* base;
        const char* exponent;
        const char* modulus;
        const char* result;
    };
    // Modulo 1 everything is 0, even a zeroth power, so a zero exponent may not simply answer 1.
    const Case cases[] = {
        {"3", "0", "7", "1"},
        {"2", "a", "3e8", "18"}, // 2^10 mod 1000 = 24
        {"5", "0", "1", "0"},
    };
    for (const Case& c : cases) {
        BigNumber base, exponent, modulus, result;
        SetHex(base, c.base);
        SetHex(exponent, c.exponent);
        SetHex(modulus, c.modulus);
        ASSERT_TRUE(BigNumber::PowerModulo(result, base, exponent, modulus));
        EXPECT_EQ(Hex(result), c.result) << c.base << '^' << c.exponent << " mod " << c.modulus;
    }
}

// A zero divisor or modulus fails and leaves the outputs as they were.
TEST(BigNumber, ZeroDivisorFailsCleanly)
{
    BigNumber a, zero, q, r;
    SetHex(a, "123456789abcdef0123");
    // Recognisable values make any write to an output show.
    SetHex(q, "77");
    SetHex(r, "99");
    EXPECT_FALSE(BigNumber::Divide(q, r, a, zero));
    EXPECT_EQ(Hex(q), "77");
    EXPECT_EQ(Hex(r), "99");
    EXPECT_FALSE(BigNumber::MultiplyModulo(r, a, a, zero));
    EXPECT_EQ(Hex(r), "99");
    EXPECT_FALSE(BigNumber::PowerModulo(r, a, a, zero));
    // A zero exponent must not bypass the check of the modulus.
    EXPECT_FALSE(BigNumber::PowerModulo(r, a, zero, zero));
    EXPECT_EQ(Hex(r), "99");
}

} // namespace
} // namespace Tarnvale::Ruzak
