// Repack targets for tests: NullTarget answers every call with SUCCESS and deletes itself at its
// release, for tests that override what they look at; RecordingTarget also records each call as a text
// and keeps the bytes written.
#pragma once

#include "engine/RepackTarget.h"

#include <string>
#include <vector>

namespace TarnvaleTest {

class NullTarget : public RepackTarget {
public:
    using RepackTarget::RepackTarget;
    bool SupportsChunkedWrites() override { return true; }
    Result& ConflictCheck(Result& result, std::string_view) override { return result = Result::Ok(); }
    Result& ConflictCheckContainer(Result& result) override { return result = Result::Ok(); }
    Result& Preflight(Result& result, std::string_view) override { return result = Result::Ok(); }
    Result& Open(Result& result, std::string_view, std::string_view, uint32_t, std::string_view) override
    {
        return result = Result::Ok();
    }
    Result& Write(Result& result, const void*, uint32_t) override { return result = Result::Ok(); }
    Result& Close(Result& result) override { return result = Result::Ok(); }
    Result& Abort(Result& result) override { return result = Result::Ok(); }
    Result& Postflight(Result& result, std::string_view) override { return result = Result::Ok(); }
    Result& ReleaseTarget(Result& result) override
    {
        delete this;
        return result = Result::Ok();
    }
    float CostFactor() override { return 1.0f; }
    float SizeFactor() override { return 1.0f; }
};

// Records "Open <name> <source> <size> <options>", "Write <count>", "Close", "Abort", "Release" and
// the other calls with their name argument into a vector that outlives the target, and appends the
// bytes written to a text that outlives it too (an aborted output's bytes are dropped again).
class RecordingTarget : public NullTarget {
public:
    RecordingTarget(std::vector<std::string>& calls, std::string& written, bool chunked = true)
        : calls_(calls), written_(written), chunked_(chunked)
    {
    }
    bool SupportsChunkedWrites() override { return chunked_; }
    Result& ConflictCheck(Result& result, std::string_view name) override { return Note("ConflictCheck", name, result); }
    Result& Preflight(Result& result, std::string_view name) override { return Note("Preflight", name, result); }
    Result& Postflight(Result& result, std::string_view name) override { return Note("Postflight", name, result); }
    Result& Open(Result& result, std::string_view name, std::string_view source, uint32_t size,
                 std::string_view options) override
    {
        calls_.push_back("Open " + std::string(name) + " " + std::string(source) + " " + std::to_string(size) + " " +
                         std::string(options));
        outputStart_ = written_.size();
        return result = Result::Ok();
    }
    Result& Write(Result& result, const void* data, uint32_t size) override
    {
        calls_.push_back("Write " + std::to_string(size));
        written_.append(static_cast<const char*>(data), size);
        return result = Result::Ok();
    }
    Result& Close(Result& result) override { return Note("Close", {}, result); }
    Result& Abort(Result& result) override
    {
        written_.resize(outputStart_);
        return Note("Abort", {}, result);
    }
    Result& ReleaseTarget(Result& result) override
    {
        calls_.push_back("Release");
        delete this;
        return result = Result::Ok();
    }

private:
    Result& Note(const char* call, std::string_view name, Result& result)
    {
        calls_.push_back(name.empty() ? std::string(call) : std::string(call) + " " + std::string(name));
        return result = Result::Ok();
    }

    std::vector<std::string>& calls_;
    std::string& written_;
    size_t outputStart_ = 0; // where the open output's bytes begin in written_
    bool chunked_;
};

} // namespace TarnvaleTest
