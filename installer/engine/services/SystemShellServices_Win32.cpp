// SystemShellServices_Win32.cpp - the registry, shortcuts, shell folders, Games Explorer, folder
// access and administrator test served by Windows.
#include "engine/services/SystemShellServices.h"

#include "engine/text/StringUtilities.h"

#include "system/error/ErrorState.h"
#include "system/string/String.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The view need not end in a NUL, so it is copied first to give the conversion a terminated
// string. The result is a wstring of its own, built before the temporary converter is destroyed at
// the end of the return statement.
std::wstring Widen(std::string_view text)
{
    const std::string copy(text);
    return Tarnvale::WideText::Wide(copy.c_str()).Get();
}

// UTF-16 text of a known length (no terminator needed) as UTF-8.
std::string Narrow(const wchar_t* text, size_t units)
{
    // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for its two
    // units), and one spare byte leaves room for a terminator. Four units therefore get a 13-byte
    // buffer, which is then cut to the count written.
    std::string out(units * 3 + 1, '\0');
    uint32_t written = 0;
    Tarnvale::String::Utf16ToUtf8(out.data(), static_cast<uint32_t>(out.size()), reinterpret_cast<const char16_t*>(text),
                                  static_cast<int32_t>(units), &written, nullptr);
    out.resize(written);
    return out;
}

std::string Narrow(const wchar_t* text)
{
    return Narrow(text, wcslen(text));
}

// --- registry ---------------------------------------------------------------------------------------

bool Fail(LONG code)
{
    // The false result lets a caller record the code and leave in one statement. In the form "code
    // == ERROR_SUCCESS || Fail(code)" a success skips this call, so the thread's last error stays
    // as it was.
    Tarnvale::ErrorState::Get()->SetLastError(static_cast<int32_t>(code));
    return false;
}

// Both results are predefined handles that need no opening or closing, so callers pass them on
// directly and never put them in an OpenKey.
HKEY RootOf(RegistryHive hive)
{
    return hive == RegistryHive::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The wide key path; false (error 206) when it is longer than the registry calls take.
bool KeyPath(std::string_view key, std::wstring& path)
{
    // The length is checked after widening because the limit counts UTF-16 units, not UTF-8 bytes:
    // 259 units pass and 260 fail. The output is overwritten in either case, so it has a usable
    // value only when the answer is true.
    path = Widen(key);
    if (path.size() > kMaxRegistryKeyPath)
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    return true;
}

// Owns one opened registry key and closes it on every way out of a function. Copying is disabled
// so that two objects cannot close the same handle.
class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() { Close(); }
    // The address is handed to a registry call that overwrites the handle without closing the one
    // held. Use it only on an empty object, or after Close, as DeleteAndPrune does when it moves
    // to the parent key.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }
    // Clearing the handle makes a second call, and the destructor after it, do nothing and report
    // success. The code is returned because WriteRegistryValue counts a failed close as a failed
    // write.
    LONG Close()
    {
        const LONG code = key_ != nullptr ? RegCloseKey(key_) : ERROR_SUCCESS;
        key_ = nullptr;
        return code;
    }

private:
    HKEY key_ = nullptr;
};

// Deletes the value, then each key of the path that is left without values and sub-keys, from the
// value's own key upward; the system's code of the first failure, or 0.
LONG DeleteAndPrune(HKEY root, std::wstring path, const std::wstring& name)
{
    OpenKey key;
    // Deleting the value needs KEY_SET_VALUE as well as read access. The parent keys opened later
    // are only queried for their counts, so KEY_READ is enough for them.
    LONG code = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE, key.Out());
    if (code != ERROR_SUCCESS)
        return code;
    code = RegDeleteValueW(key.Get(), name.c_str());
    // With "Software\A\B", a B left empty is deleted and the path becomes "Software\A". If A still
    // has another sub-key, the loop ends there with code 0. A failed value deletion never enters
    // the loop, so no key is removed in that case.
    while (code == ERROR_SUCCESS) {
        DWORD subKeys = 0;
        DWORD values = 0;
        code = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                nullptr, nullptr, nullptr);
        if (code != ERROR_SUCCESS || subKeys != 0 || values != 0)
            break;
        // The handle is closed before the deletion because Windows keeps a deleted key until its
        // last handle is closed. It also leaves the object empty for the parent that is opened
        // below.
        key.Close();
        code = RegDeleteKeyW(root, path.c_str());
        // A path without a separator names a key directly under the hive's root. Once that key is
        // deleted the climb stops, so the root itself is never queried or deleted.
        const size_t separator = path.find_last_of(L'\\');
        if (code != ERROR_SUCCESS || separator == std::wstring::npos)
            break;
        path.resize(separator);
        code = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Out());
    }
    return code;
}

