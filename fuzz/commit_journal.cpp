// Fuzz target: the commit journal's reader; a journal it accepts is written again byte for byte.
#include "engine/CommitJournal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CommitJournal journal;
    if (!DecodeCommitJournal(data, size, journal))
        return 0;
    const std::vector<uint8_t> again = EncodeCommitJournal(journal);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
