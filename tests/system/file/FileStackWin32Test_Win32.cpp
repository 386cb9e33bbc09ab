// The Windows file stack: names that differ in case, attributes and times through the stack, and paths
// too long for the stack's buffer.
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/file/FileStack_Platform.h"
#include "system/memory/StackedAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>
// The file layer's names, not the system's macros.
#undef CreateDirectory
#undef RemoveDirectory

using Tarnvale::ErrorState;
using Tarnvale::File;
using Tarnvale::FileInfo;
using Tarnvale::FileRequest;

namespace {

class FileStackWin32Test : public TarnvaleTest::DriveFixture {
protected:
    static void Write(const char* path, const std::string& text)
    {
        File* file = nullptr;
        ASSERT_TRUE(File::Open(path, Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file));
        EXPECT_TRUE(File::Write(file, text.data(), static_cast<uint32_t>(text.size())));
        File::Close(file);
    }
    static std::string Read(const char* path)
    {
        uint8_t* block = nullptr;
        uint32_t size = 0;
        if (!Tarnvale::LoadFile(path, &block, &size))
            return "<none>";
        std::string text(reinterpret_cast<char*>(block), size);
        Tarnvale::Memory::Free(block, 0, __FILE__, __LINE__, "test");
        return text;
    }
};

TEST_F(FileStackWin32Test, ANameInAnotherCaseOpensTheSameFile)
{
    ASSERT_TRUE(File::CreateDirectory("C:\\Data", false));
    Write("C:\\Data\\Mixed.TXT", "one file");
    EXPECT_EQ(Read("c:\\DATA\\mixed.txt"), "one file");
    EXPECT_EQ(File::GetKind("C:\\data"), Tarnvale::kFileKindDirectory);
    Write("C:\\DATA\\MIXED.txt", "replaced");
    EXPECT_EQ(Read("C:\\Data\\Mixed.TXT"), "replaced");
}

TEST_F(FileStackWin32Test, AttributesAndTimesRoundTrip)
{
    Write("C:\\a.bin", "abc");
    FileRequest attributes;
    attributes.op = Tarnvale::kFileOpSetInfo;
    attributes.path = "C:\\a.bin";
    attributes.infoMask = Tarnvale::kFileInfoAttributes;
    attributes.info.attributes = Tarnvale::kFileAttributeReadOnly | Tarnvale::kFileAttributeHidden |
                                 Tarnvale::kFileAttributeArchive;
    ASSERT_TRUE(File::Run(&attributes));
    FileInfo info;
    ASSERT_TRUE(File::GetInfo("C:\\a.bin", &info));
    EXPECT_EQ(info.attributes & 0x1F, attributes.info.attributes);
    EXPECT_NE(info.attributes & Tarnvale::kFileAttributeNormal, 0u);
    EXPECT_EQ(info.size, 3u);
    EXPECT_TRUE(File::IsReadOnly("C:\\a.bin"));
    EXPECT_FALSE(File::Delete("C:\\a.bin")) << "a read-only file stays";
    ASSERT_TRUE(File::ClearAttributes("C:\\a.bin"));
    EXPECT_FALSE(File::IsReadOnly("C:\\a.bin"));

    // A time in whole file-time units comes back exactly.
    const int64_t written = 123456789012345600;
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\a.bin", Tarnvale::kFileModeWrite | Tarnvale::kFileModeOpenExisting, &file));
    FileRequest time;
    time.op = Tarnvale::kFileOpSetInfo;
    time.file = file;
    time.infoMask = Tarnvale::kFileInfoLastWriteTime;
    time.info.lastWriteTime = written;
    EXPECT_TRUE(File::Run(&time));
    File::Close(file);
    ASSERT_TRUE(File::GetInfo("C:\\a.bin", &info));
    EXPECT_EQ(info.lastWriteTime, written);
    ASSERT_TRUE(File::GetInfo("C:\\", &info));
    EXPECT_EQ(info.kind, Tarnvale::kFileKindDirectory);
    EXPECT_NE(info.attributes & Tarnvale::kFileAttributeDirectory, 0u);
}

TEST_F(FileStackWin32Test, PathsTooLongForTheBufferFailInsteadOfBeingCut)
{
    // Cut to 1,023 bytes this path would name "C:\f", which exists.
    Write("C:\\f", "must stay");
    std::string path = "C:\\";
    while (path.size() < 1022)
        path += ".\\";
    path.resize(1022);
    path += "f";
    ASSERT_EQ(path.size(), 1023u);
    path += "-longer";
    File* file = nullptr;
    EXPECT_FALSE(File::Open(path.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), Tarnvale::kFileErrorOpen);
    EXPECT_FALSE(File::Delete(path.c_str()));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), Tarnvale::kFileErrorInvalid);
    EXPECT_EQ(File::GetKind(path.c_str()), Tarnvale::kFileKindNone);
    EXPECT_FALSE(File::Move(path.c_str(), "C:\\g"));
    EXPECT_EQ(Read("C:\\f"), "must stay");
}

} // namespace