// --- COM ---------------------------------------------------------------------------------------------

// A system object given back by `release` when it goes out of scope.
template <typename Object, void (*release)(Object)>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned()
    {
        if (object_ != nullptr)
            release(object_);
    }
    Object Get() const { return object_; }
    Object operator->() const { return object_; }
    // Like OpenKey's Out, this does not release an object already held, so it is meant for an
    // object that is still empty. A failed call that leaves the pointer null gives the destructor
    // nothing to release.
    Object* Out() { return &object_; }
    void** OutInterface() { return reinterpret_cast<void**>(&object_); }

private:
    Object object_ = nullptr;
};

template <typename Interface>
void ReleaseInterface(Interface* object)
{
    object->Release();
}
template <typename Interface>
using ComPtr = Owned<Interface*, &ReleaseInterface<Interface>>;

// Owned takes a function of type void(Object) as its template argument. CloseHandle returns a
// value and has the system's calling convention, so it needs this wrapper; FreeGroup does the same
// for FreeSid.
void CloseSystemHandle(HANDLE handle)
{
    CloseHandle(handle);
}
using Handle = Owned<HANDLE, &CloseSystemHandle>;

void FreeGroup(PSID sid)
{
    FreeSid(sid);
}

// Sets the link's texts and saves it; the interfaces differ only in their character type.
template <typename Link, typename Text>
bool SaveLink(Link& link, const Text& target, const Text& description, const Text& arguments, const Text& folder,
              const std::wstring& linkPath)
{
    // The first setter that fails ends the work before anything is saved, so no link file is
    // written with some of its texts missing. Empty optional texts are skipped and keep the new
    // link object's own defaults.
    if (FAILED(link->SetPath(target.c_str())))
        return false;
    if (!description.empty() && FAILED(link->SetDescription(description.c_str())))
        return false;
    if (!arguments.empty() && FAILED(link->SetArguments(arguments.c_str())))
        return false;
    if (!folder.empty() && FAILED(link->SetWorkingDirectory(folder.c_str())))
        return false;
    // The same link object is asked for its file interface, which takes a wide path even when the
    // link was made through the ANSI interface. That is why linkPath is a wstring in both uses of
    // the template.
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.OutInterface())))
        return false;
    return SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
}

