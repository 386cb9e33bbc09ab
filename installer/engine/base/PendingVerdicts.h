// PendingVerdicts.h - checks that run beside the install: an archive's signature check is begun where
// the archive is opened, and the install takes each verdict before it commits anything it read.
#pragma once

#include "engine/base/Result.h"

#include <memory>
#include <vector>

class PendingVerdict {
public:
    virtual ~PendingVerdict() = default;
    // Whether the verdict is there, so that Take does not wait.
    virtual bool Ready() const = 0;
    // Waits for the verdict: SUCCESS, a WARNING to show, or the ERROR that fails the install.
    virtual Result Take() = 0;
};

// Keeps a check until its verdict is taken or it is dropped.
void AddPendingVerdict(std::unique_ptr<PendingVerdict> verdict);
// The verdicts that are there (every one, waiting for them, with `wait`), in the order their checks
// began; what is taken is no longer pending.
std::vector<Result> TakeVerdicts(bool wait);
// Drops the checks still pending without their verdicts, stopping them where they run.
void DropPendingVerdicts();
