// VersionNumber.h - the four-part version value: parsed, compared, formatted and read from programs.
#pragma once

#include <cstdint>
#include <string>

class VersionNumber {
public:
    // The default value is the invalid version, -1.-1.-1.-1.
    VersionNumber() = default;
    VersionNumber(int32_t major, int32_t minor, int32_t build, int32_t revision)
        : parts_{major, minor, build, revision} {}

    static const VersionNumber kInvalid;

    void SetInvalid() { *this = VersionNumber(); }
    bool IsValid() const;
    // Part 0 to 3 (major, minor, build, revision); -1 for any other index.
    int32_t GetPart(int index) const;

    // -1, 0 or 1 by the parts in order, as signed numbers: the invalid version is below every valid one.
    static int Compare(const VersionNumber& a, const VersionNumber& b);
    bool IsGreaterThan(const VersionNumber& other) const { return Compare(*this, other) == 1; }
    bool IsLessThan(const VersionNumber& other) const { return Compare(*this, other) == -1; }
    bool operator==(const VersionNumber& other) const = default;

    // Reads "%d.%d.%d.%d" as the standard formatted scan does (white space skipped before each number,
    // anything after the fourth ignored); fewer than four numbers, a negative part, a number beyond
    // 32 bits or a null or empty text give the invalid version.
    static VersionNumber Parse(const char* text);
    // The four parts as signed decimals joined by ".".
    std::string ToString() const;

    // Reads the product version (which 0) or the file version (which 1) from the version resource of
    // the file at path. out is 0.0.0.0 first; false for a missing path, a folder, or a file without a
    // readable version resource.
    static bool FromFile(VersionNumber& out, const char* path, int which);
    static bool ReadProductVersion(const char* path, VersionNumber& out) { return FromFile(out, path, 0); }
    static bool ReadFileVersion(const char* path, VersionNumber& out) { return FromFile(out, path, 1); }
    // The file version, or the invalid version and false.
    static bool FileVersionOrInvalid(const char* path, VersionNumber& out);

private:
    int32_t parts_[4] = {-1, -1, -1, -1};
};

// A hook without effect that shutdown calls before it deletes the temporary data folder.
void EmptyShutdownHook();
