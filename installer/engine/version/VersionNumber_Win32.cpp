// VersionNumber_Win32.cpp - version resources through the system's version library.
#include "engine/version/VersionNumberPlatform.h"

#include "system/string/InlineBuffer.h"

#include <windows.h>

#include <vector>

// Loads the file's whole version resource into a local buffer and copies the four fixed version
// words out of it; out is written only on success.
bool ReadFixedVersion(const char* path, PEFixedVersion& out)
{
    const Tarnvale::String::WideBuffer widePath(path);
    const auto* name = reinterpret_cast<const wchar_t*>(widePath.Get());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &ignored);
    std::vector<unsigned char> block(size);
    // Size 0 means there is no version resource to read, and testing it first keeps the empty
    // block from being passed on.
    if (size == 0 || !GetFileVersionInfoW(name, 0, size, block.data()))
        return false;
    void* value = nullptr;
    UINT length = 0;
    wchar_t root[] = L"\\";
    if (!VerQueryValueW(block.data(), root, &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // The pointer leads into block, so the words are copied before block goes away on return.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    out.fileVersionMS = fixed->dwFileVersionMS;
    out.fileVersionLS = fixed->dwFileVersionLS;
    out.productVersionMS = fixed->dwProductVersionMS;
    out.productVersionLS = fixed->dwProductVersionLS;
    return true;
}
