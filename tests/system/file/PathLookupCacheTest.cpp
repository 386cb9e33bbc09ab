// The case-folded listings kept for folders stay exact across this process's own changes.
#include "support/TempFolder.h"
#include "system/file/File.h"

#include <gtest/gtest.h>

using Tarnvale::File;

namespace {

using PathLookupCache = TarnvaleTest::DriveFixture;

} // namespace

TEST_F(PathLookupCache, OwnChangesKeepTheListingExact)
{
    TarnvaleTest::WriteHostFile(Host("Data.bin"), "upper");
    TarnvaleTest::WriteHostFile(Host("data.bin"), "lower");
    // The folder's listing is read here; the lowest spelling answers.
    ASSERT_EQ(File::GetKind("C:\\DATA.BIN"), Tarnvale::kFileKindFile);
    ASSERT_EQ(File::GetKind("C:\\missing"), Tarnvale::kFileKindNone);
    // Removing one spelling leaves the other to be found.
    ASSERT_TRUE(File::Delete("C:\\Data.bin"));
    EXPECT_EQ(File::GetKind("C:\\DATA.BIN"), Tarnvale::kFileKindFile);
    // A name made and one moved away are seen in every spelling, and the old one is gone.
    Tarnvale::File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\New.txt", Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateNew, &file));
    ASSERT_TRUE(File::Close(file));
    EXPECT_EQ(File::GetKind("C:\\NEW.TXT"), Tarnvale::kFileKindFile);
    ASSERT_TRUE(File::Move("C:\\new.txt", "C:\\Moved.txt"));
    EXPECT_EQ(File::GetKind("C:\\NEW.TXT"), Tarnvale::kFileKindNone);
    EXPECT_EQ(File::GetKind("C:\\moved.TXT"), Tarnvale::kFileKindFile);
}