// Text in the system's ANSI code page, for the ANSI link interface.
std::string Ansi(std::string_view text)
{
    const std::wstring wide = Widen(text);
    // The first call only measures and the second fills the string. The explicit length keeps the
    // terminator out of the count, since std::string supplies its own. Empty text gives size 0 and
    // an empty result.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The Games Explorer's registration interface, as the system's class serves it.
enum GameInstallScope { kGameInstallScopeCurrentUser = 2, kGameInstallScopeAllUsers = 3 };
// Calls go through the system object's function table, so the order and signatures of these
// methods are a binary contract. RemoveGame and VerifyAccess must stay declared although nothing
// here calls them: without RemoveGame, UpdateGame would reach the wrong slot.
struct IGameExplorer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddGame(BSTR binaryGdfPath, BSTR installFolder, GameInstallScope scope,
                                              GUID* instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGame(GUID instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateGame(GUID instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE VerifyAccess(BSTR binaryGdfPath, BOOL* hasAccess) = 0;
};
constexpr CLSID kGameExplorerClass = {0x9A5EA990, 0x3034, 0x4D6F, {0x91, 0x28, 0x01, 0xF3, 0xC6, 0x10, 0x22, 0xBC}};
constexpr IID kGameExplorerInterface = {0xE7B2FB72, 0xD728, 0x49B3, {0xA5, 0xF2, 0x18, 0xEB, 0xF5, 0xF1, 0x34, 0x9E}};
constexpr GUID kPublicGameTasks = {0xDEBF2536, 0xE1A8, 0x4C59, {0xB6, 0xA2, 0x41, 0x45, 0x86, 0x47, 0x6A, 0xEA}};
constexpr GUID kUserGameTasks = {0x054FAE61, 0x4DD8, 0x4787, {0x80, 0xB6, 0x09, 0x02, 0x20, 0xC4, 0xB7, 0x00}};

// Copied field by field, so the engine's Guid need not have the same memory layout as the system's
// GUID. FromSystem is the exact reverse, and GamesExplorerAddGame uses the pair for a round trip.
GUID ToSystem(const Guid& guid)
{
    GUID out;
    out.Data1 = guid.data1;
    out.Data2 = guid.data2;
    out.Data3 = guid.data3;
    std::copy(std::begin(guid.data4), std::end(guid.data4), out.Data4);
    return out;
}

Guid FromSystem(const GUID& guid)
{
    Guid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.data4);
    return out;
}

// AddGame takes BSTRs, which carry a length prefix and come from the system's own allocator, so a
// plain wide string cannot stand in for one. The object must outlive the call it is passed to.
class Bstr {
public:
    explicit Bstr(std::string_view text) : text_(SysAllocString(Widen(text).c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

// A function of a system library, looked up once; null when the system has none.
template <typename Function>
Function LookUp(const wchar_t* library, const char* name)
{
    // A library already in the process is used without adding a reference. One loaded here is
    // never freed, because the returned function pointer is valid only while its library stays
    // loaded.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr)
        module = LoadLibraryW(library);
    return module != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

using SpecialFolderPathFunction = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);
using KnownFolderPathFunction = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);

SpecialFolderPathFunction SpecialFolderPath()
{
    // The static runs the search once, even when several threads arrive together, and remembers a
    // null result too. Later calls therefore cost nothing on systems without the function.
    static const SpecialFolderPathFunction function = [] {
        SpecialFolderPathFunction found = LookUp<SpecialFolderPathFunction>(L"shell32.dll", "SHGetSpecialFolderPathW");
        if (found == nullptr) {
            // unicows.dll is the Unicode layer for Windows 95, 98 and Me, tried when shell32 lacks
            // the wide function. It stays loaded if it supplies the function and is freed only
            // when it does not.
            HMODULE layer = LoadLibraryW(L"unicows.dll");
            if (layer != nullptr) {
                found = reinterpret_cast<SpecialFolderPathFunction>(
                    reinterpret_cast<void*>(GetProcAddress(layer, "SHGetSpecialFolderPathW")));
                if (found == nullptr)
                    FreeLibrary(layer);
            }
        }
        return found;
    }();
    return function;
}

// The security identifier of a built-in group (the NT authority's built-in domain, then the rid);
// null when the system could not make it.
class BuiltInGroup {
public:
    explicit BuiltInGroup(DWORD rid)
    {
        // Two sub-authorities follow the NT authority: the built-in domain (32) and the group's
        // rid. Rid 545 therefore gives S-1-5-32-545. On failure the pointer is set back to null,
        // so the destructor frees nothing and callers can test Get().
        SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, sid_.Out()))
            *sid_.Out() = nullptr;
    }
    PSID Get() const { return sid_.Get(); }

private:
    Owned<PSID, &FreeGroup> sid_;
};

} // namespace

SystemShellServices::SystemShellServices(std::string, UIQueue* queue) : ScriptedShellServices({}, queue) {}

bool SystemShellServices::IsUserAdministrator()
{
    return PassesAdministratorAccessCheck();
}

bool PassesAdministratorAccessCheck()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // Systems before the NT family have no access tokens to check, so the answer is true there. If
    // the version cannot be read, the token check below decides.
    if (GetVersionExW(&version) && version.dwPlatformId < VER_PLATFORM_WIN32_NT)
        return true;
    Handle token;
    // A thread has its own token only while it impersonates someone. ERROR_NO_TOKEN is thus the
    // normal case and leads to the process's token, while another error answers false.
    // TOKEN_DUPLICATE is needed for the DuplicateToken call below.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, token.Out())) {
        if (GetLastError() != ERROR_NO_TOKEN ||
            !OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, token.Out()))
            return false;
    }
    Handle impersonation;
    // AccessCheck accepts only an impersonation token, and a process token is a primary one, hence
    // the duplicate. Under User Account Control, an administrator's unelevated token holds the
    // group for denial only, so the check answers false for it.
    if (!DuplicateToken(token.Get(), SecurityImpersonation, impersonation.Out()))
        return false;
    BuiltInGroup administrators(DOMAIN_ALIAS_RID_ADMINS);
    if (administrators.Get() == nullptr)
        return false;
    // These two bits are private to this check. The descriptor grants them, the mapping below
    // translates generic rights to them, and AccessCheck asks for kRead; the three places must
    // agree.
    constexpr DWORD kRead = 1;
    constexpr DWORD kWrite = 2;
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, which GetLengthSid counts
    // again, so one DWORD is subtracted. For this group that is 8 + 12 + 16 - 4 = 32 bytes.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(administrators.Get()) - sizeof(DWORD);
    std::vector<unsigned char> aclBytes(aclSize);
    PACL acl = reinterpret_cast<PACL>(aclBytes.data());
    SECURITY_DESCRIPTOR descriptor;
    // The descriptor only points to the list and the SID, so aclBytes and administrators must live
    // until AccessCheck returns. Owner and group are set because AccessCheck rejects a descriptor
    // without them.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(acl, aclSize, ACL_REVISION2) ||
        !AddAccessAllowedAce(acl, ACL_REVISION2, kRead | kWrite, administrators.Get()) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorGroup(&descriptor, administrators.Get(), FALSE) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators.Get(), FALSE) || !IsValidSecurityDescriptor(&descriptor))
        return false;
    GENERIC_MAPPING mapping = {kRead, kWrite, 0, kRead | kWrite};
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    // The return value tells only whether the check could run; the verdict is in status. Both must
    // be true for the user to count as an administrator.
    if (!AccessCheck(&descriptor, impersonation.Get(), kRead, &mapping, &privileges, &privilegesSize, &granted, &status))
        return false;
    return status != FALSE;
}

