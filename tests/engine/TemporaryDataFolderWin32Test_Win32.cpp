// The temporary data folder's private parent on Windows: its access list, read back from the system.
#include "engine/files/TemporaryDataFolderPlatform.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

namespace {

// Returns the raw bytes GetTokenInformation wrote for TokenUser, or an empty vector on failure.
// The SID that User.Sid points to lies in this same buffer, so the vector must outlive each use of
// that pointer.
std::vector<unsigned char> CurrentUser()
{
    HANDLE token = nullptr;
    std::vector<unsigned char> user;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    // Without a buffer this call only reports the needed size; the second call fills it.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

} // namespace

TEST(TemporaryDataFolderWin32, APrivateFolderGrantsTheCurrentUserAlone)
{
    TarnvaleTest::TempFolder parent;
    ASSERT_FALSE(parent.Path().empty());
    std::string folder;
    ASSERT_TRUE(CreatePrivateFolder(parent.Path(), folder));
    // rfind with position 0 can match only at the start, so 0 means the folder lies under the
    // parent.
    EXPECT_EQ(folder.rfind(parent.Path(), 0), 0u) << folder;
    std::string second;
    ASSERT_TRUE(CreatePrivateFolder(parent.Path(), second));
    EXPECT_NE(second, folder) << "every call makes a new folder";
    // Wine answers access lists made up from the host's permission bits, not the one stored.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine keeps no access lists of its own";

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide(folder.begin(), folder.end());
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null access list would grant everyone full access, unlike an empty one, which grants
    // nobody.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0) << "nothing comes from the parent";
    std::vector<unsigned char> user = CurrentUser();
    ASSERT_FALSE(user.empty());
    // SidStart is the first part of a SID stored inside the entry itself, so its address is the
    // SID's.
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    // The access list and its entry point into this descriptor, so it is freed after the last
    // check.
    LocalFree(descriptor);
}
