// The shell services that Windows serves, checked against the system itself: values read back with
// the registry calls, links loaded through the shell's link object, task folders on disk.
#include "engine/services/ShellServices.h"
#include "engine/services/SystemShellServices.h"

#include "support/TempFolder.h"
#include "system/error/ErrorState.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <shobjidl.h>
// The system's own GUID reader is a macro of that name.
#undef UuidFromString

#include <filesystem>
#include <string>

namespace {

// Acts through the shell services and then checks the outcome with plain Windows calls, so that a
// mistake shared by the services' own writer and reader can't hide. The fixture puts
// SystemShellServices behind free functions such as SaveRegString and CreateShellLink. Raw and
// KeyExists look straight into the hives, and LoadLink opens a finished link through COM. TearDown
// clears only the product's keys under the two makers; tests that write elsewhere, as in the
// uninstall list or the task tree, clean up there themselves.
const wchar_t kMakerKey[] = L"Software\\Tarnvale Entertainment\\";
const wchar_t kOtherMakerKey[] = L"Software\\Vantrel\\";

// The installed system services, and a product key of this test alone in both hives (test cases may
// run at once in one Wine prefix), removed afterwards.
class SystemShellServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        product_ = std::string("Test ") + testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
                   std::to_string(GetCurrentProcessId());
        SetShellServices(&services_);
    }
    void TearDown() override
    {
        SetShellServices(nullptr);
        // Runs even when a fatal assertion ended the test early. Not every test makes all four
        // keys; for a missing one the call merely returns an error, which is ignored.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            for (const wchar_t* maker : {kMakerKey, kOtherMakerKey})
                RegDeleteTreeW(root, (maker + Wide(product_)).c_str());
    }

    // Widens byte by byte, which is right for ASCII only: a letter that takes two bytes in UTF-8
    // would become two characters. ToWide is the one that decodes UTF-8.
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    // The value as the system reads it: its type and bytes; type REG_NONE when it is not there.
    static std::pair<DWORD, std::wstring> Raw(HKEY root, const std::wstring& key, const wchar_t* name)
    {
        wchar_t data[512] = {};
        // Offers 1022 of the 1024 bytes, so the last character of the zeroed buffer stays a
        // terminator.
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = REG_NONE;
        // RRF_NOEXPAND makes a REG_EXPAND_SZ value show up as what it is instead of being expanded
        // first. Any failure reads as absent, including a value too long for the buffer.
        if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        // Only REG_SZ brings its text along. For numbers and binary data the tests compare the
        // type alone.
        return {type, type == REG_SZ ? std::wstring(data) : std::wstring()};
    }
    static bool KeyExists(HKEY root, const std::wstring& key)
    {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
        return true;
    }
    std::wstring ProductKey(const wchar_t* maker = kMakerKey) const { return maker + Wide(product_); }

    SystemShellServices services_;
    std::string product_;
};

// A link file loaded by the shell's own link object.
struct LoadedLink {
    // Stays false when any step up to reading the target path fails, so tests assert it before
    // they look at the texts.
    bool loaded = false;
    std::wstring target, arguments, folder, description;
};

LoadedLink LoadLink(const std::wstring& path)
{
    LoadedLink result;
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    // The chain stops at the first failure, so the link is used only once it exists, and the file
    // interface only once it was obtained. Either pointer may still be null afterwards, which is
    // why each is tested before its release.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH] = {};
        // SLGP_RAWPATH gives the target as it is stored, with any environment variables left
        // unexpanded.
        result.loaded = SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH));
        result.target = text;
        // Emptied before each getter, so that one which fails yields an empty text and not the
        // text of the getter before it.
        text[0] = 0;
        link->GetArguments(text, MAX_PATH);
        result.arguments = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH);
        result.folder = text;
        text[0] = 0;
        link->GetDescription(text, MAX_PATH);
        result.description = text;
    }
    if (file != nullptr)
        file->Release();
    if (link != nullptr)
        link->Release();
    return result;
}

std::wstring ToWide(const std::string& text)
{
    // A length of -1 makes the count include the terminating zero: "ab" gives 3. The string is
    // sized to hold that zero, and pop_back takes it off again; even an empty text counts 1, so
    // there is something to take off.
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.pop_back();
    return wide;
}

} // namespace