bool SystemShellServices::GetSpecialFolderPath(ShellFolder folder, bool create, std::string& path)
{
    const SpecialFolderPathFunction function = SpecialFolderPath();
    wchar_t buffer[MAX_PATH] = {};
    if (function == nullptr || !function(nullptr, buffer, folder, create ? TRUE : FALSE))
        return false;
    path = WithTrailingSeparator(Narrow(buffer), '\\');
    return true;
}

void SystemShellServices::GrantEveryoneFullAccess(std::string_view path)
{
    Record("GrantEveryoneFullAccess", {std::string(path)});
    std::wstring wide = Widen(ToNativePath(path));
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The current list points into the descriptor, so it is not freed by itself, and the
    // descriptor must stay allocated until the new list has been built from it.
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    // The header spells these values as plain numbers so that it needs no Windows headers. This
    // check stops the build if they ever differ from the system's constants.
    static_assert(kInstallFolderAccessEntry.mode == GRANT_ACCESS &&
                  kInstallFolderAccessEntry.inheritance == SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    const FolderAccessEntry& entry = kInstallFolderAccessEntry;
    BuiltInGroup users(entry.builtInGroup);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = entry.mask;
    access.grfAccessMode = static_cast<ACCESS_MODE>(entry.mode);
    access.grfInheritance = entry.inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID the name field carries a SID pointer instead of text. The users object
    // owns that SID and must outlive SetEntriesInAclW.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(users.Get());
    PACL updated = nullptr;
    // The new entry is merged with the current list into a new one, so the folder's existing
    // entries survive. Only the access list is written back; owner and group are passed as null
    // and stay unchanged.
    if (users.Get() != nullptr && SetEntriesInAclW(1, &access, current, &updated) == ERROR_SUCCESS) {
        SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
        LocalFree(updated);
    }
    LocalFree(descriptor);
}

bool SystemShellServices::ReadRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                            RegistryValue& value)
{
    std::wstring path;
    if (!KeyPath(key, path))
        return false;
    OpenKey opened;
    LONG code = RegOpenKeyExW(RootOf(hive), path.c_str(), 0, KEY_READ, opened.Out());
    if (code != ERROR_SUCCESS)
        return Fail(code);
    // The fixed buffer is the limit for one value: data above 8192 bytes makes the query fail, and
    // the read answers false with the system's code.
    unsigned char data[8192];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    code = RegQueryValueExW(opened.Get(), Widen(name).c_str(), nullptr, &type, data, &size);
    if (code != ERROR_SUCCESS)
        return Fail(code);
    if (type == REG_SZ) {
        // The stored bytes, whether or not they end with a NUL.
        std::vector<wchar_t> units(size / sizeof(wchar_t));
        // A stored "abc" with its terminator is 8 bytes, so 4 units, and the loop trims them to 3.
        // An odd last byte is dropped by the division. Copying avoids reading the byte buffer
        // through a wchar_t pointer.
        std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
        while (!units.empty() && units.back() == L'\0')
            units.pop_back();
        value = {RegistryValue::Type::String, Narrow(units.data(), units.size()), 0};
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data, sizeof number);
        value = {RegistryValue::Type::Number, {}, number};
    } else {
        value = {RegistryValue::Type::Other, std::string(reinterpret_cast<const char*>(data), size), 0};
    }
    return true;
}

