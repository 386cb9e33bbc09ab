// Tests of the installer state: the archive stacks over two channels, and what a phase end and an
// install start clear.
#include "EngineFixture.h"

#include "RecordingTarget.h"

#include "packages/ruzak/KFile.h"

#include <gtest/gtest.h>

#include <filesystem>

using Tarnvale::KFileArchive;

namespace {

// Records its release and deletes itself, as a repack target does.
class FakeTarget : public TarnvaleTest::NullTarget {
public:
    // The counter belongs to the test, since it has to be readable after this object has deleted
    // itself.
    explicit FakeTarget(int& releases) : releases_(releases) {}
    // Answers with an error so that a test can see whether the target's own result reaches the
    // caller. The object must come from new, and nothing may touch it after this call; the result
    // is the caller's, so returning it after the delete is valid.
    Result& ReleaseTarget(Result& result) override
    {
        ++releases_;
        result = Result::Error("release failed");
        delete this;
        return result;
    }

private:
    int& releases_;
};

class InstallerStateTest : public TarnvaleTest::EngineFixture {
protected:
    // A directory archive over a new folder of drive C:.
    KFileArchive Open(const std::string& folder)
    {
        std::filesystem::create_directories(Host(folder));
        KFileArchive archive = nullptr;
        EXPECT_TRUE(Tarnvale::KFileOpenArchive(("C:\\" + folder).c_str(), 0, 0, &archive));
        return archive;
    }
    // Asking for the archive's name fails once the handle is closed, which lets the tests probe
    // handles that the state has already popped.
    static bool IsOpen(KFileArchive archive)
    {
        char name[260];
        return Tarnvale::KFileGetArchiveName(archive, name, sizeof name);
    }
    // Opens an archive on a channel the way the archive operation does.
    KFileArchive OpenOn(uint32_t channel, const std::string& folder)
    {
        InstallerState& state = InstallerState::Get();
        // Raised before the push, because PushArchive stamps the entry with the current number and
        // does not raise it. Counting starts at 6000, so the first archive gets 6001.
        ++state.sequence;
        KFileArchive archive = Open(folder);
        state.PushArchive(channel, archive);
        return archive;
    }
};

} // namespace

// The archives a, b and c get 6001 on channel 0, 6002 on channel 1 and 6003 on channel 0. Each pop
// compares the newest entries of both channels and closes the higher number, so the order is c, b,
// a. A fourth pop finds both stacks empty and reports an error.
TEST_F(InstallerStateTest, PopsCloseTheArchiveOpenedLastAcrossChannels)
{
    InstallerState& state = InstallerState::Get();
    KFileArchive a = OpenOn(0, "a");
    KFileArchive b = OpenOn(1, "b");
    KFileArchive c = OpenOn(0, "c");
    EXPECT_EQ(state.GetArchiveStack(0).size(), 2u);
    EXPECT_EQ(state.GetArchiveStack(0).front().sequence, 6001u);
    EXPECT_EQ(state.GetArchiveStack(1).front().sequence, 6002u);
    Result result;
    for (KFileArchive expected : {c, b, a}) {
        EXPECT_EQ(state.PopArchive(result).level, ResultLevel::SUCCESS);
        EXPECT_FALSE(IsOpen(expected));
    }
    EXPECT_EQ(state.PopArchive(result).level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "Archive stack is unbalanced. (InstallerState::PopArchive)");
}

// Pushing without OpenOn leaves the sequence as it was, so both entries carry the same number. The
// first pop then closes the one on channel 0 and the second the one on channel 1.
TEST_F(InstallerStateTest, ATieInSequenceGoesToChannelZero)
{
    InstallerState& state = InstallerState::Get();
    KFileArchive one = Open("one");
    KFileArchive zero = Open("zero");
    state.PushArchive(1, one);
    state.PushArchive(0, zero);
    Result result;
    state.PopArchive(result);
    EXPECT_FALSE(IsOpen(zero));
    EXPECT_TRUE(IsOpen(one));
    state.PopArchive(result);
    EXPECT_FALSE(IsOpen(one));
}

