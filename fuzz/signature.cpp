// Fuzz target for the archive signature checks and the key-file parser: the input is a small header
// of positions and key lengths followed by the host file's bytes; the checks must never crash or read
// outside what the source holds, whatever the positions, sizes and keys.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packages/ruzak/signature/Signature.h"
#include "system/hash/ByteOrder.h"

namespace {

using namespace Tarnvale::Ruzak;

class BufferSource : public SignatureSource {
public:
    BufferSource(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool ReadAt(uint64_t offset, void* buffer, size_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return false;
        std::memcpy(buffer, m_data + offset, size);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

constexpr size_t HeaderSize = 24;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SignatureKeys parsed;
    ParseSignatureKeys(reinterpret_cast<const char*>(data), size, parsed);
    if (size < HeaderSize)
        return 0;

    const uint8_t* file = data + HeaderSize;
    const size_t fileSize = size - HeaderSize;
    BufferSource source(file, fileSize);
    // Positions may point anywhere, also past the file, so that every range check is exercised.
    const uint64_t header = Tarnvale::LoadLittleEndian32(data) % (fileSize + 2);
    const uint64_t end = header + Tarnvale::LoadLittleEndian32(data + 4) % (fileSize + 2);
    WeakSignatureFile signature = {header + Tarnvale::LoadLittleEndian32(data + 8) % (fileSize + 2), Tarnvale::LoadLittleEndian32(data + 12) % 0x1000,
                                   Tarnvale::LoadLittleEndian32(data + 16) % 0x1000};
    if (data[20] & 1)
        signature.storedSize = signature.size;

    const SignatureKeys* builtIn = ActiveSignatureKeys();
    CheckWeakSignature(source, header, end, signature, builtIn);
    CheckStrongSignature(source, header, end, nullptr, 0, nullptr, 0, nullptr, builtIn);

    // A caller's key taken from the file itself: arbitrary moduli (even, zero, tiny) and exponents.
    const size_t modulusLength = std::min<size_t>(data[21] | (data[22] & 1) << 8, fileSize);
    const size_t exponentLength = std::min<size_t>(data[23] % 8, fileSize - modulusLength);
    std::string text(reinterpret_cast<const char*>(file), std::min<size_t>(fileSize, 8));
    text = text.c_str();
    CheckStrongSignature(source, header, end, file, modulusLength, file + modulusLength, exponentLength,
                         text.c_str(), builtIn);
    return 0;
}
