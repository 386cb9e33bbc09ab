// InstallerOgg.cpp - feeding the integer Vorbis decoder from a patch file's reader, and handing its
// output to a sink behind the WAV header, which needs the total: from a bounded window when the image
// fits it, else from a second decoding.
#include "operations/patch/InstallerOgg.h"

#include "operations/patch/Buffer.h"

#include "engine/base/MessageFormatting.h"

#include "system/hash/ByteOrder.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
// and nothing in the data shows that more links followed. data is the stream's last size bytes, at
// least the largest page when the stream is longer.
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

// The stream's last page read through reader 1 of the file, which the decoder does not use.
// unreadable is set when that read fails.
bool EndsWithEndOfStreamPage(PatchFile& file, uint32_t offset, bool& unreadable)
{
    const uint32_t size = file.GetSize() - offset;
    const uint32_t tailSize = std::min(size, kLargestPage);
    std::vector<uint8_t> tail(tailSize);
    if (tailSize > 0 && !file.Read(1, tail.data(), offset + size - tailSize, tailSize)) {
        unreadable = true;
        return false;
    }
    return EndsWithEndOfStreamPage(tail.data(), tailSize);
}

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
    int Open(OggStream& stream)
    {
        const ov_callbacks callbacks = {OggStreamRead, OggStreamSeek, OggStreamClose, OggStreamTell};
        const int status = ov_open_callbacks(&stream, &file_, nullptr, 0, callbacks);
        opened_ = status == 0;
        return status;
    }
    OggVorbis_File* File() { return &file_; }

private:
    OggVorbis_File file_{};
    bool opened_ = false;
};

struct Format {
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool operator==(const Format&) const = default;
};

Result& Fail(Result& result, const char* reason)
{
    return result = Result::Error(
               Localize((std::string("Couldn't decompress Ogg data: ") + reason + " {ContactTechSupport} (InstallerDecompressOgg)").c_str()));
}

Result& Fail(Result& result, const std::string& text)
{
    return result = Result::Error(text);
}

// One decoding of the stream that fills the file from offset on: every block the decoder gives goes to
// take(block, n, its part's format), which ends the decoding by answering false (having set the
// result). The largest rate and channel count reported are raised into largest. With checkEnd the
// stream's last page is checked once the decoder took the stream.
template <class Take>
Result& DecodePass(Result& result, PatchFile& file, uint32_t offset, bool checkEnd, Format& largest, Take take)
{
    PatchWindow window(file, 0);
    OggStream stream{&window, offset, file.GetSize() - offset, 0, false};
    OpenedStream decoder;
    if (const int status = decoder.Open(stream); status != 0)
        return stream.failed ? Fail(result, "the data could not be read.")
                             : Fail(result, Localize("Couldn't decompress Ogg data: ov_open_callbacks=%d. "
                                                     "{ContactTechSupport} (InstallerDecompressOgg)",
                                                     status));
    bool unreadable = false;
    if (checkEnd && !EndsWithEndOfStreamPage(file, offset, unreadable))
        return Fail(result, unreadable ? "the data could not be read." : "stream truncated.");

    char block[kReadSize];
    for (;;) {
        const vorbis_info* info = ov_info(decoder.File(), -1);
        if (info == nullptr)
            return Fail(result, "ov_info=NULL.");
        if (info->channels != 1 && info->channels != 2)
            return Fail(result, Localize("Couldn't decompress Ogg data: channels=%d. {ContactTechSupport} "
                                         "(InstallerDecompressOgg)",
                                         info->channels));
        const Format format{static_cast<uint32_t>(info->rate), static_cast<uint32_t>(info->channels)};
        largest.rate = std::max(largest.rate, format.rate);
        largest.channels = std::max(largest.channels, format.channels);
        int bitstream = 0;
        const long n = ov_read(decoder.File(), block, kReadSize, &bitstream);
        if (n < 0)
            return stream.failed ? Fail(result, "the data could not be read.")
                                 : Fail(result, Localize("Couldn't decompress Ogg data: ov_read=%d. "
                                                         "{ContactTechSupport} (InstallerDecompressOgg)",
                                                         static_cast<int>(n)));
        if (n == 0)
            break;
        if (!take(reinterpret_cast<const uint8_t*>(block), static_cast<uint32_t>(n), format))
            return result;
    }
    if (stream.failed)
        return Fail(result, "the data could not be read.");
    return result = Result::Ok();
}

// The failure of the first part whose format is not the largest; the rate is checked before the
// channels.
Result& FailFormat(Result& result, const Format& part, const Format& largest)
{
    if (part.rate != largest.rate)
        return Fail(result, Localize("Couldn't decompress Ogg data: sample rate not constant, %d:%d. "
                                     "{ContactTechSupport} (InstallerDecompressOgg)",
                                     static_cast<int>(part.rate), static_cast<int>(largest.rate)));
    return Fail(result, Localize("Couldn't decompress Ogg data: channel count not constant, %d:%d. "
                                 "{ContactTechSupport} (InstallerDecompressOgg)",
                                 static_cast<int>(part.channels), static_cast<int>(largest.channels)));
}

