// Enumerators list the files and folders below a folder prefix of an archive, one entry per call.
// A RUZ archive's names come from its list file, and folders are derived from them; a directory
// archive's folder is listed on disk.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "packages/ruzak/Archive.h"

namespace Tarnvale::Ruzak {

class Enumerator {
public:
    // Holds one reference to `archive` for the enumerator's life.
    Enumerator(Archive* archive, const char* path, uint32_t flags);
    virtual ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    virtual bool Start() = 0;
    // The next entry's name (relative to the prefix) and its KFileEnumeratorResult.
    virtual int32_t Next(char* buffer, uint32_t length) = 0;

protected:
    // Copies `name` after the prefix into the buffer; false (and nothing copied) when it does not fit.
    bool CopyRelative(const std::string& name, char* buffer, uint32_t length) const;

    Archive* archive_;
    uint32_t flags_;
    std::string prefix_; // '\' separators, ending in '\' unless empty
};

class RUZEnumerator final : public Enumerator {
public:
    using Enumerator::Enumerator;
    ~RUZEnumerator() override;
    bool Start() override;
    int32_t Next(char* buffer, uint32_t length) override;

private:
    std::string NextUnseenFolder(const std::string& name);

    bool started_ = false;
    bool complete_ = false;
    std::map<std::string, bool>::const_iterator position_;
    std::set<std::string> reportedFolders_; // without a trailing '\'
};

class OnDiskEnumerator final : public Enumerator {
public:
    using Enumerator::Enumerator;
    bool Start() override;
    int32_t Next(char* buffer, uint32_t length) override;

private:
    bool ScanDirectory(const std::string& folder);
    int32_t End();

    std::deque<std::string> files_;   // full paths waiting to be reported
    std::deque<std::string> folders_; // full paths waiting to be reported and, when recursive, listed
};

} // namespace Tarnvale::Ruzak
