// PadInstallSize.h - pad_install_size: adds a fixed number of megabytes to the disk space that the
// install is estimated to need.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstdint>

class PadInstallSize : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // At most 4000 megabytes, and given.
    Result& Validate(Result& result) override;
    // No progress weight; the megabytes as bytes.
    Result& Estimate(Result& result) override;
    Result& Execute(Result& result) override;

    Result SetMegabytes(const char* value);

private:
    static constexpr uint32_t kMaxMegabytes = 4000;
    uint32_t megabytes_ = 0xFFFFFFFF; // not given
};
