// InstallerBSDiff.cpp - the PTC header checks, the run-length unpacking and the difference body.
//
// Sizes from the patch are checked before anything is sized from them: the sink of a difference
// patch is begun only once its three block lengths add up to the target and, for a packed patch, its
// runs fill the unpacked size. A packed patch is applied from its runs as they are read through its
// file, never unpacked nor loaded whole: one reading of all its runs finds where its three blocks
// begin, then each block is read from there by a reader of its own. The target goes to the sink in the
// pieces of room it gives; a packed patch in memory, into a sink that takes parts, in parts made side by
// side, whose starts in each block the same reading finds. All position arithmetic is 64-bit.
#include "operations/patch/InstallerBSDiff.h"

#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"

#include "engine/base/MessageFormatting.h"

#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"
#include "system/thread/Thread.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kHeaderSize = 24;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kTypeStored = 1;
constexpr uint8_t kTypeDifference = 2;
constexpr uint8_t kTypePacked = 4;
constexpr uint8_t kTypeOgg = 16;
constexpr uint32_t kTypeOffset = 3;
constexpr uint32_t kPackedDataOffset = 28;
constexpr uint32_t kBodyOffset = 56;
constexpr uint32_t kTripleSize = 12;
constexpr uint64_t kLongestRun = 128;

struct Header {
    int16_t headerSize;
    uint8_t version;
    uint8_t type;
    uint32_t sourceCrc;
    uint32_t sourceSize;
    uint32_t targetSize;
};

Header ReadHeader(const uint8_t* patch)
{
    return {static_cast<int16_t>(Tarnvale::LoadLittleEndian16(patch)), patch[2], patch[kTypeOffset],
            Tarnvale::LoadLittleEndian32(patch + 4), Tarnvale::LoadLittleEndian32(patch + 8),
            Tarnvale::LoadLittleEndian32(patch + 12)};
}

// The ERROR of a failed application: the patch's name, then the reason, both localized.
Result& Fail(Result& result, std::string_view name, const std::string& detail)
{
    return result = Result::Error(Localize("{ErrorApplyingPatch%s} ", std::string(name).c_str()) + detail);
}

// out[i] += from[i] (modulo 256) for n bytes, eight at a time: the low seven bits of each byte are
// added without carrying into the next byte, and the top bit is the exclusive or of both and that carry.
void AddBytes(uint8_t* out, const uint8_t* from, size_t n)
{
    constexpr uint64_t kTopBits = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, from + i, 8);
        const uint64_t sum = ((a & ~kTopBits) + (b & ~kTopBits)) ^ ((a ^ b) & kTopBits);
        std::memcpy(out + i, &sum, 8);
    }
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>(out[i] + from[i]);
}

// The reason for a target larger than the patch can give.
std::string InvalidTargetSize(uint32_t targetSize, uint32_t stored)
{
    return Localize("(Invalid target size: %u bytes, but the patch stores %u.) {ContactTechSupport} (VTUpdate::PTCApply)",
                    targetSize, stored);
}

// Sets the count output bytes to the source bytes at old .. old + count, zeros where that range
// reaches outside the source. False when the source cannot be read.
bool CopySource(uint8_t* out, int64_t count, int64_t old, PatchSource& source)
{
    const int64_t sourceSize = source.GetSize();
    const int64_t first = std::clamp<int64_t>(-old, 0, count);
    const int64_t end = std::clamp<int64_t>(sourceSize - old, first, count);
    std::memset(out, 0, size_t(first));
    if (first < end && !source.Read(out + first, uint32_t(old + first), uint32_t(end - first)))
        return false;
    std::memset(out + end, 0, size_t(count - end));
    return true;
}

// The output sized to the target. A large one is given all its pages in one call where the system
// offers it, instead of a page fault for every page the body writes.
uint8_t* SizeOutput(Buffer& output, uint32_t size)
{
    output.Resize(size);
#if defined(MADV_POPULATE_WRITE)
    if (!output.IsInline()) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t start = uintptr_t(output.GetData()) & ~(page - 1);
        // Only a hint: where it fails, the pages come as the body writes them.
        madvise(reinterpret_cast<void*>(start), uintptr_t(output.GetData()) + size - start, MADV_POPULATE_WRITE);
    }
#endif
    return output.GetData();
}

// Hands the target of size bytes to the sink, each piece given by fill(out, offset in the target,
// count); false when fill or the sink fails.
template <class Fill>
bool SinkWhole(PatchSink& sink, uint32_t size, Fill fill)
{
    if (!sink.Begin(size))
        return false;
    TargetWindow window(sink);
    return window.Fill(size, fill) && window.Finish();
}

// The lengths of the body's three blocks.
struct Lengths {
    int64_t control;
    int64_t difference;
    int64_t extra;
};

// Reads the body's fields ("BSDIFF40" and three lengths, 32 bytes), with available the number of body
// bytes after them. Each triple writes x bytes of the difference block and y of the extra block, so a
// patch whose blocks are consumed exactly writes their sum: false for anything else, before the
// output is sized from it.
bool ReadLengths(const uint8_t* fields, int64_t available, uint32_t targetSize, Lengths& lengths)
{
    if (std::memcmp(fields, "BSDIFF40", 8) != 0)
        return false;
    lengths.control = VTUpdate::ReadSignMagnitude32(fields + 8);
    lengths.difference = VTUpdate::ReadSignMagnitude32(fields + 16);
    const int64_t target = VTUpdate::ReadSignMagnitude32(fields + 24);
    lengths.extra = available - lengths.control - lengths.difference;
    return lengths.control >= 0 && lengths.difference >= 0 && target == int64_t(targetSize) && lengths.extra >= 0 &&
           lengths.difference + lengths.extra == target;
}

// A block of a difference patch, read in order from its bytes.
class PlainBlock {
public:
    explicit PlainBlock(const uint8_t* at) : at_(at) {}

