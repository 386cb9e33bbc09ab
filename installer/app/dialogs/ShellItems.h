// ShellItems.h - the shell's item identifier lists as the install-folder tree uses them: a sequence
// of items, each starting with its unsigned 16-bit byte count (the count included), ended by a zero
// count. Windows only (ShellItems_Win32.cpp); lists are passed as void*, the shell's allocator and
// folder interfaces by their names.
#pragma once

#include <cstdint>
#include <string>

struct IMalloc;
struct IShellFolder;

// The shell's allocator, the desktop folder and the computer's list (the folder of the drives, in
// the shell's memory); each with one reference, or the memory, for the caller; null on failure.
IMalloc* GetShellAllocator();
IShellFolder* GetDesktopShellFolder();
void* GetComputerItemIdList();

// A new list in shell memory (the shell's allocator) holding the first list's items, then the
// second's; the first may be null. Null when the memory could not be had.
void* CombineItemIdLists(const void* first, const void* second);
// Two absent lists are equal, one absent list is not; otherwise equal when sizes and bytes match.
bool AreItemIdListsEqual(const void* a, const void* b);
// A list of the first item alone, allocated by the allocator: its byte count + 2 bytes (the end).
void* CloneFirstItemId(IMalloc* allocator, const void* list);
// The item's display name (UTF-8) as the folder gives it for the flags (SHGDN_*); empty on any
// failure or for a form of answer the shell does not document.
std::string GetShellItemDisplayName(IShellFolder* folder, const void* item, uint32_t flags);
