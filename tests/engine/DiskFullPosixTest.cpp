// A write that the host refuses for want of space is reported as what it is: the error writing the
// file says the disk is full, names the disk, its free space and what the write needed. The host's
// "/dev/full" refuses every write so.
#include "engine/EngineFixture.h"
#include "engine/files/InstallerFile.h"
#include "engine/base/SymbolTable.h"

#include "system/file/File.h"

#include <gtest/gtest.h>

namespace {

class DiskFullTest : public TarnvaleTest::EngineFixture {};

TEST_F(DiskFullTest, AWriteToAFullDiskSaysSoWithTheDiskAndTheSpaceNeeded)
{
    shell_->SetFreeSpace("Z:\\", 0);
    InstallerLocalization::Get().SetSymbol("%.1fMB", "%.1f MB");
    InstallerFile file;
    Result result;
    ASSERT_FALSE(file.Open(result, "Z:\\dev\\full").IsError()) << result.message;
    // The disk is named where its file system begins (/dev); a figure that would read 0.0 MB is left out.
    const std::string data(131072, 'x');
    file.Overwrite(result, 0, 10, data.data());
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "<ErrorWritingZ:\\dev\\full> The disk Z:\\dev\\ is full: it has 0.0 MB free. "
                              "<ContactTechSupport> (InstallerFile::Overwrite)");
    file.Overwrite(result, 0, static_cast<uint32_t>(data.size()), data.data());
    EXPECT_EQ(result.message, "<ErrorWritingZ:\\dev\\full> The disk Z:\\dev\\ is full: it has 0.0 MB free and needs "
                              "at least 0.1 MB more. <ContactTechSupport> (InstallerFile::Overwrite)");
    EXPECT_TRUE(Tarnvale::File::LastFailureWasDiskFull());

    // Another failure afterwards is not taken for a full disk.
    EXPECT_FALSE(Tarnvale::File::Delete("C:\\missing.txt"));
    EXPECT_FALSE(Tarnvale::File::LastFailureWasDiskFull());
    file.Close(result);
    ASSERT_FALSE(file.Create(result, "C:\\written.txt").IsError());
    EXPECT_FALSE(file.Overwrite(result, 0, 10, data.data()).IsError());
    file.Close(result);
}

} // namespace