    bool CopyTo(uint8_t* out, size_t n)
    {
        std::memcpy(out, at_, n);
        at_ += n;
        return true;
    }
    bool AddTo(uint8_t* out, size_t n)
    {
        AddBytes(out, at_, n);
        at_ += n;
        return true;
    }

private:
    const uint8_t* at_;
};

// A block of a difference patch read through its file by a reader of its own, front to back, a piece
// at a time; the block's length was checked against the patch's size before.
class StreamBlock {
public:
    StreamBlock(PatchFile& file, uint32_t reader, uint64_t start, uint64_t length)
        : file_(file), reader_(reader), next_(start), end_(start + length),
          capacity_(uint32_t(std::clamp<uint64_t>(length, 1, std::max(file.PieceSize(), 1u)))),
          piece_(new uint8_t[capacity_])
    {
    }

    bool CopyTo(uint8_t* out, size_t n)
    {
        return Take(n, [&out](const uint8_t* from, size_t count) {
            std::memcpy(out, from, count);
            out += count;
        });
    }
    bool AddTo(uint8_t* out, size_t n)
    {
        return Take(n, [&out](const uint8_t* from, size_t count) {
            AddBytes(out, from, count);
            out += count;
        });
    }

private:
    template <class Use>
    bool Take(size_t n, Use use)
    {
        while (n > 0) {
            if (at_ == filled_ && !Refill())
                return false;
            const size_t count = std::min<size_t>(n, filled_ - at_);
            use(piece_.get() + at_, count);
            at_ += uint32_t(count);
            n -= count;
        }
        return true;
    }
    bool Refill()
    {
        const uint32_t count = uint32_t(std::min<uint64_t>(capacity_, end_ - next_));
        if (count == 0 || !file_.Read(reader_, piece_.get(), uint32_t(next_), count))
            return false;
        next_ += count;
        at_ = 0;
        filled_ = count;
        return true;
    }

    PatchFile& file_;
    uint32_t reader_;
    uint64_t next_;
    uint64_t end_;
    uint32_t capacity_;
    std::unique_ptr<uint8_t[]> piece_;
    uint32_t at_ = 0;
    uint32_t filled_ = 0;
};

// Where a reading of a packed patch's runs stands.
struct RunPosition {
    uint32_t read = kPackedDataOffset; // the next control byte
    uint32_t runEnd = kHeaderSize;     // the unpacked offset where the current run ends
    uint32_t left = 0;                 // bytes of the current run not yet read
    uint32_t literal = 0;              // the patch offset of the current run's next literal byte; 0 in a zero run
};

// The unpacked body of a packed patch, read in order from its runs through one reader of its file, so
// that it is never unpacked anywhere: a control byte below 0x80 gives (control + 1) zeros, one from
// 0x80 the (control - 0x7F) literal bytes that follow it. A run reaching past the unpacked size is cut
// there. Reading starts at position (by default the first run, unpacked offset 24). Each read is false
// when the runs end before the bytes asked for, a literal run reaches past the patch, or the patch
// cannot be read.
class PackedRuns {
public:
    PackedRuns(PatchFile& patch, uint32_t reader, uint32_t unpackedSize, RunPosition position = {})
        : window_(patch, reader), patchSize_(patch.GetSize()), unpackedSize_(unpackedSize), at_(position)
    {
    }

