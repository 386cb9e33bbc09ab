// Tests of the module lifetime registry. Shutdowns cannot be undone, so every case that ends uses
// runs in a child process and reports the order of the callbacks on standard error.
#include "system/module/Using.h"

#include "system/memory/StackedAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Tarnvale {
namespace {

// Callbacks that report their module's letter.
template <char Name>
void Report() {
    // A callback takes no arguments, so the letter is a template parameter and each letter gets a
    // function of its own. Standard error is unbuffered, which keeps the letters in the order of
    // the calls.
    std::fputc(Name, stderr);
}

// The low six bits choose a name's home slot among the 64 of the index, so a changed hash would
// also change the enumeration order. A null name hashes like an empty one.
TEST(Using, HashName) {
    EXPECT_EQ(Using::HashName("abc"), 3184875853u);
    EXPECT_EQ(Using::HashName("abc") & 63, 13u);
    EXPECT_EQ(Using::HashName(""), 16777619u);
    EXPECT_EQ(Using::HashName(nullptr), 16777619u);
}

TEST(Using, CoreModulesAreRegisteredWithTheirDependencies) {
    const Using::Package* memory = Using::Lookup("Tarnvale::Memory");
    const Using::Package* debug = Using::Lookup("Tarnvale::Debug");
    const Using::Package* global = Using::Lookup("Tarnvale::Using::GlobalUse");
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(debug, nullptr);
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(memory->name, "Tarnvale::Memory");
    EXPECT_EQ(memory->shutdown, &Memory::Shutdown);
    ASSERT_NE(memory->dependencies, nullptr);
    // Links hold the id of the used module, not a pointer to its package.
    EXPECT_EQ(memory->dependencies->used, debug->id);
    EXPECT_GE(memory->useCount, 2); // its own registration and the global use
    EXPECT_GE(debug->useCount, 2);  // its own registration and memory
    ASSERT_NE(global->dependencies, nullptr);
    EXPECT_STREQ(Using::Find("Tarnvale::File")->name, "Tarnvale::File");
    EXPECT_EQ(global->dependencies->used, Using::Lookup("Tarnvale::File")->id);
    // Lookup answers null for an unknown name, whereas Find registers it.
    EXPECT_EQ(Using::Lookup("Test::NeverRegistered"), nullptr);
}

TEST(Using, EnumerationListsEveryModuleInIndexSlotOrder) {
    // Three new names whose home slots are free with a free slot on either side, so that each lands at
    // its home slot; registered from the highest slot down, they must come back from the lowest up.
    bool taken[64] = {};
    const Using::Package* before[64];
    const int registered = Using::Enumerate(before, 64);
    // Enumerate returns the number of modules whatever room it was given, as the call with null
    // below shows, so the count is checked before the array is read.
    ASSERT_LE(registered, 64);
    for (int i = 0; i < registered; ++i)
        taken[Using::HashName(before[i]->name) & 63] = true;
    std::vector<std::string> names;
    int found = 0;
    for (int n = 0; found < 3 && n < 10000; ++n) {
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, "Test::Listed%d", n);
        const std::uint32_t slot = Using::HashName(candidate) & 63;
        // Adding 63 and masking steps one slot back with wrap-around: slot 0 has 63 as its
        // neighbour.
        if (taken[slot] || taken[(slot + 1) & 63] || taken[(slot + 63) & 63])
            continue;
        // Reserves the neighbours too, so the next candidates cannot land beside this one.
        taken[slot] = taken[(slot + 1) & 63] = taken[(slot + 63) & 63] = true;
        names.push_back(candidate);
        ++found;
    }
    ASSERT_EQ(found, 3);
    // Highest slot first, so names[0] is registered first and must be listed last.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return (Using::HashName(a.c_str()) & 63) > (Using::HashName(b.c_str()) & 63);
    });
    // The registry keeps a pointer to each name's copy in its pool, not to these strings.
    for (const std::string& name : names)
        Using::Find(name.c_str());

    const Using::Package* listed[64];
    const int count = Using::Enumerate(listed, 64);
    EXPECT_EQ(count, registered + 3);
    EXPECT_EQ(Using::Enumerate(nullptr, 0), count);
    std::vector<std::string> order;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(Using::Lookup(listed[i]->name), listed[i]);
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        if (std::string(listed[i]->name).rfind("Test::Listed", 0) == 0)
            order.push_back(listed[i]->name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{names[2], names[1], names[0]}));
    for (const char* core : {"Tarnvale::Memory", "Tarnvale::Thread", "Tarnvale::File", "Tarnvale::Log"})
        EXPECT_NE(std::find_if(listed, listed + count,
                               [&](const Using::Package* p) { return std::string(p->name) == core; }),
                  listed + count)
            << core;
}

