// UIQueue.cpp - calls handed to the UI thread.
#include "engine/base/UIQueue.h"

// Hands calls from other threads to the thread that built the queue. Post, Send and PostQuit add
// entries under one lock and then signal both the condition variable and the optional wake-up
// function. Pump takes entries out under the lock but runs them without it, and reports back to a
// waiting Send through the entry's flag. PumpUntil alternates pumping and waiting.
UIQueue::UIQueue() : uiThread_(std::this_thread::get_id()) {}

void UIQueue::Queue(std::unique_lock<std::mutex>& guard, Entry entry)
{
    entries_.push_back(std::move(entry));
    changed_.notify_all();
    // The function is copied under the lock and called after the unlock, so it may use the queue
    // itself without a deadlock.
    const std::function<void()> wakeUp = wakeUp_;
    guard.unlock();
    if (wakeUp)
        wakeUp();
}

void UIQueue::Post(std::function<void()> call)
{
    std::unique_lock<std::mutex> guard(lock_);
    Queue(guard, {std::move(call), nullptr});
}

void UIQueue::Send(std::function<void()> call)
{
    // Waiting here would block the very thread that has to run the call.
    if (OnUIThread()) {
        call();
        return;
    }
    // The entry points to this local, so Send must not return before Pump has set it. If the call
    // runs before the lock is taken again, the wait sees true and returns at once.
    bool done = false;
    std::unique_lock<std::mutex> guard(lock_);
    Queue(guard, {std::move(call), &done});
    guard.lock();
    changed_.wait(guard, [&done] { return done; });
}

void UIQueue::PostQuit()
{
    std::unique_lock<std::mutex> guard(lock_);
    Queue(guard, {nullptr, nullptr});
}

void UIQueue::SetWakeUp(std::function<void()> wakeUp)
{
    std::unique_lock<std::mutex> guard(lock_);
    wakeUp_ = std::move(wakeUp);
    const bool waiting = !entries_.empty();
    const std::function<void()> call = wakeUp_;
    guard.unlock();
    if (waiting && call)
        call();
}

std::deque<UIQueue::Entry>::iterator UIQueue::FindRunnable()
{
    if (entries_.empty() || entries_.front().call)
        return entries_.begin();
    // Behind a quit request only sent calls run: their senders wait, as a sent message is delivered
    // even to a loop that is about to end.
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
        if (entry->done != nullptr)
            return entry;
    return entries_.end();
}

size_t UIQueue::Pump(bool takeQuit, bool* quit)
{
    size_t count = 0;
    for (;;) {
        Entry next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (entries_.empty())
                return count;
            // A quit request ends this pump at once, and the entries behind it stay queued.
            if (takeQuit && !entries_.front().call) {
                entries_.pop_front();
                if (quit != nullptr)
                    *quit = true;
                return count;
            }
            const auto found = FindRunnable();
            if (found == entries_.end())
                return count;
            // The entry leaves the queue before its call runs, so a call that pumps again cannot
            // run it twice.
            next = std::move(*found);
            entries_.erase(found);
        }
        next.call();
        ++count;
        if (next.done != nullptr) {
            // Once this lock is released the sender may return and its flag is gone, so done must
            // not be touched afterwards.
            std::lock_guard<std::mutex> guard(lock_);
            *next.done = true;
            changed_.notify_all();
        }
    }
}

bool UIQueue::WaitForCall(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return !entries_.empty(); });
}

bool UIQueue::WaitForCall()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !entries_.empty(); });
    return true;
}

void UIQueue::Wake()
{
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
}

bool UIQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Pump();
        if (done())
            return true;
        std::unique_lock<std::mutex> guard(lock_);
        // FindRunnable is asked instead of an empty test because a quit request that stays at the
        // head would otherwise keep this loop spinning. After a timeout one last pump and test
        // catch calls that came in late.
        if (FindRunnable() == entries_.end() && changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
            guard.unlock();
            Pump();
            return done();
        }
    }
}