    const RunPosition& Position() const { return at_; }
    // Walks the runs by their control bytes. The window's pieces are read all the same, each after the
    // one before, so that the reader's reads go on from each other (a patch in memory is one piece).
    bool Skip(uint64_t n)
    {
        // What is left of a literal run is read through the window as it would be copied.
        if (at_.left != 0 && at_.literal != 0) {
            const uint64_t length = std::min<uint64_t>(at_.left, n);
            if (!ForEachPiece(length, [](const uint8_t*, uint32_t) {}))
                return false;
            n -= length;
        }
        RunPosition at = at_;
        const uint32_t zeros = uint32_t(std::min<uint64_t>(at.left, n));
        at.left -= zeros;
        n -= zeros;
        // Whole runs, until the one in which the n bytes end.
        uint32_t read = at.read;
        uint32_t runEnd = at.runEnd;
        uint32_t first = 0, held = 0; // the patch offsets of the piece the window holds
        const uint8_t* bytes = nullptr;
        while (n > 0) {
            if (read >= patchSize_ || runEnd == unpackedSize_)
                return false;
            if ((read < first || read >= held) && !Hold(read, held, first, bytes))
                return false;
            // Runs a batch at a time where none of the checks can fail in it: each run gives at most
            // 128 bytes from at most 129 of the patch. No branch on the kind of run.
            constexpr uint32_t kBatch = 8;
            while (n > kLongestRun * kBatch && unpackedSize_ - runEnd > kLongestRun * kBatch &&
                   held - read > (kLongestRun + 1) * kBatch) {
                for (uint32_t i = 0; i < kBatch; ++i) {
                    const uint32_t control = bytes[read - first];
                    const uint32_t run = (control & 0x7F) + 1;
                    read += 1 + (run & (0u - (control >> 7)));
                    runEnd += run;
                    n -= run;
                }
            }
            const uint8_t control = bytes[read - first];
            ++read;
            const uint32_t run = std::min<uint32_t>((control & 0x7F) + 1, unpackedSize_ - runEnd);
            uint32_t literal = 0;
            if (control >= 0x80) {
                if (run > patchSize_ - read)
                    return false;
                literal = read;
                read += run;
            }
            runEnd += run;
            if (run > n) {
                at.left = run - uint32_t(n);
                at.literal = literal != 0 ? literal + uint32_t(n) : 0;
                break;
            }
            n -= run;
            at.left = 0;
        }
        // The next byte read through the window, a literal one of the run cut or the next control byte,
        // is held or comes in the next piece.
        const uint32_t next = at.left != 0 && at.literal != 0 ? at.literal : read;
        if (next < patchSize_ && held != 0 && next > held && !Hold(next - 1, held, first, bytes))
            return false;
        at.read = read;
        at.runEnd = runEnd;
        at_ = at;
        return true;
    }
    bool CopyTo(uint8_t* out, size_t n)
    {
        return ForEachPiece(n, [&out](const uint8_t* literal, uint32_t length) {
            if (literal != nullptr)
                std::memcpy(out, literal, length);
            else
                std::memset(out, 0, length);
            out += length;
        });
    }
    // Zero runs leave their output bytes as they are.
    bool AddTo(uint8_t* out, size_t n)
    {
        return ForEachPiece(n, [&out](const uint8_t* literal, uint32_t length) {
            if (literal != nullptr)
                AddBytes(out, literal, length);
            out += length;
        });
    }

private:
    // Calls piece(literal bytes or null for zeros, length) for the pieces of runs making the next n
    // bytes; a literal run may come in several pieces where the window's pieces end. The reading goes
    // on in a local copy of the position: the pieces write through byte pointers, which the compiler
    // must otherwise assume to change the members, reloading them at every run.
    template <class Piece>
    bool ForEachPiece(uint64_t n, Piece piece)
    {
        RunPosition at = at_;
        const uint32_t patchSize = patchSize_;
        const uint32_t unpackedSize = unpackedSize_;
        // The bytes the window holds, patch offsets first .. end, taken straight where a run lies in them.
        uint32_t first = 0, end = 0;
        const uint8_t* held = window_.Held(first, end);
        while (n > 0) {
            if (at.left == 0) {
                if (at.read >= patchSize || at.runEnd == unpackedSize)
                    return false;
                uint8_t control = 0;
                if (at.read >= first && at.read < end) {
                    control = held[at.read - first];
                } else {
                    uint32_t count = 0;
                    const uint8_t* byte = window_.At(at.read, 1, count);
                    if (byte == nullptr)
                        return false;
                    control = *byte;
                    held = window_.Held(first, end);
                }
                if (!StartRun(at, control, patchSize, unpackedSize))
                    return false;
            }
            const uint32_t length = uint32_t(std::min<uint64_t>(at.left, n));
            if (at.literal == 0) {
                piece(nullptr, length);
            } else if (at.literal >= first && at.literal < end && end - at.literal >= length) {
                piece(held + (at.literal - first), length);
                at.literal += length;
            } else {
                for (uint32_t done = 0; done < length;) {
                    uint32_t count = 0;
                    const uint8_t* bytes = window_.At(at.literal + done, length - done, count);
                    if (bytes == nullptr)
                        return false;
                    piece(bytes, count);
                    done += count;
                }
                held = window_.Held(first, end);
                at.literal += length;
            }
            at.left -= length;
            n -= length;
        }
        at_ = at;
        return true;
    }
    // Begins the run of the control byte read at at.read; false when its literal bytes reach past the
    // patch.
    static bool StartRun(RunPosition& at, uint8_t control, uint32_t patchSize, uint32_t unpackedSize)
    {
        ++at.read;
        at.left = std::min<uint32_t>((control & 0x7F) + 1, unpackedSize - at.runEnd);
        at.literal = 0;
        if (control >= 0x80) {
            if (at.left > patchSize - at.read)
                return false;
            at.literal = at.read;
            at.read += at.left;
        }
        at.runEnd += at.left;
        return true;
    }

    // Makes the window hold the byte at offset, reading the pieces after the one held (held: the offset
    // after it, 0 for none yet) in order; first and bytes give the piece then held.
    bool Hold(uint32_t offset, uint32_t& held, uint32_t& first, const uint8_t*& bytes)
    {
        do {
            const uint32_t from = held != 0 && held <= offset ? held : offset;
            uint32_t count = 0;
            if ((bytes = window_.At(from, patchSize_ - from, count)) == nullptr)
                return false;
            first = from;
            held = from + count;
        } while (offset >= held);
        return true;
    }

    PatchWindow window_;
    uint32_t patchSize_;
    uint32_t unpackedSize_;
    RunPosition at_;
};

// The unpacked size of a packed patch read through its file; false when the patch is too short to
// hold it, or it is below 24 or more than the runs could give (each byte of packed data gives at most
// one run of 128 bytes).
bool ReadUnpackedSize(PatchFile& patch, uint32_t& unpackedSize)
{
    uint8_t stored[kPackedDataOffset - kHeaderSize];
    const uint32_t size = patch.GetSize();
    if (size < kPackedDataOffset || !patch.Read(0, stored, kHeaderSize, sizeof stored))
        return false;
    unpackedSize = Tarnvale::LoadLittleEndian32(stored);
    return unpackedSize >= kHeaderSize && unpackedSize - kHeaderSize <= kLongestRun * (uint64_t(size) - kPackedDataOffset);
}

// Where a run of the triples stands: the offsets read in the three blocks, and the target's and the
// source's positions.
struct TriplesAt {
    int64_t control = 0;
    int64_t difference = 0;
    int64_t extra = 0;
    int64_t target = 0;
    int64_t source = 0;
};

// Reads the next triple; false when the control block has no whole triple left or cannot be read.
template <class Block>
bool ReadTriple(Block& control, const Lengths& lengths, const TriplesAt& at, int64_t& x, int64_t& y, int64_t& z)
{
    uint8_t triple[kTripleSize];
    if (lengths.control - at.control < kTripleSize || !control.CopyTo(triple, kTripleSize))
        return false;
    x = VTUpdate::ReadSignMagnitude32(triple);
    y = VTUpdate::ReadSignMagnitude32(triple + 4);
    z = VTUpdate::ReadSignMagnitude32(triple + 8);
    return true;
}

// Whether a triple asks for no more than the target up to end and the blocks hold from where the
// triples stand.
bool TripleFits(const Lengths& lengths, int64_t end, const TriplesAt& at, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && at.target + x <= end && x <= lengths.difference - at.difference &&
           at.target + x + y <= end && y <= lengths.extra - at.extra;
}

