// Schoolbook big-number arithmetic over 32-bit digits with 64-bit intermediates.
#include "packages/ruzak/signature/BigNumber.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace Tarnvale::Ruzak {

// A temporary number from the owner's pool, given back (stack order) when it goes out of scope.
class BigNumber::Scratch {
public:
    explicit Scratch(BigNumber& owner)
        : m_owner(owner)
    {
        // The nesting of our own operations is fixed and well below the pool size; running out
        // is a programming error, not something input can cause.
        if (owner.m_poolNext == PoolSize)
            std::abort();
        std::unique_ptr<BigNumber>& slot = owner.m_pool[owner.m_poolNext++];
        if (!slot)
            slot = std::make_unique<BigNumber>();
        m_number = slot.get();
        m_number->m_start = 0;
        m_number->m_digits.clear();
    }
    ~Scratch() { --m_owner.m_poolNext; }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    BigNumber& operator*() { return *m_number; }
    BigNumber* operator->() { return m_number; }

private:
    BigNumber& m_owner;
    BigNumber* m_number;
};

size_t BigNumber::ImportLittleEndian(const uint8_t* bytes, size_t length)
{
    m_start = 0;
    m_digits.assign((length + 3) / 4, 0);
    for (size_t i = 0; i < length; ++i)
        m_digits[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    Normalise();
    return length;
}

size_t BigNumber::ExportLittleEndian(uint8_t* output, size_t capacity) const
{
    size_t count = SignificantCount();
    if (count == 0)
        return 0;
    size_t length = 4 * (count - 1) + (std::bit_width(Data()[count - 1]) + 7) / 8;
    size_t copied = std::min(capacity, length);
    for (size_t i = 0; i < copied; ++i)
        output[i] = uint8_t(Data()[i / 4] >> (8 * (i % 4)));
    return copied;
}

uint32_t BigNumber::Digit(size_t index) const
{
    return index < DigitCount() ? Data()[index] : 0;
}

void BigNumber::SetOne()
{
    m_start = 0;
    m_digits.assign(1, 1);
}

void BigNumber::Clear()
{
    m_start = 0;
    m_digits.clear();
}

void BigNumber::Normalise()
{
    while (m_digits.size() > m_start && m_digits.back() == 0)
        m_digits.pop_back();
}

size_t BigNumber::SignificantCount() const
{
    size_t count = DigitCount();
    while (count > 0 && Data()[count - 1] == 0)
        --count;
    return count;
}

size_t BigNumber::BitLength() const
{
    size_t count = SignificantCount();
    return count == 0 ? 0 : 32 * (count - 1) + std::bit_width(Data()[count - 1]);
}

void BigNumber::CopyFrom(const BigNumber& other)
{
    if (&other == this)
        return;
    m_digits.assign(other.Data(), other.Data() + other.DigitCount());
    m_start = 0;
}

void BigNumber::TakeDigits(BigNumber& from)
{
    m_digits.swap(from.m_digits);
    m_start = 0;
    Normalise();
}

int BigNumber::Compare(const BigNumber& a, const BigNumber& b)
{
    size_t na = a.SignificantCount();
    size_t nb = b.SignificantCount();
    if (na != nb)
        return na < nb ? -1 : 1;
    for (size_t i = na; i-- > 0;) {
        if (a.Data()[i] != b.Data()[i])
            return a.Data()[i] < b.Data()[i] ? -1 : 1;
    }
    return 0;
}

// Works in place: digit i of the result depends on digit i of each operand only. The result may be
// a view into the upper part of a number (long division).
void BigNumber::Subtract(BigNumber& result, const BigNumber& a, const BigNumber& b)
{
    size_t count = std::max(a.DigitCount(), b.SignificantCount());
    if (result.DigitCount() < count)
        result.Resize(count);
    uint32_t borrow = 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t difference = uint64_t(a.Digit(i)) - b.Digit(i) - borrow;
        result.Data()[i] = uint32_t(difference);
        borrow = uint32_t(difference >> 32) & 1;
    }
    result.Resize(count);
    result.Normalise();
}

void BigNumber::ShiftLeft(BigNumber& result, const BigNumber& a, size_t bits)
{
    if (&result == &a) {
        Scratch shifted(result);
        ShiftLeft(*shifted, a, bits);
        result.TakeDigits(*shifted);
        return;
    }
    size_t count = a.SignificantCount();
    size_t whole = bits / 32;
    unsigned rest = bits % 32;
    result.m_start = 0;
    result.m_digits.assign(count == 0 ? 0 : count + whole + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        uint64_t moved = uint64_t(a.Data()[i]) << rest;
        result.m_digits[i + whole] |= uint32_t(moved);
        result.m_digits[i + whole + 1] = uint32_t(moved >> 32);
    }
    result.Normalise();
}

