// Read-ahead of streamed files read in order.
//
// Each thread that reads a streamed File has a window of its own. It opens when a read starts where the
// thread's previous read of the File ended, doubles with each further read in order up to kMaxWindow
// bytes, and is kept filled ahead of the reads by read-ahead jobs of the background download threads,
// in pieces of about the reads' size. A read anywhere else drops the window: its queued pieces are
// cancelled, pieces under way finish. A piece fetches only chunks that nobody has or fetches yet, so
// that no chunk is fetched twice; a read that meets chunks in flight waits for them.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Tarnvale {

struct File;
struct FileStack;

class ReadAhead {
public:
    static constexpr uint64_t kMaxWindow = uint64_t{16} << 20;
    static constexpr uint32_t kMinPiece = 4 * 16384;
    static constexpr uint32_t kMaxPiece = uint32_t{4} << 20;
    // Readers of one File with a window at a time; the one that read least recently makes room.
    static constexpr size_t kMaxStreams = 8;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Notes a read of [offset, offset + size) of `file` by the calling thread before it is served, and
    // queues what its window needs ahead of it.
    void OnRead(FileStack* below, File* file, uint64_t offset, uint32_t size, uint64_t fileSize);
    // The calling thread's window in bytes; 0 when it has none.
    uint64_t Window() const;

private:
    struct Stream {
        std::thread::id reader;
        uint64_t id = 0;           // tags its queued pieces
        uint64_t next = UINT64_MAX; // where a read in order starts; none before the first read
        uint64_t window = 0;
        uint64_t queuedEnd = 0;    // the end of what was queued ahead
        uint64_t used = 0;
    };

    Stream& StreamOf(File* file, std::thread::id reader);

    mutable std::mutex lock_; // taken before the download-queue lock
    std::vector<Stream> streams_;
    uint64_t uses_ = 0;
};

} // namespace Tarnvale