// Runs the triples from where they stand (at, with the blocks read from there) into the window until
// the target's position reaches end, a triple's end. The run that reaches the target's end checks that
// every block was consumed exactly; false otherwise.
template <class Block>
bool ApplyPart(Block control, Block difference, Block extra, const Lengths& lengths, TargetWindow& window,
               int64_t target, TriplesAt at, int64_t end, PatchSource& source)
{
    while (at.target < end) {
        int64_t x = 0, y = 0, z = 0;
        // A triple reaching past the part's end would write into the next part's.
        if (!ReadTriple(control, lengths, at, x, y, z) || !TripleFits(lengths, end, at, x, y))
            return false;
        at.control += kTripleSize;
        for (int64_t left = x; left > 0;) {
            uint32_t count = 0;
            uint8_t* out = window.Next(left, count);
            if (out == nullptr || !CopySource(out, count, at.source, source) || !difference.AddTo(out, count) ||
                !window.Advance(count))
                return false;
            at.source += count;
            left -= count;
        }
        at.difference += x;
        for (int64_t left = y; left > 0;) {
            uint32_t count = 0;
            uint8_t* out = window.Next(left, count);
            if (out == nullptr || !extra.CopyTo(out, count) || !window.Advance(count))
                return false;
            left -= count;
        }
        at.extra += y;
        at.target += x + y;
        at.source += z;
    }
    if (at.target != end)
        return false;
    return (end < target || (at.control == lengths.control && at.difference == lengths.difference &&
                             at.extra == lengths.extra)) &&
           window.Finish();
}

// Runs the triples over the three blocks into the sink, begun with the target's size. Every block must
// be consumed exactly; false otherwise.
template <class Block>
bool ApplyTriples(Block control, Block difference, Block extra, const Lengths& lengths, PatchSink& sink, int64_t target,
                  PatchSource& source)
{
    if (!sink.Begin(uint32_t(target)))
        return false;
    TargetWindow window(sink);
    return ApplyPart(std::move(control), std::move(difference), std::move(extra), lengths, window, target, TriplesAt{},
                     target, source);
}

// What every part of a packed patch reads.
struct Patch {
    PatchFile& file;
    uint32_t unpackedSize;
    const Lengths& lengths;
    int64_t target;
    PatchSource& source;
};

// A part of the target made beside the others: from where the triples stand at its start, with each
// block's runs from there, up to the next part's start.
struct Part {
    TriplesAt at;
    RunPosition runs[3];
    int64_t end = 0;
    PatchSink* sink = nullptr;
    const Patch* patch = nullptr;
    bool done = false;
    Tarnvale::Thread* thread = nullptr;

    // Makes the part, on the thread that runs it.
    static int32_t Run(void* argument)
    {
        Part& part = *static_cast<Part*>(argument);
        const Patch& patch = *part.patch;
        TargetWindow window(*part.sink);
        part.done = ApplyPart(PackedRuns(patch.file, 0, patch.unpackedSize, part.runs[0]),
                              PackedRuns(patch.file, 1, patch.unpackedSize, part.runs[1]),
                              PackedRuns(patch.file, 2, patch.unpackedSize, part.runs[2]), patch.lengths, window,
                              patch.target, part.at, part.end, patch.source);
        return 0;
    }
};

constexpr uint32_t kMostParts = 8;

// Reads the control block through runs, standing at its start, and cuts the target into up to wanted
// parts of about equal size at the ends of triples: parts[1 ..] get where the triples stand at their
// starts and the control runs' position there (the other blocks' are found after). The cutting stops
// at the first triple that the application would refuse, which then lies in the last part. Leaves
// runs at the end of the control block; the number of parts, 0 when the runs fail.
uint32_t CutIntoParts(PackedRuns& runs, const Lengths& lengths, int64_t target, uint32_t wanted, Part* parts)
{
    uint32_t count = 1;
    TriplesAt at;
    while (count < wanted) {
        int64_t x = 0, y = 0, z = 0;
        if (!ReadTriple(runs, lengths, at, x, y, z))
            break;
        at.control += kTripleSize;
        if (!TripleFits(lengths, target, at, x, y))
            break;
        at.difference += x;
        at.extra += y;
        at.target += x + y;
        at.source += x + z;
        if (at.target >= target * count / wanted && at.target < target) {
            parts[count].at = at;
            parts[count].runs[0] = runs.Position();
            ++count;
        }
    }
    // A triple that could not be read leaves the runs after the last one read.
    return runs.Skip(uint64_t(lengths.control - at.control)) ? count : 0;
}

// A stretch of a packed patch in memory walked by its control bytes from offset from, as if a control
// byte stood there, to the first control byte at or after to. From where the walk is not known to stand
// on a control byte it is a guess; the true walk meets it at one of its first control bytes as a rule
// (a literal byte taken for a control byte leads to a real one within a few runs), and from there the
// two agree. Runs are not cut at the unpacked size here.
struct RunWalk {
    // A control byte and the unpacked bytes before it, counted from the walk's start.
    struct Mark {
        uint64_t read;
        uint64_t unpacked;
    };
    static constexpr size_t kEarly = 1024;
    static constexpr uint64_t kMarks = 256;

    RunWalk() = default;
    RunWalk(const uint8_t* patch, uint64_t start, uint64_t end) : bytes(patch), from(start), to(end) {}

    const uint8_t* bytes = nullptr;
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<Mark> early; // the first control bytes met
    std::vector<Mark> marks; // after those, about kMarks more spread over the stretch
    Mark exit{};             // where the walk leaves the stretch (past the patch for a literal run too long)
    Tarnvale::Thread* thread = nullptr;

