// Sparse.h - the run-length coder of zero bytes behind compression type 0x20.
//
// Stream: the plain length as 32-bit big-endian, then runs. A control byte with bit 0x80 set starts
// a literal run of (c & 0x7F) + 1 bytes that follow; otherwise it is a run of c + 3 zero bytes. A run
// is cut to the bytes still missing, which lets the encoder end with an oversized run.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

// Encoder stage (see CodecStage.h). Fails (size left at the capacity) for a capacity of 4 or less
// and whenever the stream would not stay strictly below the capacity.
void SparseCompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, uint8_t option);

// Decoder stage. Fails for an input shorter than 5 bytes, a declared length above the capacity, a
// literal run that the input does not hold, and runs that do not supply the declared length.
bool SparseDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
