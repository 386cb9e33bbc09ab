// CodecStage.h - the two stage shapes every codec of the compression dispatcher offers.
//
// An encoder stage gets the output capacity in *outSize and reports the produced length there; a
// result of at least the capacity means failure. A decoder stage gets the capacity (the expected
// length) in *outSize and, when it answers true, the produced length. Neither writes more than the
// capacity nor reads outside its input.
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

using EncoderStage = void (*)(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize,
                              uint8_t option);
using DecoderStage = bool (*)(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