    static int32_t Run(void* argument)
    {
        static_cast<RunWalk*>(argument)->Walk();
        return 0;
    }
    void Walk()
    {
        uint64_t read = from, unpacked = 0;
        early.clear();
        marks.clear();
        while (read < to && early.size() < kEarly) {
            early.push_back({read, unpacked});
            Step(read, unpacked);
        }
        // Eight runs at a time where they lie inside the stretch: each takes at most 129 of its bytes.
        constexpr uint64_t kBatch = 8;
        const uint64_t every = std::max<uint64_t>((to - from) / kMarks, 1);
        for (uint64_t next = read + every; read < to;) {
            if (to - read > (kLongestRun + 1) * kBatch) {
                for (uint64_t i = 0; i < kBatch; ++i)
                    Step(read, unpacked);
            } else {
                Step(read, unpacked);
            }
            if (read >= next && read < to) {
                marks.push_back({read, unpacked});
                next = read + every;
            }
        }
        exit = {read, unpacked};
    }
    // One run from the control byte at read, which lies before to.
    void Step(uint64_t& read, uint64_t& unpacked) const
    {
        const uint32_t control = bytes[read];
        const uint32_t run = (control & 0x7F) + 1;
        read += 1 + (run & (0u - (control >> 7)));
        unpacked += run;
    }
    // Goes on from the true walk's entry into the stretch (read, a control byte, with the unpacked
    // offset there) to its exit, adding the true control bytes it knows from where they meet to found.
    void Join(uint64_t& read, uint64_t& unpacked, std::vector<Mark>& found) const
    {
        for (size_t i = 0;;) {
            if (read >= to)
                return;
            while (i < early.size() && early[i].read < read)
                ++i;
            if (i < early.size() && early[i].read == read) {
                const uint64_t shift = unpacked - early[i].unpacked;
                for (; i < early.size(); ++i)
                    found.push_back({early[i].read, early[i].unpacked + shift});
                for (const Mark& mark : marks)
                    found.push_back({mark.read, mark.unpacked + shift});
                read = exit.read;
                unpacked = exit.unpacked + shift;
                return;
            }
            // Where the walks do not meet, the true one goes on alone.
            Step(read, unpacked);
        }
    }
};

// Finds, from runs standing at unpacked offset at, the positions of the runs at each of the unpacked
// offsets (ascending, none before at), and checks that the runs fill the unpacked size.
bool FindInOrder(PackedRuns& runs, uint64_t at, const uint64_t* offsets, size_t count, RunPosition* const* found,
                 uint32_t unpackedSize)
{
    for (size_t i = 0; i <= count; ++i) {
        const uint64_t offset = i < count ? offsets[i] : unpackedSize;
        if (!runs.Skip(offset - at))
            return false;
        at = offset;
        if (i < count)
            *found[i] = runs.Position();
    }
    return true;
}

// FindInOrder for runs of a patch in memory, its walk shared: the bytes after the run that runs stands
// in are cut into up to walkers stretches walked side by side, each but the first on a thread of its
// own, and each position is then found from the last control byte known before it.
bool FindInParallel(PackedRuns& runs, PatchFile& file, uint32_t unpackedSize, const uint64_t* offsets, size_t count,
                    RunPosition* const* found, uint32_t walkers)
{
    const uint8_t* bytes = file.InMemory();
    const RunPosition start = runs.Position();
    // The walks begin at the control byte after the run runs stands in.
    const uint64_t first = start.read;
    const uint64_t size = file.GetSize();
    RunWalk walks[kMostParts];
    const uint32_t stretches = uint32_t(std::clamp<uint64_t>((size - std::min(first, size)) / (4 << 10), 1, walkers));
    for (uint32_t i = 0; i < stretches; ++i)
        walks[i] = RunWalk(bytes, first + (size - first) * i / stretches, first + (size - first) * (i + 1) / stretches);
    Tarnvale::RunSideBySide(walks, stretches, "patch runs");
    std::vector<RunWalk::Mark> marks{{start.read, start.runEnd}};
    uint64_t read = start.read, unpacked = start.runEnd;
    for (uint32_t i = 0; i < stretches; ++i)
        walks[i].Join(read, unpacked, marks);
    // Each offset, and the unpacked size, from the last true control byte before it.
    for (size_t i = 0; i <= count; ++i) {
        const uint64_t offset = i < count ? offsets[i] : unpackedSize;
        const auto after = std::upper_bound(marks.begin(), marks.end(), offset,
                                            [](uint64_t at, const RunWalk::Mark& mark) { return at < mark.unpacked; });
        RunPosition from = start;
        uint64_t at = start.runEnd - start.left;
        if (offset >= start.runEnd) {
            from = RunPosition{uint32_t((after - 1)->read), uint32_t((after - 1)->unpacked), 0, 0};
            at = (after - 1)->unpacked;
        }
        PackedRuns walk(file, 0, unpackedSize, from);
        if (!walk.Skip(offset - at))
            return false;
        if (i < count)
            *found[i] = walk.Position();
    }
    return true;
}

