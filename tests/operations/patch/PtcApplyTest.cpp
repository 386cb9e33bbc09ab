// Tests of the PTC patch applier: patches made by bsdiff and re-encoded by an independent tool, a table
// of patches written by PtcBuilder for each check and bound, and every truncation and one-byte
// corruption of sound patches.
#include "operations/FixtureFiles.h"

#include "support/PtcBuilder.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include "operations/patch/InstallerBSDiff.h"
#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"

#include "engine/base/SymbolTable.h"

#include "system/hash/Checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using OperationsTest::FixtureFile;
using TarnvaleTest::PtcBuilder;
using TarnvaleTest::PtcControlBlock;
using TarnvaleTest::PtcLiteralRun;
using TarnvaleTest::PtcZeroRun;

namespace {

const uint8_t* Bytes(const std::string& data)
{
    return reinterpret_cast<const uint8_t*>(data.data());
}

uint32_t Crc(const std::string& data)
{
    return Tarnvale::Crc32(data.data(), data.size(), 0);
}

std::string Hex(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string Contents(const Buffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// A patch read through a file: reads checked against its bounds and, past the header, that each
// reader goes on where it stopped; pieces of a few bytes.
class StreamedPatch final : public PatchFile {
public:
    explicit StreamedPatch(const std::string& bytes) : bytes_(bytes) {}
    uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool Read(uint32_t reader, uint8_t* out, uint32_t offset, uint32_t size) override
    {
        EXPECT_LE(uint64_t(offset) + size, bytes_.size());
        EXPECT_LT(reader, 3u);
        if (reader >= 3 || uint64_t(offset) + size > bytes_.size())
            return false;
        if (offset >= 24) {
            if (ends_[reader] != 0 && ends_[reader] != offset)
                ++jumps;
            ends_[reader] = offset + size;
        }
        std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }
    uint32_t PieceSize() const override { return 5; }

    int jumps = 0;

private:
    const std::string& bytes_;
    uint32_t ends_[3] = {};
};

// The target in a string, taken in up to three parts at once, each written at its place in rooms of
// seven bytes; a part must not write past the next one's start.
class PartsSink final : public PatchSink {
public:
    bool Begin(uint32_t size) override
    {
        target.assign(size, '\0');
        parts_.clear();
        parts_.emplace_back(new At(*this, 0));
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override { return parts_.front()->Room(capacity); }
    bool Produced(uint32_t count) override { return parts_.front()->Produced(count); }
    uint32_t Parts() const override { return 3; }
    PatchSink* Part(uint32_t offset) override
    {
        EXPECT_GT(offset, parts_.back()->start);
        parts_.emplace_back(new At(*this, offset));
        return parts_.back().get();
    }
    // The parts taken, each as far as written.
    std::vector<std::pair<uint32_t, uint32_t>> Written() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> written;
        for (const auto& part : parts_)
            written.emplace_back(part->start, part->at);
        return written;
    }

    std::string target;

private:
    struct At final : PatchSink {
        At(PartsSink& whole, uint32_t offset) : whole(whole), start(offset), at(offset) {}
        bool Begin(uint32_t) override { return false; }
        uint8_t* Room(uint32_t& capacity) override
        {
            capacity = std::min<uint32_t>(7, uint32_t(whole.target.size()) - at);
            return reinterpret_cast<uint8_t*>(&whole.target[at]);
        }
        bool Produced(uint32_t count) override
        {
            at += count;
            return true;
        }
        PartsSink& whole;
        const uint32_t start;
        uint32_t at;
    };
    std::vector<std::unique_ptr<At>> parts_;
};

class PtcApplyTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallerLocalization& texts = InstallerLocalization::Get();
        texts.Clear();
        texts.SetSymbol("ErrorApplyingPatch%s", "Can't apply %s.");
        texts.SetSymbol("ContactTechSupport", "Call us.");
    }
    void TearDown() override
    {
        InstallerLocalization::Get().Clear();
        output_->Empty();
        streamed_->Empty();
        audio_->Empty();
    }
    // Applies the patch from memory into the output, and through a file into a buffer of its own:
    // both must give the same result and target.
    Result Apply(const std::string& patch, const std::string& source, uint32_t crc = 0)
    {
        Result result;
        ApplyPatch(result, "p.ptc", source.empty() ? nullptr : Bytes(source), static_cast<uint32_t>(source.size()), crc,
                   Bytes(patch), static_cast<uint32_t>(patch.size()), *output_);
        StreamedPatch file(patch);
        MemoryPatchSource from(source.empty() ? nullptr : Bytes(source), static_cast<uint32_t>(source.size()));
        BufferPatchSink sink(*streamed_);
        Result streamed;
        ApplyPatchTo(streamed, "p.ptc", &from, crc, file, sink, *audio_);
        EXPECT_EQ(streamed.level, result.level);
        EXPECT_EQ(streamed.message, result.message);
        if (result.level == ResultLevel::SUCCESS) {
            EXPECT_TRUE(Contents(*streamed_) == Contents(*output_));
        }
        // And from memory into a sink that takes parts: the same again, each part ending where the
        // next begins.
        PartsSink parts;
        Result inParts;
        ApplyPatchTo(inParts, "p.ptc", &from, crc, Bytes(patch), static_cast<uint32_t>(patch.size()), parts, *audio_);
        EXPECT_EQ(inParts.level, result.level);
        EXPECT_EQ(inParts.message, result.message);
        const auto written = parts.Written();
        for (size_t part = 0; part + 1 < written.size(); ++part)
            EXPECT_LE(written[part].second, written[part + 1].first);
        if (result.level == ResultLevel::SUCCESS) {
            EXPECT_TRUE(parts.target == Contents(*output_));
            for (size_t part = 0; part + 1 < written.size(); ++part)
                EXPECT_EQ(written[part].second, written[part + 1].first);
            lastParts = written.size();
        }
        // A packed patch's first reader goes back once, from the reading that finds where its blocks
        // begin to its control block; the Ogg decoder seeks where it likes.
        const uint8_t type = patch.size() >= 24 ? uint8_t(patch[3]) : 0;
        if (type != PtcBuilder::kOgg) {
            EXPECT_LE(file.jumps, type == PtcBuilder::kPacked ? 1 : 0);
        }
        return result;
    }

    // The parts the last successful application was made in.
    size_t lastParts = 0;
    std::unique_ptr<Buffer> output_ = std::make_unique<Buffer>();
    std::unique_ptr<Buffer> streamed_ = std::make_unique<Buffer>();
    std::unique_ptr<Buffer> audio_ = std::make_unique<Buffer>();
};

const char kFlunked[] = "Can't apply p.ptc. (PTCApply_BSDiff flunked.) Call us. (VTUpdate::PTCApply)";

} // namespace

