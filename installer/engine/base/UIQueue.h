// UIQueue.h - the hand-over of calls to the UI thread: other threads post calls (or send them and
// wait), the UI thread runs them in the order they were queued.
//
// The thread that constructs the queue is its UI thread. A call sent from the UI thread runs at once.
// A quit request is queued like a call: the loop that takes it ends after every call queued before it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class UIQueue {
public:
    UIQueue();
    UIQueue(const UIQueue&) = delete;
    UIQueue& operator=(const UIQueue&) = delete;

    bool OnUIThread() const { return std::this_thread::get_id() == uiThread_; }

    // Queues the call and returns at once.
    void Post(std::function<void()> call);
    // Runs the call on the UI thread and returns after it has run; the UI thread must be pumping
    // (its loop, or a prompt that serves the queue).
    void Send(std::function<void()> call);
    // Queues the end of the message loop behind every call queued so far.
    void PostQuit();

    // Runs the queued calls on the calling thread until the queue is empty or a quit request is at
    // its head; answers how many ran. With takeQuit the quit request is taken off the queue and
    // *quit set (the message loop); without, it stays for the loop (a prompt serving the queue), and
    // only sent calls behind it still run.
    size_t Pump(bool takeQuit = false, bool* quit = nullptr);
    // Waits until a call or a quit request is queued, at most the timeout; true when one is.
    bool WaitForCall(std::chrono::milliseconds timeout);
    bool WaitForCall();
    // Wakes PumpUntil to test its condition again.
    void Wake();
    // A message loop that waits on the system's messages instead of the queue: wakeUp runs on the
    // queuing thread after each call or quit request is queued (and once at once when calls wait).
    // An empty function removes it.
    void SetWakeUp(std::function<void()> wakeUp);
    // Pumps until done() holds, waiting for calls or a Wake; false when the time ran out first.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    struct Entry {
        std::function<void()> call; // empty for a quit request
        bool* done;                 // a waiting sender's flag, set under the lock once the call has run
    };

    // The entry to run next (lock held): the head unless it is a quit request; end() for none.
    std::deque<Entry>::iterator FindRunnable();
    // Queues the entry and tells the loop (the guard is unlocked on return).
    void Queue(std::unique_lock<std::mutex>& guard, Entry entry);

    const std::thread::id uiThread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    std::function<void()> wakeUp_;
};
