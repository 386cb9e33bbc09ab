// Builds small Windows executables with a version resource, byte by byte, for the version reader's
// tests and fuzz seeds. Written from the layout of the format, independently of the reader.
#pragma once

#include <cstdint>
#include <vector>

struct PEFixtureOptions {
    uint32_t fileVersionMS = 0x00030000;  // 3.0
    uint32_t fileVersionLS = 0x00020011;  // .2.17
    uint32_t productVersionMS = 0x00010002;
    uint32_t productVersionLS = 0x00030004;
    bool wide = false;          // 64-bit optional header
    uint32_t resourceType = 16; // 16 is the version resource
    uint16_t valueLength = 52;  // length of the fixed record as the resource states it
};

// Offset of the fixed record's end in the built file: every shorter prefix lacks part of it.
constexpr uint32_t kPEFixtureVersionEnd = 0x200 + 0x58 + 40 + 52;

inline std::vector<uint8_t> BuildPEFixture(const PEFixtureOptions& options = {})
{
    std::vector<uint8_t> file(0x400, 0);
    auto put16 = [&](uint32_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };

    // DOS stub header pointing at the image header.
    file[0] = 'M';
    file[1] = 'Z';
    put32(0x3C, 0x80);

    const uint32_t pe = 0x80;
    file[pe] = 'P';
    file[pe + 1] = 'E';
    const uint32_t optionalSize = options.wide ? 240 : 224;
    put16(pe + 4, options.wide ? 0x8664 : 0x14C); // machine
    put16(pe + 6, 1);                              // one section
    put16(pe + 20, optionalSize);
    const uint32_t optional = pe + 24;
    put16(optional, options.wide ? 0x20B : 0x10B);
    const uint32_t directories = optional + (options.wide ? 112 : 96);
    put32(directories - 4, 16);               // number of data directories
    put32(directories + 2 * 8, 0x1000);       // resource directory address
    put32(directories + 2 * 8 + 4, 0x58 + 92); // and size

    const uint32_t section = optional + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        file[section + i] = static_cast<uint8_t>(name[i]);
    put32(section + 8, 0x58 + 92); // virtual size
    put32(section + 12, 0x1000);   // virtual address
    put32(section + 16, 0x200);    // size of raw data
    put32(section + 20, 0x200);    // file offset of raw data

    // Resource tree: type -> name 1 -> language 0x409 -> data entry.
    const uint32_t rsrc = 0x200;
    put16(rsrc + 14, 1);
    put32(rsrc + 16, options.resourceType);
    put32(rsrc + 20, 0x80000000u | 0x18);
    put16(rsrc + 0x18 + 14, 1);
    put32(rsrc + 0x18 + 16, 1);
    put32(rsrc + 0x18 + 20, 0x80000000u | 0x30);
    put16(rsrc + 0x30 + 14, 1);
    put32(rsrc + 0x30 + 16, 0x409);
    put32(rsrc + 0x30 + 20, 0x48);
    put32(rsrc + 0x48, 0x1000 + 0x58); // data address
    put32(rsrc + 0x48 + 4, 92);        // data size

    // Version root: length, value length, type, key, padding, fixed record.
    const uint32_t root = rsrc + 0x58;
    put16(root, 92);
    put16(root + 2, options.valueLength);
    const char key[] = "VS_VERSION_INFO";
    for (uint32_t i = 0; i < sizeof key; ++i)
        put16(root + 6 + 2 * i, static_cast<uint8_t>(key[i]));
    const uint32_t fixed = root + 40;
    put32(fixed, 0xFEEF04BD);
    put32(fixed + 4, 0x00010000);
    put32(fixed + 8, options.fileVersionMS);
    put32(fixed + 12, options.fileVersionLS);
    put32(fixed + 16, options.productVersionMS);
    put32(fixed + 20, options.productVersionLS);
    return file;
}
