// VersionNumber.cpp - parsing, comparing and formatting four-part versions.
#include "engine/version/VersionNumber.h"

#include "engine/version/VersionNumberPlatform.h"

#include "system/file/File.h"

#include <cstdint>

// Keeps a version as four signed parts, where a negative part marks it as invalid. Parse fills the
// parts from text with ScanNumber, and FromFile fills them from the 16-bit halves of a program's
// version record. The two fail differently: Parse gives kInvalid, FromFile leaves 0.0.0.0.
const VersionNumber VersionNumber::kInvalid;

namespace {

bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%d" of the standard scan: white space, an optional sign, at least one digit. A value beyond
// 32 bits counts as no conversion (the runtime's scan leaves it undefined).
bool ScanNumber(const char*& p, int32_t& value)
{
    while (IsScanSpace(*p))
        ++p;
    // The digits are read through q, so a failed scan leaves value alone and moves p past white
    // space only.
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    if (*q < '0' || *q > '9')
        return false;
    int64_t magnitude = 0;
    for (; *q >= '0' && *q <= '9'; ++q) {
        magnitude = magnitude * 10 + (*q - '0');
        // Testing after every digit keeps magnitude small enough that the next multiplication
        // cannot overflow, however long the number. 2147483648 passes here because its negative
        // fits 32 bits; without a minus sign it is refused below.
        if (magnitude > INT64_C(0x80000000))
            return false;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
        return false;
    value = static_cast<int32_t>(signedValue);
    p = q;
    return true;
}

} // namespace

bool VersionNumber::IsValid() const
{
    for (int32_t part : parts_) {
        if (part < 0)
            return false;
    }
    return true;
}

int32_t VersionNumber::GetPart(int index) const
{
    return index >= 0 && index < 4 ? parts_[index] : -1;
}

int VersionNumber::Compare(const VersionNumber& a, const VersionNumber& b)
{
    for (int i = 0; i < 4; ++i) {
        if (a.parts_[i] != b.parts_[i])
            return a.parts_[i] > b.parts_[i] ? 1 : -1;
    }
    return 0;
}

VersionNumber VersionNumber::Parse(const char* text)
{
    if (text == nullptr || *text == '\0')
        return kInvalid;
    VersionNumber version;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // The dot must follow the digits directly, while white space after it is skipped: "1.
            // 2.3.4" parses, "1 .2.3.4" does not.
            if (*p != '.')
                return kInvalid;
            ++p;
        }
        if (!ScanNumber(p, version.parts_[i]))
            return kInvalid;
    }
    // ScanNumber accepts a minus sign, so "1.-2.3.4" gets this far and is turned into kInvalid
    // here.
    return version.IsValid() ? version : kInvalid;
}

std::string VersionNumber::ToString() const
{
    std::string text = std::to_string(parts_[0]);
    for (int i = 1; i < 4; ++i)
        text += '.' + std::to_string(parts_[i]);
    return text;
}

namespace {

// The word 0x00060001 splits into 6 and 1. Each half is at most 65535, so parts read from a file
// are never negative.
int32_t High(uint32_t word) { return static_cast<int32_t>(word >> 16); }
int32_t Low(uint32_t word) { return static_cast<int32_t>(word & 0xFFFF); }

} // namespace

bool VersionNumber::FromFile(VersionNumber& out, const char* path, int which)
{
    // Set before any check, so a failed read leaves a value that IsValid accepts; the return value
    // alone tells failure.
    out = VersionNumber(0, 0, 0, 0);
    if (Tarnvale::File::GetKind(path) != Tarnvale::kFileKindFile)
        return false;
    PEFixedVersion fixed;
    if (!ReadFixedVersion(path, fixed))
        return false;
    if (which == 1)
        out = VersionNumber(High(fixed.fileVersionMS), Low(fixed.fileVersionMS), High(fixed.fileVersionLS),
                            Low(fixed.fileVersionLS));
    else if (which == 0)
        out = VersionNumber(High(fixed.productVersionMS), Low(fixed.productVersionMS),
                            High(fixed.productVersionLS), Low(fixed.productVersionLS));
    return true;
}

bool VersionNumber::FileVersionOrInvalid(const char* path, VersionNumber& out)
{
    if (ReadFileVersion(path, out))
        return true;
    out = kInvalid;
    return false;
}

void EmptyShutdownHook()
{
}
