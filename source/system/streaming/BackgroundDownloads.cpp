// The background downloads: four job queues and two threads that fetch queued chunk ranges of
// streamed files ahead of their reads. The download-queue lock is taken alone, or inside a streamed
// File's read-ahead lock; never with the record or storage locks.
#include "system/error/ErrorState.h"
#include "system/streaming/Downloads.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Storage.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"

#include <deque>

namespace Tarnvale {

namespace {

enum BackgroundJobKind : int32_t {
    kJobCancelled = 0,
    kJobFetch = 1,
    kJobReadAhead = 2, // a reader waits for it: no pause after it
};

struct BackgroundJob {
    FileStack* below;
    int32_t kind;
    File* file;
    ReadPlanItem* item; // owned by the job
    uint64_t stream;    // the read-ahead window that queued it; 0 for fetches
};

struct State {
    Mutex lock;
    Event shared;
    Event own[kBackgroundThreads];
    std::deque<BackgroundJob> queues[kBackgroundQueues];
    std::atomic<uint32_t> alive{0};
    std::atomic<int> live{0}; // threads started and not yet ended
    uint32_t busy = 0;
    File* running[kBackgroundThreads] = {}; // the File of the job each thread runs now
    std::atomic<bool> stop{false};
    bool started = false;

    State() { MutexInit(&lock); }
};

State& S()
{
    static State state;
    return state;
}

// Cancels the queued jobs of `file` that `cancels` picks; the download-queue lock is held. A fetch
// stays queued as cancelled and is skipped later; a read-ahead leaves the queue at once, so that no
// thread pauses for it.
template <typename Picks>
void CancelQueued(State& s, File* file, Picks cancels)
{
    for (std::deque<BackgroundJob>& queue : s.queues) {
        for (auto at = queue.begin(); at != queue.end();) {
            BackgroundJob& job = *at;
            if (job.file != file || job.kind == kJobCancelled || !cancels(job)) {
                ++at;
                continue;
            }
            delete job.item;
            job.item = nullptr;
            if (job.kind == kJobReadAhead) {
                at = queue.erase(at);
                continue;
            }
            job.kind = kJobCancelled;
            ++at;
        }
    }
}

// Waits until no thread runs a job of `file`; the download-queue lock is held.
void AwaitRunning(State& s, File* file)
{
    for (;;) {
        bool running = false;
        for (File* busy : s.running)
            running = running || busy == file;
        if (!running)
            return;
        MutexLeave(&s.lock);
        Thread::Sleep(1);
        MutexEnter(&s.lock);
    }
}

// Takes the next job, queue 0 first; the download-queue lock is held.
bool TakeJob(State& s, BackgroundJob* job)
{
    for (std::deque<BackgroundJob>& queue : s.queues) {
        if (queue.empty())
            continue;
        *job = queue.front();
        queue.pop_front();
        return true;
    }
    return false;
}

// Wakes the first thread that is alive and not busy, by its own event; the download-queue lock is held.
void WakeIdleThread(State& s)
{
    for (int other = 0; other < kBackgroundThreads; ++other) {
        uint32_t otherBit = 1u << other;
        if ((s.alive.load() & otherBit) && !(s.busy & otherBit)) {
            EventSignal(&s.own[other]);
            return;
        }
    }
}

bool JobsLeft(const State& s)
{
    for (const std::deque<BackgroundJob>& queue : s.queues)
        if (!queue.empty())
            return true;
    return false;
}

bool HasJobs(State& s)
{
    MutexGuard guard(&s.lock);
    return JobsLeft(s);
}

} // namespace

int32_t StreamingDownloadThread(void* threadNumber)
{
    State& s = S();
    const int number = int(reinterpret_cast<intptr_t>(threadNumber));
    const uint32_t bit = 1u << number;
    s.alive.fetch_or(bit);
    while (!s.stop.load()) {
        // A thread that starts late, or waits on one event while the other is signalled, finds the
        // jobs queued meanwhile when its waits time out.
        if (!EventWaitTimeout(100, &s.shared) && !EventWaitTimeout(100, &s.own[number]) && !HasJobs(s))
            continue;
        // Work until the queues are empty: a job done does not wait for another signal.
        while (!s.stop.load()) {
            BackgroundJob job;
            {
                MutexGuard guard(&s.lock);
                s.busy |= bit;
                if (!TakeJob(s, &job)) {
                    s.busy &= ~bit;
                    break;
                }
                if (JobsLeft(s))
                    WakeIdleThread(s);
                s.running[number] = job.kind != kJobCancelled ? job.file : nullptr;
            }
            if (job.kind != kJobCancelled)
                FileStack_Streaming::FetchDeferred(job.below, job.file, *job.item);
            delete job.item;
            {
                MutexGuard guard(&s.lock);
                s.running[number] = nullptr;
            }
            ErrorState::Get()->SetRecords(nullptr);
            if (job.kind != kJobReadAhead)
                Thread::Sleep(FileManifest::GetBackgroundPreloadSleep());
        }
    }
    s.alive.fetch_and(~bit);
    s.live.fetch_sub(1);
    return 0;
}

bool StartStreamingDownloads()
{
    State& s = S();
    MutexGuard guard(&s.lock);
    if (s.started)
        return true;
    s.stop.store(false);
    if (!EventCreate(&s.shared))
        return false;
    for (Event& event : s.own)
        EventCreate(&event);
    s.started = true;
    for (int number = 0; number < kBackgroundThreads; ++number) {
        char name[32];
        String::Format(name, sizeof name, "Stream BG DL %d", number);
        s.live.fetch_add(1);
        if (!Thread::CreateDetached(StreamingDownloadThread, reinterpret_cast<void*>(intptr_t(number)), name)) {
            s.live.fetch_sub(1);
            return false;
        }
    }
    return true;
}

bool QueueBackgroundFetch(int queue, FileStack* below, File* file, const ReadPlanItem& item)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    if (!s.started || queue < 0 || queue >= kBackgroundQueues)
        return false;
    s.queues[queue].push_back(BackgroundJob{below, kJobFetch, file, new ReadPlanItem(item), 0});
    EventSignal(&s.shared);
    return true;
}

