// InstallerOgg.cpp - feeding the integer Vorbis decoder from memory, collecting its output in chunks
// and writing the WAV image once the total is known.
#include "operations/patch/InstallerOgg.h"

#include "operations/patch/Buffer.h"

#include "engine/base/MessageFormatting.h"

#include "system/hash/ByteOrder.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kWaveHeaderSize = 44;
constexpr int kReadSize = 8192;
constexpr uint64_t kLargestWavePcm = 0xFFFFFFFFull - kWaveHeaderSize;

// Ogg page layout: capture pattern, version, header type, granule, serial, sequence, CRC, segment count.
constexpr uint32_t kPageHeaderSize = 27;
constexpr uint32_t kPageCrcOffset = 22;
constexpr uint8_t kEndOfStream = 0x04;
constexpr uint32_t kLargestPage = kPageHeaderSize + 255 + 255 * 255;

// The page checksum: CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial value 0.
constexpr std::array<uint32_t, 256> MakePageCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kPageCrcTable = MakePageCrcTable();

// Whether the page at the offset is whole, ends exactly at the data's end and carries a sound checksum.
bool IsFinalPage(const uint8_t* data, uint32_t size, uint32_t at)
{
    if (size - at < kPageHeaderSize || std::memcmp(data + at, "OggS", 4) != 0 || data[at + 4] != 0)
        return false;
    const uint32_t segments = data[at + 26];
    if (size - at < kPageHeaderSize + segments)
        return false;
    uint32_t length = kPageHeaderSize + segments;
    for (uint32_t i = 0; i < segments; ++i)
        length += data[at + kPageHeaderSize + i];
    if (length != size - at)
        return false;
    uint32_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const bool inCrcField = i >= kPageCrcOffset && i < kPageCrcOffset + 4;
        const uint8_t byte = inCrcField ? 0 : data[at + i];
        crc = (crc << 8) ^ kPageCrcTable[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc == Tarnvale::LoadLittleEndian32(data + at + kPageCrcOffset);
}

// The decoder stops quietly where cut data ends; a stream is whole only when its last page is
// complete and flagged as the end of its logical stream. A chained stream cut exactly after the
// end-of-stream page of one of its links passes: what is left is a shorter chain, valid in itself,
// and nothing in the data shows that more links followed.
bool EndsWithEndOfStreamPage(const uint8_t* data, uint32_t size)
{
    if (size < kPageHeaderSize)
        return false;
    const uint32_t lowest = size > kLargestPage ? size - kLargestPage : 0;
    for (uint32_t at = size - kPageHeaderSize + 1; at-- > lowest;) {
        if (IsFinalPage(data, size, at))
            return (data[at + 5] & kEndOfStream) != 0;
    }
    return false;
}

struct Chunk {
    long rate;
    int channels;
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
};

// The decoder state, cleared on every way out once it was opened.
class OpenedStream {
public:
    OpenedStream() = default;
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;
    ~OpenedStream()
    {
        if (opened_)
            ov_clear(&file_);
    }
    int Open(OggMemoryStream& stream)
    {
        const ov_callbacks callbacks = {OggMemoryRead, OggMemorySeek, OggMemoryClose, OggMemoryTell};
        const int status = ov_open_callbacks(&stream, &file_, nullptr, 0, callbacks);
        opened_ = status == 0;
        return status;
    }
    OggVorbis_File* File() { return &file_; }

private:
    OggVorbis_File file_{};
    bool opened_ = false;
};

Result& Fail(Result& result, const std::string& text)
{
    return result = Result::Error(text);
}

// Decodes into the output that resize(n) sizes to n bytes and answers the bytes of, refusing more
// than largestPcm bytes of samples.
template <class Resize>
Result& Decode(Result& result, const uint8_t* data, uint32_t size, uint64_t largestPcm, Resize resize)
{
    OggMemoryStream stream{data, size, 0};
    OpenedStream decoder;
    if (const int status = decoder.Open(stream); status != 0)
        return Fail(result, Localize("Couldn't decompress Ogg data: ov_open_callbacks=%d. {ContactTechSupport} "
                                     "(InstallerDecompressOgg)",
                                     status));
    if (!EndsWithEndOfStreamPage(data, size))
        return Fail(result,
                    Localize("Couldn't decompress Ogg data: stream truncated. {ContactTechSupport} (InstallerDecompressOgg)"));

    uint32_t largestRate = 0;
    uint32_t largestChannels = 0;
    uint64_t pcmBytes = 0;
    std::vector<Chunk> chunks;
    char block[kReadSize];
    for (;;) {
        const vorbis_info* info = ov_info(decoder.File(), -1);
        if (info == nullptr)
            return Fail(result, Localize("Couldn't decompress Ogg data: ov_info=NULL. {ContactTechSupport} "
                                         "(InstallerDecompressOgg)"));
        if (info->channels != 1 && info->channels != 2)
            return Fail(result, Localize("Couldn't decompress Ogg data: channels=%d. {ContactTechSupport} "
                                         "(InstallerDecompressOgg)",
                                         info->channels));
        largestRate = std::max(largestRate, static_cast<uint32_t>(info->rate));
        largestChannels = std::max(largestChannels, static_cast<uint32_t>(info->channels));
        int bitstream = 0;
        const long n = ov_read(decoder.File(), block, kReadSize, &bitstream);
        if (n < 0)
            return Fail(result, Localize("Couldn't decompress Ogg data: ov_read=%d. {ContactTechSupport} "
                                         "(InstallerDecompressOgg)",
                                         static_cast<int>(n)));
        if (n == 0)
            break;
        pcmBytes += static_cast<uint64_t>(n);
        // A WAV file counts its bytes in 32 bits; stop before collecting more than it can name.
        if (pcmBytes > largestPcm)
            return Fail(result, Localize("Couldn't decompress Ogg data: more than 4 GiB of samples. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)"));
        Chunk chunk{info->rate, info->channels, std::make_unique<uint8_t[]>(static_cast<size_t>(n)),
                    static_cast<uint32_t>(n)};
        std::memcpy(chunk.data.get(), block, chunk.size);
        chunks.push_back(std::move(chunk));
    }

    uint8_t* out = resize(static_cast<uint32_t>(pcmBytes + kWaveHeaderSize));
    const uint32_t pcm = static_cast<uint32_t>(pcmBytes);
    std::memcpy(out, "RIFF", 4);
    Tarnvale::StoreLittleEndian32(out + 4, pcm + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Tarnvale::StoreLittleEndian32(out + 16, 16);
    Tarnvale::StoreLittleEndian16(out + 20, 1);
    Tarnvale::StoreLittleEndian16(out + 22, static_cast<uint16_t>(largestChannels));
    Tarnvale::StoreLittleEndian32(out + 24, largestRate);
    Tarnvale::StoreLittleEndian32(out + 28, largestRate * largestChannels * 2);
    Tarnvale::StoreLittleEndian16(out + 32, static_cast<uint16_t>(largestChannels * 2));
    Tarnvale::StoreLittleEndian16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    Tarnvale::StoreLittleEndian32(out + 40, pcm);
    uint8_t* at = out + kWaveHeaderSize;
    for (const Chunk& chunk : chunks) {
        if (static_cast<uint32_t>(chunk.rate) != largestRate)
            return Fail(result, Localize("Couldn't decompress Ogg data: sample rate not constant, %d:%d. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)",
                                         static_cast<int>(chunk.rate), static_cast<int>(largestRate)));
        if (static_cast<uint32_t>(chunk.channels) != largestChannels)
            return Fail(result, Localize("Couldn't decompress Ogg data: channel count not constant, %d:%d. "
                                         "{ContactTechSupport} (InstallerDecompressOgg)",
                                         chunk.channels, static_cast<int>(largestChannels)));
        std::memcpy(at, chunk.data.get(), chunk.size);
        at += chunk.size;
    }
    return result = Result::Ok();
}

} // namespace

Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, Buffer& output)
{
    return Decode(result, data, size, kLargestWavePcm, [&output](uint32_t n) {
        output.Resize(n);
        return output.GetData();
    });
}

