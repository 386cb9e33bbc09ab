// The throttle stack: passes every request on and paces reads to the speed of a slow optical drive,
// for trying the program against slow media.
#include "system/file/FileStacks.h"
#include "system/thread/Thread.h"
#include "system/time/Time.h"

#include <atomic>

namespace Tarnvale {

namespace {

constexpr int64_t kBytesPerSecond = 56888;
constexpr int64_t kMinCredit = -1000000000; // at most one second of reading ahead is forgiven
constexpr int64_t kSleepAbove = 10000000;

// Nanoseconds that reading is ahead of the paced speed, shared by every reader of the process.
std::atomic<int64_t>& Credit()
{
    static std::atomic<int64_t> credit{0};
    return credit;
}

bool PacedRead(FileStack* stack, FileRequest* request)
{
    int64_t start = Time::Now();
    bool ok = FileForward(stack, request);
    int64_t elapsed = Time::Now() - start;
    int64_t gained = static_cast<int64_t>(request->size) * 1000000000 / kBytesPerSecond - elapsed;
    int64_t credit = Credit().fetch_add(gained) + gained;
    if (credit < kMinCredit) {
        Credit().store(kMinCredit);
    } else if (credit > kSleepAbove) {
        int64_t milliseconds = credit / 1000000;
        Credit().fetch_sub(milliseconds * 1000000);
        Thread::Sleep(static_cast<uint32_t>(milliseconds));
    }
    return ok;
}

FileStack MakeThrottleStack(const FileStack* self)
{
    FileStack stack = MakeFileStackTemplate(self, FileForward);
    stack.Op(kFileOpRead) = PacedRead;
    stack.Op(kFileOpReadAt) = PacedRead;
    return stack;
}

} // namespace

const FileStack* FileStack_Throttle()
{
    static const FileStack stack = MakeThrottleStack(&stack);
    return &stack;
}

} // namespace Tarnvale