bool QueueReadAhead(FileStack* below, File* file, const ReadPlanItem& item, uint64_t stream)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    if (!s.started || s.stop.load())
        return false;
    s.queues[0].push_back(BackgroundJob{below, kJobReadAhead, file, new ReadPlanItem(item), stream});
    // A reader waits for it: an idle thread is woken by its own event too, in case the shared one
    // has been taken by a thread already at work.
    EventSignal(&s.shared);
    WakeIdleThread(s);
    return true;
}

bool TakeReadAhead(File* file, ReadPlanItem* item)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    std::deque<BackgroundJob>& queue = s.queues[0];
    for (auto at = queue.begin(); at != queue.end(); ++at) {
        if (at->file != file || at->kind != kJobReadAhead)
            continue;
        *item = *at->item;
        delete at->item;
        queue.erase(at);
        return true;
    }
    return false;
}

void CancelBackgroundFetches(File* file)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    CancelQueued(s, file, [](const BackgroundJob& job) { return job.kind == kJobFetch; });
    // A fetch under way finishes before its File may go.
    AwaitRunning(s, file);
}

void CancelReadAhead(File* file, uint64_t stream)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    CancelQueued(s, file, [stream](const BackgroundJob& job) { return job.kind == kJobReadAhead && job.stream == stream; });
}

void CancelBackgroundJobs(File* file)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    CancelQueued(s, file, [](const BackgroundJob&) { return true; });
    AwaitRunning(s, file);
}

size_t QueuedBackgroundJobs()
{
    State& s = S();
    MutexGuard guard(&s.lock);
    size_t count = 0;
    for (const std::deque<BackgroundJob>& queue : s.queues)
        count += queue.size();
    return count;
}

void ShutdownStreamingDownloads()
{
    State& s = S();
    if (s.started) {
        s.stop.store(true);
        EventSignal(&s.shared);
        for (Event& event : s.own)
            EventSignal(&event);
        while (s.live.load() != 0)
            Thread::Sleep(10);
        MutexGuard guard(&s.lock);
        EventDestroy(&s.shared);
        for (Event& event : s.own)
            EventDestroy(&event);
        for (std::deque<BackgroundJob>& queue : s.queues) {
            for (BackgroundJob& job : queue)
                delete job.item;
            queue.clear();
        }
        s.busy = 0;
        s.started = false;
    }
    SetStreamingActive(false);
}

} // namespace Tarnvale
