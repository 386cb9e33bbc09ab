// The repair server's files, written under a folder that nginx serves: the repair indexes
// "repair/Condensed/0/XX.IDX" (10,004 slots of 48-byte records, XX the first two hex digits of the
// MD5; a record sits at the MD5's name hash mod 10,000 or up to four slots after it) and condensed data
// files "repair/Condensed/<name>" holding each file's plain bytes, in blocks each followed by their
// raw 16-byte MD5 when the block size is not 0.
#pragma once

#include "support/TempFolder.h"
#include "system/hash/ByteOrder.h"
#include "system/streaming/Md5Digest.h"
#include "system/streaming/Repair.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace TarnvaleTest {

class RepairServerKit {
public:
    explicit RepairServerKit(std::string root) : root_(std::move(root)) {}

    // Adds the plain bytes of the file with `md5` to the data file `name`; its record goes `probe` slots
    // after its hash slot (5 or more puts it where no client looks).
    void Add(const Tarnvale::Md5Digest& md5, const std::string& plain, uint32_t blockSize,
             const std::string& name = "data.bin", uint32_t probe = 0)
    {
        std::string& data = data_[name];
        uint32_t offset = uint32_t(data.size());
        if (blockSize == 0)
            data += plain;
        for (size_t at = 0; blockSize != 0 && at < plain.size(); at += blockSize) {
            std::string block = plain.substr(at, blockSize);
            Tarnvale::Md5Digest digest = Tarnvale::Md5Digest::Of(block.data(), block.size());
            data += block;
            data.append(reinterpret_cast<const char*>(digest.bytes), 16);
        }
        char hex[33];
        md5.ToHex(hex);
        std::string& index = indexes_[std::string(hex, 2)];
        index.resize(size_t(Tarnvale::Repair::kIndexSlots + 4) * Tarnvale::Repair::kIndexRecordSize, '\0');
        uint32_t slot = Tarnvale::Repair::IndexSlot(md5) + probe;
        std::string record(Tarnvale::Repair::kIndexRecordSize, '\0');
        auto* p = reinterpret_cast<uint8_t*>(record.data());
        std::memcpy(p, md5.bytes, 16);
        Tarnvale::StoreLittleEndian32(p + 16, offset);
        std::memcpy(p + 24, name.data(), std::min<size_t>(name.size(), 19));
        Tarnvale::StoreLittleEndian32(p + 44, blockSize);
        if (slot < Tarnvale::Repair::kIndexSlots + 4)
            index.replace(size_t(slot) * Tarnvale::Repair::kIndexRecordSize, record.size(), record);
        Write();
    }

    // The data file as written, to be damaged by a test.
    std::string DataPath(const std::string& name = "data.bin") const { return root_ + "/repair/Condensed/" + name; }

private:
    void Write() const
    {
        std::filesystem::create_directories(root_ + "/repair/Condensed/0");
        for (const auto& [name, data] : data_)
            WriteHostFile(DataPath(name), data);
        for (const auto& [prefix, index] : indexes_)
            WriteHostFile(root_ + "/repair/Condensed/0/" + prefix + ".IDX", index);
    }

    std::string root_;
    std::map<std::string, std::string> data_;
    std::map<std::string, std::string> indexes_;
};

} // namespace TarnvaleTest
