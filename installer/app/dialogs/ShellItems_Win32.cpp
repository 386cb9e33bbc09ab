// ShellItems_Win32.cpp - item identifier lists and display names over the shell's interfaces.
#include "app/dialogs/ShellItems.h"

#include "system/string/String.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"
#include <shlobj.h>

#include <cstring>

namespace {

uint16_t ItemSize(const uint8_t* item)
{
    // Copied bytewise because an item can start at an odd address, where a direct 16-bit read
    // would be misaligned.
    uint16_t size = 0;
    std::memcpy(&size, item, sizeof size);
    return size;
}

// The bytes of the list's items, without the ending zero count.
size_t ListSize(const void* list)
{
    if (list == nullptr)
        return 0;
    const uint8_t* item = static_cast<const uint8_t*>(list);
    size_t total = 0;
    // Each count leads to the next item. For items of 20 and 25 bytes the counts are read at 0, 20
    // and 45; the last is zero, so the size is 45.
    for (uint16_t size; (size = ItemSize(item + total)) != 0;)
        total += size;
    return total;
}

} // namespace

IMalloc* GetShellAllocator()
{
    IMalloc* allocator = nullptr;
    return SUCCEEDED(SHGetMalloc(&allocator)) ? allocator : nullptr;
}

IShellFolder* GetDesktopShellFolder()
{
    IShellFolder* desktop = nullptr;
    return SUCCEEDED(SHGetDesktopFolder(&desktop)) ? desktop : nullptr;
}

void* GetComputerItemIdList()
{
    LPITEMIDLIST computer = nullptr;
    return SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer)) ? computer : nullptr;
}

void* CombineItemIdLists(const void* first, const void* second)
{
    IMalloc* allocator = GetShellAllocator();
    if (allocator == nullptr)
        return nullptr;
    const size_t firstSize = ListSize(first);
    const size_t secondSize = ListSize(second);
    // Room for both lists' items and one end mark: 45 and 30 bytes of items need 45 + 30 + 2 = 77.
    auto* combined = static_cast<uint8_t*>(allocator->Alloc(firstSize + secondSize + sizeof(uint16_t)));
    if (combined != nullptr) {
        // A null list has size 0, so it never reaches memcpy.
        if (firstSize != 0)
            std::memcpy(combined, first, firstSize);
        if (secondSize != 0)
            std::memcpy(combined + firstSize, second, secondSize);
        // Neither source's zero count was copied, so the new list gets its own. Two empty lists
        // give a valid empty one of two bytes.
        std::memset(combined + firstSize + secondSize, 0, sizeof(uint16_t));
    }
    allocator->Release();
    return combined;
}

bool AreItemIdListsEqual(const void* a, const void* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    const size_t size = ListSize(a);
    // The sizes are compared first, so memcmp never reads beyond the shorter list. Two empty lists
    // are equal.
    return size == ListSize(b) && std::memcmp(a, b, size) == 0;
}

void* CloneFirstItemId(IMalloc* allocator, const void* list)
{
    // The list must not be null here, unlike in CombineItemIdLists. An empty list has a first
    // count of 0 and gives an empty clone of two bytes.
    const uint16_t size = ItemSize(static_cast<const uint8_t*>(list));
    auto* clone = static_cast<uint8_t*>(allocator->Alloc(size + sizeof(uint16_t)));
    if (clone == nullptr)
        return nullptr;
    std::memcpy(clone, list, size);
    std::memset(clone + size, 0, sizeof(uint16_t));
    return clone;
}

std::string GetShellItemDisplayName(IShellFolder* folder, const void* item, uint32_t flags)
{
    STRRET name{};
    if (FAILED(folder->GetDisplayNameOf(static_cast<LPCITEMIDLIST>(item), flags, &name)))
        return {};
    // MAX_PATH is 260, so this is 1040 bytes. A UTF-16 unit takes at most three bytes in UTF-8, so
    // a name of 260 units needs no more than 780.
    char text[4 * MAX_PATH];
    switch (name.uType) {
    case STRRET_WSTR: {
        const bool converted = Tarnvale::WideText::ToUtf8(name.pOleStr, text, sizeof text);
        // In this form the shell allocated the string for the caller, so it is freed whether or
        // not the conversion worked.
        CoTaskMemFree(name.pOleStr);
        return converted ? std::string(text) : std::string();
    }
    case STRRET_OFFSET: {
        // Text of the ANSI code page inside the item itself.
        char utf8[Tarnvale::String::kAnsiBufferSize];
        // The offset counts from the start of the item, and the text belongs to the item, so there
        // is nothing to free.
        Tarnvale::String::AnsiToUtf8(static_cast<const char*>(item) + name.uOffset, utf8);
        return utf8;
    }
    case STRRET_CSTR: {
        char utf8[Tarnvale::String::kAnsiBufferSize];
        // Here the text sits in the STRRET itself and goes away with it.
        Tarnvale::String::AnsiToUtf8(name.cStr, utf8);
        return utf8;
    }
    default:
        return {};
    }
}
