// Error records: numbering, the accumulated history, the 16-record window and per-thread state.
#include "system/error/ErrorState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using Tarnvale::ErrorRecord;
using Tarnvale::ErrorState;

namespace {

// Feeds errors into the calling thread's ErrorState and reads them back as a linked list, newest
// first, whose head also carries the printed history. That state outlives a single test, so the
// fixture empties the record list on both sides of every test, and indexes start at 0 again. The
// last error code is kept apart from the records and is not reset here, so a test that looks at it
// sets it first.
struct ErrorStateTest : ::testing::Test {
    void SetUp() override { ErrorState::Get()->SetRecords(nullptr); }
    void TearDown() override { ErrorState::Get()->SetRecords(nullptr); }
};

size_t CountRecords(const ErrorRecord* list)
{
    size_t count = 0;
    for (; list; list = list->next)
        ++count;
    return count;
}

} // namespace

TEST_F(ErrorStateTest, FirstRecordHasIndexZeroAndOneLine)
{
    ErrorState::Get()->AddRecord("abc", 5, Tarnvale::kErrorDomainFile);
    const ErrorRecord* head = ErrorState::Get()->GetRecords();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->index, 0);
    EXPECT_EQ(head->code, 5);
    EXPECT_EQ(head->domain, 1);
    EXPECT_STREQ(head->message, "abc");
    EXPECT_STREQ(head->text, "[0] err=5 text=abc\n");
}

TEST_F(ErrorStateTest, NullMessageIsEmpty)
{
    ErrorState::Get()->AddRecord(nullptr, 2, Tarnvale::kErrorDomainArchive);
    EXPECT_STREQ(ErrorState::Get()->GetRecords()->text, "[0] err=2 text=\n");
    EXPECT_STREQ(ErrorState::Get()->GetRecords()->message, "");
}

TEST_F(ErrorStateTest, MessageIsCopiedLiterally)
{
    ErrorState::Get()->AddRecord("100% of %s at C:\\x", -3, Tarnvale::kErrorDomainStreaming);
    EXPECT_STREQ(ErrorState::Get()->GetRecords()->text, "[0] err=-3 text=100% of %s at C:\\x\n");
}

TEST_F(ErrorStateTest, HeadKeepsItsAddressAndHistoryIsNewestFirst)
{
    // The head is updated in place: a caller that kept the pointer from before sees the second
    // record through it, and the first record's data is then found in the node behind it.
    ErrorState* state = ErrorState::Get();
    state->AddRecord("first", 1, 1);
    const ErrorRecord* kept = state->GetRecords();
    state->AddRecord("second", 2, 4);
    EXPECT_EQ(state->GetRecords(), kept);
    EXPECT_EQ(kept->index, 1);
    EXPECT_STREQ(kept->message, "second");
    EXPECT_STREQ(kept->text, "[1] err=2 text=second\n[0] err=1 text=first\n");
    ASSERT_NE(kept->next, nullptr);
    EXPECT_STREQ(kept->next->message, "first");
}

TEST_F(ErrorStateTest, WindowHoldsSixteenNewestRecordsAndWholeHistory)
{
    ErrorState* state = ErrorState::Get();
    for (int i = 0; i < 20; ++i)
        state->AddRecord(std::to_string(i).c_str(), i, 1);
    const ErrorRecord* head = state->GetRecords();
    EXPECT_EQ(CountRecords(head), 16u);
    // The walk counts down from 19 through 4, which is sixteen records, and so leaves 3 in
    // `expected`.
    int expected = 19;
    for (const ErrorRecord* r = head; r; r = r->next)
        EXPECT_EQ(r->index, expected--);
    EXPECT_EQ(expected, 3);
    // The text reaches further back than the list: record 0 has left the window, yet its line is
    // still in the head's text.
    std::string text = head->text;
    EXPECT_EQ(text.rfind("[19] err=19 text=19\n", 0), 0u);
    EXPECT_NE(text.find("[0] err=0 text=0\n"), std::string::npos);
}

TEST_F(ErrorStateTest, HistoryStaysBoundedUnderEndlessFailures)
{
    ErrorState* state = ErrorState::Get();
    // Each line takes over 200 bytes, so 2000 of them would come to more than 400 KB if nothing
    // were dropped. The head's text must stay under 17408 bytes and still begin with the newest
    // line and end with a complete one.
    std::string message(200, 'x');
    for (int i = 0; i < 2000; ++i)
        state->AddRecord(message.c_str(), i, 1);
    const ErrorRecord* head = state->GetRecords();
    EXPECT_EQ(CountRecords(head), 16u);
    size_t length = std::strlen(head->text);
    EXPECT_LT(length, 17u * 1024);
    EXPECT_EQ(head->text[length - 1], '\n');
    EXPECT_EQ(std::string(head->text).rfind("[1999] err=1999 text=", 0), 0u);
}

TEST_F(ErrorStateTest, LastErrorPersistsAndRecordsLeaveIt)
{
    ErrorState* state = ErrorState::Get();
    state->SetLastError(5);
    // A record with code 9 must not disturb the last error, which stays 5 until it is set again.
    state->AddRecord("x", 9, 1);
    EXPECT_EQ(state->GetLastError(), 5);
    state->SetLastError(2);
    EXPECT_EQ(state->GetLastError(), 2);
}

TEST_F(ErrorStateTest, SetRecordsKeepsTheSameListAndFreesAnother)
{
    ErrorState* state = ErrorState::Get();
    state->AddRecord("a", 1, 1);
    ErrorRecord* list = state->GetRecords();
    // Handing back the list already held must not free it, or the next comparison would look at a
    // dead list.
    state->SetRecords(list);
    EXPECT_EQ(state->GetRecords(), list);
    ErrorRecord* other = ErrorRecord::Append(nullptr, 3, "other", Tarnvale::kErrorDomainHttp);
    // From here the state holds `other`; the test does not free it itself.
    state->SetRecords(other);
    EXPECT_EQ(state->GetRecords(), other);
    EXPECT_TRUE(ErrorRecord::HasHttpRecord(other));
    state->SetRecords(nullptr);
    EXPECT_EQ(state->GetRecords(), nullptr);
}

TEST(ErrorStateConcurrency, EachThreadHasItsOwnState)
{
    ErrorState::Get()->SetLastError(6);
    // Both start values differ from what a fresh thread reports, so the 0 and the null checked
    // below must have been written by the worker.
    int otherLast = -1;
    const ErrorRecord* otherRecords = reinterpret_cast<const ErrorRecord*>(1);
    std::thread worker([&] {
        otherLast = ErrorState::Get()->GetLastError();
        otherRecords = ErrorState::Get()->GetRecords();
        ErrorState::Get()->AddRecord("worker", 1, 1);
    });
    worker.join();
    EXPECT_EQ(otherLast, 0);
    EXPECT_EQ(otherRecords, nullptr);
    EXPECT_EQ(ErrorState::Get()->GetLastError(), 6);
}
