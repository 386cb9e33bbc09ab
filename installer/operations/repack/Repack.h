// Repack.h - repack: one output in the current repack target, made by a converter from zero, one or
// two inputs found in the archives of their channels or on disk.
#pragma once

#include "operations/repack/Converter.h"

#include "engine/base/FileOperation.h"

#include <memory>
#include <string>

class Repack : public FileOperation {
public:
    static constexpr uint32_t kNoSize = 0xFFFFFFFF;

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // Fills to from input0 and the converter (raw) when missing; checks the count of inputs; warns
    // when the script gives no size.
    Result& Validate(Result& result) override;
    // Weight and bytes from the size, the converter's and the target's factors.
    Result& Estimate(Result& result) override;
    Result& ConflictCheck(Result& result) override;
    Result& Preflight(Result& result) override;
    // The converter's run; an output it did not write is withdrawn from the plan.
    Result& Execute(Result& result) override;
    Result& Postflight(Result& result) override;

    Result SetType(const char* value);
    Result SetInput0Channel0(const char* value) { return SetInput(input0_, channel0_, 0, value); }
    Result SetInput0Channel1(const char* value) { return SetInput(input0_, channel0_, 1, value); }
    Result SetInput1Channel0(const char* value) { return SetInput(input1_, channel1_, 0, value); }
    Result SetInput1Channel1(const char* value) { return SetInput(input1_, channel1_, 1, value); }
    Result SetTo(const char* value);
    Result SetSize(const char* value);
    Result SetOptions(const char* value);
    template <class C>
    Result SetConverterTo(const char* value);

    const Converter* GetConverter() const { return converter_.get(); }
    uint32_t GetSize() const { return size_; }
    bool IsApproximate() const { return approximate_; }
    const std::string& GetTo() const { return to_; }
    // A file on the disk by its path; an archive member has none (an optional file's copy in a backup
    // archive follows the file itself).
    std::string Subject() const override;

private:
    static Result SetInput(std::string& input, int32_t& channel, int32_t number, const char* value);
    // The current target, or null with the ERROR "Repack target was unspecified. (Repack::<method>)".
    static RepackTarget* CurrentTarget(Result& result, const char* method);

    int32_t channel0_ = 0;
    int32_t channel1_ = 1;
    std::string input0_;
    std::string input1_;
    std::string to_;
    std::string options_;
    std::unique_ptr<Converter> converter_;
    uint32_t size_ = kNoSize;
    bool approximate_ = false;
};
