// Tests of the Ogg decoding into WAV images: streams encoded by an independent encoder and their
// golden decodings, the refused streams, cut streams, an image longer than the window, the stream's
// seek rule, and the engine's extraction using the same decoder.
#include "operations/FixtureFiles.h"

#include "operations/FileOperations.h"
#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"

#include "engine/files/TemporaryDataFolder.h"
#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Each test feeds bytes to the decoder and compares either the WAV image or the exact failure
// text. Most go through Decode, which fills the shared output_ buffer; a test that needs an image
// later copies it with Output() before decoding again. Others replace the file or the sink with
// small local classes to see the reads, the rooms and when Begin comes, or call the OggStream
// functions directly on a short array. The symbol table is shared state, so the fixture sets the
// one text the messages need and clears it afterwards.
std::string Fixture(const std::string& name)
{
    return OperationsTest::FixtureFile("ogg/" + name);
}

class OggDecodeTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallerLocalization::Get().Clear();
        InstallerLocalization::Get().SetSymbol("ContactTechSupport", "Call us.");
    }
    void TearDown() override
    {
        InstallerLocalization::Get().Clear();
        output_->Empty();
    }
    Result Decode(const std::string& data)
    {
        Result result;
        return InstallerDecompressOgg(result, reinterpret_cast<const uint8_t*>(data.data()),
                                      static_cast<uint32_t>(data.size()), *output_);
    }
    // The length comes from the buffer, so zero bytes among the samples do not end the string.
    std::string Output() const { return std::string(reinterpret_cast<const char*>(output_->GetData()), output_->GetSize()); }

    std::unique_ptr<Buffer> output_ = std::make_unique<Buffer>();
};

std::string Failure(const std::string& reason)
{
    // The whole message is compared, so a reason must bring its own full stop.
    return "Couldn't decompress Ogg data: " + reason + " Call us. (InstallerDecompressOgg)";
}

// The offset of the last page's capture pattern.
size_t LastPage(const std::string& ogg)
{
    // Without a match this is npos, and substr(0, npos) would keep the whole stream instead of
    // cutting it.
    return ogg.rfind("OggS");
}

} // namespace