void BigNumber::ShiftRight(BigNumber& result, const BigNumber& a, size_t bits)
{
    if (&result == &a) {
        Scratch shifted(result);
        ShiftRight(*shifted, a, bits);
        result.TakeDigits(*shifted);
        return;
    }
    size_t count = a.SignificantCount();
    size_t whole = bits / 32;
    unsigned rest = bits % 32;
    result.m_start = 0;
    result.m_digits.assign(count > whole ? count - whole : 0, 0);
    for (size_t i = 0; i < result.m_digits.size(); ++i) {
        uint64_t pair = uint64_t(a.Digit(i + whole + 1)) << 32 | a.Data()[i + whole];
        result.m_digits[i] = uint32_t(pair >> rest);
    }
    result.Normalise();
}

void BigNumber::MultiplyDigit(BigNumber& result, const BigNumber& a, uint32_t factor)
{
    size_t count = a.SignificantCount();
    if (result.DigitCount() < count + 1)
        result.Resize(count + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t product = uint64_t(a.Data()[i]) * factor + carry;
        result.Data()[i] = uint32_t(product);
        carry = product >> 32;
    }
    result.Data()[count] = uint32_t(carry);
    result.Resize(count + 1);
    result.Normalise();
}

bool BigNumber::DivideDigit(BigNumber& quotient, const BigNumber& a, uint32_t divisor, uint32_t& remainder)
{
    if (divisor == 0)
        return false;
    size_t count = a.SignificantCount();
    if (quotient.DigitCount() < count)
        quotient.Resize(count);
    uint64_t rest = 0;
    for (size_t i = count; i-- > 0;) {
        rest = rest << 32 | a.Data()[i];
        quotient.Data()[i] = uint32_t(rest / divisor);
        rest %= divisor;
    }
    quotient.Resize(count);
    quotient.Normalise();
    remainder = uint32_t(rest);
    return true;
}

