// The shell's item identifier lists and display names, against the shell's own folders.
#include "app/dialogs/ShellItems.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"
#include <shlobj.h>

#include <cstring>
#include <vector>

namespace {

// A list of items with the given payload bytes, ended by a zero count.
std::vector<uint8_t> List(std::initializer_list<std::vector<uint8_t>> items)
{
    std::vector<uint8_t> list;
    for (const std::vector<uint8_t>& payload : items) {
        // The size counts its own two bytes as well as the payload, low byte first: the payload
        // {1, 2, 3} gives 5 and is stored as 05 00 01 02 03.
        const uint16_t size = static_cast<uint16_t>(payload.size() + 2);
        list.push_back(static_cast<uint8_t>(size & 0xFF));
        list.push_back(static_cast<uint8_t>(size >> 8));
        list.insert(list.end(), payload.begin(), payload.end());
    }
    list.insert(list.end(), {0, 0});
    return list;
}

TEST(ShellItemsWin32, ListsCombineCompareAndCloneByTheirItemCounts)
{
    const std::vector<uint8_t> first = List({{1, 2, 3}, {4}});
    const std::vector<uint8_t> second = List({{9, 9}});
    void* combined = CombineItemIdLists(first.data(), second.data());
    ASSERT_NE(combined, nullptr);
    // The items take 5, 3 and 4 bytes and the closing zero count 2, so 14 bytes are compared. A
    // zero count left between the two joined lists would show at offset 8.
    const std::vector<uint8_t> expected = List({{1, 2, 3}, {4}, {9, 9}});
    EXPECT_EQ(std::memcmp(combined, expected.data(), expected.size()), 0);
    EXPECT_TRUE(AreItemIdListsEqual(combined, expected.data()));
    EXPECT_FALSE(AreItemIdListsEqual(combined, first.data()));
    // The sizes agree here and one payload byte differs, so comparing the counts alone would not
    // pass.
    EXPECT_FALSE(AreItemIdListsEqual(List({{1, 2, 4}, {4}, {9, 9}}).data(), expected.data()));
    EXPECT_TRUE(AreItemIdListsEqual(nullptr, nullptr));
    EXPECT_FALSE(AreItemIdListsEqual(nullptr, first.data()));
    void* alone = CombineItemIdLists(nullptr, second.data());
    EXPECT_TRUE(AreItemIdListsEqual(alone, second.data()));

    IMalloc* allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    // The clone must carry a zero count of its own after the first item, or the comparison would
    // run past its end.
    void* head = CloneFirstItemId(allocator, first.data());
    EXPECT_TRUE(AreItemIdListsEqual(head, List({{1, 2, 3}}).data()));
    allocator->Free(head);
    allocator->Free(alone);
    allocator->Free(combined);
    allocator->Release();
}

TEST(ShellItemsWin32, TheComputerHasTheShellsDisplayName)
{
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    LPITEMIDLIST computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
    // The shell's file information names it too.
    SHFILEINFOW info{};
    // SHGFI_PIDL makes the shell read the first argument as an item list instead of a path, hence
    // the cast.
    ASSERT_NE(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(computer), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME), 0u);
    char utf8[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, info.szDisplayName, -1, utf8, sizeof utf8, nullptr, nullptr);
    EXPECT_EQ(GetShellItemDisplayName(desktop, computer, SHGDN_NORMAL), utf8);
    // Two empty names would pass the comparison above.
    EXPECT_FALSE(std::string(utf8).empty());
    CoTaskMemFree(computer);
    desktop->Release();
}

} // namespace
