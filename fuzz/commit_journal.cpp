// Fuzz target: the commit journal's reader, on the input as it is and on the input with its last four
// bytes replaced by the right checksum (so that the fields behind the checksum are reached); a journal
// it accepts is written again byte for byte, or, one of version 1, as the current version that reads
// back the same.
#include "engine/conflict/CommitJournal.h"

#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void ReadJournal(const uint8_t* data, size_t size)
{
    CommitJournal journal;
    if (!DecodeCommitJournal(data, size, journal))
        return;
    const std::vector<uint8_t> written = EncodeCommitJournal(journal);
    if (data[8] != 1) {
        if (written != std::vector<uint8_t>(data, data + size))
            std::abort();
        return;
    }
    CommitJournal again;
    if (!DecodeCommitJournal(written.data(), written.size(), again) || EncodeCommitJournal(again) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadJournal(data, size);
    if (size < 4)
        return 0;
    std::vector<uint8_t> sealed(data, data + size);
    Tarnvale::StoreLittleEndian32(sealed.data() + size - 4, Tarnvale::Crc32(sealed.data(), size - 4, 0));
    ReadJournal(sealed.data(), sealed.size());
    return 0;
}
