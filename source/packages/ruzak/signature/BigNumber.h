// Unsigned arbitrary-precision integers for the strong archive signature: little-endian import and
// export, modular exponentiation and the schoolbook arithmetic beneath it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tarnvale::Ruzak {

// A number is the digits from `start` to the end of its digit array, least significant first;
// reading a digit above the top gives 0. Results are kept normalised (no zero digit at the top; zero
// has no digits). Any result may be the same object as an operand. Operations that need temporary
// numbers take them from the result's pool of 16 and give them back before they return, so repeated
// operations reuse their storage instead of allocating.
class BigNumber {
public:
    BigNumber() = default;
    BigNumber(const BigNumber&) = delete;
    BigNumber& operator=(const BigNumber&) = delete;

    // The value of the bytes read least significant first; returns the length.
    size_t ImportLittleEndian(const uint8_t* bytes, size_t length);
    // Copies the value's bytes, least significant first and without the zero bytes above the
    // highest non-zero one, up to `capacity`; returns the count copied (0 for zero).
    size_t ExportLittleEndian(uint8_t* output, size_t capacity) const;

    size_t DigitCount() const { return m_digits.size() - m_start; }
    uint32_t Digit(size_t index) const;
    void SetOne();
    void Clear();
    void Normalise();
    size_t BitLength() const;
    void CopyFrom(const BigNumber& other);

    static int Compare(const BigNumber& a, const BigNumber& b);
    // result = a - b; needs a >= b.
    static void Subtract(BigNumber& result, const BigNumber& a, const BigNumber& b);
    static void ShiftLeft(BigNumber& result, const BigNumber& a, size_t bits);
    static void ShiftRight(BigNumber& result, const BigNumber& a, size_t bits);
    static void MultiplyDigit(BigNumber& result, const BigNumber& a, uint32_t factor);
    // quotient = a / divisor with the remainder through `remainder`; false for a zero divisor.
    static bool DivideDigit(BigNumber& quotient, const BigNumber& a, uint32_t divisor, uint32_t& remainder);
    static void Multiply(BigNumber& result, const BigNumber& a, const BigNumber& b);
    static void Square(BigNumber& result, const BigNumber& a);
    // Long division; quotient and remainder must be different objects. False for a zero divisor,
    // leaving both unchanged.
    static bool Divide(BigNumber& quotient, BigNumber& remainder, const BigNumber& a, const BigNumber& b);
    // result = a x b mod m; false for a zero modulus.
    static bool MultiplyModulo(BigNumber& result, const BigNumber& a, const BigNumber& b, const BigNumber& m);
    // result = base ^ exponent mod modulus; false for a zero modulus.
    static bool PowerModulo(BigNumber& result, const BigNumber& base, const BigNumber& exponent,
                            const BigNumber& modulus);

private:
    class Scratch;

    uint32_t* Data() { return m_digits.data() + m_start; }
    const uint32_t* Data() const { return m_digits.data() + m_start; }
    size_t SignificantCount() const;
    void Resize(size_t count) { m_digits.resize(m_start + count); }
    void TakeDigits(BigNumber& from);
    static void LongDivide(BigNumber& quotient, BigNumber& remainder, const BigNumber& a, const BigNumber& b);

    static constexpr size_t PoolSize = 16;

    std::vector<uint32_t> m_digits;
    size_t m_start = 0;
    std::array<std::unique_ptr<BigNumber>, PoolSize> m_pool;
    size_t m_poolNext = 0;
};

// The public key of the strong signature check.
struct BigKeyPair {
    BigNumber modulus;
    BigNumber exponent;
};

} // namespace Tarnvale::Ruzak
