// OperationSink.h - where the script parser puts the operations it creates: the engine's operation
// list, handed to the parser by the engine.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstddef>
#include <memory>

class OperationSink {
public:
    virtual ~OperationSink() = default;

    // Appends an operation, taking ownership.
    virtual void AddOp(std::unique_ptr<FileOperation> operation) = 0;
    // How many operations the list holds.
    virtual size_t GetOpCount() const = 0;
    // The operations [first, last) that the end of install added for the uninstall data.
    virtual void MarkUninstallSteps(size_t first, size_t last) = 0;
};