bool SystemShellServices::WriteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                             const RegistryValue& value)
{
    Record("WriteRegistryValue", {hive == RegistryHive::User ? "user" : "machine", std::string(key), std::string(name)});
    std::wstring path;
    if (!KeyPath(key, path))
        return false;
    OpenKey opened;
    // Opens the key when it exists, otherwise creates it together with the missing keys above it.
    // If the value then cannot be written, the new keys remain.
    LONG code = RegCreateKeyExW(RootOf(hive), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                opened.Out(), nullptr);
    if (code != ERROR_SUCCESS)
        return Fail(code);
    const std::wstring valueName = Widen(name);
    if (value.type == RegistryValue::Type::String) {
        const std::wstring text = Widen(value.data);
        // The size is in bytes and must include the terminator: "abc" is stored as (3 + 1) * 2 = 8
        // bytes.
        code = RegSetValueExW(opened.Get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else if (value.type == RegistryValue::Type::Number) {
        const DWORD number = value.number;
        code = RegSetValueExW(opened.Get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof number);
    } else {
        code = RegSetValueExW(opened.Get(), valueName.c_str(), 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
    }
    // Closed by hand so that its result can be reported. An earlier write error takes precedence
    // over the close error.
    const LONG closed = opened.Close();
    if (code == ERROR_SUCCESS)
        code = closed;
    return code == ERROR_SUCCESS || Fail(code);
}

bool SystemShellServices::DeleteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name)
{
    Record("DeleteRegistryValue", {hive == RegistryHive::User ? "user" : "machine", std::string(key), std::string(name)});
    std::wstring path;
    if (!KeyPath(key, path))
        return false;
    const LONG code = DeleteAndPrune(RootOf(hive), path, Widen(name));
    return code == ERROR_SUCCESS || Fail(code);
}

bool SystemShellServices::DeleteRegistryKey(RegistryHive hive, std::string_view key)
{
    Record("DeleteRegistryKey", {hive == RegistryHive::User ? "user" : "machine", std::string(key)});
    std::wstring path;
    if (!KeyPath(key, path))
        return false;
    const LONG code = RegDeleteTreeW(RootOf(hive), path.c_str());
    return code == ERROR_SUCCESS || Fail(code);
}

bool SystemShellServices::WriteShellLink(std::string_view linkPath, const ShellLink& link)
{
    Record("WriteShellLink", {std::string(linkPath), link.target, link.description, link.arguments, link.workingFolder});
    // Left initialised, so that the link object works on any thread that calls.
    const HRESULT initialised = CoInitialize(nullptr);
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE)
        return false;
    const std::wstring file = Widen(ToNativePath(linkPath));
    const std::string target = LinkTargetForm(link.target);
    ComPtr<IShellLinkW> wide;
    // The ANSI interface is tried only when the wide one cannot be created. A failure while
    // setting or saving the wide link is final and answers false.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, wide.OutInterface())))
        return SaveLink(wide, Widen(target), Widen(link.description), Widen(link.arguments), Widen(link.workingFolder),
                        file);
    ComPtr<IShellLinkA> ansi;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, ansi.OutInterface())))
        return SaveLink(ansi, Ansi(target), Ansi(link.description), Ansi(link.arguments), Ansi(link.workingFolder), file);
    return false;
}

