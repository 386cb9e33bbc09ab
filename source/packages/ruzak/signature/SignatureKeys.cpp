// Key-file parser, the built-in keys and the test override.
#include "packages/ruzak/signature/SignatureKeys.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "system/hash/ByteOrder.h"
#include "system/string/String.h"

namespace Tarnvale::Ruzak {

// Turns the text of a key file into a SignatureKeys and hands out the set in force.
// ParseSignatureKeys gathers a name's value across its continuation lines and passes it to
// StoreValue, which decodes the hex, fills the matching field and marks the required ones in a bit
// mask that must be complete at the end. ActiveSignatureKeys prefers the pointer left by
// OverrideSignatureKeys and otherwise takes the built-in text, parsed once and kept. Callers get a
// pointer to shared keys, not a copy.
extern const char BuiltInSignatureKeyText[];

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Pairs digits into bytes, high half first, and skips blanks even inside a pair, so a value may be
// wrapped at any point. "4e 1" gives 0x4e and then fails, because the last digit has no partner;
// an empty value fails too.
bool DecodeHex(std::string_view text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    int high = -1;
    for (char c : text) {
        if (IsBlank(c))
            continue;
        int value = String::HexDigitValue(c);
        if (value < 0)
            return false;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    return high < 0 && !bytes.empty();
}

// Public-key blob: {type 0x06, version, reserved 16 bits, algorithm 32 bits}, {"RSA1", bit length,
// public exponent}, then bit length / 8 modulus bytes, least significant first.
bool DecodeKeyBlob(const std::vector<uint8_t>& blob, SignatureKeys& keys)
{
    constexpr size_t HeaderSize = 20;
    // The size test must come first: the reads at offsets 8, 12 and 16 rely on it.
    if (blob.size() < HeaderSize || blob[0] != 0x06 || std::memcmp(&blob[8], "RSA1", 4) != 0)
        return false;
    uint32_t bits = LoadLittleEndian32(&blob[12]);
    // The length must match exactly: 512 bits need 20 + 64 = 84 bytes, so neither a cut-off
    // modulus nor trailing bytes pass.
    if (bits == 0 || bits % 8 != 0 || blob.size() != HeaderSize + bits / 8)
        return false;
    keys.weakExponent.assign(&blob[16], &blob[20]);
    keys.weakModulus.assign(blob.begin() + HeaderSize, blob.end());
    return true;
}

// Stores one named value; false for an unknown name or a malformed value.
bool StoreValue(std::string_view name, std::string_view value, SignatureKeys& keys, unsigned& seen)
{
    std::vector<uint8_t> bytes;
    if (!DecodeHex(value, bytes))
        return false;
    if (name == "weak-key") {
        seen |= 1;
        return DecodeKeyBlob(bytes, keys);
    }
    if (name == "strong-modulus") {
        seen |= 2;
        keys.strongModulus = std::move(bytes);
        return true;
    }
    if (name == "strong-exponent") {
        seen |= 4;
        keys.strongExponent = std::move(bytes);
        return true;
    }
    // Sets no bit in `seen`, which is what keeps this value optional.
    if (name == "strong-text") {
        keys.strongText.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (name == "weak-private-exponent" || name == "strong-private-exponent") {
        (name[0] == 'w' ? keys.weakPrivateExponent : keys.strongPrivateExponent) = std::move(bytes);
        return true;
    }
    // These two take exactly one byte; any other length falls through to the final false.
    bool filler = name == "strong-filler";
    if ((filler || name == "strong-end") && bytes.size() == 1) {
        seen |= filler ? 8 : 16;
        (filler ? keys.strongFiller : keys.strongEnd) = bytes[0];
        return true;
    }
    return false;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

const SignatureKeys* BuiltInKeys()
{
    // Concurrent first callers wait for this one parse, and a failure is kept as null, not tried
    // again.
    static const SignatureKeys* const keys = [] {
        static SignatureKeys parsed;
        return ParseSignatureKeys(BuiltInSignatureKeyText, std::strlen(BuiltInSignatureKeyText), parsed)
                   ? &parsed
                   : nullptr;
    }();
    return keys;
}

// Not owned: an object set here must outlive its use.
std::atomic<const SignatureKeys*> overrideKeys{nullptr};

} // namespace

bool ParseSignatureKeys(const char* text, size_t length, SignatureKeys& keys)
{
    SignatureKeys parsed;
    unsigned seen = 0;
    std::string_view rest(text, length);
    std::string_view name;
    std::string value;
    // An entry is complete only when the next name or the end of the text is reached, so this runs
    // at both places. Before the first name there is nothing to store, which counts as success.
    auto flush = [&] { return name.empty() || StoreValue(name, value, parsed, seen); };

    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::string_view content = Trim(line);
        if (content.empty() || content.front() == '#')
            continue;
        // Tests the raw line, since `content` has already lost its leading blank.
        if (IsBlank(line.front())) {
            // A continuation of the value above.
            if (name.empty())
                return false;
            value.append(content);
            continue;
        }
        if (!flush())
            return false;
        size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return false;
        name = Trim(content.substr(0, equals));
        value.assign(Trim(content.substr(equals + 1)));
        if (name.empty())
            return false;
    }
    // All five required values were stored: 1 + 2 + 4 + 8 + 16 = 31.
    if (!flush() || seen != 31)
        return false;
    keys = std::move(parsed);
    return true;
}

const SignatureKeys* ActiveSignatureKeys()
{
    const SignatureKeys* keys = overrideKeys.load();
    return keys != nullptr ? keys : BuiltInKeys();
}

void OverrideSignatureKeys(const SignatureKeys* keys)
{
    overrideKeys.store(keys);
}

} // namespace Tarnvale::Ruzak
