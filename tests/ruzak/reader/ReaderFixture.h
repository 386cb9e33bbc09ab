// Archives made by the independent fixture tool in a test folder mapped to drive C:, and small
// helpers to read files back through the library.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/Header.h"
#include "ruzak/RuzFix.h"
#include "support/TempFolder.h"

namespace Tarnvale::ReaderTest {

// `size` bytes that compress well but not trivially, different for every seed.
inline std::string MakeData(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        if (i % 64 == 0)
            x = x * 1103515245u + 12345u;
        data[i] = char("abcdefghij klmnop\n"[(x >> (i % 13)) % 18]);
    }
    return data;
}

inline std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

class ReaderFixture : public TarnvaleTest::DriveFixture {
protected:
    void TearDown() override
    {
        EXPECT_EQ(KFileGetNextArchive(nullptr), nullptr) << "an archive was left open";
        TarnvaleTest::DriveFixture::TearDown();
    }

    // Writes `bytes` to the host file `name` in the test folder and answers its host path.
    std::string WriteData(const std::string& name, const std::string& bytes)
    {
        TarnvaleTest::WriteHostFile(Host(name), bytes);
        return Host(name);
    }

    // An entry argument of the fixture tool: NAME with the data of a host file and options.
    std::string File(const std::string& name, const std::string& data, const std::string& options = "")
    {
        const std::string path = WriteData("data" + std::to_string(dataCount_++), data);
        return "--file " + Quote(name + "=" + path + (options.empty() ? "" : ";" + options));
    }

    // Runs the fixture tool's create into the test folder; answers the archive's path on drive C:.
    std::string Create(const std::string& name, const std::string& arguments)
    {
        int status = 0;
        TestTools::RunRuzFix("create " + Quote(Host(name)) + " " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return "C:\\" + name;
    }

    // The whole file through KFileLoadFile; `ok` tells whether it loaded.
    static std::string Load(KFileArchive archive, const char* name, bool* ok = nullptr)
    {
        void* buffer = nullptr;
        uint32_t size = 0;
        const bool loaded = KFileLoadFile(name, archive, &buffer, &size);
        if (ok != nullptr)
            *ok = loaded;
        if (!loaded)
            return std::string();
        std::string data(static_cast<const char*>(buffer), size);
        KFileUnloadFile(buffer);
        return data;
    }

private:
    int dataCount_ = 0;
};

// One block table entry as stored: relative position, stored size, file size, flags.
struct RawBlock {
    uint32_t position, storedSize, fileSize, flags;
};

// Damages an archive at position 0 of a host file on purpose: the bytes, the header, and the
// deciphered block table are handed to `change`, which may alter all three; the tables are
// enciphered again and the file rewritten.
inline void Tamper(
    const std::string& hostPath,
    const std::function<void(std::string& bytes, Ruzak::ArchiveHeader& header, std::vector<RawBlock>& blocks)>& change)
{
    std::string bytes = TarnvaleTest::ReadHostFile(hostPath);
    Ruzak::ArchiveHeader header;
    ASSERT_TRUE(Ruzak::DecodeArchiveHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header));
    uint8_t* table = reinterpret_cast<uint8_t*>(bytes.data()) + header.BlockTablePosition();
    const size_t length = size_t(header.blockTableCount) * 16;
    Ruzak::DecryptBlock(table, length, Ruzak::BlockTableKey());
    std::vector<RawBlock> blocks(header.blockTableCount);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = {LoadLittleEndian32(table + 16 * i), LoadLittleEndian32(table + 16 * i + 4),
                     LoadLittleEndian32(table + 16 * i + 8), LoadLittleEndian32(table + 16 * i + 12)};
    const uint64_t blockTable = header.BlockTablePosition();
    change(bytes, header, blocks);
    table = reinterpret_cast<uint8_t*>(bytes.data()) + blockTable;
    for (size_t i = 0; i < blocks.size(); ++i) {
        StoreLittleEndian32(table + 16 * i, blocks[i].position);
        StoreLittleEndian32(table + 16 * i + 4, blocks[i].storedSize);
        StoreLittleEndian32(table + 16 * i + 8, blocks[i].fileSize);
        StoreLittleEndian32(table + 16 * i + 12, blocks[i].flags);
    }
    Ruzak::EncryptBlock(table, length, Ruzak::BlockTableKey());
    uint8_t encoded[44];
    const size_t headerLength = Ruzak::EncodeArchiveHeader(header, encoded);
    bytes.replace(0, headerLength, reinterpret_cast<const char*>(encoded), headerLength);
    TarnvaleTest::WriteHostFile(hostPath, bytes);
}

// Closes a handle when the test ends.
class ScopedArchive {
public:
    ScopedArchive() = default;
    ~ScopedArchive()
    {
        if (handle != nullptr)
            KFileCloseArchive(handle);
    }
    ScopedArchive(const ScopedArchive&) = delete;
    ScopedArchive& operator=(const ScopedArchive&) = delete;
    KFileArchive* operator&() { return &handle; }
    operator KFileArchive() const { return handle; }

    KFileArchive handle = nullptr;
};

} // namespace Tarnvale::ReaderTest
