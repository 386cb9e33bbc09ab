// RetryState.h - the retry rule of converters whose reads fail: the first try always runs; before the
// second every open archive is reopened unbuffered through a block cache; tries stop at 49, after 60
// seconds from the second, or on cancel. After the tries the archives are opened normally again.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>

struct RetryState {
    int32_t tries = 0;
    uint32_t secondTrySeconds = 0; // the tick in whole seconds when the second try began
};

// Called before every try; counts it and answers whether it runs. At the second try it writes
// "Error encountered. Retrying: <last's message>" to the install log.
bool ShouldRetryAfterError(RetryState& state, const Result& last);

enum class ReopenMode { Normal, Unbuffered };
// Closes and reopens every archive of both channels on a new file unit, at its old priority; each
// entry keeps its sequence number, and one that fails to reopen becomes null. True when all reopened.
// A view comes back as its whole archive (its name is the archive's): the generated scripts use none.
bool ReopenArchives(ReopenMode mode);
// ReopenArchives(Normal) once more after a converter made more than one try; the outcome is ignored.
void FinishRetries(const RetryState& state);