TEST_F(PtcApplyTest, PatchesMadeByBsdiffGiveTheirTargets)
{
    bool negativeZ = false;
    bool madeInParts = false;
    for (const char* name : {"edits", "moved"}) {
        SCOPED_TRACE(name);
        const std::string source = FixtureFile(std::string("ptc/") + name + ".source");
        const std::string target = FixtureFile(std::string("ptc/") + name + ".target");
        const std::string patch = FixtureFile(std::string("ptc/") + name + ".ptc");
        for (uint32_t crc : {0u, Crc(source)}) {
            const Result result = Apply(patch, source, crc);
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
            EXPECT_TRUE(Contents(*output_) == target);
            madeInParts = madeInParts || lastParts > 1;
        }
        // The fixtures cover a triple that moves back in the source.
        uint32_t size = static_cast<uint32_t>(patch.size());
        std::unique_ptr<uint8_t[]> unpacked;
        const uint8_t* body = Bytes(patch);
        if (patch[3] == PtcBuilder::kPacked) {
            unpacked = VTUpdate::UnpackPatchRLE(body, size);
            ASSERT_NE(unpacked, nullptr);
            body = unpacked.get();
        }
        const int64_t control = VTUpdate::ReadSignMagnitude32(body + 32);
        for (int64_t at = 0; at + 12 <= control; at += 12)
            negativeZ = negativeZ || VTUpdate::ReadSignMagnitude32(body + 56 + at + 8) < 0;
    }
    EXPECT_TRUE(negativeZ);
    EXPECT_TRUE(madeInParts);
}