TEST_F(FileStackWin32Test, AFolderIsFlushedAndAFileOrAMissingFolderIsNot)
{
    // The commit syncs the folders its moves went through and stops when one cannot be.
    ASSERT_TRUE(File::CreateDirectory("C:\\Synced", false));
    Write("C:\\Synced\\a.txt", "a");
    EXPECT_TRUE(File::FlushDirectory("C:\\Synced"));
    EXPECT_TRUE(File::FlushDirectory("C:\\"));
    EXPECT_FALSE(File::FlushDirectory("C:\\Synced\\a.txt"));
    EXPECT_FALSE(File::FlushDirectory("C:\\Missing"));
}

// Below the folder the program acts below, the install's own acts work as by name: folders made
// (also a whole path), a file written and read, moved and deleted, a folder removed; and a reparse
// point that this user made is followed where the system lets the test make one.
TEST_F(FileStackWin32Test, BelowTheFolderActedBelowTheInstallsActsWorkAndItsOwnLinksAreFollowed)
{
    ASSERT_TRUE(File::CreateDirectory("C:\\Game", false));
    ASSERT_TRUE(File::CreateDirectory("C:\\Moved", false));
    Tarnvale::HeldFolder game;
    game.FollowOwnLinks(true);
    ASSERT_TRUE(game.Open("C:\\Game"));
    File::ActBelow(&game);
    EXPECT_TRUE(File::CreateDirectory("C:\\Game\\Cache\\QDB\\enUS", true));
    EXPECT_EQ(File::GetKind("C:\\Game\\Cache\\QDB\\enUS"), Tarnvale::kFileKindDirectory);
    EXPECT_TRUE(File::CreateDirectory("C:\\Game\\Old", false));
    Write("C:\\Game\\Old\\obsolete.txt", "old");
    EXPECT_EQ(Read("C:\\Game\\Old\\obsolete.txt"), "old");
    EXPECT_TRUE(File::Move("C:\\Game\\Old\\obsolete.txt", "C:\\Game\\Old\\obsolete.Trash"));
    EXPECT_EQ(Read("C:\\Game\\Old\\obsolete.Trash"), "old");
    EXPECT_TRUE(File::Delete("C:\\Game\\Old\\obsolete.Trash"));
    EXPECT_FALSE(File::Exists("C:\\Game\\Old\\obsolete.Trash"));
    EXPECT_TRUE(File::RemoveDirectory("C:\\Game\\Old"));
    EXPECT_EQ(File::GetKind("C:\\Game\\Old"), Tarnvale::kFileKindNone);
    Write("C:\\Moved\\moved.txt", "moved");
    // The held folders name the host's paths of the test's drive.
    const Tarnvale::HeldFolder moved("C:\\Moved");
    const std::string target = moved.HostPath(), link = std::string(game.HostPath()) + "\\Data";
    const std::wstring wideTarget(target.begin(), target.end()), wideLink(link.begin(), link.end());
    // Wine may answer that it made a link that is then not there: the rows need one that works by name.
    File::ActBelow(nullptr);
    const bool linked = CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                        Read("C:\\Game\\Data\\moved.txt") == "moved";
    File::ActBelow(&game);
    if (linked) {
        EXPECT_EQ(Read("C:\\Game\\Data\\moved.txt"), "moved");
        Write("C:\\Game\\Data\\new.txt", "new");
        EXPECT_EQ(Read("C:\\Moved\\new.txt"), "new");
    } else {
        std::printf("no working link made here (error %lu): the link rows are left out\n", GetLastError());
    }
    File::ActBelow(nullptr);
}

