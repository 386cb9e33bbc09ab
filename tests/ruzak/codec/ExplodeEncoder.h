// A test-only producer of imploded streams over the decoder's own code tables: literals, copies and
// the end item, plus a greedy matcher for round trips.
#pragma once

#include "packages/ruzak/codec/Explode.h"

#include "CodecTestUtil.h"

#include <algorithm>
#include <vector>

namespace CodecTest {

// Builds an imploded stream bit by bit: the constructor writes the two header bytes, Literal and
// Copy append items, and End closes the stream. Compress drives the same calls from a match search
// and ends the stream itself, so it is used on a fresh encoder without a further End. Codes are
// derived from the decoder's length tables, so encoder and decoder share one definition of them.
class ExplodeEncoder {
public:
    ExplodeEncoder(int literalMode, int dictionaryBits) : literalMode_(literalMode), dictionaryBits_(dictionaryBits)
    {
        bits_.PutBits(uint32_t(literalMode), 8);
        bits_.PutBits(uint32_t(dictionaryBits), 8);
    }

    void Literal(uint8_t value)
    {
        bits_.Put(0);
        if (literalMode_ == 0)
            bits_.PutBits(value, 8);
        else
            PutCode(Tarnvale::Ruzak::ExplodeTables::kLiteralCodeLengths, 256, value);
    }

    // A copy of 2-518 bytes from `distance` back, or length 519 for the end item.
    void Copy(uint32_t length, uint32_t distance)
    {
        using Tarnvale::Ruzak::ExplodeTables;
        bits_.Put(1);
        int symbol = 0;
        // Finds the class whose range holds the length, from its base up to base + 2^extra - 1.
        // The loop ends only at such a class, so the length must be one the tables cover.
        while (length < ExplodeTables::kLengthBase[symbol] ||
               length >= ExplodeTables::kLengthBase[symbol] + (1u << ExplodeTables::kLengthExtra[symbol]))
            ++symbol;
        PutCode(ExplodeTables::kLengthCodeLengths, 16, symbol);
        bits_.PutBits(length - ExplodeTables::kLengthBase[symbol], ExplodeTables::kLengthExtra[symbol]);
        // End passes distance 0, so this return has to come before distance - 1 is taken.
        if (length == uint32_t(ExplodeTables::kEndLength))
            return;
        // Only the low bits differ by length. For distance 100 and 4 dictionary bits, 99 splits
        // into symbol 6 and low bits 3; for a copy of two bytes it splits into symbol 24 and low
        // bits 3.
        int lowBits = length == 2 ? 2 : dictionaryBits_;
        PutCode(ExplodeTables::kDistanceCodeLengths, 64, int((distance - 1) >> lowBits));
        bits_.PutBits((distance - 1) & ((1u << lowBits) - 1), lowBits);
    }

    void End() { Copy(uint32_t(Tarnvale::Ruzak::ExplodeTables::kEndLength), 0); }

    // Greedy longest matches within reach (candidates from a chain of earlier positions with the
    // same two bytes), literals otherwise, then the end item.
    void Compress(const Bytes& data)
    {
        // The 64 distance symbols times the low-bit range: 1024 bytes for 4 dictionary bits, 4096
        // for 6.
        const size_t farthest = size_t(64) << dictionaryBits_;
        std::vector<long> head(1 << 16, -1);
        std::vector<long> previous(data.size(), -1);
        // Puts a position at the front of the chain for its two-byte key. The last byte of the
        // data starts no pair and is left out.
        auto link = [&](size_t at) {
            if (at + 1 < data.size()) {
                size_t key = size_t(data[at]) << 8 | data[at + 1];
                previous[at] = head[key];
                head[key] = long(at);
            }
        };
        for (size_t pos = 0; pos < data.size();) {
            uint32_t bestLength = 0;
            uint32_t bestDistance = 0;
            long candidate = pos + 1 < data.size() ? head[size_t(data[pos]) << 8 | data[pos + 1]] : -1;
            // Chains run from near to far, so the first candidate out of reach ends the search;
            // the step limit bounds the work on repetitive data.
            for (int steps = 0; candidate >= 0 && pos - size_t(candidate) <= farthest && steps < 256; ++steps) {
                uint32_t distance = uint32_t(pos - size_t(candidate));
                uint32_t length = 0;
                // The match may run past pos into the bytes it is itself producing. In a run of
                // equal bytes, one literal is followed by a copy of 518 from distance 1.
                while (length < 518 && pos + length < data.size() &&
                       data[pos + length] == data[pos + length - distance])
                    ++length;
                // A two-byte copy has only two low distance bits, so it reaches 64 * 4 = 256 back.
                // On equal lengths the nearer candidate, met first, stays.
                if (length > bestLength && (length > 2 || distance <= 256)) {
                    bestLength = length;
                    bestDistance = distance;
                }
                candidate = previous[size_t(candidate)];
            }
            size_t step = bestLength >= 2 ? bestLength : 1;
            if (bestLength >= 2)
                Copy(bestLength, bestDistance);
            else
                Literal(data[pos]);
            // Positions inside a copy are linked too, so later matches can start there.
            for (size_t i = 0; i < step; ++i)
                link(pos + i);
            pos += step;
        }
        End();
    }

    const Bytes& Data() const { return bits_.Data(); }

private:
    // The canonical code of `symbol`, most significant bit first, every bit inverted.
    void PutCode(const uint8_t* lengths, int count, int symbol)
    {
        // Counts the codes that come earlier, doubling at each longer length. With lengths {1, 2,
        // 2}, symbol 2 gets 1, then 2, then 3 for the symbol before it: binary 11, sent inverted
        // as 00.
        uint32_t code = 0;
        for (int length = 1; length <= lengths[symbol]; ++length) {
            for (int s = 0; s < count; ++s) {
                if (lengths[s] == length && (length < lengths[symbol] || s < symbol))
                    ++code;
            }
            if (length < lengths[symbol])
                code <<= 1;
        }
        for (int bit = lengths[symbol] - 1; bit >= 0; --bit)
            bits_.Put(((code >> bit) & 1) ^ 1);
    }

    int literalMode_;
    int dictionaryBits_;
    BitWriter bits_;
};

} // namespace CodecTest
