// Read-ahead windows of the readers of a streamed File.
#include "system/streaming/ReadAhead.h"

#include "system/streaming/Downloads.h"
#include "system/streaming/Storage.h"

#include <algorithm>
#include <atomic>

namespace Tarnvale {

namespace {

// Shared by the windows of every File, so that a stream's id is unique; the first one given is 1.
std::atomic<uint64_t> g_streams{0};

uint64_t ChunkCeil(uint64_t offset)
{
    return (offset + kChunkSize - 1) / kChunkSize * kChunkSize;
}

} // namespace

// The caller holds lock_. The reference is good only until the next call, which may grow or
// reorder the vector.
ReadAhead::Stream& ReadAhead::StreamOf(File* file, std::thread::id reader)
{
    for (Stream& stream : streams_)
        if (stream.reader == reader)
            return stream;
    if (streams_.size() < kMaxStreams) {
        streams_.push_back(Stream{});
    } else {
        Stream& oldest = *std::min_element(streams_.begin(), streams_.end(),
                                           [](const Stream& a, const Stream& b) { return a.used < b.used; });
        // Must come before the slot is reset, since the id is the only handle on its queued
        // pieces.
        if (oldest.window != 0)
            CancelReadAhead(file, oldest.id);
        // Moves the evicted stream to the back, where both branches leave the slot to fill.
        std::swap(oldest, streams_.back());
        streams_.back() = Stream{};
    }
    Stream& made = streams_.back();
    made.reader = reader;
    made.id = g_streams.fetch_add(1) + 1;
    return made;
}

void ReadAhead::OnRead(FileStack* below, File* file, uint64_t offset, uint32_t size, uint64_t fileSize)
{
    if (size == 0 || offset >= fileSize)
        return;
    const uint64_t end = std::min<uint64_t>(offset + size, fileSize);
    std::lock_guard<std::mutex> guard(lock_);
    Stream& stream = StreamOf(file, std::this_thread::get_id());
    stream.used = ++uses_;
    // A new stream's next is UINT64_MAX, so a thread's first read never matches, even at offset 0;
    // the second in order opens the window.
    const bool inOrder = offset == stream.next;
    stream.next = end;
    if (!inOrder) {
        if (stream.window != 0)
            CancelReadAhead(file, stream.id);
        stream.window = 0;
        stream.queuedEnd = 0;
        return;
    }
    const uint32_t piece = uint32_t(std::clamp<uint64_t>(ChunkCeil(size), kMinPiece, kMaxPiece));
    // With 64 KiB pieces the window goes 128 KiB, 256 KiB and so on up to 16 MiB.
    stream.window = stream.window == 0 ? 2 * uint64_t(piece) : std::min(2 * stream.window, kMaxWindow);
    const uint64_t target = std::min(ChunkCeil(end + stream.window), fileSize);
    // Starting at queuedEnd avoids queuing a piece twice; ChunkCeil(end) takes over when the reads
    // have passed it, and skips the chunk this read ends in.
    for (uint64_t at = std::max(stream.queuedEnd, ChunkCeil(end)); at < target;) {
        ReadPlanItem item;
        item.kind = kItemDeferred;
        item.chunkStart = at;
        item.fileOffset = at;
        item.chunkLength = uint32_t(std::min<uint64_t>(piece, target - at));
        // On refusal queuedEnd stays behind the last accepted piece, so the next read in order
        // resumes there.
        if (!QueueReadAhead(below, file, item, stream.id))
            break;
        at += item.chunkLength;
        stream.queuedEnd = at;
    }
}

uint64_t ReadAhead::Window() const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const Stream& stream : streams_)
        if (stream.reader == std::this_thread::get_id())
            return stream.window;
    return 0;
}

} // namespace Tarnvale
