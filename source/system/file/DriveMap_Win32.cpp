// The drive table on Windows: the system's own drives. Host paths are already in Windows form, so
// they pass through; SetRoot maps a free letter to a folder for this session (DefineDosDeviceW), which
// is how tests give themselves a drive of their own.
#include "system/file/DriveMap.h"
#include "system/file/DriveMapPlatform.h"

#include "system/file/WindowsPath.h"
#include "system/string/String.h"
#include "system/string/WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

namespace Tarnvale::DriveMap {

namespace {

struct Table {
    std::mutex lock;
    std::string defined[26]; // the folders this process mapped; empty: none
};

// Never destroyed: files may still be used while static objects are torn down at exit.
Table& GetTable()
{
    static Table& table = *new Table;
    return table;
}

bool CopyOut(const std::string& text, char* out, size_t capacity)
{
    return String::CopyIfFits(out, capacity, text.c_str());
}

std::wstring DeviceName(int index)
{
    return std::wstring(1, static_cast<wchar_t>(L'A' + index)) + L":";
}

void Undefine(Table& table, int index)
{
    if (table.defined[index].empty())
        return;
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, DeviceName(index).c_str(),
                     WideText::Wide(table.defined[index].c_str()).Get());
    table.defined[index].clear();
}

} // namespace

bool SetRoot(char letter, const char* hostFolder)
{
    int index = WindowsPath::DriveIndex(letter);
    bool unmap = hostFolder == nullptr || hostFolder[0] == '\0';
    if (index < 0 || (!unmap && !WindowsPath::IsAbsolute(hostFolder)))
        return false;
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    Undefine(table, index);
    if (unmap)
        return true;
    // Only a letter the system leaves free is taken: the system's own drives stay as they are.
    if (GetLogicalDrives() & (1u << index))
        return false;
    std::string folder(hostFolder);
    while (folder.size() > 3 && WindowsPath::IsSeparator(folder.back()))
        folder.pop_back();
    if (!DefineDosDeviceW(0, DeviceName(index).c_str(), WideText::Wide(folder.c_str()).Get()))
        return false;
    table.defined[index] = folder;
    return true;
}

bool RootOf(int index, std::string& root)
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.defined[index].empty())
        root = table.defined[index];
    else if (GetLogicalDrives() & (1u << index))
        root = std::string(1, static_cast<char>('A' + index)) + ":\\";
    else
        return false;
    return true;
}

bool FromHost(const char* hostPath, char* out, size_t capacity)
{
    if (hostPath == nullptr || capacity == 0)
        return false;
    std::string path(hostPath);
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return CopyOut(path, out, capacity);
}

bool FromCurrentFolder(const char*, char*, size_t)
{
    return false;
}

bool ToHost(const char* fullPath, char* out, size_t capacity)
{
    if (fullPath == nullptr || !WindowsPath::IsDriveLetter(fullPath[0]) || fullPath[1] != ':')
        return false;
    return CopyOut(fullPath, out, capacity);
}

void Reset()
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    for (int index = 0; index < 26; ++index)
        Undefine(table, index);
}

} // namespace Tarnvale::DriveMap
