// The core log: formatted lines appended to named text files ("Logs/Repair.log", relative to the file
// layer's working directory).
//
// Up to 16 files are open at a time; a writer thread closes those open or idle too long, and the next
// line opens them again. Each file is headed by a block naming the time logging started and the
// computer. Every call names a configuration by index; configuration 3 is disabled and writes nothing.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Tarnvale::Log {

// A header function returns a new text of 4096 bytes from malloc; the log frees it after writing.
using HeaderFunction = char* (*)();

// One configuration; a zero or null field takes entry 0's value, and the two flags count when set in
// either the entry or entry 0.
struct LogConfig {
    const char* mode;           // "a" appends, "w" starts the file anew
    HeaderFunction startHeader; // written before the first line of the run
    HeaderFunction dateHeader;  // written when a file is created after that
    uint8_t disabled;
    uint8_t noTimeStamp;
    uint32_t maxOpen;           // milliseconds a file may stay open
    uint32_t maxIdle;           // milliseconds a file may stay open without a line
    const char* directory;      // prefix of relative names, ending in its separator
};

constexpr int32_t kConfigDefault = 0;
constexpr int32_t kConfigDisabled = 3;

// Writes one line ("hh:mm:ss.ffff " and the formatted text, which brings its own line end) unless
// the configuration is disabled.
void Printf(int32_t config, const char* fileName, const char* format, ...);
// The same with configuration 0.
void VPrintf(const char* fileName, const char* format, va_list arguments);

// Enters the log lock, starting the log on the first call; false once the log is shut down (the lock
// is then not held). Unlock leaves it.
bool Lock(int32_t config);
void Unlock();
// Writes one line; the caller holds the lock.
void WriteV(int32_t config, const char* fileName, const char* format, va_list arguments);

// The two header blocks of entry 0.
char* StartHeader();
char* DateHeader();

// Closes every file open longer than its configuration's max open, or idle longer than its max idle;
// with `force`, every open file. The caller holds the lock.
void CloseIdleFiles(bool force);

// Stops the writer thread and closes every file; the log stays silent afterwards.
void Shutdown();

// Replaces the clocks of the log (the calendar time of prefixes and headers, and the millisecond
// counter of the time limits); null restores the system's. For tests.
using NowFunction = int64_t (*)();
using TickFunction = uint64_t (*)();
void SetClock(NowFunction now, TickFunction ticks);
// Replaces the writer thread's pause between its looks at idle files (0 restores 100 ms). For tests.
void SetWriterPeriod(uint32_t milliseconds);

} // namespace Tarnvale::Log