namespace {

// A sink that gives rooms of at most room bytes and keeps what it is handed; refuses after
// refuseAfter pieces.
class PieceSink final : public PatchSink {
public:
    explicit PieceSink(uint32_t room, uint32_t refuseAfter = 0xFFFFFFFF) : room_(room), refuseAfter_(refuseAfter) {}
    bool Begin(uint32_t size) override
    {
        size_ = size;
        ++begun;
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override
    {
        capacity = std::min<uint32_t>(room_, size_ - uint32_t(target.size()));
        window_.assign(capacity, 0);
        return window_.data();
    }
    bool Produced(uint32_t count) override
    {
        target.append(reinterpret_cast<const char*>(window_.data()), count);
        return ++pieces <= refuseAfter_;
    }

    std::string target;
    int begun = 0;
    uint32_t pieces = 0;

private:
    uint32_t room_;
    uint32_t refuseAfter_;
    uint32_t size_ = 0;
    std::vector<uint8_t> window_;
};

// A source in memory whose reads are checked against its bounds and that fails from read failAt on.
class CheckedSource final : public PatchSource {
public:
    explicit CheckedSource(const std::string& bytes, uint32_t failAt = 0xFFFFFFFF) : bytes_(bytes), failAt_(failAt) {}
    uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool Read(uint8_t* out, uint32_t offset, uint32_t size) override
    {
        EXPECT_LE(uint64_t(offset) + size, bytes_.size());
        if (reads++ >= failAt_)
            return false;
        std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }
    uint32_t reads = 0;

private:
    const std::string& bytes_;
    uint32_t failAt_;
};

} // namespace

TEST_F(PtcApplyTest, TargetsGoToTheSinkInTheRoomsItGives)
{
    for (const char* name : {"edits", "moved"}) {
        SCOPED_TRACE(name);
        const std::string source = FixtureFile(std::string("ptc/") + name + ".source");
        const std::string target = FixtureFile(std::string("ptc/") + name + ".target");
        const std::string patch = FixtureFile(std::string("ptc/") + name + ".ptc");
        for (uint32_t room : {1u, 7u, 4096u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(room);
            PieceSink sink(room);
            CheckedSource from(source);
            Result result;
            ApplyPatchTo(result, "p.ptc", &from, 0, Bytes(patch), static_cast<uint32_t>(patch.size()), sink, *output_);
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
            EXPECT_EQ(sink.begun, 1);
            EXPECT_TRUE(sink.target == target);
        }
        // A source whose read fails, and a sink that stops taking the target, fail the application.
        CheckedSource failing(source, 1);
        PieceSink sink(16);
        Result result;
        ApplyPatchTo(result, "p.ptc", &failing, Crc(source), Bytes(patch), static_cast<uint32_t>(patch.size()), sink,
                     *output_);
        EXPECT_EQ(result.message, kFlunked);
        CheckedSource from(source);
        PieceSink refusing(16, 1);
        ApplyPatchTo(result, "p.ptc", &from, Crc(source), Bytes(patch), static_cast<uint32_t>(patch.size()), refusing,
                     *output_);
        EXPECT_EQ(result.message, kFlunked);
        EXPECT_EQ(refusing.pieces, 2u);
    }
    // A stored patch goes to the sink in pieces too; the CRC of an unknown source is read through it.
    PieceSink stored(3);
    Result result;
    const std::string patch = PtcBuilder::Stored("stored bytes").Build();
    ApplyPatchTo(result, "p.ptc", nullptr, 0, Bytes(patch), static_cast<uint32_t>(patch.size()), stored, *output_);
    EXPECT_EQ(stored.target, "stored bytes");
    const std::string source = "ABCDEFGH";
    const std::string difference = PtcBuilder::Difference(source, "ABxDEFGH+extra", {{8, 6, 0}}).Build();
    CheckedSource unreadable(source, 0);
    PieceSink none(4096);
    ApplyPatchTo(result, "p.ptc", &unreadable, 0, Bytes(difference), static_cast<uint32_t>(difference.size()), none,
                 *output_);
    EXPECT_EQ(result.message, "Can't apply p.ptc. (The source could not be read.) Call us. (VTUpdate::PTCApply)");
    EXPECT_EQ(none.begun, 0);
}

TEST_F(PtcApplyTest, ChecksAndBoundsOfBuiltPatches)
{
    const std::string source = "ABCDEFGH";
    const std::string target = "ABxDEFGH+extra";
    const std::vector<TarnvaleTest::PtcTriple> triples = {{8, 6, 0}};
    const auto difference = [&](auto change) {
        PtcBuilder patch = PtcBuilder::Difference(source, target, triples);
        change(patch);
        return patch.Build();
    };
    const auto packed = [&](auto change) {
        PtcBuilder patch = PtcBuilder::Packed(source, target, triples);
        change(patch);
        return patch.Build();
    };
    const auto none = [](PtcBuilder&) {};
    const std::string ogg = FixtureFile("ogg/mono22050.ogg");
    const auto wave = std::make_unique<Buffer>();
    Result decoded;
    ASSERT_EQ(InstallerDecompressOgg(decoded, Bytes(ogg), static_cast<uint32_t>(ogg.size()), *wave).level,
              ResultLevel::SUCCESS);

    // The run-length cases: 0x05 is six zeros, 0x85 six literal bytes, and a run past the unpacked
    // size is cut; the body of "ABCDEF" to "ABCDEF" + "xyz\0\0\0" is 44 bytes, six zeros, six extra.
    PtcBuilder runs = PtcBuilder::Packed("ABCDEF", std::string("ABCDEFxyz\0\0\0", 12), {{6, 6, 0}});
    const std::string runsPrefix = runs.Unpacked().substr(24, 44);
    const auto withRuns = [&](const std::string& tail) {
        PtcBuilder patch = runs;
        patch.packed = PtcLiteralRun(runsPrefix) + tail;
        return patch.Build();
    };

    // Sums of every byte pair, so that each lane carries and overflows.
    std::string wideSource, wideTarget;
    for (int i = 0; i < 61; ++i) {
        wideSource.push_back(static_cast<char>(i * 37 + 128));
        wideTarget.push_back(static_cast<char>(i * 91 + 5));
    }

    PtcBuilder headerOnly = PtcBuilder::Difference(source, "", {});
    headerOnly.targetSize = 5;
    PtcBuilder headerOnlyLarge = headerOnly;
    headerOnlyLarge.targetSize = Buffer::kInlineCapacity + 1;
    const struct Case {
        const char* what;
        std::string patch;
        std::string source;
        uint32_t crc;
        std::string output;  // on success
        std::string message; // on failure
    } cases[] = {
        {"stored, no source", PtcBuilder::Stored("stored").Build(), "", 0, "stored", ""},
        {"stored, longer body", PtcBuilder::Stored("stored").Build() + "more", "", 0, "stored", ""},
        {"Ogg, no source", PtcBuilder::Ogg(ogg).Build(), "", 0, Contents(*wave), ""},
        {"header only: zeros", headerOnly.Header(PtcBuilder::kDifference), source, 0, std::string(5, '\0'), ""},
        {"type 2", difference(none), source, 0, target, ""},
        {"type 4", packed(none), source, 0, target, ""},
        {"bad header size", difference([](PtcBuilder& p) { p.headerSize = 23; }), source, 0, "",
         "Can't apply p.ptc. (Invalid header: size 23, version 4.) Call us. (VTUpdate::PTCApply)"},
        {"negative header size", difference([](PtcBuilder& p) { p.headerSize = 0xFFE8; }), source, 0, "",
         "Can't apply p.ptc. (Invalid header: size -24, version 4.) Call us. (VTUpdate::PTCApply)"},
        {"bad version", difference([](PtcBuilder& p) { p.version = 3; }), source, 0, "",
         "Can't apply p.ptc. (Invalid header: size 24, version 3.) Call us. (VTUpdate::PTCApply)"},
        {"type 3", difference([](PtcBuilder& p) { p.type = 3; }), source, 0, "",
         "Can't apply p.ptc. (Unknown flags: 3.) Call us. (VTUpdate::PTCApply)"},
        {"size before CRC", difference(none), source + "!", 0, "",
         "Can't apply p.ptc. (Invalid source file size: expected 8, actual 9.) Call us. (VTUpdate::PTCApply)"},
        {"CRC computed", difference(none), "ABCDEFGX", 0, "",
         "Can't apply p.ptc. (CRC mismatch: expected 0x" + Hex(Crc(source)) + ", actual 0x" + Hex(Crc("ABCDEFGX")) +
             ".) Call us. (VTUpdate::PTCApply)"},
        {"given CRC trusted", difference(none), "abCDEFGH", Crc(source), "abxDEFGH+extra", ""},
        {"given CRC wrong", difference(none), source, Crc(source) ^ 1, "",
         "Can't apply p.ptc. (CRC mismatch: expected 0x" + Hex(Crc(source)) + ", actual 0x" + Hex(Crc(source) ^ 1) +
             ".) Call us. (VTUpdate::PTCApply)"},
        {"x past the source end",
         PtcBuilder::Difference("AB", "abcdef", {{6, 0, 0}}).Build(), "AB", 0, "abcdef", ""},
        {"sums with carries", PtcBuilder::Difference(wideSource, wideTarget, {{61, 0, 0}}).Build(), wideSource, 0,
         wideTarget, ""},
        {"x before the source start",
         PtcBuilder::Difference("ABCD", "abcdef", {{0, 0, -2}, {6, 0, 0}}).Build(), "ABCD", 0, "abcdef", ""},
        {"unreached triple", difference([](PtcBuilder& p) { p.control += PtcControlBlock({{0, 0, 0}}); }), source, 0,
         "", kFlunked},
        {"surplus control byte", difference([](PtcBuilder& p) { p.control += "x"; }), source, 0, "", kFlunked},
        {"surplus difference byte", difference([](PtcBuilder& p) { p.difference += "x"; }), source, 0, "", kFlunked},
        {"surplus extra byte", difference([](PtcBuilder& p) { p.extra += "x"; }), source, 0, "", kFlunked},
        {"runs 0x05 and 0x85", withRuns(PtcZeroRun(6) + "\x85xyz" + std::string(3, '\0')), "ABCDEF", 0,
         std::string("ABCDEFxyz\0\0\0", 12), ""},
        {"run cut at the unpacked size", withRuns(PtcZeroRun(6) + PtcLiteralRun("xyz") + PtcZeroRun(128)), "ABCDEF",
         0, std::string("ABCDEFxyz\0\0\0", 12), ""},
        // The bounds: every read and write stays inside the patch, the source and the output.
        {"under 24 bytes", "abc", "", 0, "",
         "Can't apply p.ptc. (Invalid header: the patch has only 3 bytes.) Call us. (VTUpdate::PTCApply)"},
        {"stored body short", [] { PtcBuilder p = PtcBuilder::Stored("stored"); p.targetSize = 7; return p.Build(); }(),
         "", 0, "",
         "Can't apply p.ptc. (Invalid target size: 7 bytes, but the patch stores 6.) Call us. (VTUpdate::PTCApply)"},
        {"header only, beyond the inline storage", headerOnlyLarge.Header(PtcBuilder::kDifference), source, 0, "",
         "Can't apply p.ptc. (Invalid target size: 4194305 bytes, but the patch stores 0.) Call us. "
         "(VTUpdate::PTCApply)"},
        {"under 32 bytes", headerOnly.Header(PtcBuilder::kDifference) + "BSDIFF", source, 0, "", kFlunked},
        {"bad magic", difference([](PtcBuilder& p) { p.magic = "BSDIFF41"; }), source, 0, "", kFlunked},
        {"body target differs", difference([](PtcBuilder& p) { p.bodyTargetSize = 13; }), source, 0, "", kFlunked},
        {"negative control length", difference([](PtcBuilder& p) { p.controlLength = -12; }), source, 0, "", kFlunked},
        {"negative difference length", difference([](PtcBuilder& p) { p.differenceLength = -8; }), source, 0, "",
         kFlunked},
        {"negative extra length", difference([](PtcBuilder& p) { p.controlLength = 40; }), source, 0, "", kFlunked},
        {"negative x", difference([](PtcBuilder& p) { p.control = PtcControlBlock({{-1, 6, 0}}); }), source, 0, "",
         kFlunked},
        {"negative y", difference([](PtcBuilder& p) { p.control = PtcControlBlock({{8, -6, 0}}); }), source, 0, "",
         kFlunked},
        {"x past the target", difference([](PtcBuilder& p) { p.control = PtcControlBlock({{0x7FFFFFFF, 0, 0}}); }),
         source, 0, "", kFlunked},
        {"y past the target", difference([](PtcBuilder& p) { p.control = PtcControlBlock({{8, 0x7FFFFFFF, 0}}); }),
         source, 0, "", kFlunked},
        {"x past the difference block",
         difference([](PtcBuilder& p) { p.control = PtcControlBlock({{9, 5, 0}}); }), source, 0, "", kFlunked},
        {"unpacked size below 24", packed([](PtcBuilder& p) { p.unpackedSize = 20; }), source, 0, "", kFlunked},
        {"unpacked size beyond the runs", packed([](PtcBuilder& p) { p.unpackedSize = 0xFFFFFFF0; }), source, 0, "",
         kFlunked},
        {"literal run past the patch", packed([](PtcBuilder& p) { p.packed = "\x85" "ab"; }), source, 0, "",
         kFlunked},
        {"runs end short", packed([](PtcBuilder& p) { p.unpackedSize = uint32_t(p.Unpacked().size() + 1); }), source, 0,
         "", kFlunked},
        {"target beyond the blocks",
         difference([](PtcBuilder& p) {
             p.targetSize = 0x7FFFFFF0;
             p.bodyTargetSize = 0x7FFFFFF0;
         }),
         source, 0, "", kFlunked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = Apply(c.patch, c.source, c.crc);
        if (c.message.empty()) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
            EXPECT_TRUE(Contents(*output_) == c.output) << testing::PrintToString(Contents(*output_));
            continue;
        }
        EXPECT_EQ(result.level, ResultLevel::ERROR);
        EXPECT_EQ(result.message, c.message);
        // Nothing is sized from a patch that failed its checks.
        EXPECT_LE(output_->GetSize(), c.patch.size() * 128);
    }
}

TEST_F(PtcApplyTest, TruncatedAndCorruptedPatchesFailCleanly)
{
    for (const char* name : {"edits", "moved"}) {
        SCOPED_TRACE(name);
        const std::string source = FixtureFile(std::string("ptc/") + name + ".source");
        const std::string target = FixtureFile(std::string("ptc/") + name + ".target");
        const std::string patch = FixtureFile(std::string("ptc/") + name + ".ptc");
        const bool packed = patch[3] == PtcBuilder::kPacked;
        for (size_t size = 0; size < patch.size(); ++size) {
            const Result result = Apply(patch.substr(0, size), source);
            // A 24-byte patch is a header alone, whose target is zeros; every other cut of a packed
            // patch loses runs or data.
            if (size == 24)
                EXPECT_EQ(Contents(*output_), std::string(target.size(), '\0'));
            else if (packed)
                EXPECT_EQ(result.level, ResultLevel::ERROR) << size;
            else
                EXPECT_TRUE(result.level == ResultLevel::ERROR || Contents(*output_) == target) << size;
        }
        // Each byte of the header and of the unpacked size or the body's lengths, changed.
        const size_t fields = packed ? 28 : 56;
        for (size_t at = 0; at < fields; ++at) {
            for (int change : {0x01, 0x80, 0xFF}) {
                std::string corrupt = patch;
                corrupt[at] = static_cast<char>(corrupt[at] ^ change);
                const Result result = Apply(corrupt, source);
                if (result.level == ResultLevel::SUCCESS)
                    EXPECT_TRUE(Contents(*output_) == target) << at << " " << change;
                else
                    EXPECT_LE(output_->GetSize(), patch.size() * 128) << at << " " << change;
            }
        }
    }
}

// Run again under the thread sanitizer: the parts and the walks of their runs share the patch and the
// source across threads.
using PtcApplyConcurrency = PtcApplyTest;

TEST_F(PtcApplyConcurrency, LargePackedPatchesGiveInPartsWhatTheyGiveWholeAndFailAlike)
{
    // Sparse changes over many triples; and every copied byte changed by 0x81, whose runs of 128
    // literal 0x81 bytes a walk begun inside them follows three bytes at a time without ever meeting a
    // control byte.
    std::string source(256 << 10, '\0');
    for (uint32_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>((i * 2654435761u) >> 24);
    std::string sparse, dense;
    std::vector<TarnvaleTest::PtcTriple> triples;
    for (uint32_t at = 0; at + 4000 <= source.size(); at += 4000) {
        std::string piece = source.substr(at, 4000);
        for (uint32_t i = at % 61; i < piece.size(); i += 61)
            piece[i] = static_cast<char>(piece[i] + 1);
        sparse += piece + "new";
        triples.push_back({4000, 3, 0});
    }
    for (uint32_t i = 0; i < (64 << 10); ++i)
        dense.push_back(static_cast<char>(source[i] + 0x81));
    dense += "tail";
    const std::string patches[] = {PtcBuilder::Packed(source, sparse, triples).Build(),
                                   PtcBuilder::Packed(source, dense, {{64 << 10, 4, 0}}).Build()};
    const std::string* targets[] = {&sparse, &dense};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string& patch = patches[i];
        EXPECT_EQ(Apply(patch, source).level, ResultLevel::SUCCESS);
        EXPECT_TRUE(Contents(*output_) == *targets[i]);
        EXPECT_GT(lastParts, i == 0 ? 1u : 0u);
        // Cut short and changed here and there, each alike in parts, whole and through a file.
        for (size_t size = 24; size < patch.size(); size += 409)
            Apply(patch.substr(0, size), source);
        for (size_t at = 28; at < patch.size(); at += 397) {
            std::string corrupt = patch;
            corrupt[at] = static_cast<char>(corrupt[at] ^ 0x80);
            Apply(corrupt, source);
        }
    }
}

TEST(PtcFormat, SignMagnitudeNumbersAndTheTypesThatNeedNoSource)
{
    const struct {
        uint32_t stored;
        int64_t value;
    } numbers[] = {{0, 0}, {5, 5}, {0x80000005, -5}, {0x80000000, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, -0x7FFFFFFF}};
    for (const auto& n : numbers) {
        const uint8_t bytes[4] = {uint8_t(n.stored), uint8_t(n.stored >> 8), uint8_t(n.stored >> 16),
                                  uint8_t(n.stored >> 24)};
        EXPECT_EQ(VTUpdate::ReadSignMagnitude32(bytes), n.value) << std::hex << n.stored;
    }
    const struct {
        std::string patch;
        bool needsSource;
    } patches[] = {
        {PtcBuilder::Stored("x").Build(), false},
        {PtcBuilder::Ogg("x").Build(), false},
        {PtcBuilder::Stored("").Build(), false},
        {PtcBuilder::Stored("").Build().substr(0, 23), true},
        {PtcBuilder::Difference("a", "b", {{1, 0, 0}}).Build(), true},
        {PtcBuilder::Packed("a", "b", {{1, 0, 0}}).Build(), true},
        {[] { PtcBuilder p = PtcBuilder::Stored("x"); p.type = 3; return p.Build(); }(), true},
    };
    for (const auto& p : patches)
        EXPECT_EQ(PatchNeedsSource(Bytes(p.patch), static_cast<uint32_t>(p.patch.size())), p.needsSource)
            << testing::PrintToString(p.patch);
}

// The tool writes over an existing output in place: what it leaves is the target, whatever the file
// held before; a failed apply leaves no output it created, and an output that was there stays, emptied
// where the apply had written to it (it is never removed: it may be another name of a file).
TEST(PtcApplyTool, WritesTheTargetOverAnyOutputAndLeavesNoneWhenItFails)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.Host(name), std::ios::binary) << bytes;
        return folder.Host(name);
    };
    const auto read = [&](const std::string& name) {
        std::ifstream file(folder.Host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string source(3000, 's');
    std::string target = source.substr(0, 2000) + "inserted";
    target[17] = 'x';
    const std::string patch = write("p.ptc", PtcBuilder::Packed(source, target, {{2000, 8, 0}}).Build());
    const std::string from = write("source", source);
    const std::string tool = TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ptc_apply/ptc_apply");
    for (const std::string& before : {std::string(), std::string(5000, 'o'), std::string(10, 'o')}) {
        const std::string output = folder.Host("out");
        std::filesystem::remove(output);
        if (!before.empty())
            write("out", before);
        EXPECT_EQ(TarnvaleTest::RunProgram(tool, {from, patch, output}), 0) << before.size();
        EXPECT_TRUE(read("out") == target) << before.size();
    }
    // Cut short, the patch fails once the output has been opened, before it writes to it.
    const std::string cut = write("cut.ptc", PtcBuilder::Packed(source, target, {{2000, 8, 0}}).Build().substr(0, 60));
    std::filesystem::remove(folder.Host("out"));
    EXPECT_EQ(TarnvaleTest::RunProgram(tool, {from, cut, folder.Host("out")}), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("out")));
    // An output that was there stays: as it was where the tool writes over it in place (POSIX), empty
    // where its open makes it anew.
    write("out", std::string(5000, 'o'));
    EXPECT_EQ(TarnvaleTest::RunProgram(tool, {from, cut, folder.Host("out")}), 1);
    ASSERT_TRUE(std::filesystem::exists(folder.Host("out")));
    EXPECT_TRUE(read("out") == std::string(5000, 'o') || read("out").empty());

    // A patch of many triples is made in parts, each written at its place, beside the CRC of a source
    // large enough to be read in pieces; one that fails in a later part, or whose source CRC is wrong
    // once every part is written, leaves no output either.
    constexpr uint32_t kPiece = (16 << 20) / 8 + 512;
    std::string large(8 * kPiece, '\0');
    for (uint32_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 24);
    std::string made;
    std::vector<TarnvaleTest::PtcTriple> triples;
    for (uint32_t at = 0; at < large.size(); at += kPiece) {
        made += large.substr(at, kPiece) + "inserted";
        made[made.size() - kPiece - 8 + at % 977] ^= 0x5A;
        triples.push_back({kPiece, 8, 0});
    }
    const std::string whole = write("large", large);
    PtcBuilder builder = PtcBuilder::Packed(large, made, triples);
    const std::string many = write("many.ptc", builder.Build());
    PtcBuilder wrongCrc = builder;
    wrongCrc.sourceCrc ^= 1;
    // The last triple takes a byte less of the difference block than it holds.
    PtcBuilder lateFailure = builder;
    triples.back() = {kPiece - 1, 9, 0};
    lateFailure.control = PtcControlBlock(triples);
    const std::string failing[] = {write("crc.ptc", wrongCrc.Build()), write("late.ptc", lateFailure.Build())};
    EXPECT_EQ(TarnvaleTest::RunProgram(tool, {whole, many, folder.Host("out")}), 0);
    EXPECT_TRUE(read("out") == made);
    for (const std::string& patch : failing) {
        std::filesystem::remove(folder.Host("out"));
        EXPECT_EQ(TarnvaleTest::RunProgram(tool, {whole, patch, folder.Host("out")}), 1) << patch;
        EXPECT_FALSE(std::filesystem::exists(folder.Host("out"))) << patch;
        write("out", std::string(100, 'o'));
        EXPECT_EQ(TarnvaleTest::RunProgram(tool, {whole, patch, folder.Host("out")}), 1) << patch;
        EXPECT_TRUE(std::filesystem::exists(folder.Host("out"))) << patch;
        EXPECT_EQ(read("out"), "") << patch;
    }
}

