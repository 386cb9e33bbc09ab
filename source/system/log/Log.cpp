// The core log: configuration table, file slots, header blocks and the writer thread that closes idle
// files. Files are written through the file interface, so log names are program paths like any other.
#include "system/log/Log.h"

#include "system/file/File.h"
#include "system/module/Using.h"
#include "system/string/String.h"
#include "system/thread/Atomic.h"
#include "system/thread/Mutex.h"
#include "system/thread/Thread.h"
#include "system/time/System.h"
#include "system/time/Time.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Tarnvale::Log {

namespace {

constexpr int kSlotCount = 16;
constexpr size_t kHeaderSize = 4096;
constexpr size_t kPathSize = 1024;
// Limits the whole path, prefix included. With the prefix cut at 511 characters, at least 493
// remain for the folder and file name.
constexpr size_t kExpansionLimit = 1004;
constexpr size_t kMaxPrefix = 511;
constexpr uint32_t kWriterSleep = 100;
constexpr uint64_t kCheckInterval = 5000;

// The state only moves forward, from not started to running to shut down; Lock() refuses for good
// after the last step.
enum State : int32_t { kNotStarted = 0, kRunning = 1, kShutDown = -1 };

struct Slot {
    // The name exactly as the caller gave it, before slashes or "%" are handled. It is the search
    // key, so "a/b.log" and "a\\b.log" take separate slots.
    std::string name;
    std::string path;
    File* file = nullptr;
    // The entry used at the last open. It decides when the file is closed, even if later writes
    // come through another entry.
    int32_t config = 0;
    uint32_t openTime = 0;
    uint32_t lastWrite = 0;
    // Survives closing, so a file reopened after an idle close does not get a second start header.
    bool startHeaderWritten = false;
    bool used = false;
};

// The whole log state. Slots and configurations are changed only under `lock`.
struct LogState {
    std::atomic<int32_t> state{kNotStarted};
    OnceFlag started;
    Mutex lock;
    int64_t startTime = 0;
    Thread* writer = nullptr;
    // Signalled by the shutdown, so that the writer's pause ends at once instead of at its time-out.
    Event wake;
    std::atomic<uint32_t> writerPeriod{kWriterSleep};
    std::vector<LogConfig> configs;
    Slot slots[kSlotCount];
    std::atomic<NowFunction> now{nullptr};
    std::atomic<TickFunction> ticks{nullptr};
};

// Never destroyed: the log may be written while static objects are torn down at exit.
LogState& GetState()
{
    static LogState& state = *new LogState;
    return state;
}

int64_t Now()
{
    NowFunction now = GetState().now.load();
    return now != nullptr ? now() : Time::Now();
}

// Cut to 32 bits, so the count wraps after about 49 days. Code using it must compare unsigned
// differences, never the values themselves: from 0xFFFFFF00 to 0x100 is still 512 ms.
uint32_t Ticks()
{
    TickFunction ticks = GetState().ticks.load();
    return static_cast<uint32_t>(ticks != nullptr ? ticks() : Time::GetTickMilliseconds());
}

Time::Calendar CalendarOf(int64_t time)
{
    Time::Calendar calendar{};
    Time::ToCalendar(time, &calendar);
    return calendar;
}

// ---- configurations ----

void EnsureConfigs(LogState& log, int32_t index)
{
    // The first lock fills the table, and so does nothing to entries that exist later. An entry
    // with maxOpen 1 has its file closed at the next idle check, and Printf() writes nothing
    // through entry 3 while it is disabled.
    if (log.configs.empty()) {
        log.configs.resize(5, LogConfig{});
        log.configs[0] = LogConfig{"a", StartHeader, DateHeader, 0, 0, 30000, 15000, nullptr};
        log.configs[1].maxOpen = 1;
        log.configs[2].maxOpen = 1;
        log.configs[3].disabled = 1;
    }
    // Index 7 grows the table to 8 entries. Growing can move the entries, so references from
    // Config() must not be kept across a Lock().
    if (static_cast<size_t>(index) >= log.configs.size())
        log.configs.resize(static_cast<size_t>(index) + 1, LogConfig{});
}

const LogConfig& Config(int32_t index)
{
    return GetState().configs[static_cast<size_t>(index)];
}

// A zero or null field means "not set" and takes entry 0's value. An entry therefore cannot use 0
// to override a non-zero setting of entry 0.
template <typename T>
T Field(int32_t index, T LogConfig::*field)
{
    T own = Config(index).*field;
    return own ? own : Config(0).*field;
}

bool IsDisabled(int32_t index)
{
    return Config(index).disabled || Config(0).disabled;
}

// ---- file names ----

// The configured folder prefix for a relative folder part: the entry's own directory, entry 0's
// alone, or entry 0's followed by the entry's own when only the former is absolute.
std::string DirectoryPrefix(int32_t index)
{
    const char* base = Config(0).directory;
    const char* own = index != 0 && Config(index).directory != nullptr ? Config(index).directory : base;
    std::string prefix;
    // The two parts are joined as they are, so the base needs its own trailing slash: "C:/logs/"
    // and "net/" give "C:/logs/net/".
    if (own != nullptr && base != nullptr && own != base && File::IsAbsolutePath(base) && !File::IsAbsolutePath(own))
        prefix = std::string(base) + own;
    else if (own != nullptr)
        prefix = own;
    return prefix.substr(0, kMaxPrefix);
}

// Appends the file part with %T (start time as yymmdd-hhmmss), %Y (yymmdd) and %% expanded; any other
// "%x" is dropped.
void AppendExpanded(std::string& path, const char* name, int64_t startTime)
{
    // Expands the log's start time, not the current time, so a file closed as idle reopens under
    // the same name, even after midnight.
    Time::Calendar start = CalendarOf(startTime);
    for (const char* p = name; *p != '\0' && path.size() < kExpansionLimit; ++p) {
        if (*p != '%') {
            path += *p;
            continue;
        }
        char expansion[32] = "";
        if (p[1] == 'T')
            String::Format(expansion, sizeof expansion, "%02d%02d%02d-%02d%02d%02d", start.year % 100, start.month,
                           start.day, start.hour, start.minute, start.second);
        else if (p[1] == 'Y')
            String::Format(expansion, sizeof expansion, "%02d%02d%02d", start.year % 100, start.month, start.day);
        else if (p[1] == '%')
            std::strcpy(expansion, "%");
        path += expansion;
        // A lone "%" at the end adds nothing. Stopping here keeps the two steps forward from
        // running past the terminator.
        if (p[1] == '\0')
            break;
        ++p;
    }
    if (path.size() > kExpansionLimit)
        path.resize(kExpansionLimit);
}

bool BuildFileName(const char* fileName, int32_t index, std::string* out)
{
    if (fileName == nullptr || fileName[0] == '\0')
        return false;
    std::string name = fileName;
    // Slashes are unified first, so one search finds the last separator whichever kind the caller
    // used.
    for (char& c : name)
        c = c == '\\' ? '/' : c;
    size_t slash = name.rfind('/');
    std::string folder = slash != std::string::npos ? name.substr(0, slash) : "";
    std::string file = slash != std::string::npos ? name.substr(slash + 1) : name;
    std::string path = File::IsAbsolutePath(folder.c_str()) ? "" : DirectoryPrefix(index);
    // A name without a folder stays relative: no "/" that would put it at the root.
    if (!folder.empty()) {
        path += folder + '/';
        // The result is not checked; a folder that could not be made shows up when the file fails
        // to open.
        File::CreateDirectory(path.c_str(), true);
    }
    AppendExpanded(path, file.c_str(), GetState().startTime);
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    if (path.size() >= kPathSize)
        return false;
    *out = path;
    return true;
}

// ---- slots ----

void CloseSlot(Slot& slot)
{
    if (slot.file != nullptr)
        File::Close(slot.file);
    slot.file = nullptr;
}

// Prefers the slot of this name, then an unused one, then the closed slot idle longest. Only when
// all 16 hold open files is the one idle longest closed and handed over. The caller must hold the
// lock and fill in the slot.
Slot& ChooseSlot(const char* fileName)
{
    Slot* slots = GetState().slots;
    for (int index = 0; index < kSlotCount; ++index)
        if (slots[index].used && slots[index].name == fileName)
            return slots[index];
    for (int index = 0; index < kSlotCount; ++index)
        if (!slots[index].used)
            return slots[index];
    uint32_t now = Ticks();
    Slot* closed = nullptr;
    Slot* open = nullptr;
    for (int index = 0; index < kSlotCount; ++index) {
        // A reference to one of the two candidates, so a single pass finds the longest idle slot
        // of both kinds; on a tie the lower index stays.
        Slot*& best = slots[index].file == nullptr ? closed : open;
        if (best == nullptr || now - slots[index].lastWrite > now - best->lastWrite)
            best = &slots[index];
    }
    if (closed != nullptr)
        return *closed;
    CloseSlot(*open);
    return *open;
}

void WriteText(File* file, const char* text)
{
    File::Write(file, text, String::Length(text));
}

// Takes ownership of the returned text and frees it with std::free, so a custom header function
// must return memory from malloc.
void WriteHeader(File* file, HeaderFunction header)
{
    if (header == nullptr)
        return;
    char* text = header();
    WriteText(file, text);
    std::free(text);
}

// The slot of `fileName` with its file open, or none when the file cannot be opened.
Slot* OpenFile(const char* fileName, int32_t index)
{
    Slot& slot = ChooseSlot(fileName);
    // An open file is reused without rebuilding its path, so the name's folder and configured
    // directory matter only when it is opened.
    if (slot.file != nullptr)
        return &slot;
    std::string path;
    if (!BuildFileName(fileName, index, &path))
        return nullptr;
    slot.used = true;
    slot.name = fileName;
    slot.path = path;
    slot.config = index;
    slot.openTime = slot.lastWrite = Ticks();
    const char* mode = Field(index, &LogConfig::mode);
    bool append = mode[0] != 'w';
    // Must be asked before the open, which may create the file. In "w" mode the answer is false,
    // so a recreated file counts as new.
    bool existed = append && File::Exists(path.c_str());
    uint32_t openMode = kFileModeWrite | kFileModeShareRead | (append ? kFileModeAtEnd : kFileModeCreateAlways);
    // After a failure the slot keeps its name with no file, so the next write to that name tries
    // the open again.
    if (!File::Open(path.c_str(), openMode, &slot.file)) {
        slot.file = nullptr;
        return nullptr;
    }
    if (!slot.startHeaderWritten) {
        WriteHeader(slot.file, Field(index, &LogConfig::startHeader));
        // On a later open the date header is written only to a new file, for example when the old
        // one was removed in between.
        slot.startHeaderWritten = true;
    } else if (!existed) {
        WriteHeader(slot.file, Field(index, &LogConfig::dateHeader));
    }
    return &slot;
}

// ---- writer thread ----

int32_t WriterLoop(void*)
{
    LogState& log = GetState();
    uint32_t lastCheck = Ticks();
    while (log.state.load() == kRunning) {
        EventWaitTimeout(log.writerPeriod.load(), &log.wake);
        if (log.state.load() != kRunning)
            break;
        if (Ticks() - lastCheck <= kCheckInterval)
            continue;
        // Takes the same lock as the writers, so no file is closed in the middle of a write.
        // Failure means the log was shut down.
        if (!Lock(kConfigDefault))
            break;
        CloseIdleFiles(false);
        Unlock();
        lastCheck = Ticks();
    }
    return 0;
}

void Start(void*)
{
    LogState& log = GetState();
    log.startTime = Now();
    MutexInit(&log.lock);
    // Must come before the thread is created, or its loop could see a log that is not running and
    // end at once.
    log.state.store(kRunning);
    // The thread waits on this event from its first pass, so it has to exist first.
    EventCreate(&log.wake);
    Thread::Create(WriterLoop, nullptr, &log.writer, "Log", 0, 0);
}

// The format must match the chosen branch exactly: seven numbers and the computer name with the
// time, three numbers and the name without it. The caller frees the text.
char* NewHeader(const char* format, const Time::Calendar& time, bool withTime)
{
    char system[256];
    System::GetComputerName(system);
    auto* text = static_cast<char*>(std::malloc(kHeaderSize));
    if (withTime)
        String::Format(text, kHeaderSize, format, time.year, time.month, time.day, time.hour, time.minute,
                       time.second, time.nanosecond / 100000, system);
    else
        String::Format(text, kHeaderSize, format, time.year, time.month, time.day, system);
    return text;
}

// Registering during static initialisation does not start the log; the mutex and the writer thread
// are made by the first successful Lock().
struct Registration {
    Registration()
    {
        Using::BeginUse("Tarnvale::Log");
        Using::SetShutdownCallback("Tarnvale::Log", Shutdown);
        Using::AddDependency("Tarnvale::Log", "Tarnvale::File");
    }
    ~Registration() { Using::EndUse("Tarnvale::Log"); }
} registration;

} // namespace