int32_t SystemShellServices::GamesExplorerAddGame(std::string_view installFolder, std::string_view gdfBinaryPath,
                                                  Guid& instance)
{
    Record("GamesExplorerAddGame", {std::string(installFolder), std::string(gdfBinaryPath), StringFromGuid(instance)});
    // Unlike WriteShellLink, this returns RPC_E_CHANGED_MODE to the caller as a failure. A
    // repeated initialisation counts as success and is balanced by the CoUninitialize at the end.
    HRESULT result = CoInitialize(nullptr);
    if (FAILED(result))
        return result;
    {
        // The inner block releases the interface before CoUninitialize runs. Calling Release after
        // COM has shut down on the thread could reach an unloaded library.
        ComPtr<IGameExplorer> explorer;
        result = CoCreateInstance(kGameExplorerClass, nullptr, CLSCTX_INPROC_SERVER, kGameExplorerInterface, explorer.OutInterface());
        if (SUCCEEDED(result) && explorer.Get() != nullptr) {
            const Bstr gdf(gdfBinaryPath);
            const Bstr folder(installFolder);
            // The system reads this GUID and may fill it in, so a local copy in its own type is
            // passed and copied back. The copy back does not depend on AddGame's result.
            GUID guid = ToSystem(instance);
            result = explorer->AddGame(gdf.Get(), folder.Get(), kGameInstallScopeAllUsers, &guid);
            instance = FromSystem(guid);
        }
    }
    CoUninitialize();
    return result;
}

int32_t SystemShellServices::GamesExplorerUpdateGame(const Guid& instance)
{
    Record("GamesExplorerUpdateGame", {StringFromGuid(instance)});
    HRESULT result = CoInitialize(nullptr);
    if (FAILED(result))
        return result;
    {
        ComPtr<IGameExplorer> explorer;
        result = CoCreateInstance(kGameExplorerClass, nullptr, CLSCTX_INPROC_SERVER, kGameExplorerInterface, explorer.OutInterface());
        if (result == S_OK && explorer.Get() != nullptr)
            result = explorer->UpdateGame(ToSystem(instance));
    }
    CoUninitialize();
    return result;
}

bool SystemShellServices::GetGameTasksFolder(bool allUsers, std::string& folder)
{
    // Looked up on the first call and remembered, including a null result. Systems before Vista
    // lack the function, which gives the false answer below.
    static const KnownFolderPathFunction function =
        LookUp<KnownFolderPathFunction>(L"shell32.dll", "SHGetKnownFolderPath");
    if (function == nullptr)
        return false;
    PWSTR path = nullptr;
    if (FAILED(function(allUsers ? kPublicGameTasks : kUserGameTasks, 0, nullptr, &path)))
        return false;
    // The text is copied before the buffer is freed. SHGetKnownFolderPath allocates it with COM's
    // task allocator, so CoTaskMemFree must release it.
    folder = Narrow(path);
    CoTaskMemFree(path);
    return true;
}
