// Streaming switched on over a test folder mapped to drive C:: the game folder "C:\Game" holds the
// manifest, the host folder "server" is what the sources serve (through nginx or "file://").
#pragma once

#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Manifest.h"
#include "system/streaming/Storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace TarnvaleTest {

// `size` bytes that differ from chunk to chunk and from seed to seed.
inline std::string PatternData(size_t size, uint32_t seed = 1)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 23);
    }
    return data;
}

// Milliseconds of a tick source running 100 times as fast as real ones, so that time-outs pass quickly.
inline uint32_t FastClock()
{
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(uint64_t(real.count()) * 100);
}

class StreamingFixture : public DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        std::filesystem::create_directories(Host("Game"));
        std::filesystem::create_directories(Host("server"));
        Tarnvale::ErrorState::Get()->SetRecords(nullptr);
        Tarnvale::ErrorState::Get()->SetLastError(0);
    }

    void TearDown() override
    {
        StopStreaming();
        Tarnvale::ErrorState::Get()->SetRecords(nullptr);
        DriveFixture::TearDown();
    }

    // Writes the manifest "C:\Game\Ebh.mfil", reads it with "C:\Game" as the working directory, starts
    // storage (in per-file mode without an index path) and pushes the stack.
    bool StartStreaming(const std::string& manifest, const char* indexPath = nullptr)
    {
        WriteHostFile(Host("Game/Ebh.mfil"), manifest);
        if (!Tarnvale::File::SetWorkingDirectory("C:\\Game"))
            return false;
        bool read = Tarnvale::FileManifest::Initialize("C:\\Game\\Ebh.mfil");
        Tarnvale::File::SetWorkingDirectory("C:\\");
        bool stored = indexPath != nullptr ? Tarnvale::Storage::Initialize(indexPath, true)
                                           : Tarnvale::Storage::InitializeWithoutIndex();
        if (!read || !stored)
            return false;
        pushed_ = Tarnvale::FileStack_Streaming::Push() != nullptr;
        return pushed_;
    }

    void StopStreaming()
    {
        Tarnvale::ShutdownStreaming();
        if (pushed_)
            Tarnvale::File::PopStack(Tarnvale::File::FindStreamingStack());
        pushed_ = false;
        Tarnvale::Storage::ResetForTesting();
        Tarnvale::FileStack_Streaming::ResetUniqueInstance();
    }

    // The "file://" prefix of the server folder.
    static std::string FileSource() { return "file://C:\\server\\"; }

    // nginx serving the server folder, started on first use.
    NginxServer& Nginx()
    {
        if (!nginx_)
            nginx_ = std::make_unique<NginxServer>(Host("server"));
        return *nginx_;
    }

    void Serve(const std::string& name, const std::string& data)
    {
        std::filesystem::path path = Host("server/" + name);
        std::filesystem::create_directories(path.parent_path());
        WriteHostFile(path.string(), data);
    }

    static Tarnvale::StorageRecord* RecordOf(Tarnvale::File* file)
    {
        return Tarnvale::FileStack_Streaming::RecordOf(file);
    }

    // Reads through the top of the stack, answering the bytes the stack delivered (also on failure).
    static bool ReadAt(Tarnvale::File* file, void* buffer, uint32_t size, int64_t offset, uint32_t* delivered)
    {
        Tarnvale::FileRequest request;
        request.op = Tarnvale::kFileOpReadAt;
        request.file = file;
        request.buffer = buffer;
        request.size = size;
        request.position = offset;
        bool ok = Tarnvale::File::Run(&request);
        *delivered = request.size;
        return ok;
    }

    static std::string ReadRange(Tarnvale::File* file, int64_t offset, uint32_t size)
    {
        std::string data(size, '\0');
        uint32_t delivered = 0;
        if (!ReadAt(file, data.data(), size, offset, &delivered))
            return "<failed after " + std::to_string(delivered) + ">";
        data.resize(delivered);
        return data;
    }

    static std::string LastMessage()
    {
        const Tarnvale::ErrorRecord* record = Tarnvale::ErrorState::Get()->GetRecords();
        return record != nullptr && record->message != nullptr ? record->message : "";
    }

    // Every message of the thread's error records, newest first, with its domain.
    static std::string Messages()
    {
        std::string all;
        for (const Tarnvale::ErrorRecord* record = Tarnvale::ErrorState::Get()->GetRecords(); record != nullptr;
             record = record->next)
            all += std::to_string(record->domain) + ":" + (record->message ? record->message : "") + "\n";
        return all;
    }

    bool pushed_ = false;
    std::unique_ptr<NginxServer> nginx_;
};

} // namespace TarnvaleTest