char* StartHeader()
{
    return NewHeader("\n#-----------------------------------------------------------\n"
                     "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n# system: %s\n"
                     "#-----------------------------------------------------------\n",
                     CalendarOf(GetState().startTime), true);
}

char* DateHeader()
{
    return NewHeader("\n#-----------------------------------------------------------\n# %04d-%02d-%02d\n"
                     "# system: %s\n#-----------------------------------------------------------\n",
                     CalendarOf(Now()), false);
}

// On true the caller holds the lock, the entry `config` exists, and Unlock() must follow. On false
// nothing is held.
bool Lock(int32_t config)
{
    LogState& log = GetState();
    if (config < 0 || log.state.load() == kShutDown)
        return false;
    CallOnce(&log.started, Start, nullptr);
    MutexEnter(&log.lock);
    // Tested again because a shutdown may have begun while this thread waited for the mutex.
    if (log.state.load() == kShutDown) {
        MutexLeave(&log.lock);
        return false;
    }
    EnsureConfigs(log, config);
    return true;
}

void Unlock()
{
    MutexLeave(&GetState().lock);
}

// Needs the lock, taken with the same `config` so that the entry exists. It does not test for
// disabled entries; Printf() and VPrintf() do that before calling.
void WriteV(int32_t config, const char* fileName, const char* format, va_list arguments)
{
    Slot* slot = OpenFile(fileName, config);
    if (slot == nullptr)
        return;
    // The time stamp, such as "09:05:07.0123 ", takes 14 characters, so the 16 extra bytes leave
    // the text its full buffer size.
    char line[String::kFormatBufferSize + 16];
    uint32_t length = 0;
    if (!Field(config, &LogConfig::noTimeStamp) && !Config(0).noTimeStamp) {
        Time::Calendar now = CalendarOf(Now());
        length = String::Format(line, sizeof line, "%02d:%02d:%02d.%04d ", now.hour, now.minute, now.second,
                                now.nanosecond / 100000);
    }
    // No line end is added, so the format has to bring its own.
    length += String::VFormat(line + length, String::kFormatBufferSize, format, arguments);
    File::Write(slot->file, line, length);
    slot->lastWrite = Ticks();
}

