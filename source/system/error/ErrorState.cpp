// Per-thread error state and the bounded list of error records.
#include "system/error/ErrorState.h"

#include "system/string/String.h"
#include "system/thread/ThreadLocalStorage.h"

#include <cstring>
#include <memory>
#include <utility>

namespace Tarnvale {

namespace {

// The history in a head's text is cut to whole lines within this many bytes, so a thread that keeps
// failing cannot grow its error text without bound.
constexpr size_t kMaxHistoryBytes = 16 * 1024;

size_t HistoryLength(const char* previous)
{
    size_t length = std::strlen(previous);
    if (length <= kMaxHistoryBytes)
        return length;
    const char* cut = previous + kMaxHistoryBytes;
    while (cut > previous && cut[-1] != '\n')
        --cut;
    return static_cast<size_t>(cut - previous);
}

char* CopyText(const char* text)
{
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeRecord(ErrorRecord* record)
{
    delete[] record->text;
    delete[] record->message;
    delete record;
}

} // namespace

ErrorRecord* ErrorRecord::Append(ErrorRecord* list, int32_t code, const char* message, int32_t domain)
{
    if (!message)
        message = "";
    int32_t index = list ? list->index + 1 : 0;
    const char* previous = list ? list->text : "";

    size_t previousLength = HistoryLength(previous);
    size_t capacity = previousLength + std::strlen(message) + 101;
    char stackBuffer[2048];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    if (capacity > sizeof(stackBuffer)) {
        heapBuffer.reset(new char[capacity]);
        buffer = heapBuffer.get();
    }
    // "[%d] err=%d text=%s\n%s" with the history cut as above; the buffer has room for all of it.
    uint32_t written = String::Format(buffer, static_cast<uint32_t>(capacity), "[%d] err=%d text=%s\n", index, code,
                                      message);
    std::memcpy(buffer + written, previous, previousLength);
    buffer[written + previousLength] = '\0';

    auto* record = new ErrorRecord;
    record->index = index;
    record->code = code;
    record->domain = domain;
    record->message = CopyText(message);
    record->text = CopyText(buffer);
    if (!list)
        return record;

    // The new node takes the old head's contents and the head's address takes the new record, so a
    // caller holding the list pointer sees the newest record first.
    std::swap(record->index, list->index);
    std::swap(record->code, list->code);
    std::swap(record->domain, list->domain);
    std::swap(record->message, list->message);
    std::swap(record->text, list->text);
    record->next = list->next;
    list->next = record;

    if (list->index >= ErrorState::kMaxRecords) {
        ErrorRecord* beforeLast = list;
        while (beforeLast->next->next)
            beforeLast = beforeLast->next;
        FreeRecord(beforeLast->next);
        beforeLast->next = nullptr;
    }
    return list;
}

void ErrorRecord::FreeList(ErrorRecord* list)
{
    while (list) {
        ErrorRecord* next = list->next;
        FreeRecord(list);
        list = next;
    }
}

bool ErrorRecord::HasHttpRecord(const ErrorRecord* list)
{
    for (; list; list = list->next) {
        if (list->domain == kErrorDomainHttp)
            return true;
    }
    return false;
}

ErrorState* ErrorState::Get()
{
    static ThreadLocalSlot slot;
    if (ErrorState* state = ThreadLocalStorage::GetObject<ErrorState>(&slot))
        return state;
    // Only when no thread-local slot can be had: callers use the state without testing it.
    thread_local ErrorState fallback;
    return &fallback;
}

ErrorState::~ErrorState()
{
    ErrorRecord::FreeList(records_);
}

void ErrorState::AddRecord(const char* message, int32_t code, int32_t domain)
{
    records_ = ErrorRecord::Append(records_, code, message, domain);
}

void ErrorState::SetRecords(ErrorRecord* list)
{
    if (list != records_)
        ErrorRecord::FreeList(records_);
    records_ = list;
}

} // namespace Tarnvale