TEST_F(SystemShellServicesTest, RegistryValuesFollowTheFlagsInTheSystemsHives)
{
    ASSERT_TRUE(SaveRegString(product_, "Both", 0, "user"));
    ASSERT_TRUE(SaveRegString(product_, "Both", kRegistryMachineOnly, "machine"));
    // The largest 32-bit value; read as a signed number it would come back as -1.
    ASSERT_TRUE(SaveRegDword(product_, "Most", 0, 4294967295u));
    ASSERT_TRUE(SaveRegString(product_, "Old", kRegistryOtherMaker | kRegistryMachineOnly, "other maker"));
    // The explicit length keeps all three bytes. Built from the literal alone, the string would
    // end at the zero in the middle.
    RegistryValue blob{RegistryValue::Type::Other, std::string("\x01\x00\x02", 3), 0};
    // Written through the services object and not a SaveReg function, so the maker's part of the
    // key has to be spelled out here.
    ASSERT_TRUE(services_.WriteRegistryValue(RegistryHive::User, "Software\\Tarnvale Entertainment\\" + product_, "Blob", blob));

    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, ProductKey(kOtherMakerKey), L"Old"), std::make_pair(DWORD(REG_SZ), std::wstring(L"other maker")));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, ProductKey(), L"Both"), std::make_pair(DWORD(REG_SZ), std::wstring(L"user")));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, ProductKey(), L"Most").first, DWORD(REG_DWORD));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, ProductKey(), L"Blob").first, DWORD(REG_BINARY));

    const struct {
        const char* name;
        uint32_t flags;
        bool found;
        const char* text;
        int32_t error; // the last error after a failed load
    } cases[] = {
        {"Both", 0, true, "user", 0},
        {"Both", kRegistryMachineOnly, true, "machine", 0},
        {"Both", kRegistryUserOnly | kRegistryMachineOnly, false, "-", 1011},
        {"Most", 0, true, "4294967295", 0},
        {"Blob", 0, true, "-", 0},
        {"Old", kRegistryOtherMaker, true, "other maker", 0},
        {"Old", kRegistryOtherMaker | kRegistryMachineOnly | kRegistryUserOnly, false, "-", 1011},
        {"Missing", kRegistryUserOnly, false, "-", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        std::string text = "-";
        // Reset for each case, so that the error checked below comes from this load and not from
        // an earlier one.
        Tarnvale::ErrorState::Get()->SetLastError(0);
        EXPECT_EQ(LoadRegString(product_, c.name, c.flags, text), c.found) << c.name << " " << c.flags;
        EXPECT_EQ(text, c.text) << c.name << " " << c.flags;
        // The last error is compared only after a failed load; the 0 in the other rows is never
        // looked at. The user-only and machine-only flags together leave no hive to search, which
        // gives 1011, while a search that finds nothing gives ERROR_FILE_NOT_FOUND.
        if (!c.found) {
            EXPECT_EQ(Tarnvale::ErrorState::Get()->GetLastError(), c.error) << c.name << " " << c.flags;
        }
    }
}

TEST_F(SystemShellServicesTest, DeletingTheLastValuePrunesEmptiedKeysUntilASibling)
{
    ASSERT_TRUE(SaveRegString(product_ + "\\Deep\\Er", "Value", 0, "x"));
    ASSERT_TRUE(SaveRegDword(product_ + "\\Side", "Sibling", 0, 1));
    // Er loses its only value and goes, then Deep, which is empty without it. The climb stops at
    // the product key because Side is still below it.
    ASSERT_TRUE(DeleteRegValue(product_ + "\\Deep\\Er", "Value", kRegistryUserOnly));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey() + L"\\Deep"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductKey()));
    EXPECT_FALSE(DeleteRegValue(product_ + "\\Deep\\Er", "Value", kRegistryUserOnly));
    EXPECT_EQ(Tarnvale::ErrorState::Get()->GetLastError(), ERROR_FILE_NOT_FOUND);

    // The product key, emptied, goes too; the maker's key stays while another product holds a value.
    ASSERT_TRUE(SaveRegDword("Neighbour " + product_, "Keep", 0, 1));
    ASSERT_TRUE(DeleteRegValue(product_ + "\\Side", "Sibling", 0));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey()));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kMakerKey));
    // Deleted by hand, because TearDown looks only for the key named exactly after the product.
    EXPECT_TRUE(DeleteRegValue("Neighbour " + product_, "Keep", 0));
}