Result& DecompressOggToVector(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave)
{
    return DecompressOggToVectorWithin(result, data, size, kLargestWavePcm, wave);
}

Result& DecompressOggToVectorWithin(Result& result, const uint8_t* data, uint32_t size, uint64_t largestPcm,
                                    std::vector<uint8_t>& wave)
{
    return Decode(result, data, size, largestPcm, [&wave](uint32_t n) {
        wave.resize(n);
        return wave.data();
    });
}

size_t OggMemoryRead(void* destination, size_t itemSize, size_t itemCount, void* source)
{
    OggMemoryStream& stream = *static_cast<OggMemoryStream*>(source);
    if (itemSize == 0)
        return 0;
    const size_t left = stream.size - stream.position;
    const size_t wanted = itemCount <= left / itemSize ? itemSize * itemCount : left;
    const size_t n = wanted / itemSize * itemSize;
    if (n > 0)
        std::memcpy(destination, stream.data + stream.position, n);
    stream.position += static_cast<uint32_t>(n);
    return n;
}

int OggMemorySeek(void* source, int64_t offset, int whence)
{
    OggMemoryStream& stream = *static_cast<OggMemoryStream*>(source);
    const uint32_t low = static_cast<uint32_t>(offset);
    uint32_t position = stream.position;
    if (whence == SEEK_SET)
        position = low;
    else if (whence == SEEK_CUR)
        position = stream.position + low;
    else if (whence == SEEK_END)
        position = stream.size + low;
    if (position > stream.size)
        return -1;
    stream.position = position;
    return 0;
}

int OggMemoryClose(void*)
{
    return 0;
}

long OggMemoryTell(void* source)
{
    return static_cast<long>(static_cast<OggMemoryStream*>(source)->position);
}
