// A file stack layer that makes chosen operations fail, for the failure paths of the layers above
// (commit, rollback and retry of the install engine, short media, full disks).
//
// Install() pushes the layer over the current stack; every request then passes through it, and those
// that match a rule fail without reaching the stack below. Rules and counters are process-wide and
// guarded, so the layer may be used from worker threads.
#pragma once

#include "system/file/File.h"

#include <cstdint>

namespace Tarnvale::FileFault {

// Pushes the layer (building the standard stack first when no request has been made yet).
FileStack* Install();
// Takes the layer off the top again; false when it is not the top.
bool Remove();

// Operation `op` fails on requests whose path or second path (for an open file: its path) contains
// `pathPart`, ignoring case and with "/" and "\" alike; a null `pathPart` matches every request. The
// first `passCount` matching requests pass, then `failCount` fail (0: every one from then on). A failure
// sets the thread's last error to `errorCode` unless it is 0. A failed Close still releases the file.
void FailOperation(int32_t op, const char* pathPart, uint32_t passCount, uint32_t failCount, int32_t errorCode);

// Called with every request that reaches the layer, numbered from 1 since the hook was set, before
// any rule is applied; answering false makes the request fail. Tests stop a process at the n-th file
// call of an operation this way, or fail that one call. Null removes the hook.
using CallHook = bool (*)(uint32_t number, const FileRequest& request);
void SetCallHook(CallHook hook);

// GetFreeSpace answers `bytes` for every path until Clear.
void SetFreeSpace(uint64_t bytes);

// Requests of operation `op` that reached the layer, failed or not.
uint32_t Calls(int32_t op);

// Drops every rule, the call hook, the free-space answer and the counters.
void Clear();

} // namespace Tarnvale::FileFault