// The null entry lies on top and pops with success, as there is nothing to close. The entry below
// holds a handle that is already closed, so closing it fails and the pop reports that, yet the
// entry is removed all the same; a bad handle cannot block the stack.
TEST_F(InstallerStateTest, AnEntryWithoutHandleAndARefusedCloseAreDroppedAlike)
{
    InstallerState& state = InstallerState::Get();
    KFileArchive closed = Open("closed");
    ASSERT_TRUE(Tarnvale::KFileCloseArchive(closed));
    state.PushArchive(0, closed);
    state.PushArchive(0, nullptr);
    Result result;
    EXPECT_EQ(state.PopArchive(result).level, ResultLevel::SUCCESS);
    EXPECT_EQ(state.PopArchive(result).level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "<Error6Closing<unknown>> <ContactTechSupport> (InstallerState::PopArchive)");
    EXPECT_TRUE(state.GetArchiveStack(0).empty());
}

TEST_F(InstallerStateTest, CloseAllAndResetClearWhatTheyOwn)
{
    InstallerState& state = InstallerState::Get();
    int releases = 0;
    KFileArchive archive = OpenOn(1, "x");
    // The state gets a plain pointer, and the target deletes itself on release, so the test must
    // not delete it.
    state.SetRepackTarget(new FakeTarget(releases));
    state.SetDiscInfo({"Disc 1", "EMBER1", "check.txt"});
    for (uint32_t root = 0; root < InstallerState::kRootCount; ++root)
        state.roots[root] = "C:\\root" + std::to_string(root) + "\\";
    state.pass = 3;
    // Reset later sets the flags to 1, so 0 here tells a value that CloseAll kept from one that
    // was reset.
    state.flags = 0;
    state.BeginNonfatal();
    state.bytesWritten = 77;
    state.uninstallLines.push_back("line");
    state.gamesExplorerText = "games";

    // Ends a phase: archives, repack target, disc info, pass and sequence go, as do the roots from
    // kRootSource on. The install and uninstall roots, the nonfatal state, the flags and the byte
    // count stay for the next phase.
    state.CloseAll();
    EXPECT_FALSE(IsOpen(archive));
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(state.GetRepackTarget(), nullptr);
    EXPECT_EQ(state.GetDiscInfo().volumeLabel, "");
    EXPECT_EQ(state.roots[InstallerState::kRootInstall], "C:\\root0\\");
    EXPECT_EQ(state.roots[InstallerState::kRootUninstall], "C:\\root1\\");
    for (uint32_t root = InstallerState::kRootSource; root < InstallerState::kRootCount; ++root)
        EXPECT_EQ(state.roots[root], "");
    EXPECT_EQ(state.sequence, 6000u);
    EXPECT_EQ(state.pass, 0u);
    EXPECT_TRUE(state.IsNonfatal());
    EXPECT_EQ(state.bytesWritten, 77u);
    EXPECT_EQ(state.flags, 0u);

    // Starts a new install, which also clears what CloseAll kept. The games explorer text survives
    // both calls.
    state.Reset();
    EXPECT_EQ(state.roots[InstallerState::kRootInstall], "");
    EXPECT_EQ(state.roots[InstallerState::kRootUninstall], "");
    EXPECT_EQ(state.flags, 1u);
    EXPECT_FALSE(state.IsNonfatal());
    EXPECT_EQ(state.bytesWritten, 0u);
    EXPECT_TRUE(state.uninstallLines.empty());
    EXPECT_EQ(state.gamesExplorerText, "games");
}

TEST_F(InstallerStateTest, AReleaseWithoutATargetSucceedsAndAReleaseWithOneFinishesItOnce)
{
    InstallerState& state = InstallerState::Get();
    // Starts with an old error to show that a release with nothing to do still overwrites the
    // result, message included.
    Result result = Result::Error("stale");
    EXPECT_EQ(state.ReleaseRepackTarget(result).level, ResultLevel::SUCCESS);
    EXPECT_EQ(result.message, "");

    int releases = 0;
    state.SetRepackTarget(new FakeTarget(releases));
    // The target's failure is passed on, but the pointer is cleared anyway; a second release would
    // otherwise call a deleted object.
    EXPECT_EQ(state.ReleaseRepackTarget(result).message, "release failed");
    EXPECT_EQ(state.GetRepackTarget(), nullptr);
    EXPECT_EQ(state.ReleaseRepackTarget(result).level, ResultLevel::SUCCESS);
    EXPECT_EQ(releases, 1);
}