// Each module starts with one use, and the two links raise the second and third to 2. Ending their
// own uses leaves both at 1, so nothing may appear before the bar. Ending the first then takes it
// to 0, and each module in turn releases the next: 1, 2, 3.
TEST(UsingDeathTest, AChainShutsDownUsersFirstWhateverTheirSlots) {
    // Several orders of registration, so that the slots of the names vary against the chain.
    const char* const chains[][3] = {{"Test::A", "Test::B", "Test::C"}, {"Test::C", "Test::B", "Test::A"},
                                     {"z", "y", "x"},                   {"x", "y", "z"}};
    for (const auto& chain : chains) {
        // Each chain gets its own child, so the names and shut-down modules of one order do not
        // carry over to the next.
        EXPECT_EXIT(
            {
                Using::BeginUse(chain[0]);
                Using::BeginUse(chain[1]);
                Using::BeginUse(chain[2]);
                Using::SetShutdownCallback(chain[0], Report<'1'>);
                Using::SetShutdownCallback(chain[1], Report<'2'>);
                Using::SetShutdownCallback(chain[2], Report<'3'>);
                Using::AddDependency(chain[0], chain[1]);
                Using::AddDependency(chain[1], chain[2]);
                Using::EndUse(chain[2]);
                Using::EndUse(chain[1]);
                std::fputc('|', stderr);
                Using::EndUse(chain[0]);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^\\|123$")
            << chain[0];
    }
}

// The count goes 2, 1, 0, -1, and the callback runs only on reaching 0. The last EndUse still
// lowers the count, which the exit code checks.
TEST(UsingDeathTest, AModuleWithUsersIsKept) {
    EXPECT_EXIT(
        {
            Using::BeginUse("Test::Shared");
            Using::BeginUse("Test::Shared");
            Using::SetShutdownCallback("Test::Shared", Report<'S'>);
            Using::EndUse("Test::Shared");
            std::fputc('|', stderr);
            Using::EndUse("Test::Shared");
            std::fputc('|', stderr);
            Using::EndUse("Test::Shared"); // below zero: harmless, and nothing runs twice
            std::_Exit(Using::Lookup("Test::Shared")->useCount == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^\\|S\\|$");
}

// Test::Used has no use of its own; its single use comes from the link. Were the second link
// counted, ending the user would leave it at 1 and no U would appear.
TEST(UsingDeathTest, ADependencyAddedTwiceCountsOnce) {
    EXPECT_EXIT(
        {
            Using::BeginUse("Test::User");
            Using::AddDependency("Test::User", "Test::Used");
            Using::AddDependency("Test::User", "Test::Used");
            Using::SetShutdownCallback("Test::Used", Report<'U'>);
            const Using::Package* used = Using::Lookup("Test::Used");
            const Using::Package* user = Using::Lookup("Test::User");
            std::fprintf(stderr, "%d %d|", used->useCount, user->dependencyCount);
            Using::EndUse("Test::User");
            std::fprintf(stderr, "|%d", used->useCount);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^1 1\\|U\\|0$");
}

// A callback is used up when it runs, so the first pass prints nothing more. Setting a new one on
// a module without uses does not run it at once, as the bar before the 2 shows, and the third pass
// finds it used up again.
TEST(UsingDeathTest, ACallbackSetAfterShutdownRunsAtTheNextPass) {
    EXPECT_EXIT(
        {
            Using::BeginUse("Test::Again");
            Using::SetShutdownCallback("Test::Again", Report<'1'>);
            Using::EndUse("Test::Again");
            Using::ShutdownPass();
            Using::SetShutdownCallback("Test::Again", Report<'2'>);
            std::fputc('|', stderr);
            Using::ShutdownPass();
            Using::ShutdownPass();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^1\\|2$");
}

// Middle has no callback of its own to report, yet it must still go through its shutdown:
// otherwise Bottom would keep the use that Middle holds and B would be missing.
TEST(UsingDeathTest, ModulesOnlyUsedAsDependenciesReleaseTheirOwn) {
    EXPECT_EXIT(
        {
            Using::BeginUse("Test::Top");
            Using::SetShutdownCallback("Test::Top", Report<'T'>);
            Using::AddDependency("Test::Top", "Test::Middle"); // keeps the default callback
            Using::AddDependency("Test::Middle", "Test::Bottom");
            Using::SetShutdownCallback("Test::Bottom", Report<'B'>);
            Using::EndUse("Test::Top");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^TB$");
}

// Setting the callback registers the name with no uses and runs nothing. The copy takes a use of
// its own, which makes 2, and only the second destructor at the closing brace brings the count to
// 0.
TEST(UsingDeathTest, ScopedUseHoldsOneUse) {
    EXPECT_EXIT(
        {
            Using::SetShutdownCallback("Test::Scoped", Report<'X'>);
            {
                Using::ScopedUse use("Test::Scoped");
                Using::ScopedUse copy(use);
                std::fprintf(stderr, "%s %d|", copy.GetName(), Using::Lookup("Test::Scoped")->useCount);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^Test::Scoped 2\\|X$");
}

// The core modules already occupy part of the table, so 64 further names cannot all fit. The links
// are made among only 12 modules, so that their own limit is reached before the one on modules.
TEST(UsingDeathTest, CapacitiesStopInsteadOfOverflowing) {
    EXPECT_DEATH(
        {
            char name[16];
            for (int i = 0; i < 64; ++i) {
                std::snprintf(name, sizeof name, "Test::M%d", i);
                Using::BeginUse(name);
            }
        },
        "^Using: too many modules$");
    EXPECT_DEATH(
        {
            // Every ordered pair of 12 modules: 132 links.
            char user[16];
            char used[16];
            for (int i = 0; i < 12; ++i) {
                for (int j = 0; j < 12; ++j) {
                    std::snprintf(user, sizeof user, "Test::L%d", i);
                    std::snprintf(used, sizeof used, "Test::L%d", j);
                    if (i != j)
                        Using::AddDependency(user, used);
                }
            }
        },
        "^Using: too many module dependencies$");
}

// Each name has 161 characters, and the ten differ only in the three digits near the front.
// Beginning the last one again must find the same module, so its count is 2 rather than 1 in a
// second entry.
TEST(UsingDeathTest, LongNamesAreCutToThePool) {
    EXPECT_EXIT(
        {
            char name[200];
            for (int i = 0; i < 10; ++i) {
                std::snprintf(name, sizeof name, "Test::%03d::%0150d", i, 0);
                Using::BeginUse(name);
            }
            // Identity stays with the full name's hash even when the stored name was cut.
            Using::BeginUse(name);
            std::fprintf(stderr, "%d", Using::Lookup(name)->useCount);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^2$");
}

// At process exit every static object ends its use; the modules then shut down users first, memory
// late (after its users, while they may still allocate), and the modules that memory uses after it.
bool g_memoryWorked;
void UserShutdown() {
    // The allocation takes place inside the callback, where a module that depends on memory must
    // still be able to use it.
    delete new int(1);
    // A module's callback is cleared once it has run, so a callback still set means that memory
    // has not been shut down yet.
    g_memoryWorked = Using::Lookup("Tarnvale::Memory")->shutdown != nullptr;
    std::fputs(g_memoryWorked ? "user with memory\n" : "user without memory\n", stderr);
}
void LastShutdown() {
    // The reverse check: by now memory's callback must have run and been cleared. Only literal
    // text is written, so the report does not need the allocator.
    std::fputs(Using::Lookup("Tarnvale::Memory")->shutdown == nullptr ? "last after memory\n" : "last too early\n",
               stderr);
}

// std::exit is needed here, not _Exit, because the use ends in the destructor of the static
// object. `user` is constructed after the core's own static objects and so destroyed before them,
// which leaves memory in use while UserShutdown runs. Memory follows when its last use ends, and
// then releases Test::UsedByMemory.
TEST(UsingDeathTest, CoreModulesShutDownInDependencyOrderAtExit) {
    EXPECT_EXIT(
        {
            static Using::ScopedUse user("Test::MemoryUser");
            Using::SetShutdownCallback("Test::MemoryUser", UserShutdown);
            Using::AddDependency("Test::MemoryUser", "Tarnvale::Memory");
            Using::SetShutdownCallback("Test::UsedByMemory", LastShutdown);
            Using::AddDependency("Tarnvale::Memory", "Test::UsedByMemory");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^user with memory\nlast after memory\n$");
}

} // namespace
} // namespace Tarnvale