void WriteWaveHeader(uint8_t* out, const Format& format, uint32_t pcm)
{
    std::memcpy(out, "RIFF", 4);
    Tarnvale::StoreLittleEndian32(out + 4, pcm + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Tarnvale::StoreLittleEndian32(out + 16, 16);
    Tarnvale::StoreLittleEndian16(out + 20, 1);
    Tarnvale::StoreLittleEndian16(out + 22, static_cast<uint16_t>(format.channels));
    Tarnvale::StoreLittleEndian32(out + 24, format.rate);
    Tarnvale::StoreLittleEndian32(out + 28, format.rate * format.channels * 2);
    Tarnvale::StoreLittleEndian16(out + 32, static_cast<uint16_t>(format.channels * 2));
    Tarnvale::StoreLittleEndian16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    Tarnvale::StoreLittleEndian32(out + 40, pcm);
}

// The whole image into a growable vector.
class VectorSink final : public PatchSink {
public:
    explicit VectorSink(std::vector<uint8_t>& wave) : wave_(wave) {}
    bool Begin(uint32_t size) override
    {
        wave_.resize(size);
        filled_ = 0;
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override
    {
        capacity = static_cast<uint32_t>(wave_.size()) - filled_;
        return wave_.data() + filled_;
    }
    bool Produced(uint32_t count) override
    {
        filled_ += count;
        return true;
    }

private:
    std::vector<uint8_t>& wave_;
    uint32_t filled_ = 0;
};

} // namespace

Result& InstallerDecompressOggTo(Result& result, PatchFile& file, uint32_t offset, PatchSink& sink, Buffer& window)
{
    return InstallerDecompressOggWithin(result, file, offset, kLargestWavePcm, sink, window);
}

Result& InstallerDecompressOggWithin(Result& result, PatchFile& file, uint32_t offset, uint64_t largestPcm,
                                     PatchSink& sink, Buffer& window)
{
    // The first decoding checks the stream, counts its samples and keeps them while they fit the window.
    window.Empty();
    window.Resize(Buffer::kInlineCapacity);
    uint64_t pcmBytes = 0;
    uint32_t held = kWaveHeaderSize;
    bool fits = true;
    Format largest, first;
    bool any = false, mixed = false;
    const auto count = [&](const uint8_t* block, uint32_t n, const Format& format) {
        pcmBytes += n;
        // A WAV file counts its bytes in 32 bits; stop before collecting more than it can name.
        if (pcmBytes > largestPcm) {
            Fail(result, "more than 4 GiB of samples.");
            return false;
        }
        mixed = mixed || (any && !(format == first));
        if (!any)
            first = format;
        any = true;
        fits = fits && n <= window.GetSize() - held;
        if (fits) {
            std::memcpy(window.GetData() + held, block, n);
            held += n;
        }
        return true;
    };
    if (DecodePass(result, file, offset, true, largest, count).IsError())
        return result;
    if (mixed || (any && !(first == largest))) {
        // Another decoding names the first part that differs from the largest format.
        Format ignored;
        const auto check = [&](const uint8_t*, uint32_t, const Format& format) {
            if (format == largest)
                return true;
            FailFormat(result, format, largest);
            return false;
        };
        if (DecodePass(result, file, offset, false, ignored, check).IsError())
            return result;
        return Fail(result, "the data changed while it was read.");
    }

    const uint32_t pcm = static_cast<uint32_t>(pcmBytes);
    uint8_t header[kWaveHeaderSize];
    WriteWaveHeader(header, largest, pcm);
    if (fits) {
        std::memcpy(window.GetData(), header, kWaveHeaderSize);
        if (!SinkWhole(sink, window.GetData(), held))
            return Fail(result, "the output could not be written.");
        return result = Result::Ok();
    }
    // Too long for the window: decoded again, into the sink behind the header.
    if (!sink.Begin(pcm + kWaveHeaderSize))
        return Fail(result, "the output could not be written.");
    TargetWindow out(sink);
    if (!out.Put(header, kWaveHeaderSize))
        return Fail(result, "the output could not be written.");
    uint64_t again = 0;
    Format ignored;
    const auto put = [&](const uint8_t* block, uint32_t n, const Format& format) {
        again += n;
        if (again > pcmBytes || !(format == largest)) {
            Fail(result, "the data changed while it was read.");
            return false;
        }
        if (!out.Put(block, n)) {
            Fail(result, "the output could not be written.");
            return false;
        }
        return true;
    };
    if (DecodePass(result, file, offset, false, ignored, put).IsError())
        return result;
    if (again != pcmBytes)
        return Fail(result, "the data changed while it was read.");
    if (!out.Finish())
        return Fail(result, "the output could not be written.");
    return result = Result::Ok();
}

Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, Buffer& output)
{
    MemoryPatchFile file(data, size);
    BufferPatchSink sink(output);
    // The image is made in the output itself: the sink then finds its bytes where they are.
    return InstallerDecompressOggTo(result, file, 0, sink, output);
}

Result& DecompressOggToVector(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave)
{
    MemoryPatchFile file(data, size);
    VectorSink sink(wave);
    const std::unique_ptr<Buffer> window = std::make_unique<Buffer>();
    return InstallerDecompressOggTo(result, file, 0, sink, *window);
}

size_t OggStreamRead(void* destination, size_t itemSize, size_t itemCount, void* source)
{
    OggStream& stream = *static_cast<OggStream*>(source);
    if (itemSize == 0)
        return 0;
    const size_t left = stream.size - stream.position;
    const size_t wanted = itemCount <= left / itemSize ? itemSize * itemCount : left;
    const uint32_t n = static_cast<uint32_t>(wanted / itemSize * itemSize);
    auto* out = static_cast<uint8_t*>(destination);
    for (uint32_t done = 0; done < n;) {
        uint32_t count = 0;
        const uint8_t* bytes = stream.window->At(stream.start + stream.position + done, n - done, count);
        if (bytes == nullptr) {
            stream.failed = true;
            errno = EIO;
            return 0;
        }
        std::memcpy(out + done, bytes, count);
        done += count;
    }
    stream.position += n;
    return n;
}

int OggStreamSeek(void* source, int64_t offset, int whence)
{
    OggStream& stream = *static_cast<OggStream*>(source);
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

int OggStreamClose(void*)
{
    return 0;
}

long OggStreamTell(void* source)
{
    return static_cast<long>(static_cast<OggStream*>(source)->position);
}
