// Tests of the folder and path functions.
#include "engine/files/InstallerPaths.h"
#include "engine/services/ScriptedShellServices.h"

#include <gtest/gtest.h>

// Keeps everything up to the last separator and turns slashes into backslashes. A bare file name
// has no folder, and a path that ends in a backslash is its own folder.
TEST(InstallerPathsTest, GetFolderOfPath)
{
    EXPECT_EQ(GetFolderOfPath("C:/Games/x.exe"), "C:\\Games\\");
    EXPECT_EQ(GetFolderOfPath("x.exe"), "");
    EXPECT_EQ(GetFolderOfPath("C:\\Games\\"), "C:\\Games\\");
}

// The comparison ignores case and needs the folder name to end at a backslash, so WindowsApps is
// not inside Windows. The folder argument may lack its closing backslash, but the path to the
// folder itself may not. An empty folder contains nothing.
TEST(InstallerPathsTest, IsPathInFolder)
{
    const struct {
        const char* path;
        const char* folder;
        bool strict;
        bool inside;
    } cases[] = {
        {"C:\\Windows", "C:\\Windows", false, false},         // the folder without its backslash
        {"C:\\Windows\\", "C:\\Windows", false, true},
        {"C:\\Windows\\", "C:\\Windows\\", true, false},      // strict: the folder itself is not inside
        {"C:\\Windows\\a.dll", "C:\\Windows", true, true},
        {"c:\\windows\\SYSTEM32\\", "C:\\Windows\\", false, true},
        {"C:\\WindowsApps\\", "C:\\Windows", false, false},
        {"C:\\anything", "", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInFolder(c.path, c.folder, c.strict), c.inside) << c.path << " in " << c.folder;
}

TEST(InstallerPathsTest, WindowsAndDocumentsFolders)
{
    ScriptedShellServices services;
    services.GetSettings().windowsFolder = "C:\\Windows\\";
    services.GetSettings().documentsFolder = "C:\\Users\\P\\Documents";
    // The object is local to this test, so the global pointer must be cleared again at the end.
    SetShellServices(&services);
    EXPECT_TRUE(IsInWindowsFolder("C:\\Windows\\"));
    EXPECT_FALSE(IsInWindowsFolder("C:\\Windows"));
    EXPECT_FALSE(IsInWindowsFolder("C:\\Games\\"));
    // The setting has no closing backslash; the function adds it, so callers can append a file
    // name directly.
    EXPECT_EQ(GetDocumentsFolder(), "C:\\Users\\P\\Documents\\");
    Result result;
    EXPECT_TRUE(CheckNotSystemDirectory(result, "c:\\windows\\system32\\").IsError());
    EXPECT_EQ(CheckNotSystemDirectory(result, "C:\\Games\\").level, ResultLevel::SUCCESS);
    SetShellServices(nullptr);
}
