// The background downloads: four job queues and two threads that fetch queued chunk ranges of
// streamed files ahead of their reads. The download-queue lock is taken alone, never with another
// streaming lock.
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
};

struct BackgroundJob {
    FileStack* below;
    int32_t kind;
    File* file;
    ReadPlanItem* item; // owned by the job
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

bool JobsLeft(const State& s)
{
    for (const std::deque<BackgroundJob>& queue : s.queues)
        if (!queue.empty())
            return true;
    return false;
}

} // namespace

int32_t StreamingDownloadThread(void* threadNumber)
{
    State& s = S();
    const int number = int(reinterpret_cast<intptr_t>(threadNumber));
    const uint32_t bit = 1u << number;
    s.alive.fetch_or(bit);
    while (!s.stop.load()) {
        if (!EventWaitTimeout(100, &s.shared) && !EventWaitTimeout(100, &s.own[number]))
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
                if (JobsLeft(s)) {
                    for (int other = 0; other < kBackgroundThreads; ++other) {
                        uint32_t otherBit = 1u << other;
                        if ((s.alive.load() & otherBit) && !(s.busy & otherBit)) {
                            EventSignal(&s.own[other]);
                            break;
                        }
                    }
                }
                s.running[number] = job.kind == kJobFetch ? job.file : nullptr;
            }
            if (job.kind == kJobFetch)
                FileStack_Streaming::FetchDeferred(job.below, job.file, *job.item);
            delete job.item;
            {
                MutexGuard guard(&s.lock);
                s.running[number] = nullptr;
            }
            ErrorState::Get()->SetRecords(nullptr);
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
    s.queues[queue].push_back(BackgroundJob{below, kJobFetch, file, new ReadPlanItem(item)});
    EventSignal(&s.shared);
    return true;
}

void CancelBackgroundFetches(File* file)
{
    State& s = S();
    MutexGuard guard(&s.lock);
    for (std::deque<BackgroundJob>& queue : s.queues) {
        for (BackgroundJob& job : queue) {
            if (job.file != file || job.kind != kJobFetch)
                continue;
            job.kind = kJobCancelled;
            delete job.item;
            job.item = nullptr;
        }
    }
    // A fetch under way finishes before its File may go.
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