void Printf(int32_t config, const char* fileName, const char* format, ...)
{
    if (!Lock(config))
        return;
    if (!IsDisabled(config)) {
        va_list arguments;
        va_start(arguments, format);
        WriteV(config, fileName, format, arguments);
        va_end(arguments);
    }
    Unlock();
}

void VPrintf(const char* fileName, const char* format, va_list arguments)
{
    if (!Lock(kConfigDefault))
        return;
    if (!IsDisabled(kConfigDefault))
        WriteV(kConfigDefault, fileName, format, arguments);
    Unlock();
}

// Needs the lock. A closed slot keeps its name, so the next write finds it and opens the file
// again; `force` closes files of any age.
void CloseIdleFiles(bool force)
{
    uint32_t now = Ticks();
    for (Slot& slot : GetState().slots) {
        if (slot.file == nullptr)
            continue;
        if (force || now - slot.openTime > Field(slot.config, &LogConfig::maxOpen) ||
            now - slot.lastWrite > Field(slot.config, &LogConfig::maxIdle))
            CloseSlot(slot);
    }
}

void Shutdown()
{
    LogState& log = GetState();
    int32_t running = kRunning;
    // Only one caller can move the state from running, so the teardown happens once, and a log
    // that was never started has nothing to undo.
    if (!log.state.compare_exchange_strong(running, kShutDown))
        return;
    if (log.writer != nullptr) {
        EventSignal(&log.wake);
        // Joined without holding the lock, because the thread may be waiting for it in its idle
        // check. The event may be destroyed only after the thread has gone.
        Thread::Join(log.writer);
        Thread::Release(log.writer);
        log.writer = nullptr;
    }
    EventDestroy(&log.wake);
    MutexEnter(&log.lock); // waits for a writer in progress
    MutexLeave(&log.lock);
    // Files are closed before the slots are reset below, since the reset would drop the file
    // pointers.
    for (Slot& slot : log.slots)
        CloseSlot(slot);
    MutexDestroy(&log.lock);
    log.configs.clear();
    log.configs.shrink_to_fit();
    for (Slot& slot : log.slots)
        slot = Slot{};
}

void SetWriterPeriod(uint32_t milliseconds)
{
    GetState().writerPeriod.store(milliseconds != 0 ? milliseconds : kWriterSleep);
}

// Null brings back the system source for that clock. Slots already in use keep ticks of the former
// source, so their ages then mix the two.
void SetClock(NowFunction now, TickFunction ticks)
{
    GetState().now.store(now);
    GetState().ticks.store(ticks);
}

} // namespace Tarnvale::Log