TEST_F(SystemShellServicesTest, KeysAreWideTextAndNeverCut)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one number. The key mixes letters of two and three UTF-8
    // bytes.
    const std::string key = product_ + "\\Gr\xC3\xB6\xC3\x9F" "e \xE6\xB8\xB8\xE6\x88\x8F";
    ASSERT_TRUE(SaveRegString(key, "N\xC3\xA4me", 0, "W\xC3\xA4rt"));
    // Spells the same names as UTF-16 characters, so it fails if the UTF-8 bytes were widened one
    // by one or passed through an ANSI code page.
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, ProductKey() + L"\\Gr\u00f6\u00dfe \u6e38\u620f", L"N\u00e4me"),
              std::make_pair(DWORD(REG_SZ), std::wstring(L"W\u00e4rt")));
    std::string text;
    ASSERT_TRUE(LoadRegString(key, "N\xC3\xA4me", 0, text));
    EXPECT_EQ(text, "W\xC3\xA4rt");

    // "Software\Tarnvale Entertainment\" and the sub-key: one character over the limit fails.
    const size_t room = kMaxRegistryKeyPath - std::wstring(kMakerKey).size();
    // Filled up with k so that product, backslash and filler come to exactly the room left; one
    // more k makes the path that must be refused.
    const std::string fits = product_ + "\\" + std::string(room - product_.size() - 1, 'k');
    const std::string over = fits + "k";
    EXPECT_TRUE(SaveRegDword(fits, "At", 0, 1));
    EXPECT_FALSE(SaveRegDword(over, "Over", 0, 1));
    EXPECT_EQ(Tarnvale::ErrorState::Get()->GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Looks for the value in the key one k shorter, which is where a write with a truncated path
    // would have put it. The substr drops the product and its backslash, since ProductKey supplies
    // the first and the literal the second.
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, ProductKey() + L"\\" + Wide(fits.substr(product_.size() + 1)), L"Over").first,
              DWORD(REG_NONE))
        << "a cut path names another key";
}

TEST_F(SystemShellServicesTest, TheAddRemoveProgramsEntryIsWrittenAndTheCachedRecordDropped)
{
    const std::wstring cache = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + Wide(product_);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        ASSERT_EQ(RegSetKeyValueW(root, cache.c_str(), L"SlowInfoCache", REG_BINARY, "x", 1), ERROR_SUCCESS);
    ASSERT_TRUE(WriteUninstallRegistryEntry(product_, "C:\\Games\\Emberholt\\Ebh.exe", "C:\\Games\\Emberholt\\Uninstall.exe"));

    const std::wstring entry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Wide(product_);
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {L"DisplayIcon", L"C:\\Games\\Emberholt\\Ebh.exe"},
        {L"DisplayName", Wide(product_)},
        {L"UninstallString", L"C:\\Games\\Emberholt\\Uninstall.exe"},
        {L"Publisher", L"Tarnvale Entertainment"},
    };
    for (const auto& [name, text] : values)
        EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, entry, name), std::make_pair(DWORD(REG_SZ), text)) << Wide(product_).size();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, cache));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, cache));
    // The uninstall list lies outside the makers' keys, so TearDown would leave this entry behind.
    // The value checks above are not fatal, so a mismatch among them still gets here.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str());
}

TEST_F(SystemShellServicesTest, AShortcutReadsBackThroughTheShellsLinkObject)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string target = folder.Path() + "\\Ebh.exe";
    TarnvaleTest::WriteHostFile(target, "MZ");
    const std::string link = folder.Path() + "\\Emberholt.lnk";
    ASSERT_TRUE(CreateShellLink(target, link, "Play Emberholt"));
    const LoadedLink loaded = LoadLink(ToWide(link));
    ASSERT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.target, ToWide(target));
    EXPECT_EQ(loaded.description, L"Play Emberholt");
    // No working folder is passed to CreateShellLink; it is taken from the target, up to and
    // including the last backslash.
    EXPECT_EQ(loaded.folder, ToWide(folder.Path() + "\\"));
    EXPECT_EQ(loaded.arguments, L"");
}