namespace {

std::vector<uint8_t> SidOf(const wchar_t* text)
{
    PSID sid = nullptr;
    std::vector<uint8_t> bytes;
    if (ConvertStringSidToSidW(text, &sid)) {
        const auto* begin = static_cast<const uint8_t*>(sid);
        bytes.assign(begin, begin + GetLengthSid(sid));
        LocalFree(sid);
    }
    return bytes;
}

std::vector<uint8_t> ThisUsersSid()
{
    HANDLE token = nullptr;
    alignas(8) uint8_t buffer[256];
    DWORD size = 0;
    std::vector<uint8_t> bytes;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
        const auto* begin = static_cast<const uint8_t*>(sid);
        bytes.assign(begin, begin + GetLengthSid(sid));
    }
    if (token != nullptr)
        CloseHandle(token);
    return bytes;
}

} // namespace

// Who may change a reparse point below the game decides whether it is followed, as its owner does: its
// owner must be this user or the game folder's owner, and its access list may let none but them, the
// system and the administrators write it, its attributes, its access list or its owner, or delete it
// (an entry that only passes down to what a folder will hold, and a denial, grant nothing).
TEST(FileStackWin32LinkRule, ALinkIsTrustedByItsOwnerAndByWhoItsAccessListLetsChangeIt)
{
    const std::vector<uint8_t> self = ThisUsersSid(), gameOwner = SidOf(L"S-1-5-21-1-2-3-1001"),
                               third = SidOf(L"S-1-5-21-1-2-3-1002"), everyone = SidOf(L"S-1-1-0"),
                               administrators = SidOf(L"S-1-5-32-544");
    ASSERT_FALSE(self.empty());
    ASSERT_FALSE(gameOwner.empty());
    struct Grant {
        const std::vector<uint8_t>* who;
        DWORD rights;
        bool deny = false;
        BYTE flags = 0;
    };
    const DWORD kWrite = FILE_WRITE_DATA, kRead = FILE_GENERIC_READ;
    const struct {
        const char* name;
        const std::vector<uint8_t>* owner;
        std::vector<Grant> grants;
        bool noList;
        bool trusted;
    } rows[] = {
        {"this user's, only it may change it", &self, {{&self, GENERIC_ALL}}, false, true},
        {"the game owner's, it and the administrators may change it", &gameOwner,
         {{&gameOwner, GENERIC_ALL}, {&administrators, GENERIC_ALL}}, false, true},
        {"a third user's", &third, {{&third, GENERIC_ALL}}, false, false},
        {"this user's, everyone may write it", &self, {{&self, GENERIC_ALL}, {&everyone, kWrite}}, false, false},
        {"this user's, a third user may change its access list", &self, {{&third, WRITE_DAC}}, false, false},
        {"this user's, a third user may rename it", &self, {{&third, DELETE}}, false, false},
        {"this user's, a third user may change its attributes", &self, {{&third, FILE_WRITE_ATTRIBUTES}}, false, false},
        {"this user's, everyone may read it", &self, {{&self, GENERIC_ALL}, {&everyone, kRead}}, false, true},
        {"this user's, everyone's write only passed down", &self, {{&everyone, kWrite, false, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}}, false, true},
        {"this user's, everyone denied writing", &self, {{&everyone, kWrite, true}}, false, true},
        {"this user's, without an access list", &self, {}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        alignas(8) uint8_t buffer[1024];
        auto* list = reinterpret_cast<ACL*>(buffer);
        ASSERT_TRUE(InitializeAcl(list, sizeof buffer, ACL_REVISION));
        for (const Grant& grant : row.grants) {
            PSID sid = const_cast<uint8_t*>(grant.who->data());
            ASSERT_TRUE(grant.deny ? AddAccessDeniedAceEx(list, ACL_REVISION, grant.flags, grant.rights, sid)
                                   : AddAccessAllowedAceEx(list, ACL_REVISION, grant.flags, grant.rights, sid));
        }
        EXPECT_EQ(Tarnvale::PlatformFile::LinkIsTrusted(row.owner->data(), gameOwner.data(), row.noList ? nullptr : list),
                  row.trusted);
    }
}
