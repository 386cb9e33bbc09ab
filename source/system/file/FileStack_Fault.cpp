// The fault-injection layer of the file stack.
#include "system/file/FileStack_Fault.h"

#include "system/error/ErrorState.h"
#include "system/file/FileStacks.h"

#include <mutex>
#include <string>
#include <vector>

namespace Tarnvale::FileFault {

namespace {

// Decides for each file request whether it fails here or goes on to the stack below. Intercept is
// the entry point: it asks ShouldFail, which counts the request, consults the hook and then the
// rules. A request that passes is forwarded, except that a free-space query may be answered on the
// spot. The rules, counters, hook and free-space answer live in one shared Faults object behind
// one mutex, and can be set whether or not the layer is installed.
struct Rule {
    int32_t op;
    bool anyPath;
    std::string pathPart; // folded: lower case, "\" separators
    uint32_t passCount;
    uint32_t failCount;
    int32_t errorCode;
    uint32_t seen = 0;
};

struct Faults {
    std::mutex lock;
    std::vector<Rule> rules;
    // A separate flag, so that 0 bytes, a full disk, can be a real answer.
    bool freeSpaceSet = false;
    uint64_t freeSpace = 0;
    uint32_t calls[kFileOpCount] = {};
    CallHook hook = nullptr;
    uint32_t hooked = 0; // requests seen since the hook was set
};

// Never destroyed: files may still be used while static objects are torn down at exit.
Faults& GetFaults()
{
    static Faults& faults = *new Faults;
    return faults;
}

// Folds ASCII letters only; other bytes stay as they are. "C:/Temp/A" becomes "c:\temp\a".
std::string Fold(const char* text)
{
    std::string folded = text != nullptr ? text : "";
    for (char& c : folded)
        c = c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return folded;
}

bool Matches(const Rule& rule, const FileRequest* request)
{
    if (rule.op != request->op)
        return false;
    if (rule.anyPath)
        return true;
    // One hit in any of the three is enough, so a rule for a move can name its source or its
    // target, and a read is matched by the path of its open file.
    const char* paths[3] = {request->path, request->path2, request->file != nullptr ? request->file->path : nullptr};
    for (const char* path : paths)
        if (path != nullptr && Fold(path).find(rule.pathPart) != std::string::npos)
            return true;
    return false;
}

// Whether this request is to fail; counts it against every rule it matches.
bool ShouldFail(const FileRequest* request, int32_t* errorCode)
{
    Faults& faults = GetFaults();
    std::unique_lock<std::mutex> guard(faults.lock);
    ++faults.calls[FileOpIndex(request->op)];
    if (faults.hook != nullptr) {
        // Hook and number are taken under the lock, so another thread that changes the hook
        // meanwhile cannot affect this call.
        const CallHook hook = faults.hook;
        const uint32_t number = ++faults.hooked;
        // The hook may stop the process: no lock may be held then.
        guard.unlock();
        // A refusal by the hook returns before the rules, so their seen counts do not advance.
        if (!hook(number, *request)) {
            *errorCode = kFileErrorInvalid;
            return true;
        }
        // The rules are read only after locking again, so rules added from inside the hook already
        // apply to this request.
        guard.lock();
    }
    bool fail = false;
    for (Rule& rule : faults.rules) {
        if (!Matches(rule, request))
            continue;
        // Counts even when an earlier rule has already failed the request, which keeps each rule's
        // count independent of the others.
        uint32_t index = rule.seen++;
        // With passCount 2 and failCount 1, indexes 0 and 1 pass, 2 fails, and 3 onwards pass
        // again. When several rules would fail a request, the first one added sets the error code.
        if (!fail && index >= rule.passCount && (rule.failCount == 0 || index < rule.passCount + rule.failCount)) {
            fail = true;
            *errorCode = rule.errorCode;
        }
    }
    return fail;
}

bool Intercept(FileStack* stack, FileRequest* request)
{
    int32_t errorCode = 0;
    if (ShouldFail(request, &errorCode)) {
        // A close that fails still releases the file, as the system's does.
        if (request->op == kFileOpClose)
            FileForward(stack, request);
        // Set after the forwarded close, so that an error from below cannot replace the chosen
        // code.
        if (errorCode != 0)
            ErrorState::Get()->SetLastError(errorCode);
        return false;
    }
    // Reached only when no rule or hook failed the query, so a rule for this operation wins over
    // the fixed answer.
    if (request->op == kFileOpGetFreeSpace) {
        Faults& faults = GetFaults();
        std::lock_guard<std::mutex> guard(faults.lock);
        if (faults.freeSpaceSet) {
            request->position = static_cast<int64_t>(faults.freeSpace);
            return true;
        }
    }
    return FileForward(stack, request);
}

// Install and Remove both identify the layer by this one static object.
const FileStack* Template()
{
    static const FileStack stack = MakeFileStackTemplate(&stack, Intercept);
    return &stack;
}

} // namespace

FileStack* Install()
{
    return File::PushStack(Template());
}

bool Remove()
{
    return File::PopStack(File::FindStack(Template()));
}

void FailOperation(int32_t op, const char* pathPart, uint32_t passCount, uint32_t failCount, int32_t errorCode)
{
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    // The part is folded once here; Matches folds the request's paths the same way before it
    // searches them.
    faults.rules.push_back(Rule{op, pathPart == nullptr, Fold(pathPart), passCount, failCount, errorCode});
}

void SetCallHook(CallHook hook)
{
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    faults.hook = hook;
    faults.hooked = 0;
}

void SetFreeSpace(uint64_t bytes)
{
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    faults.freeSpaceSet = true;
    faults.freeSpace = bytes;
}

uint32_t Calls(int32_t op)
{
    // Checked before FileOpIndex, so that an unknown code gives 0 and does not index the array.
    if (!IsFileOpCode(op))
        return 0;
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    return faults.calls[FileOpIndex(op)];
}

// The layer itself stays installed and simply forwards from then on.
void Clear()
{
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    faults.rules.clear();
    faults.freeSpaceSet = false;
    faults.hook = nullptr;
    faults.hooked = 0;
    for (uint32_t& count : faults.calls)
        count = 0;
}

} // namespace Tarnvale::FileFault