TEST_F(SystemShellServicesTest, PlayAndSupportTasksLandInTheGamesTaskTree)
{
    // A fresh Wine prefix has not made the tree yet; a system from Vista on has it.
    using KnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
    // Looked up at run time, so the test program doesn't need the function to load. The step
    // through void* avoids the warning some compilers give for a direct cast between unlike
    // function types.
    const auto knownFolderPath = reinterpret_cast<KnownFolderPath>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"), "SHGetKnownFolderPath")));
    ASSERT_NE(knownFolderPath, nullptr);
    const GUID publicGameTasks = {0xDEBF2536, 0xE1A8, 0x4C59, {0xB6, 0xA2, 0x41, 0x45, 0x86, 0x47, 0x6A, 0xEA}};
    constexpr DWORD kCreate = 0x8000;
    PWSTR made = nullptr;
    ASSERT_EQ(knownFolderPath(publicGameTasks, kCreate, nullptr, &made), S_OK);
    // Only the creation of the folder matters here, but the returned path belongs to the caller
    // and has to be freed with CoTaskMemFree.
    CoTaskMemFree(made);
    std::string tasks;
    ASSERT_TRUE(services_.GetGameTasksFolder(true, tasks));
    ASSERT_FALSE(tasks.empty());
    GameTask task;
    // The last group needs twelve hex digits. Ten million plus a remainder below 89999999 always
    // has eight, and the zeros add four: process id 1234 gives 100012340000. Each process so gets
    // a game folder of its own in the shared tree.
    ASSERT_TRUE(UuidFromString("2f1c9a4e-0b7d-4e21-9c55-" + std::to_string(10000000 + GetCurrentProcessId() % 89999999) + "0000", task.instance));
    task.index = 0;
    task.name = "Play Emberholt";
    task.target = "C:\\Games\\Emberholt\\Ebh.exe";
    task.arguments = "-windowed";
    task.workingFolder = "C:\\Games\\Emberholt";
    ASSERT_TRUE(CreatePlayTaskShortcut(task));
    // The task is reused with its arguments and working folder still set. The support link must
    // nevertheless come out with both empty, which the last checks prove.
    task.index = 1;
    task.name = "Support";
    ASSERT_TRUE(CreateSupportTaskShortcut(task));

    // StringFromGuid puts braces round the instance, and that text is the game's folder name.
    // Below it come the kind of task, the index as a folder, and the task's name with .lnk added.
    const std::filesystem::path game = std::filesystem::path(ToWide(tasks)) / ToWide(StringFromGuid(task.instance));
    const LoadedLink play = LoadLink((game / L"PlayTasks" / L"0" / L"Play Emberholt.lnk").wstring());
    ASSERT_TRUE(play.loaded);
    EXPECT_EQ(play.target, L"C:\\Games\\Emberholt\\Ebh.exe");
    EXPECT_EQ(play.arguments, L"-windowed");
    EXPECT_EQ(play.folder, L"C:\\Games\\Emberholt");
    const LoadedLink support = LoadLink((game / L"SupportTasks" / L"1" / L"Support.lnk").wstring());
    ASSERT_TRUE(support.loaded);
    EXPECT_EQ(support.arguments, L"");
    EXPECT_EQ(support.folder, L"");
    // The overload with an error code doesn't throw, so a folder that can't be removed won't fail
    // a test whose checks have passed.
    std::error_code ignored;
    std::filesystem::remove_all(game, ignored);
}

TEST_F(SystemShellServicesTest, TheAdministratorTestAgreesWithTheTokensGroups)
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the built-in Administrators group, S-1-5-32-544, from two sub-authorities; the six
    // zeros fill the places not in use.
    ASSERT_TRUE(AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                         0, 0, &administrators));
    BOOL member = FALSE;
    // A null token means the caller's own. Only an enabled group counts, so an administrator
    // running without elevation, whose token holds the group for denial only, is reported as no
    // member.
    ASSERT_TRUE(CheckTokenMembership(nullptr, administrators, &member));
    FreeSid(administrators);
    EXPECT_EQ(services_.IsUserAdministrator(), member != FALSE);
}

TEST_F(SystemShellServicesTest, TheInstallFolderGrantsUsersModifyRightsInherited)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    services_.GrantEveryoneFullAccess(folder.Path());
    ASSERT_EQ(services_.GetCalls("GrantEveryoneFullAccess").size(), 1u);
    // Wine answers access lists made up from the host's permission bits, not the one stored.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine keeps no access lists of its own";

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned in dacl points into the descriptor, so the descriptor is the one thing to
    // free, and only after the loop has finished with the entries.
    ASSERT_EQ(GetNamedSecurityInfoW(ToWide(folder.Path()).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0,
                                         0, 0, &users));
    bool found = false;
    // A folder with no list at all gives a null dacl; the loop is then passed over and the check
    // of found fails. The other entries, such as inherited ones for other groups, are skipped.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The type is tested first because only an allow entry has this layout for certain. Its
        // SID starts at SidStart and runs on past the end of the struct, so the address of that
        // member serves as the SID.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(&allowed->SidStart, users))
            continue;
        found = true;
        // The mask must match exactly, so an entry that grants the group more than intended fails
        // just as one that grants less.
        EXPECT_EQ(allowed->Mask, kInstallFolderAccess);
        EXPECT_EQ(allowed->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
        // Both flags are needed: the first passes the entry on to files, the second to
        // sub-folders. Other flag bits are masked out and not judged.
        EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
    EXPECT_TRUE(found);
    FreeSid(users);
    LocalFree(descriptor);
}
