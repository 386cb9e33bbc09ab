// Tests of the condition sets, the start-up computation of the system names and the parser's stack
// of conditional sections.
#include "engine/script/Conditions.h"
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"
#include "engine/services/ScriptedShellServices.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Counts the questions for the processor clock, which may have to be measured.
class ClockCountingShell : public ScriptedShellServices {
public:
    uint64_t GetCpuFrequency() override
    {
        ++clockQuestions;
        return ScriptedShellServices::GetCpuFrequency();
    }
    int clockQuestions = 0;
};

class ConditionsTest : public testing::Test {
protected:
    void SetUp() override { SetShellServices(&services_); }
    void TearDown() override
    {
        SetShellServices(nullptr);
        InstallerProductData::Get().Clear();
    }

    ClockCountingShell services_;
};

} // namespace

TEST_F(ConditionsTest, SetsAreExactAndSeparate)
{
    Conditions conditions;
    EXPECT_FALSE(conditions.Test("Win32"));
    conditions.SetSystem("Win32", true);
    conditions.SetSystem("Win32", true);
    conditions.SetUser("Beta", true);
    EXPECT_TRUE(conditions.Test("Win32"));
    EXPECT_FALSE(conditions.Test("WIN32"));
    EXPECT_TRUE(conditions.Test("Beta"));
    conditions.SetUser("Absent", false);
    conditions.SetSystem("Win32", false);
    EXPECT_FALSE(conditions.Test("Win32"));
    // A name in both sets stays true while either holds it.
    conditions.SetSystem("Both", true);
    conditions.SetUser("Both", true);
    conditions.ClearUser();
    EXPECT_TRUE(conditions.Test("Both"));
    EXPECT_FALSE(conditions.Test("Beta"));
}

// The system names that Init computes, for product data suggestions and machine facts.
TEST_F(ConditionsTest, InitTable)
{
    const uint64_t mib = 1u << 20;
    const struct {
        const char* productData; // ProductData lines
        uint64_t memory;         // bytes
        uint64_t clock;          // Hz
        bool admin;
        bool supportedOS;
        bool enoughRAM;
        bool enoughCPU;
        bool clockAsked; // only a suggestion needs the clock
    } cases[] = {
        // No suggestion at all: RAM is never enough (0 - 4 wraps), the CPU always is.
        {"", 64 * 1024 * mib, 3000000000u, false, true, false, true, false},
        {"Win32_SuggestedRAM 512", 508 * mib, 0, true, false, true, true, false},
        {"Win32_SuggestedRAM 512", 508 * mib - 1, 0, false, true, false, true, false},
        // "0" falls back to SuggestedRAM.
        {"Win32_SuggestedRAM 0\nSuggestedRAM 256", 252 * mib, 0, false, true, true, true, false},
        {"Win32_SuggestedRAM 0\nSuggestedRAM 256", 251 * mib, 0, false, true, false, true, false},
        {"SuggestedRAM   +100xyz", 96 * mib, 0, false, true, true, true, false},
        {"SuggestedRAM 3", 1024 * mib, 0, false, true, false, true, false},
        {"Intel_SuggestedMHz 2000", 0, 1980000000u, false, true, false, true, true},
        {"Intel_SuggestedMHz 2000", 0, 1979999999u, false, true, false, false, true},
        {"Intel_SuggestedMHz abc", 0, 0, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productData);
        InstallerProductData::Get().Clear();
        TextLineReader reader;
        Result result;
        reader.Init(result, c.productData, static_cast<uint32_t>(std::strlen(c.productData)));
        ASSERT_EQ(InstallerProductData::Get().ReadTable(reader).level, ResultLevel::SUCCESS);
        services_.GetSettings().totalPhysicalMemory = c.memory;
        services_.GetSettings().cpuFrequency = c.clock;
        services_.GetSettings().administrator = c.admin;
        services_.GetSettings().supportedOS = c.supportedOS;
        services_.clockQuestions = 0;
        Conditions conditions;
        conditions.Init();
        EXPECT_EQ(services_.clockQuestions > 0, c.clockAsked);
        EXPECT_TRUE(conditions.Test("Win32"));
        EXPECT_EQ(conditions.Test("IsAdmin"), c.admin);
        EXPECT_EQ(conditions.Test("SupportedOS"), c.supportedOS);
        EXPECT_EQ(conditions.Test("EnoughRAM"), c.enoughRAM);
        EXPECT_EQ(conditions.Test("EnoughCPU"), c.enoughCPU);
        conditions.ClearUser();
        EXPECT_TRUE(conditions.Test("Win32"));
    }
}

TEST(ConditionStackTest, NestingAndElse)
{
    ConditionStack stack;
    EXPECT_FALSE(stack.IsSkipping());
    stack.OpenIf(false); // outer: then skipped
    EXPECT_EQ(stack.GetWord(), 1u);
    stack.OpenIf(true);
    EXPECT_EQ(stack.GetWord(), 2u);
    stack.ToggleElse(); // inner else: only its own bit
    EXPECT_EQ(stack.GetWord(), 3u);
    stack.ToggleElse();
    stack.CloseIf();
    EXPECT_TRUE(stack.IsSkipping());
    stack.ToggleElse(); // outer else runs
    EXPECT_FALSE(stack.IsSkipping());
    stack.ToggleElse();
    stack.CloseIf();
    EXPECT_EQ(stack.GetWord(), 0u);
    EXPECT_FALSE(stack.IsSkipping());
}

TEST(ConditionStackTest, DeeperThanTheWordKeepsOuterSectionsSkipped)
{
    ConditionStack stack;
    stack.OpenIf(false);
    for (int i = 0; i < 40; ++i)
        stack.OpenIf(true);
    EXPECT_EQ(stack.GetWord(), 0u);
    EXPECT_TRUE(stack.IsSkipping());
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(stack.IsSkipping()) << i;
        stack.CloseIf();
    }
    EXPECT_EQ(stack.GetWord(), 1u);
    stack.CloseIf();
    EXPECT_FALSE(stack.IsSkipping());
}