// An output that is the source or the patch file, by its own name or another (a hard or a symbolic
// link), is refused before anything is written: the inputs stay as they were, whether the patch is
// packed or not and whether it would apply or fail.
TEST(PtcApplyTool, AnOutputThatIsAnInputIsRefusedAndTheInputsStayAsTheyWere)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    namespace fs = std::filesystem;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.Host(name), std::ios::binary) << bytes;
        return folder.Host(name);
    };
    const auto read = [&](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string source(3000, 's');
    std::string target = source.substr(0, 2000) + "inserted";
    target[17] = 'x';
    const std::string packed = PtcBuilder::Packed(source, target, {{2000, 8, 0}}).Build();
    const std::string difference = PtcBuilder::Difference(source, target, {{2000, 8, 0}}).Build();
    PtcBuilder wrongCrc = PtcBuilder::Difference(source, target, {{2000, 8, 0}});
    wrongCrc.sourceCrc ^= 1;
    const std::string patches[] = {packed, packed.substr(0, 60), difference, wrongCrc.Build()};
    const std::string tool = TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ptc_apply/ptc_apply");
    for (const std::string& patch : patches) {
        for (const std::string output : {"source", "hard", "soft", "p.ptc", "patch-link"}) {
            SCOPED_TRACE(output + " " + std::to_string(patch.size()));
            const std::string from = write("source", source);
            const std::string patchFile = write("p.ptc", patch);
            fs::remove(folder.Host("hard"));
            fs::remove(folder.Host("soft"));
            fs::remove(folder.Host("patch-link"));
            // A link that this system's runtime cannot make (Wine's: a symbolic one) leaves its row out.
            std::error_code unmade;
            fs::create_hard_link(from, folder.Host("hard"), unmade);
            fs::create_symlink(from, folder.Host("soft"), unmade);
            fs::create_hard_link(patchFile, folder.Host("patch-link"), unmade);
            if (!fs::exists(folder.Host(output)))
                continue;
            EXPECT_EQ(TarnvaleTest::RunProgram(tool, {from, patchFile, folder.Host(output)}), 2);
            EXPECT_TRUE(read(from) == source);
            EXPECT_TRUE(read(patchFile) == patch);
        }
    }
}
