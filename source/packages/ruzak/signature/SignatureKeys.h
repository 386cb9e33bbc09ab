// The public keys of the archive signature checks. They are settings, not code: the build compiles
// the key file named by TARNVALE_SIGNATURE_KEYS into the library as text, parsed on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale::Ruzak {

struct SignatureKeys {
    std::vector<uint8_t> weakModulus;    // little-endian, from the weak key's public-key blob
    std::vector<uint8_t> weakExponent;   // little-endian, 4 bytes
    std::vector<uint8_t> strongModulus;  // little-endian
    std::vector<uint8_t> strongExponent; // little-endian
    uint8_t strongFiller = 0;            // fills the strong expected value after the digest
    uint8_t strongEnd = 0;               // the strong expected value's last byte
    // The text bound to the strong signatures of the maker's patch archives ("strong-text", its
    // bytes in hex; optional): the patch script hands it to the archive element with the key.
    std::string strongText;
    // The private halves, little-endian, only in the key files of the tools that sign archives with
    // test keys ("weak-private-exponent", "strong-private-exponent"); empty otherwise.
    std::vector<uint8_t> weakPrivateExponent;
    std::vector<uint8_t> strongPrivateExponent;
};

// Parses a key file: "name = hex bytes" lines, continued on lines that begin with a blank, '#'
// comments; the two private exponents and the strong text are optional. False for an unknown or missing name, malformed hex, or a weak key blob that is not an
// RSA public-key blob whose modulus length matches its bit length.
bool ParseSignatureKeys(const char* text, size_t length, SignatureKeys& keys);

// The keys in force: a test's override when one is set, else the built-in key file; null when the
// built-in file does not parse, so that every check fails.
const SignatureKeys* ActiveSignatureKeys();

// Replaces the built-in keys until called again with null (tests sign with keys of their own). Not
// to be called while a check runs.
void OverrideSignatureKeys(const SignatureKeys* keys);

} // namespace Tarnvale::Ruzak
