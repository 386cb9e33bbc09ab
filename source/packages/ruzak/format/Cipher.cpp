// The archive's name hash, table cipher and file keys over the generated format constants.
#include "packages/ruzak/format/Cipher.h"

#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/FileFlags.h"
#include "packages/ruzak/format/RuzConstants.h"

namespace Tarnvale::Ruzak {

using namespace Constants;

uint32_t HashFileName(const char* name, uint32_t type)
{
    // The mask keeps type within the four name-hash rows; row 4 belongs to the word cipher.
    const uint32_t* row = kCryptTable[type & 3];
    uint32_t a = kHashStartA;
    uint32_t b = kHashStartB;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const uint32_t c = kCaseMap[*p];
        // b takes in the a just updated, so these two lines cannot be swapped; both wrap at 32
        // bits.
        a = (a + b) ^ row[c];
        b = b * 33 + c + a + 3;
    }
    return a;
}

uint32_t HashTableKey()
{
    return kHashTableKey;
}
uint32_t BlockTableKey()
{
    return kBlockTableKey;
}

namespace {

// One pass of the word cipher; `encrypt` tells whether the input words are the plain ones.
uint32_t CipherWords(void* data, size_t length, uint32_t key, bool encrypt)
{
    uint8_t* p = static_cast<uint8_t*>(data);
    uint32_t running = kHashStartB;
    for (size_t words = length / 4; words > 0; --words, p += 4) {
        const uint32_t k = kCryptTable[4][key & 0xFF];
        const uint32_t input = LoadLittleEndian32(p);
        const uint32_t output = input ^ (running + k + key);
        StoreLittleEndian32(p, output);
        // The running value must take in the plain word in both directions: it is the input when
        // enciphering and the output when deciphering. That keeps the two in step and makes each
        // undo the other.
        const uint32_t plain = encrypt ? input : output;
        running = plain + 33 * k + 33 * running + 3;
        // The next key depends only on this one, never on the data.
        key = (key >> 11) | (kCipherSchedule - (key << 21));
    }
    return running;
}

}  // namespace

uint32_t EncryptBlock(void* data, size_t length, uint32_t key)
{
    return CipherWords(data, length, key, true);
}
uint32_t DecryptBlock(void* data, size_t length, uint32_t key)
{
    return CipherWords(data, length, key, false);
}

const char* BareFileName(const char* name)
{
    const char* bare = name;
    for (const char* p = name; *p; ++p) {
        // A name that ends in a separator gives the empty string.
        if (*p == '\\' || *p == '/')
            bare = p + 1;
    }
    return bare;
}

uint32_t FileKey(const char* name, uint32_t flags, uint64_t relativePosition, uint32_t fileSize)
{
    uint32_t key = HashFileName(BareFileName(name), kHashFileKey);
    // The sum comes before the XOR: key 10, position 5 and size 3 give 15 ^ 3 = 12.
    if (flags & kFilePositionKey)
        key = (key + uint32_t(relativePosition)) ^ fileSize;
    return key;
}

}  // namespace Tarnvale::Ruzak
