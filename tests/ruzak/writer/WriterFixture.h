// Archives written by the library in a test folder mapped to drive C:, and checks of what was
// written against the independent fixture tool.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/format/Header.h"
#include "ruzak/reader/ReaderFixture.h"
#include "system/file/File.h"

namespace Tarnvale::WriterTest {

using ReaderTest::MakeData;
using ReaderTest::Quote;
using ReaderTest::ScopedArchive;

inline constexpr uint32_t kCreateMode = kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways;

class WriterFixture : public ReaderTest::ReaderFixture {
protected:
    // A new archive in the host file `name` of the test folder.
    KFileArchive CreateArchive(const std::string& name, uint32_t userDataSize = 0, uint32_t sectorSize = 4096)
    {
        IOUnit* unit = IOCoreFileUnit::Create(nullptr, ("C:\\" + name).c_str(), kCreateMode);
        EXPECT_NE(unit, nullptr);
        KFileArchive archive = nullptr;
        EXPECT_TRUE(KFileCreateArchive(unit, name.c_str(), 0, userDataSize, &archive, sectorSize));
        IOUnit::Release(unit);
        return archive;
    }

    // Writes `data` as the new file `name` in pieces of `piece` bytes; true when every step succeeded.
    static bool AddFile(KFileArchive archive, const std::string& name, const std::string& data, uint32_t flags,
                        size_t piece = SIZE_MAX)
    {
        IOUnit* unit = nullptr;
        if (!KFileCreateFile(archive, name.c_str(), uint32_t(data.size()), flags, &unit))
            return false;
        bool ok = true;
        for (size_t done = 0; ok && done < data.size(); done += piece)
            ok = KFileWriteFile(unit, data.data() + done, uint32_t(std::min(piece, data.size() - done)));
        return IOUnit::Release(unit) && ok;
    }

    // The fixture tool's reading of file `name` of the host file `archive` ("" when it failed).
    std::string ToolRead(const std::string& archive, const std::string& name, int* status = nullptr)
    {
        int result = 0;
        TestTools::RunRuzFix("extract " + Quote(Host(archive)) + " " + Quote(name) + " " + Quote(Host("extracted")),
                             &result);
        if (status != nullptr)
            *status = result;
        return result == 0 ? TarnvaleTest::ReadHostFile(Host("extracted")) : std::string();
    }

    // The fixture tool's dump of the host file `archive`: every "key value" line, keyed by its first word
    // (table lines keyed "hash 3", "block 0").
    std::multimap<std::string, std::string> ToolDump(const std::string& archive)
    {
        int status = 0;
        const std::string text = TestTools::RunRuzFix("dump " + Quote(Host(archive)), &status);
        EXPECT_EQ(status, 0);
        std::multimap<std::string, std::string> fields;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string key, rest;
            words >> key;
            if (key == "hash" || key == "block") {
                std::string index;
                words >> index;
                key += " " + index;
            }
            std::getline(words >> std::ws, rest);
            fields.emplace(key, rest);
        }
        return fields;
    }

    // The names of the list file, as the fixture tool reads them.
    std::string ToolList(const std::string& archive)
    {
        int status = 0;
        const std::string names = TestTools::RunRuzFix("list " + Quote(Host(archive)), &status);
        EXPECT_EQ(status, 0);
        return names;
    }

    std::string HostBytes(const std::string& name) const { return TarnvaleTest::ReadHostFile(Host(name)); }

    // The archive header at `offset` of the host file `name`.
    Ruzak::ArchiveHeader HeaderAt(const std::string& name, uint64_t offset = 0) const
    {
        const std::string bytes = HostBytes(name);
        Ruzak::ArchiveHeader header;
        EXPECT_TRUE(bytes.size() >= offset + 32 &&
                    Ruzak::DecodeArchiveHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + offset,
                                               bytes.size() - offset, header));
        return header;
    }
};

} // namespace Tarnvale::WriterTest