// A packed patch applied from its runs. The runs of the whole body are checked, and where the blocks
// begin found in them, in one reading before the output is sized; each block is then read from its
// runs through a reader of its own. A patch in memory with a source whose reads may be shared, into a
// sink that takes parts, is made in parts, each on a thread of its own; where each part starts in each
// block is found in the same reading, whose walk of the runs past the control block is then shared by
// threads too.
bool ApplyPackedBSDiff(PatchFile& file, PatchSink& sink, uint32_t targetSize, PatchSource& source)
{
    uint32_t unpackedSize = 0;
    if (!ReadUnpackedSize(file, unpackedSize) || unpackedSize < kBodyOffset)
        return false;
    Lengths lengths{};
    Part parts[kMostParts];
    uint32_t count = 1;
    {
        PackedRuns runs(file, 0, unpackedSize);
        uint8_t fields[kBodyOffset - kHeaderSize];
        if (!runs.CopyTo(fields, sizeof fields) ||
            !ReadLengths(fields, unpackedSize - kBodyOffset, targetSize, lengths))
            return false;
        parts[0].runs[0] = runs.Position();
        const uint32_t wanted =
            file.InMemory() != nullptr && source.SharesReads() ? std::clamp<uint32_t>(sink.Parts(), 1, kMostParts) : 1;
        if (wanted > 1) {
            if ((count = CutIntoParts(runs, lengths, targetSize, wanted, parts)) == 0)
                return false;
        } else if (!runs.Skip(uint64_t(lengths.control))) {
            return false;
        }
        // Where each part begins in the difference and extra blocks, and the extra block itself, as
        // unpacked offsets in order; the runs are walked to the end of the body to find them.
        parts[0].runs[1] = runs.Position();
        const uint64_t difference = kBodyOffset + uint64_t(lengths.control);
        const uint64_t extra = difference + uint64_t(lengths.difference);
        uint64_t offsets[2 * kMostParts];
        RunPosition* starts[2 * kMostParts];
        size_t found = 0;
        for (uint32_t part = 1; part < count; ++part) {
            offsets[found] = difference + uint64_t(parts[part].at.difference);
            starts[found++] = &parts[part].runs[1];
        }
        offsets[found] = extra;
        starts[found++] = &parts[0].runs[2];
        for (uint32_t part = 1; part < count; ++part) {
            offsets[found] = extra + uint64_t(parts[part].at.extra);
            starts[found++] = &parts[part].runs[2];
        }
        if (wanted > 1 ? !FindInParallel(runs, file, unpackedSize, offsets, found, starts, wanted)
                       : !FindInOrder(runs, difference, offsets, found, starts, unpackedSize))
            return false;
    }
    if (!sink.Begin(targetSize))
        return false;
    Patch patch{file, unpackedSize, lengths, targetSize, source};
    for (uint32_t part = 0; part < count; ++part) {
        parts[part].patch = &patch;
        parts[part].end = part + 1 < count ? parts[part + 1].at.target : int64_t(targetSize);
        parts[part].sink = part == 0 ? &sink : sink.Part(uint32_t(parts[part].at.target));
        if (parts[part].sink == nullptr)
            return false;
    }
    Tarnvale::RunSideBySide(parts, count, "patch part");
    return std::all_of(parts, parts + count, [](const Part& part) { return part.done; });
}

// A difference patch applied from its file, each block through a reader of its own.
bool ApplyBSDiffFrom(PatchFile& patch, PatchSink& sink, uint32_t targetSize, PatchSource& source)
{
    const uint32_t patchSize = patch.GetSize();
    uint8_t fields[kBodyOffset - kHeaderSize];
    Lengths lengths{};
    if (patchSize < kBodyOffset || !patch.Read(0, fields, kHeaderSize, sizeof fields) ||
        !ReadLengths(fields, int64_t(patchSize) - kBodyOffset, targetSize, lengths))
        return false;
    const uint64_t difference = kBodyOffset + uint64_t(lengths.control);
    return ApplyTriples(StreamBlock(patch, 0, kBodyOffset, uint64_t(lengths.control)),
                        StreamBlock(patch, 1, difference, uint64_t(lengths.difference)),
                        StreamBlock(patch, 2, difference + uint64_t(lengths.difference), uint64_t(lengths.extra)),
                        lengths, sink, targetSize, source);
}

// The body of a difference or packed patch: from memory where the patch is there, else through its
// file.
bool ApplyBody(PatchFile& patch, PatchSink& sink, uint32_t targetSize, PatchSource& source)
{
    if (const uint8_t* bytes = patch.InMemory())
        return VTUpdate::PTCApply_BSDiff(bytes, patch.GetSize(), sink, targetSize, source);
    uint8_t type = 0;
    if (patch.GetSize() < 32 || !patch.Read(0, &type, kTypeOffset, 1))
        return false;
    if (type == kTypePacked)
        return ApplyPackedBSDiff(patch, sink, targetSize, source);
    return ApplyBSDiffFrom(patch, sink, targetSize, source);
}

// The CRC-32 of a source: known, computed here, or computed on a thread of its own while the body is
// applied (a source that cannot be read then counts as computed here).
class SourceCrc {
public:
    SourceCrc(PatchSource& source, uint32_t known) : value(known), source_(source) {}
    ~SourceCrc() { Finish(); }

    bool Compute() { return value != 0 || source_.Crc32(value); }
    bool Start()
    {
        if (Tarnvale::Thread::Create(Run, this, &thread_, "source CRC", 0, 0))
            return true;
        thread_ = nullptr;
        return Compute();
    }
    // Waits for a CRC started on its own thread.
    void Finish()
    {
        if (thread_ == nullptr)
            return;
        Tarnvale::Thread::Join(thread_);
        Tarnvale::Thread::Release(thread_);
        thread_ = nullptr;
    }

    uint32_t value;

private:
    static int32_t Run(void* argument)
    {
        auto& crc = *static_cast<SourceCrc*>(argument);
        crc.source_.Crc32(crc.value);
        return 0;
    }

    PatchSource& source_;
    Tarnvale::Thread* thread_ = nullptr;
};

std::string PatchUnreadable()
{
    return Localize("(The patch could not be read.) {ContactTechSupport} (VTUpdate::PTCApply)");
}

Result& CrcMismatch(Result& result, std::string_view name, uint32_t expected, uint32_t actual)
{
    return Fail(result, name,
                Localize("(CRC mismatch: expected 0x%08x, actual 0x%08x.) {ContactTechSupport} (VTUpdate::PTCApply)",
                         expected, actual));
}

} // namespace

bool PatchSource::Crc32(uint32_t& crc)
{
    constexpr uint32_t kPiece = 0x100000;
    const uint32_t size = GetSize();
    std::unique_ptr<uint8_t[]> piece(new uint8_t[std::min(size, kPiece)]);
    crc = 0;
    for (uint32_t at = 0; at < size; at += kPiece) {
        const uint32_t count = std::min(kPiece, size - at);
        if (!Read(piece.get(), at, count))
            return false;
        crc = Tarnvale::Crc32(piece.get(), count, crc);
    }
    return true;
}

