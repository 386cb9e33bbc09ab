// Lock files on Windows: the access list a lock file is given.
#include "support/TempFolder.h"
#include "system/file/LockFile.h"

#include <gtest/gtest.h>

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>

namespace {

class LockFileWin32Test : public TarnvaleTest::DriveFixture {};

// A lock file grants its owner and the system alone, nothing inherited from its folder: a user who
// may only read the folder cannot open it, and so cannot keep its holders out.
TEST_F(LockFileWin32Test, ALockFileGrantsItsOwnerAlone)
{
    Tarnvale::LockFile lock;
    ASSERT_EQ(lock.Take("C:\\game.lock"), Tarnvale::LockTaken::kTaken);
    // Wine answers access lists made up from the host's permission bits, not the one stored.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine keeps no access lists of its own";
    const std::string path = temp_.Path() + "\\game.lock";
    const std::wstring wide(path.begin(), path.end());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing comes from the folder";
    EXPECT_EQ(dacl->AceCount, 2);
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID ownerRights = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0, 0, 0, 0, &ownerRights));
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &entry));
    EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, ownerRights));
    FreeSid(ownerRights);
    LocalFree(descriptor);
}

} // namespace
