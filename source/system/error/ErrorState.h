// Per-thread failure details: the last error code and a short history of error records.
//
// Core functions report failure by a false or zero result and leave the reason here; the caller reads
// it right after the failure. Each thread has its own state, so nothing here is locked.
#pragma once

#include <cstdint>

namespace Tarnvale {

// Domains of error records.
enum ErrorDomain : int32_t {
    kErrorDomainFile = 1,      // file interface and IO units
    kErrorDomainArchive = 4,   // archive library (the code mirrors its last error)
    kErrorDomainStreaming = 20, // streaming storage and archive repair
    kErrorDomainHttp = 21,     // HTTP (the code is the HTTP status)
};

// One numbered record. A list runs from the newest record to the oldest; the newest record's text
// holds the history of every record added since the list was last emptied, newest first.
struct ErrorRecord {
    ErrorRecord* next = nullptr;
    int32_t index = 0;
    char* text = nullptr;    // "[index] err=code text=message\n" followed by the previous head's text
    char* message = nullptr;
    int32_t code = 0;
    int32_t domain = 0;

    // Appends a record and returns the new head. The head keeps its address while the list grows, and a
    // list keeps at most 16 records: the oldest is dropped, indices keep counting up.
    static ErrorRecord* Append(ErrorRecord* list, int32_t code, const char* message, int32_t domain);
    static void FreeList(ErrorRecord* list);
    static bool HasHttpRecord(const ErrorRecord* list);
};

class ErrorState {
public:
    static constexpr int32_t kMaxRecords = 16;

    // The calling thread's state, created zeroed on first use and deleted with its records when the
    // thread ends (a thread-local slot with a destructor).
    static ErrorState* Get();

    int32_t GetLastError() const { return lastError_; }
    void SetLastError(int32_t code) { lastError_ = code; }

    // Adds a record (a null message counts as empty); the last error is left as it is.
    void AddRecord(const char* message, int32_t code, int32_t domain);

    ErrorRecord* GetRecords() const { return records_; }
    // Frees the current list unless it is the given one, then keeps the given list (null empties it).
    void SetRecords(ErrorRecord* list);

    ErrorState() = default;
    ~ErrorState();
    ErrorState(const ErrorState&) = delete;
    ErrorState& operator=(const ErrorState&) = delete;

private:
    int32_t lastError_ = 0;
    ErrorRecord* records_ = nullptr;
};

} // namespace Tarnvale