bool MemoryPatchSource::Read(uint8_t* out, uint32_t offset, uint32_t size)
{
    std::memcpy(out, bytes_ + offset, size);
    return true;
}

bool MemoryPatchSource::Crc32(uint32_t& crc)
{
    crc = Tarnvale::Crc32(bytes_, size_, 0);
    return true;
}

bool BufferPatchSink::Begin(uint32_t size)
{
    filled_ = 0;
    SizeOutput(output_, size);
    return true;
}

uint8_t* BufferPatchSink::Room(uint32_t& capacity)
{
    capacity = output_.GetSize() - filled_;
    return output_.GetData() + filled_;
}

bool BufferPatchSink::Produced(uint32_t count)
{
    filled_ += count;
    return true;
}

bool MemoryPatchFile::Read(uint32_t, uint8_t* out, uint32_t offset, uint32_t size)
{
    if (offset > size_ || size > size_ - offset)
        return false;
    std::memcpy(out, bytes_ + offset, size);
    return true;
}

PatchWindow::PatchWindow(PatchFile& file, uint32_t reader) : file_(file), reader_(reader)
{
    if ((bytes_ = file.InMemory()) != nullptr)
        end_ = file.GetSize();
}

bool PatchWindow::Fill(uint32_t offset)
{
    const uint32_t size = file_.GetSize();
    if (offset >= size || file_.InMemory() != nullptr)
        return false;
    if (piece_ == nullptr) {
        capacity_ = std::clamp(file_.PieceSize(), 1u, size);
        piece_.reset(new uint8_t[capacity_]);
    }
    const uint32_t count = std::min(capacity_, size - offset);
    // Until the read succeeds nothing is held.
    first_ = end_ = 0;
    if (!file_.Read(reader_, piece_.get(), offset, count))
        return false;
    bytes_ = piece_.get();
    first_ = offset;
    end_ = offset + count;
    return true;
}

uint8_t* TargetWindow::Next(int64_t wanted, uint32_t& count)
{
    if (filled_ == capacity_) {
        room_ = sink_.Room(capacity_);
        filled_ = 0;
        if (room_ == nullptr || capacity_ == 0)
            return nullptr;
    }
    count = uint32_t(std::min<int64_t>(wanted, capacity_ - filled_));
    return room_ + filled_;
}

bool TargetWindow::Advance(uint32_t count)
{
    filled_ += count;
    return filled_ < capacity_ || Hand();
}

bool TargetWindow::Put(const uint8_t* bytes, uint32_t size)
{
    return Fill(size, [bytes](uint8_t* at, uint32_t done, uint32_t count) {
        if (bytes == nullptr)
            std::memset(at, 0, count);
        else if (at != bytes + done) // a buffer sink may hand back the very bytes it is given
            std::memcpy(at, bytes + done, count);
        return true;
    });
}

bool TargetWindow::Hand()
{
    const uint32_t filled = filled_;
    filled_ = capacity_ = 0;
    return sink_.Produced(filled);
}

bool SinkWhole(PatchSink& sink, const uint8_t* bytes, uint32_t size)
{
    if (!sink.Begin(size))
        return false;
    TargetWindow window(sink);
    return window.Put(bytes, size) && window.Finish();
}

Result& ApplyPatchTo(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc,
                     const uint8_t* patch, uint32_t patchSize, PatchSink& sink, Buffer& audio)
{
    MemoryPatchFile file(patch, patchSize);
    return VTUpdate::PTCApply(result, name, source, sourceCrc, file, sink, audio);
}

Result& ApplyPatchTo(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc,
                     PatchFile& patch, PatchSink& sink, Buffer& audio)
{
    return VTUpdate::PTCApply(result, name, source, sourceCrc, patch, sink, audio);
}

Result& ApplyPatch(Result& result, std::string_view name, const uint8_t* source, uint32_t sourceSize,
                   uint32_t sourceCrc, const uint8_t* patch, uint32_t patchSize, Buffer& output)
{
    MemoryPatchSource from(source, sourceSize);
    BufferPatchSink to(output);
    output.Resize(0);
    MemoryPatchFile file(patch, patchSize);
    // An Ogg patch decodes into the output itself: the sink then finds its bytes where they are.
    return VTUpdate::PTCApply(result, name, &from, sourceCrc, file, to, output);
}

bool PatchNeedsSource(const uint8_t* patch, uint32_t patchSize)
{
    return !(patchSize >= kHeaderSize && (patch[kTypeOffset] == kTypeStored || patch[kTypeOffset] == kTypeOgg));
}

bool PatchNeedsSource(PatchFile& patch)
{
    uint8_t header[kHeaderSize];
    return patch.GetSize() < kHeaderSize || !patch.Read(0, header, 0, kHeaderSize) ||
           PatchNeedsSource(header, kHeaderSize);
}

