// A write that the host refuses for want of space is reported as what it is: the error writing the
// file says the disk is full, names the disk, its free space and what the write needed. The host's
// "/dev/full" refuses every write so; the file layer opens no device, so a file of the test's own is
// opened and the device put under its descriptor.
#include "engine/EngineFixture.h"
#include "engine/files/InstallerFile.h"
#include "engine/base/SymbolTable.h"

#include "packages/iounit/IOUnit.h"

#include "system/file/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class DiskFullTest : public TarnvaleTest::EngineFixture {};

TEST_F(DiskFullTest, AWriteToAFullDiskSaysSoWithTheDiskAndTheSpaceNeeded)
{
    shell_->SetFreeSpace("C:\\", 0);
    InstallerLocalization::Get().SetSymbol("%.1fMB", "%.1f MB");
    InstallerFile file;
    Result result;
    ASSERT_FALSE(file.Create(result, "C:\\full.bin").IsError()) << result.message;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, static_cast<int>(file.GetUnit()->GetFile()->handle)), 0);
    close(full);
    char disk[1024];
    ASSERT_TRUE(Tarnvale::File::GetVolumePath("C:\\full.bin", disk, sizeof disk));
    // The disk is named where its file system begins; a figure that would read 0.0 MB is left out.
    const std::string data(131072, 'x');
    file.Overwrite(result, 0, 10, data.data());
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "<ErrorWritingC:\\full.bin> The disk " + std::string(disk) +
                                  " is full: it has 0.0 MB free. (InstallerFile::Overwrite)");
    file.Overwrite(result, 0, static_cast<uint32_t>(data.size()), data.data());
    EXPECT_EQ(result.message, "<ErrorWritingC:\\full.bin> The disk " + std::string(disk) +
                                  " is full: it has 0.0 MB free and needs at least 0.1 MB more. "
                                  "(InstallerFile::Overwrite)");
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
