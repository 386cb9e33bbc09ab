// PendingVerdicts.cpp - the checks still pending, in the order they began.
#include "engine/base/PendingVerdicts.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

// Keeps the running checks in one queue that its lock guards. Checks are added at the back and
// taken from the front only, so a finished check stays queued behind an older unfinished one and
// the order holds.
struct Pending {
    std::mutex lock;
    std::deque<std::unique_ptr<PendingVerdict>> checks;
};

Pending& Checks()
{
    static Pending& pending = *new Pending;
    return pending;
}

} // namespace

void AddPendingVerdict(std::unique_ptr<PendingVerdict> verdict)
{
    Pending& pending = Checks();
    const std::lock_guard<std::mutex> guard(pending.lock);
    pending.checks.push_back(std::move(verdict));
}

std::vector<Result> TakeVerdicts(bool wait)
{
    Pending& pending = Checks();
    std::vector<Result> verdicts;
    for (;;) {
        std::unique_ptr<PendingVerdict> check;
        {
            const std::lock_guard<std::mutex> guard(pending.lock);
            if (pending.checks.empty() || !(wait || pending.checks.front()->Ready()))
                break;
            check = std::move(pending.checks.front());
            pending.checks.pop_front();
        }
        // Runs after the lock is released, since Take may wait and other threads must still be
        // able to add checks.
        verdicts.push_back(check->Take());
    }
    return verdicts;
}

void DropPendingVerdicts()
{
    Pending& pending = Checks();
    std::deque<std::unique_ptr<PendingVerdict>> dropped;
    {
        const std::lock_guard<std::mutex> guard(pending.lock);
        // The swapped-out checks are destroyed on return, outside the lock.
        dropped.swap(pending.checks);
    }
}
