// Switching streaming on from a manifest path or URL, with a data path and a storage index, and off
// again.
#include "streaming/StreamingFixture.h"

#include "system/streaming/Streaming.h"

using namespace Tarnvale;
using TarnvaleTest::WriteHostFile;

namespace {

// These tests call InitializeStreaming itself instead of the fixture's StartStreaming, so working
// directory, storage mode and error records are the ones it leaves behind. TearDown still cleans
// up through the fixture.
class StreamingStartStop : public TarnvaleTest::StreamingFixture {
protected:
    bool Start(const char* manifest, const char* indexPath = nullptr, const char* dataPath = nullptr,
               bool indexRequired = false)
    {
        bool started = InitializeStreaming(manifest, indexPath, nullptr, dataPath, indexRequired);
        // Taken from the stack list, not from `started`: StopStreaming pops the stack only while
        // pushed_ is set, and a repeated start must not lose track of a stack pushed earlier.
        pushed_ = File::FindStreamingStack() != nullptr;
        return started;
    }

    static std::string WorkingDirectory()
    {
        char working[260];
        return File::GetWorkingDirectory(working, sizeof working) ? working : "<none>";
    }

    // A failed open or read comes back as a text in angle brackets, so it shows up as a mismatch
    // in the caller's comparison.
    static std::string ReadWhole(const char* path, uint32_t size)
    {
        File* file = nullptr;
        if (!File::Open(path, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
            return "<not opened>";
        std::string data = ReadRange(file, 0, size);
        File::Close(file);
        return data;
    }
};

} // namespace

TEST_F(StreamingStartStop, AManifestBesideTheGameServesItsFilesRelativeToItsFolder)
{
    const std::string data = TarnvaleTest::PatternData(40000, 9);
    Serve("Data/a.bin", data);
    std::filesystem::create_directories(Host("Game/Data"));
    WriteHostFile(Host("Game/Ebh.mfil"), "source=" + FileSource() + "\nData/a.bin;40000;src;0\n");
    // The working directory is not the game folder, so "Data/a.bin" can match C:\Game\Data\a.bin
    // only by way of the manifest's own folder.
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\"));
    ASSERT_TRUE(Start("C:\\Game\\Ebh.mfil"));
    EXPECT_TRUE(IsStreamingActive());
    EXPECT_TRUE(Storage::IsPerFileMode());
    EXPECT_EQ(WorkingDirectory(), "C:\\");
    // 40000 bytes span three chunks of 16384, the last holding 7232. Comparing inside EXPECT_TRUE
    // keeps a mismatch from printing both strings.
    EXPECT_TRUE(ReadWhole("C:\\Game\\Data\\a.bin", 40000) == data);
    // Switched on already: nothing changes.
    EXPECT_TRUE(Start("C:\\Other\\none.mfil"));
    EXPECT_EQ(ErrorState::Get()->GetRecords(), nullptr);

    // pushed_ stays set here, which leaves popping the stack to TearDown.
    ShutdownStreamingDownloads();
    EXPECT_FALSE(IsStreamingActive());
    EXPECT_EQ(QueuedBackgroundJobs(), 0u);
}

TEST_F(StreamingStartStop, AManifestUrlLoadsFromTheUnchangedWorkingDirectory)
{
    ASSERT_NE(Nginx().Port(), 0);
    // The manifest lies under /m/ but names the server's root as its source. A URL gives no local
    // folder, so the entry is matched below the working directory, C:\Game.
    Serve("m/Ebh.mfil", "source=" + Nginx().Url("/") + "\nData/b.bin;10;src;0\n");
    Serve("Data/b.bin", "0123456789");
    std::filesystem::create_directories(Host("Game/Data"));
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\Game"));
    ASSERT_TRUE(Start(Nginx().Url("/m/Ebh.mfil").c_str()));
    EXPECT_EQ(WorkingDirectory(), "C:\\Game");
    EXPECT_EQ(ReadWhole("C:\\Game\\Data\\b.bin", 10), "0123456789");
}

TEST_F(StreamingStartStop, FailuresLeaveTheFileInterfaceAsItWas)
{
    WriteHostFile(Host("Game/Ebh.mfil"), "source=" + FileSource() + "\nData/a.bin;10;src;0\n");
    WriteHostFile(Host("Game/file.txt"), "not a folder");
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\"));
    // The manifest is valid; only the data path is wrong, since it names a plain file.
    EXPECT_FALSE(Start("C:\\Game\\Ebh.mfil", nullptr, "C:\\Game\\file.txt"));
    // Messages() lists the newest record first, so the general failure precedes its cause; 20 is
    // the domain.
    EXPECT_NE(Messages().find("20:InitializeStreaming - Failed to change working directory\n"
                              "20:InitializeStreaming - Invalid data path specified\n"),
              std::string::npos)
        << Messages();
    EXPECT_FALSE(IsStreamingActive());
    EXPECT_EQ(File::FindStreamingStack(), nullptr);

    ErrorState::Get()->SetRecords(nullptr);
    EXPECT_FALSE(Start("C:\\Game\\missing.mfil"));
    EXPECT_EQ(LastMessage(), "InitializeStreaming - Could not load manifest");
    EXPECT_EQ(WorkingDirectory(), "C:\\");
    EXPECT_FALSE(IsStreamingActive());
}

TEST_F(StreamingStartStop, ADamagedIndexNotRequiredFallsBackToPerFileStorageAndIsDeleted)
{
    WriteHostFile(Host("Game/Ebh.mfil"), "source=" + FileSource() + "\nData/a.bin;10;src;0\n");
    WriteHostFile(Host("Game/storage.idx"), "damaged");
    ASSERT_TRUE(File::SetWorkingDirectory("C:\\"));
    EXPECT_FALSE(InitializeStreaming("C:\\Game\\Ebh.mfil", "C:\\Game\\storage.idx", nullptr, nullptr, true));
    EXPECT_EQ(LastMessage(), "InitializeStreaming - Could not initialize storage");
    EXPECT_FALSE(IsStreamingActive());
    // TearDown runs only at the end, so what the failed start left in storage and manifest is
    // cleared by hand before the next one.
    Storage::ResetForTesting();
    FileManifest::Shutdown();

    // Here indexRequired keeps its default of false, which turns the same damage into a fallback.
    ASSERT_TRUE(Start("C:\\Game\\Ebh.mfil", "C:\\Game\\storage.idx"));
    EXPECT_TRUE(Storage::IsPerFileMode());
    EXPECT_FALSE(std::filesystem::exists(Host("Game/storage.idx")));
}