void BigNumber::Multiply(BigNumber& result, const BigNumber& a, const BigNumber& b)
{
    if (&result == &a || &result == &b) {
        Scratch product(result);
        Multiply(*product, a, b);
        result.TakeDigits(*product);
        return;
    }
    size_t na = a.SignificantCount();
    size_t nb = b.SignificantCount();
    result.m_start = 0;
    result.m_digits.assign(na == 0 || nb == 0 ? 0 : na + nb, 0);
    uint32_t* out = result.m_digits.data();
    for (size_t i = 0; i < na && nb != 0; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            uint64_t t = uint64_t(a.Data()[i]) * b.Data()[j] + out[i + j] + carry;
            out[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        out[i + nb] = uint32_t(carry);
    }
    result.Normalise();
}

// Each cross product a[i] x a[j] (i < j) is formed once and counted twice by doubling the sum of
// them, then the squares of the digits are added on the diagonal.
void BigNumber::Square(BigNumber& result, const BigNumber& a)
{
    if (&result == &a) {
        Scratch product(result);
        Square(*product, a);
        result.TakeDigits(*product);
        return;
    }
    size_t n = a.SignificantCount();
    const uint32_t* x = a.Data();
    result.m_start = 0;
    result.m_digits.assign(2 * n, 0);
    uint32_t* out = result.m_digits.data();
    for (size_t i = 0; i + 1 < n; ++i) {
        uint64_t carry = 0;
        for (size_t j = i + 1; j < n; ++j) {
            uint64_t t = uint64_t(x[i]) * x[j] + out[i + j] + carry;
            out[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        out[i + n] = uint32_t(carry);
    }
    uint32_t topBit = 0;
    for (size_t k = 0; k < 2 * n; ++k) {
        uint32_t doubled = out[k] << 1 | topBit;
        topBit = out[k] >> 31;
        out[k] = doubled;
    }
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = uint64_t(x[i]) * x[i] + out[2 * i] + carry;
        out[2 * i] = uint32_t(t);
        t = (t >> 32) + out[2 * i + 1];
        out[2 * i + 1] = uint32_t(t);
        carry = t >> 32;
    }
    result.Normalise();
}

bool BigNumber::Divide(BigNumber& quotient, BigNumber& remainder, const BigNumber& a, const BigNumber& b)
{
    size_t na = a.SignificantCount();
    size_t nb = b.SignificantCount();
    if (nb == 0)
        return false;
    if (na < nb) {
        remainder.CopyFrom(a);
        remainder.Normalise();
        quotient.Clear();
        return true;
    }
    if (nb == 1) {
        uint32_t divisor = b.Data()[0];
        uint32_t rest = 0;
        DivideDigit(quotient, a, divisor, rest);
        remainder.m_start = 0;
        remainder.m_digits.assign(rest != 0 ? 1 : 0, rest);
        return true;
    }
    LongDivide(quotient, remainder, a, b);
    return true;
}

// Long division for a divisor of two or more digits and a dividend at least as long.
void BigNumber::LongDivide(BigNumber& quotient, BigNumber& remainder, const BigNumber& a, const BigNumber& b)
{
    size_t na = a.SignificantCount();
    size_t nb = b.SignificantCount();
    Scratch divisor(remainder);
    Scratch rest(remainder);
    Scratch digits(remainder);
    Scratch product(remainder);

    // Shift both so that the divisor's top digit has its top bit set: then an estimate from the
    // top two digits is at most a few below the true quotient digit.
    size_t shift = size_t(31 - (std::bit_width(b.Data()[nb - 1]) - 1));
    ShiftLeft(*divisor, b, shift);
    ShiftLeft(*rest, a, shift);
    const uint64_t top = divisor->Data()[nb - 1];

    digits->m_digits.assign(na - nb + 1, 0);
    for (size_t j = na - nb + 1; j-- > 0;) {
        // View the remainder from digit j up; it is below divisor x 2^32 here.
        rest->m_start = j;
        uint64_t upper = uint64_t(rest->Digit(nb)) << 32 | rest->Digit(nb - 1);
        // Dividing by top + 1 never overestimates; in 64 bits it needs no special case for a top
        // digit of all ones, where it is the remainder's top digit.
        uint64_t estimate = upper / (top + 1);
        if (estimate != 0) {
            MultiplyDigit(*product, *divisor, uint32_t(estimate));
            Subtract(*rest, *rest, *product);
        }
        while (Compare(*rest, *divisor) >= 0) {
            ++estimate;
            Subtract(*rest, *rest, *divisor);
        }
        digits->m_digits[j] = uint32_t(estimate);
    }
    rest->m_start = 0;
    quotient.TakeDigits(*digits);
    ShiftRight(remainder, *rest, shift);
}

bool BigNumber::MultiplyModulo(BigNumber& result, const BigNumber& a, const BigNumber& b, const BigNumber& m)
{
    if (m.SignificantCount() == 0)
        return false;
    Scratch product(result);
    Scratch quotient(result);
    if (&a == &b)
        Square(*product, a);
    else
        Multiply(*product, a, b);
    return Divide(*quotient, result, *product, m);
}

bool BigNumber::PowerModulo(BigNumber& result, const BigNumber& base, const BigNumber& exponent,
                            const BigNumber& modulus)
{
    if (modulus.SignificantCount() == 0)
        return false;
    Scratch power1(result);
    Scratch power2(result);
    Scratch power3(result);
    Scratch accumulator(result);
    Scratch quotient(result);
    BigNumber* table[3] = {&*power1, &*power2, &*power3};

    // 1 mod m, so that a modulus of 1 gives 0 also for an empty exponent.
    accumulator->SetOne();
    Divide(*quotient, *accumulator, *accumulator, modulus);

    size_t count = exponent.SignificantCount();
    if (count != 0) {
        Divide(*quotient, *power1, base, modulus);
        MultiplyModulo(*power2, *power1, *power1, modulus);
        MultiplyModulo(*power3, *power2, *power1, modulus);

        // Two exponent bits per step from the top, skipping the top digit's leading zero groups.
        uint32_t topDigit = exponent.Data()[count - 1];
        int firstGroup = (std::bit_width(topDigit) - 1) / 2;
        for (size_t i = count; i-- > 0;) {
            uint32_t digit = exponent.Data()[i];
            for (int group = i == count - 1 ? firstGroup : 15; group >= 0; --group) {
                MultiplyModulo(*accumulator, *accumulator, *accumulator, modulus);
                MultiplyModulo(*accumulator, *accumulator, *accumulator, modulus);
                uint32_t bits = (digit >> (2 * group)) & 3;
                if (bits != 0)
                    MultiplyModulo(*accumulator, *accumulator, *table[bits - 1], modulus);
            }
        }
    }
    result.TakeDigits(*accumulator);
    return true;
}

} // namespace Tarnvale::Ruzak
