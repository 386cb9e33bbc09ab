// TemporaryDataFolder_Win32.cpp - private folders on Windows: a new folder whose access list grants
// the current user alone full access, inherited by everything inside, and nothing from its parent.
#include "engine/files/TemporaryDataFolderPlatform.h"

#include "system/string/WideText.h"
#include "system/time/System.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <vector>

namespace {

// The current user's security identifier, copied out of the process token.
bool CurrentUser(std::vector<unsigned char>* sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    bool got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!got)
        return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid->resize(GetLengthSid(user));
    return CopySid(static_cast<DWORD>(sid->size()), sid->data(), user) != 0;
}

} // namespace

bool CreatePrivateFolder(const std::string& parent, std::string& folder)
{
    std::vector<unsigned char> sid;
    if (!CurrentUser(&sid))
        return false;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR descriptor;
    bool ready = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                 SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    std::string base = parent;
    if (base.empty() || (base.back() != '\\' && base.back() != '/'))
        base += '\\';
    bool made = false;
    // A name nobody could have taken before: creation fails rather than reuse an existing folder.
    for (int attempt = 0; ready && !made && attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "TarnvaleInstaller-%08x%04x", Tarnvale::System::Random(),
                      static_cast<unsigned>(GetCurrentProcessId() & 0xFFFF));
        std::string candidate = base + name;
        if (CreateDirectoryW(Tarnvale::WideText::Wide(candidate.c_str()).Get(), &attributes)) {
            folder = candidate;
            made = true;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(acl);
    return made;
}