namespace VTUpdate {

Result& PTCApply(Result& result, std::string_view name, PatchSource* source, uint32_t sourceCrc, PatchFile& patch,
                 PatchSink& sink, Buffer& audio)
{
    const uint32_t patchSize = patch.GetSize();
    if (patchSize < kHeaderSize)
        return Fail(result, name,
                    Localize("(Invalid header: the patch has only %u bytes.) {ContactTechSupport} (VTUpdate::PTCApply)",
                             patchSize));
    uint8_t headerBytes[kHeaderSize];
    if (!patch.Read(0, headerBytes, 0, kHeaderSize))
        return Fail(result, name, PatchUnreadable());
    const Header header = ReadHeader(headerBytes);
    if (header.headerSize != static_cast<int16_t>(kHeaderSize) || header.version != kVersion)
        return Fail(result, name,
                    Localize("(Invalid header: size %d, version %d.) {ContactTechSupport} (VTUpdate::PTCApply)",
                             header.headerSize, header.version));
    const std::string stopped =
        Localize("(The target could not be written.) {ContactTechSupport} (VTUpdate::PTCApply)");

    if (header.type == kTypeStored) {
        if (header.targetSize > patchSize - kHeaderSize)
            return Fail(result, name, InvalidTargetSize(header.targetSize, patchSize - kHeaderSize));
        const auto fill = [&patch](uint8_t* at, uint32_t done, uint32_t count) {
            return patch.Read(0, at, kHeaderSize + done, count);
        };
        if (!SinkWhole(sink, header.targetSize, fill))
            return Fail(result, name, stopped);
        return result = Result::Ok();
    }
    if (header.type == kTypeOgg)
        return InstallerDecompressOggTo(result, patch, kHeaderSize, sink, audio);

    const uint32_t sourceSize = source != nullptr ? source->GetSize() : 0;
    if (header.sourceSize != sourceSize)
        return Fail(result, name,
                    Localize("(Invalid source file size: expected %d, actual %d.) {ContactTechSupport} "
                             "(VTUpdate::PTCApply)",
                             static_cast<int>(header.sourceSize), static_cast<int>(sourceSize)));
    MemoryPatchSource none(nullptr, 0);
    PatchSource& from = source != nullptr ? *source : none;
    // The body is applied alongside the CRC only when it has one to apply: a patch that fails before
    // its body gives its own error, as it would after a sequential check.
    const bool alongside = sourceCrc == 0 && from.SharesReads() && patchSize > kHeaderSize &&
                           (header.type == kTypeDifference || header.type == kTypePacked);
    SourceCrc crc(from, sourceCrc);
    if (alongside ? !crc.Start() : !crc.Compute())
        return Fail(result, name, Localize("(The source could not be read.) {ContactTechSupport} (VTUpdate::PTCApply)"));
    if (!alongside && crc.value != header.sourceCrc)
        return CrcMismatch(result, name, header.sourceCrc, crc.value);
    if (alongside) {
        const bool applied = ApplyBody(patch, sink, header.targetSize, from);
        crc.Finish();
        if (crc.value != header.sourceCrc)
            return CrcMismatch(result, name, header.sourceCrc, crc.value);
        if (!applied)
            return Fail(result, name, Localize("(PTCApply_BSDiff flunked.) {ContactTechSupport} (VTUpdate::PTCApply)"));
        return result = Result::Ok();
    }
    if (patchSize == kHeaderSize) {
        // No body: the patch says nothing of the target's bytes; they are zeros. Twenty-four bytes
        // are no reason to allocate: a target beyond the shared buffers' inline storage is refused.
        if (header.targetSize > Buffer::kInlineCapacity)
            return Fail(result, name, InvalidTargetSize(header.targetSize, 0));
        if (!SinkWhole(sink, nullptr, header.targetSize))
            return Fail(result, name, stopped);
        return result = Result::Ok();
    }
    if (header.type != kTypeDifference && header.type != kTypePacked)
        return Fail(result, name,
                    Localize("(Unknown flags: %d.) {ContactTechSupport} (VTUpdate::PTCApply)", header.type));
    if (!ApplyBody(patch, sink, header.targetSize, from))
        return Fail(result, name, Localize("(PTCApply_BSDiff flunked.) {ContactTechSupport} (VTUpdate::PTCApply)"));
    return result = Result::Ok();
}

bool PTCApply_BSDiff(const uint8_t* patch, uint32_t patchSize, PatchSink& sink, uint32_t targetSize,
                     PatchSource& source)
{
    if (patchSize < 32)
        return false;
    if (patch[kTypeOffset] != kTypePacked)
        return ApplyBSDiff(patch, patchSize, sink, targetSize, source);
    MemoryPatchFile file(patch, patchSize);
    return ApplyPackedBSDiff(file, sink, targetSize, source);
}

std::unique_ptr<uint8_t[]> UnpackPatchRLE(const uint8_t* patch, uint32_t& size)
{
    uint32_t unpackedSize = 0;
    MemoryPatchFile file(patch, size);
    if (!ReadUnpackedSize(file, unpackedSize))
        return nullptr;
    PackedRuns runs(file, 0, unpackedSize);
    // The runs are checked before the copy is sized from them.
    if (!PackedRuns(file, 0, unpackedSize).Skip(unpackedSize - kHeaderSize))
        return nullptr;
    std::unique_ptr<uint8_t[]> unpacked(new uint8_t[unpackedSize]);
    std::memcpy(unpacked.get(), patch, kHeaderSize);
    if (!runs.CopyTo(unpacked.get() + kHeaderSize, unpackedSize - kHeaderSize))
        return nullptr;
    unpacked[kTypeOffset] = kTypeDifference;
    size = unpackedSize;
    return unpacked;
}

bool ApplyBSDiff(const uint8_t* patch, uint32_t patchSize, PatchSink& sink, uint32_t targetSize, PatchSource& source)
{
    Lengths lengths{};
    if (patchSize < kBodyOffset || patch[kTypeOffset] != kTypeDifference ||
        !ReadLengths(patch + kHeaderSize, int64_t(patchSize) - kBodyOffset, targetSize, lengths))
        return false;
    const uint8_t* control = patch + kBodyOffset;
    const uint8_t* difference = control + lengths.control;
    return ApplyTriples(PlainBlock(control), PlainBlock(difference), PlainBlock(difference + lengths.difference),
                        lengths, sink, targetSize, source);
}

int64_t ReadSignMagnitude32(const uint8_t* at)
{
    const uint32_t value = Tarnvale::LoadLittleEndian32(at);
    const int64_t magnitude = value & 0x7FFFFFFF;
    return (value & 0x80000000) != 0 ? -magnitude : magnitude;
}

} // namespace VTUpdate