TEST_F(OggDecodeTest, DecodingMatchesTheGoldenImage)
{
    for (const char* name : {"mono22050", "stereo44100"}) {
        SCOPED_TRACE(name);
        const Result result = Decode(Fixture(std::string(name) + ".ogg"));
        ASSERT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
        const std::string golden = Fixture(std::string(name) + ".wav");
        const std::string wave = Output();
        // The loop below indexes golden by the length of wave, so a difference in size has to stop
        // the test here.
        ASSERT_EQ(wave.size(), golden.size());
        EXPECT_EQ(wave.substr(0, 44), golden.substr(0, 44));
        size_t differing = 0;
        for (size_t at = 44; at + 1 < wave.size(); at += 2) {
            int16_t ours = 0, theirs = 0;
            std::memcpy(&ours, wave.data() + at, 2);
            std::memcpy(&theirs, golden.data() + at, 2);
            // Both samples are promoted to int before the subtraction, so even 32767 - (-32768) =
            // 65535 does not overflow. A difference of one step is accepted; the 44 header bytes
            // above must match exactly.
            differing += std::abs(ours - theirs) > 1 ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
    }
    // The header of the mono stream as written: channels 1, rate 22050, byte rate 44100, block align 2.
    ASSERT_EQ(Decode(Fixture("mono22050.ogg")).level, ResultLevel::SUCCESS);
    const std::string wave = Output();
    // The bytes must be unsigned for the shifts below: 44100 is 0xAC44, and 0xAC read as a signed
    // char would be negative and spoil the sum.
    const uint8_t* h = reinterpret_cast<const uint8_t*>(wave.data());
    EXPECT_EQ(std::string(wave, 0, 4) + std::string(wave, 8, 8) + std::string(wave, 36, 4), "RIFFWAVEfmt data");
    EXPECT_EQ(h[22] | h[23] << 8, 1);
    EXPECT_EQ(h[24] | h[25] << 8 | h[26] << 16, 22050);
    EXPECT_EQ(h[28] | h[29] << 8 | h[30] << 16, 44100);
    EXPECT_EQ(h[32] | h[33] << 8, 2);
    // The RIFF size leaves out the tag and the size field itself, 8 bytes. Three of its four bytes
    // are enough for an image under 16 MiB.
    EXPECT_EQ(h[4] | h[5] << 8 | h[6] << 16, int(wave.size()) - 8);
}

TEST_F(OggDecodeTest, RefusedAndCutStreams)
{
    const std::string mono = Fixture("mono22050.ogg");
    // The last row keeps the length and changes only the final byte, so the damage shows in the
    // page's content alone. The cut at a page boundary is the opposite: every page left is whole,
    // and only the missing end of the stream gives it away.
    const struct {
        const char* what;
        std::string data;
        std::string message;
    } cases[] = {
        {"rate changes", Fixture("chained-rate.ogg"), Failure("sample rate not constant, 22050:44100.")},
        {"channels change", Fixture("chained-channels.ogg"), Failure("channel count not constant, 1:2.")},
        {"three channels", Fixture("channels3.ogg"), Failure("channels=3.")},
        {"empty", "", Failure("ov_open_callbacks=-132.")},
        {"junk", std::string(5000, 'j'), Failure("ov_open_callbacks=-132.")},
        {"cut by one byte", mono.substr(0, mono.size() - 1), Failure("stream truncated.")},
        {"cut at a page boundary", mono.substr(0, LastPage(mono)), Failure("stream truncated.")},
        {"cut at two thirds", mono.substr(0, mono.size() * 2 / 3), Failure("stream truncated.")},
        {"last page damaged", mono.substr(0, mono.size() - 1) + "?", Failure("stream truncated.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = Decode(c.data);
        EXPECT_EQ(result.level, ResultLevel::ERROR);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST_F(OggDecodeTest, SamplesBeyondTheLargestCountAreRefused)
{
    const std::string ogg = Fixture("mono22050.ogg");
    const uint64_t pcm = Fixture("mono22050.wav").size() - 44;
    // The limit counts sample bytes without the header and is inclusive: exactly pcm bytes pass,
    // and a limit one byte lower refuses the same stream.
    for (const uint64_t largest : {pcm, pcm - 1}) {
        Result result;
        MemoryPatchFile file(reinterpret_cast<const uint8_t*>(ogg.data()), static_cast<uint32_t>(ogg.size()));
        BufferPatchSink sink(*output_);
        // output_ is both the sink's target and the decoder's window here.
        InstallerDecompressOggWithin(result, file, 0, largest, sink, *output_);
        if (largest == pcm) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
            EXPECT_EQ(output_->GetSize(), pcm + 44);
        } else {
            EXPECT_EQ(result.level, ResultLevel::ERROR);
            EXPECT_EQ(result.message, Failure("more than 4 GiB of samples."));
        }
    }
}

// An image longer than the window is decoded a second time into the sink: the sink gets the same
// image in small rooms as the output does whole, the window never leaves its inline storage, and
// the sink is begun only once the stream has been checked. The stream is read through a file in
// pieces of a few hundred bytes.
TEST_F(OggDecodeTest, AnImageLongerThanTheWindowIsDecodedAgainIntoTheSink)
{
    const std::string ogg = Fixture("silence30s.ogg");
    ASSERT_EQ(Decode(ogg).level, ResultLevel::SUCCESS);
    // A shorter image would fit the window and leave the second decoding untested.
    ASSERT_GT(output_->GetSize(), Buffer::kInlineCapacity);
    // 30 s of stereo silence at 44,100 Hz.
    EXPECT_EQ(output_->GetSize(), 44u + 30u * 44100 * 4);
    const std::string golden = Output();
    EXPECT_TRUE(std::all_of(golden.begin() + 44, golden.end(), [](char c) { return c == 0; }));

    class PieceFile final : public PatchFile {
    public:
        // Reads are counted from 1, so a failAt of 0 never matches and the file does not fail. The
        // bytes are held by reference and must outlive the file.
        PieceFile(const std::string& bytes, uint32_t failAt) : bytes_(bytes), failAt_(failAt) {}
        uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
        bool Read(uint32_t, uint8_t* out, uint32_t offset, uint32_t size) override
        {
            // The sum is made in 64 bits so that a large offset cannot wrap past the check. A read
            // out of bounds returns before it is counted.
            if (uint64_t(offset) + size > bytes_.size() || ++reads_ == failAt_)
                return false;
            std::memcpy(out, bytes_.data() + offset, size);
            return true;
        }
        uint32_t PieceSize() const override { return 333; }

    private:
        const std::string& bytes_;
        uint32_t failAt_;
        uint32_t reads_ = 0;
    };
    class RoomSink final : public PatchSink {
    public:
        bool Begin(uint32_t size) override
        {
            ++begun;
            expected = size;
            return true;
        }
        uint8_t* Room(uint32_t& capacity) override
        {
            // The last room shrinks to what is left: after 5,292 full rooms of the 5,292,044
            // bytes, 44 remain.
            capacity = std::min<uint32_t>(sizeof room, expected - uint32_t(image.size()));
            return room;
        }
        bool Produced(uint32_t count) override
        {
            // The same array is handed out each time, so its bytes must be taken before the next
            // Room.
            image.append(reinterpret_cast<const char*>(room), count);
            return true;
        }
        int begun = 0;
        uint32_t expected = 0;
        std::string image;
        uint8_t room[1000];
    };
    // The window carries its storage inline, megabytes of it, which is too much for the stack.
    const auto window = std::make_unique<Buffer>();
    PieceFile file(ogg, 0);
    RoomSink sink;
    Result result;
    InstallerDecompressOggTo(result, file, 0, sink, *window);
    EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
    EXPECT_EQ(sink.begun, 1);
    // Compared as a bool, so that a failure prints the size and not megabytes of samples.
    EXPECT_TRUE(sink.image == golden) << sink.image.size();
    EXPECT_TRUE(window->IsInline());

    // A read that fails in the first decoding leaves the sink alone; one in the second fails the image.
    for (const uint32_t failAt : {5u, 3u * uint32_t(ogg.size() / 333)}) {
        SCOPED_TRACE(failAt);
        PieceFile failing(ogg, failAt);
        RoomSink cut;
        InstallerDecompressOggTo(result, failing, 0, cut, *window);
        EXPECT_EQ(result.level, ResultLevel::ERROR);
        EXPECT_EQ(result.message, Failure("the data could not be read."));
        // The fifth read falls in the checking pass, before Begin. The later one comes after
        // Begin, so a sink that was begun may still end with an incomplete image.
        EXPECT_EQ(cut.begun, failAt == 5u ? 0 : 1);
    }
}

TEST(OggStream, SeekReadAndTell)
{
    const uint8_t data[12] = {0xAA, 0xBB, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryPatchFile file(data, sizeof data);
    PatchWindow window(file, 0);
    // Each row starts at position 4 of 10. Position 10, the end, is allowed and 11 is not: from 4,
    // a step of 6 is taken and one of 7 refused. A refused seek leaves the position alone, an
    // unknown whence answers 0 without moving, and of 0x100000003 only the low 32 bits count,
    // giving 3.
    const struct {
        int64_t offset;
        int whence;
        int answer;
        uint32_t position;
    } seeks[] = {
        {10, SEEK_SET, 0, 10}, {11, SEEK_SET, -1, 4}, {6, SEEK_CUR, 0, 10}, {7, SEEK_CUR, -1, 4},
        {-4, SEEK_CUR, 0, 0},  {-5, SEEK_CUR, -1, 4}, {0, SEEK_END, 0, 10}, {-10, SEEK_END, 0, 0},
        {1, SEEK_END, -1, 4},  {3, 7, 0, 4},          {0x100000003ll, SEEK_SET, 0, 3},
    };
    // The stream is the file from offset 2 on.
    for (const auto& s : seeks) {
        OggStream stream{&window, 2, 10, 4};
        EXPECT_EQ(OggStreamSeek(&stream, s.offset, s.whence), s.answer) << s.offset << " " << s.whence;
        EXPECT_EQ(stream.position, s.position) << s.offset << " " << s.whence;
        EXPECT_EQ(OggStreamTell(&stream), long(s.position));
    }
    OggStream stream{&window, 2, 10, 5};
    uint8_t read[16] = {};
    // The answer counts bytes, not items: two items of two bytes give 4. Position 5 is index 7 of
    // the array, which holds 5.
    EXPECT_EQ(OggStreamRead(read, 2, 2, &stream), 4u);
    EXPECT_EQ(read[0], 5);
    // One byte is left; items of two bytes are read whole or not at all.
    EXPECT_EQ(OggStreamRead(read, 1, 16, &stream), 1u);
    EXPECT_EQ(OggStreamRead(read, 1, 16, &stream), 0u);
    stream.position = 9;
    EXPECT_EQ(OggStreamRead(read, 2, 4, &stream), 0u);
    EXPECT_EQ(stream.position, 9u);
    EXPECT_EQ(OggStreamClose(&stream), 0);
    // Running out of data is not a failed read, so the flag stays clear.
    EXPECT_FALSE(stream.failed);
}

TEST_F(OggDecodeTest, TheEngineExtractsSoundsWithTheSameDecoder)
{
    const std::string ogg = Fixture("stereo44100.ogg");
    ASSERT_EQ(Decode(ogg).level, ResultLevel::SUCCESS);
    // The overload below that fills a vector is the engine's, and the decoder has to be registered
    // before it is called.
    RegisterFileOperations();
    std::vector<uint8_t> wave;
    Result result;
    EXPECT_EQ(InstallerDecompressOgg(result, reinterpret_cast<const uint8_t*>(ogg.data()),
                                     static_cast<uint32_t>(ogg.size()), wave)
                  .level,
              ResultLevel::SUCCESS);
    EXPECT_TRUE(std::string(wave.begin(), wave.end()) == Output());
    // The decoder is set for the whole process, so it is taken out again for the tests that
    // follow.
    SetOggDecoder(nullptr);
}
