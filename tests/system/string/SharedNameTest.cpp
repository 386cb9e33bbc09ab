// Tests of shared names and the byte buffers.
#include "system/hash/Fnv1a.h"
#include "system/string/HeapArray.h"
#include "system/string/InlineBuffer.h"
#include "system/string/SharedName.h"
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace Tarnvale {
namespace {

// Counts the frees that reach the allocator once pushed (in a child process).
int g_frees;
// Counts the request and then hands it on, so the block is still really freed.
bool CountFree(MemoryHandler* handler, MemoryRequest& request) {
    ++g_frees;
    return Memory::PassOn(handler, request);
}
// Only the third slot is filled, so other kinds of request are not counted. The initializer may
// name the object itself because it only takes its address.
constinit const MemoryHandler kFreeCounter = {&kFreeCounter, nullptr, {nullptr, nullptr, CountFree, nullptr, nullptr}};

TEST(SharedName, OwnedNamesCopyTheText) {
    char text[] = "alpha";
    SharedName name(text);
    // Changing the source afterwards shows that the name holds its own copy.
    text[0] = 'X';
    EXPECT_STREQ(name.GetText(), "alpha");
    EXPECT_STREQ(SharedName(static_cast<const char*>(nullptr)).GetText(), "");
    EXPECT_STREQ(SharedName(std::string("from string")).GetText(), "from string");
    SharedName copy = name.Copy();
    // EXPECT_EQ on two char pointers compares addresses, not characters, which is what proves the
    // sharing.
    EXPECT_EQ(copy.GetText(), name.GetText()); // one block, shared
    SharedName assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetText(), name.GetText());
    // Releasing one holder clears only that holder; the block lives on for the others.
    assigned.Release();
    EXPECT_EQ(assigned.GetText(), nullptr);
    EXPECT_STREQ(name.GetText(), "alpha");
}

TEST(SharedName, BorrowedNamesReferToTheCallersText) {
    char text[] = "beta";
    SharedName name = SharedName::Borrow(text);
    // The same address as the caller's array, so the text must outlive the name and every copy of
    // it.
    EXPECT_EQ(name.GetText(), text);
    SharedName copy = name.Copy();
    EXPECT_EQ(copy.GetText(), text);
    std::string owner = "gamma";
    EXPECT_EQ(SharedName::Borrow(owner).GetText(), owner.c_str());
}

TEST(SharedNameDeathTest, TheLastReleaseFreesTheBlockOnce) {
    // The block runs in a child process, so the pushed handler cannot affect other tests. It is
    // pushed after the names are built, so only the releases are counted. The expected "0 1 1"
    // means two releases free nothing, the third frees the shared block, and the borrowed names
    // add no free. _Exit ends the child without running destructors.
    EXPECT_EXIT(
        {
            SharedName first("shared");
            SharedName second = first.Copy();
            SharedName third = second;
            SharedName borrowed = SharedName::Borrow("borrowed");
            SharedName borrowedCopy = borrowed.Copy();
            Memory::PushHandler(&kFreeCounter);
            first.Release();
            second.Release();
            int beforeLast = g_frees;
            third.Release();
            int afterLast = g_frees;
            borrowed.Release();
            borrowedCopy.Release();
            std::fprintf(stderr, "%d %d %d", beforeLast, afterLast, g_frees);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^0 1 1$");
}

TEST(SharedName, OrderByText) {
    SharedName::Less less;
    // The high text starts with byte 0xC3, which is 195 unsigned but -61 as a signed char and
    // would then sort before "b". The default name has a null text, which sorts before "a".
    SharedName a("a"), b("b"), high("\xC3\xA9"), none;
    EXPECT_TRUE(less(a, b));
    EXPECT_FALSE(less(b, a));
    EXPECT_TRUE(less(b, high)); // unsigned bytes
    EXPECT_TRUE(less(none, a));
    // A name must not be less than itself or an equal text, or std::map would not treat the two as
    // one key.
    EXPECT_FALSE(less(none, none));
    EXPECT_FALSE(less(a, a.Copy()));
    EXPECT_FALSE(less(a, SharedName("a")));
    std::map<SharedName, int, SharedName::Less> names;
    names[SharedName("x")] = 1;
    // Finds the entry made with the owned name, because keys are compared by text. The map keeps
    // the first key and replaces only the value, so no borrowed pointer is stored.
    names[SharedName::Borrow("x")] = 2;
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->second, 2);
}

TEST(SharedName, HashIsTheFnv1aOfTheText) {
    EXPECT_EQ(SharedName("abc").Hash(), HashStringFnv1a("abc"));
    EXPECT_EQ(SharedName::Borrow("abc").Hash(), SharedName("abc").Hash());
    EXPECT_NE(SharedName("abc").Hash(), SharedName("ABC").Hash());
    // This is the 32-bit FNV-1a offset basis, the hash value before any byte is mixed in.
    EXPECT_EQ(SharedName().Hash(), 0x811C9DC5u); // a null text hashes as the empty one
    EXPECT_EQ(SharedName("").Hash(), 0x811C9DC5u);
}

TEST(HeapArray, ResizeKeepsThePrefix) {
    HeapArray array(4);
    ASSERT_NE(array.GetData(), nullptr);
    for (std::uint8_t i = 0; i < 4; ++i)
        array.GetData()[i] = i + 1;
    array.Resize(8);
    EXPECT_EQ(array.GetCount(), 8u);
    EXPECT_EQ(std::memcmp(array.GetData(), "\1\2\3\4", 4), 0);
    array.Resize(2);
    EXPECT_EQ(array.GetCount(), 2u);
    EXPECT_EQ(std::memcmp(array.GetData(), "\1\2", 2), 0);
    // The move takes the block along, and the source must then report a count of 0.
    HeapArray moved = std::move(array);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(moved.GetCount(), 2u);
    // A size of 0 leaves no block at all, and the array can still grow again from there, as the
    // Resize to 3 shows.
    moved.Resize(0);
    EXPECT_EQ(moved.GetData(), nullptr);
    EXPECT_EQ(HeapArray(0).GetData(), nullptr);
    moved.Resize(3);
    moved.Free();
    EXPECT_EQ(moved.GetCount(), 0u);
    EXPECT_EQ(moved.GetData(), nullptr);
}

TEST(InlineBuffer, MovesBetweenInlineAndHeapStorage) {
    InlineBuffer<std::uint32_t, 8> buffer;
    EXPECT_TRUE(buffer.IsInline());
    // Exactly the inline capacity, so the elements must not move to the heap yet.
    buffer.Resize(8);
    for (std::uint32_t i = 0; i < 8; ++i)
        buffer.GetData()[i] = i * 10;
    EXPECT_TRUE(buffer.IsInline());
    buffer.Resize(20);
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(buffer.GetCount(), 20u);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(buffer.GetData()[i], i * 10);
    // Fills the new elements so that the next Resize, from one heap block to a larger one, can be
    // checked at index 19: 19 * 10 = 190.
    for (std::uint32_t i = 8; i < 20; ++i)
        buffer.GetData()[i] = i * 10;
    buffer.Resize(30);
    EXPECT_EQ(buffer.GetData()[19], 190u);
    // Fits inline again, so the first five elements must be copied back from the heap.
    buffer.Resize(5);
    EXPECT_TRUE(buffer.IsInline());
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(buffer.GetData()[i], i * 10);
    buffer.Resize(100);
    buffer.Free();
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.GetCount(), 0u);
}

using WordBuffer = InlineBuffer<std::uint32_t, 8>;

// 0x40000000 elements of 4 bytes are 0x100000000 bytes, one more than 32 bits can hold; a wrapped
// size would be 0. The WordBuffer alias is needed because the macro would split its argument at
// the comma in the template arguments.
TEST(InlineBufferDeathTest, ASizeBeyondThirtyTwoBitsStops) {
    EXPECT_DEATH(
        {
            WordBuffer buffer;
            buffer.Resize(0x40000000u);
        },
        "^malloc cannot allocate a block this big$");
}

TEST(WideBuffer, ConvertsForWideSystemCalls) {
    String::WideBuffer small("C:\\d\xC3\xA9j\xC3\xA0");
    EXPECT_TRUE(small.IsInline());
    EXPECT_EQ(std::u16string(small.Get()), u"C:\\d\u00E9j\u00E0");
    std::string longText(400, 'a');
    // Four bytes in UTF-8 but a surrogate pair in UTF-16, so the result has 402 units.
    longText += "\xF0\x9F\x98\x80";
    String::WideBuffer large(longText.c_str());
    EXPECT_FALSE(large.IsInline());
    EXPECT_EQ(std::u16string(large.Get()), std::u16string(400, u'a') + u"\U0001F600");
    String::WideBuffer none(nullptr);
    EXPECT_EQ(none.Get()[0], 0);
    // The byte 0xE2 announces three bytes and only two are there; the incomplete character is
    // dropped and the NUL is not read past.
    String::WideBuffer cut("ab\xE2\x82"); // a sequence cut short by the NUL
    EXPECT_EQ(std::u16string(cut.Get()), u"ab");
}

TEST(String, AnsiToUtf8CutsToWholeCharacters) {
    char output[String::kAnsiBufferSize];
    // The literal is split before the "e" because a hex escape would otherwise take it in as
    // another digit.
    String::AnsiToUtf8("Gr\xC3\xBC\xC3\x9F" "e", output);
    EXPECT_STREQ(output, "Gr\xC3\xBC\xC3\x9F" "e");
    // At most 259 bytes fit before the NUL. After 258 of them a three-byte character would need
    // 261, so one byte stays unused; the single-byte text below fills all 259.
    std::string text(258, 'x');
    text += "\xE2\x82\xAC"; // does not fit whole: left out
    String::AnsiToUtf8(text.c_str(), output);
    EXPECT_EQ(std::string(output), std::string(258, 'x'));
    String::AnsiToUtf8(std::string(300, 'y').c_str(), output);
    EXPECT_EQ(std::string(output), std::string(259, 'y'));
}

TEST(String, DuplicateOnTheTaggedAllocator) {
    char* copy = String::Duplicate("copy me");
    EXPECT_STREQ(copy, "copy me");
    // Seven characters and the NUL.
    EXPECT_EQ(Memory::GetSize(copy), 8u);
    Memory::FreeDefault(copy);
    copy = String::Duplicate("tagged", __FILE__, __LINE__);
    EXPECT_STREQ(copy, "tagged");
    Memory::FreeDefault(copy);
    EXPECT_EQ(String::Duplicate(nullptr), nullptr);
}

} // namespace
} // namespace Tarnvale
