// InstallerOgg.h - Ogg Vorbis data decoded into a 16-bit PCM RIFF/WAVE image through the integer
// Vorbis decoder. The data is read through a patch file's reader in pieces and the image handed to a
// sink front to back, so neither is ever whole in memory. The Ogg converter, type-16 patches and
// (once registered) the engine's extraction of sounds use it.
#pragma once

#include "operations/patch/InstallerBSDiff.h"

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Buffer;

// The WAV image of the Ogg stream that fills the file from offset on, into the sink: a 44-byte header
// with the largest channel count and rate of the stream, then the samples in decoding order. The
// stream is decoded once into window's inline storage, and handed to the sink from there when its
// image fits; otherwise it is decoded a second time straight into the sink. Every fault of the stream
// is found before the sink is begun: ERROR "Couldn't decompress Ogg data: ..." when the decoder
// refuses the data, a part has other than 1 or 2 channels, the rate or channel count changes between
// parts, the data does not end with a complete end-of-stream page, or the samples would not fit a WAV
// file's 32-bit sizes; also when the file cannot be read or the sink stops, and the sink may then
// have received part of the image.
Result& InstallerDecompressOggTo(Result& result, PatchFile& file, uint32_t offset, PatchSink& sink, Buffer& window);
// The same with another largest count of PCM bytes than a WAV file's 4 GiB less its header, so that
// tests reach the limit without decoding gigabytes.
Result& InstallerDecompressOggWithin(Result& result, PatchFile& file, uint32_t offset, uint64_t largestPcm,
                                     PatchSink& sink, Buffer& window);
// The image of data in memory into the output, which it sizes; the output's content is undefined after
// a failure.
Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, Buffer& output);
// The same into a growable vector: the decoder the engine's extraction is given (SetOggDecoder).
Result& DecompressOggToVector(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave);

// The data source handed to the decoder, and its four callbacks in the decoder's order: the size
// bytes of a file from start on, read through a window. Seeks use the low 32 bits of the offset; a
// position past the size is refused with -1. A read that fails sets failed and errno, which the
// decoder takes for a read error.
struct OggStream {
    PatchWindow* window = nullptr;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t position = 0;
    bool failed = false;
};
size_t OggStreamRead(void* destination, size_t itemSize, size_t itemCount, void* stream);
int OggStreamSeek(void* stream, int64_t offset, int whence);
int OggStreamClose(void* stream);
long OggStreamTell(void* stream);
