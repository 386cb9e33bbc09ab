// InstallerOgg.h - Ogg Vorbis data, whole in memory, decoded into a 16-bit PCM RIFF/WAVE image
// through the integer Vorbis decoder. The Ogg converter, type-16 patches and (once registered) the
// engine's extraction of sounds use it.
#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Buffer;

// The WAV image in the output: a 44-byte header with the largest channel count and rate of the
// stream, then the samples in decoding order. ERROR "Couldn't decompress Ogg data: ..." when the
// decoder refuses the data, a part has other than 1 or 2 channels, the rate or channel count changes
// between parts, the data does not end with a complete end-of-stream page, or the samples would not
// fit a WAV file's 32-bit sizes; the output's content is then undefined.
Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, Buffer& output);
// The same into a growable vector: the decoder the engine's extraction is given (SetOggDecoder).
Result& DecompressOggToVector(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave);
// The same with another largest count of PCM bytes than a WAV file's 4 GiB less its header, so that
// tests reach the limit without decoding gigabytes.
Result& DecompressOggToVectorWithin(Result& result, const uint8_t* data, uint32_t size, uint64_t largestPcm,
                                    std::vector<uint8_t>& wave);

// The data source handed to the decoder, and its four callbacks in the decoder's order. Seeks use the
// low 32 bits of the offset; a position past the size is refused with -1.
struct OggMemoryStream {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};
size_t OggMemoryRead(void* destination, size_t itemSize, size_t itemCount, void* stream);
int OggMemorySeek(void* stream, int64_t offset, int whence);
int OggMemoryClose(void* stream);
long OggMemoryTell(void* stream);
