// InstallerPaths.cpp - folder and path tests, the disk-space check and the registry readers.
#include "engine/files/InstallerPaths.h"

#include "engine/base/MessageFormatting.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/string/String.h"

#include <atomic>

// Answers questions about paths and disks: whether a path lies in a folder, whether a disk has
// room, why a file operation failed, and which existing path a registry value names. The reason
// functions read the file layer's last failure, so they must be called before another file
// operation can replace it, and they return an empty text when their cause does not apply. The
// space check and the disk-full sentence measure at the nearest existing folder, because the
// target itself may not exist yet. The registry readers build on one another, from a single value
// up to a search of machine, then user.
bool IsPathInFolder(std::string_view path, std::string_view folder, bool strict)
{
    if (folder.empty())
        return false;
    // The separator makes the match end at a folder boundary: C:\Game becomes C:\Game\, with which
    // C:\Games\a.txt does not begin.
    const std::string prefix = WithTrailingSeparator(folder, '\\');
    if (path.size() < prefix.size() || (strict && path.size() == prefix.size()))
        return false;
    const std::string head(path.substr(0, prefix.size()));
    return Tarnvale::String::EqualsI(head.c_str(), prefix.c_str());
}

bool IsInWindowsFolder(std::string_view path)
{
    return IsPathInFolder(path, Shell().GetWindowsFolder(), false);
}

std::string GetDocumentsFolder()
{
    std::string folder;
    Shell().GetSpecialFolderPath(kShellFolderPersonal, false, folder);
    return WithTrailingSeparator(folder, '\\');
}

std::string FindExistingFolder(std::string_view path)
{
    const std::string text(path);
    const size_t root = static_cast<size_t>(Tarnvale::File::GetRootLength(text.c_str()));
    size_t n = text.size();
    while (n > root) {
        if (Tarnvale::File::IsDirectory(text.substr(0, n).c_str()))
            return text.substr(0, n);
        // Starting at n - 2 steps over a separator that ends the current prefix. With n at 13 the
        // separator is at index 12; a search from there would find it again and the loop would not
        // end.
        const size_t separator = n >= 2 ? text.find_last_of("/\\", n - 2) : std::string::npos;
        if (separator == std::string::npos)
            break;
        n = separator + 1;
    }
    // No folder was found, so the root is returned without a test that it exists; a relative path
    // with no root gives an empty text.
    return text.substr(0, root < text.size() ? root : text.size());
}

namespace {

// Disk-full sentences given so far, by every thread.
std::atomic<uint64_t> g_diskFullReports{0};

// The file system that holds the path as messages name it: where it begins (the mount point, or the
// volume), else the path's root.
std::string DiskName(const std::string& native)
{
    char volume[1024];
    if (Tarnvale::File::GetVolumePath(native.c_str(), volume, sizeof volume))
        return volume;
    return GetPathRoot(native);
}

} // namespace

// The format receives three strings in this order: the name, the free space, the needed space. A
// need equal to the free space passes.
Result& CheckDiskSpace(Result& result, std::string_view path, const char* name, const char* format, uint64_t needed)
{
    const std::string native = ToNativePath(path);
    const uint64_t free = Shell().GetFreeSpace(FindExistingFolder(native));
    // The localized texts name the space; the disk is named after them.
    if (needed > free)
        result = Result::Error(
            Localize(format, name, FormatSize(free, false).c_str(), FormatSize(needed, false).c_str()) + " " +
            Localize(KeyOrDefault("OnDisk%s", "(disk %s)").c_str(), DiskName(native).c_str()));
    else
        result = Result::Ok();
    return result;
}

std::string DiskFullReason(std::string_view path, uint64_t needed)
{
    if (!Tarnvale::File::LastFailureWasDiskFull())
        return {};
    // Counts sentences made, not failed writes: it goes up even if the caller then drops the text.
    ++g_diskFullReports;
    const std::string native = ToNativePath(path);
    const std::string free = FormatSize(Shell().GetFreeSpace(FindExistingFolder(native)), false);
    // A figure that would read 0.0 MB says nothing: below 0.05 MB it is left out.
    if (needed <= 1048576 / 20)
        return Localize((KeyOrDefault("Disk%sIsFullIt%sFree", "The disk %s is full: it has %s free.") + " ").c_str(),
                        DiskName(native).c_str(), free.c_str());
    // Reached from 52429 bytes up, as 1048576 / 20 is 52428 in whole numbers. A smaller need, or
    // the 0 of a caller that knows no size, took the shorter sentence.
    return Localize((KeyOrDefault("Disk%sIsFullIt%sFreeNeeds%s",
                                  "The disk %s is full: it has %s free and needs at least %s more.") + " ").c_str(),
                    DiskName(native).c_str(), free.c_str(), FormatSize(needed, false).c_str());
}

uint64_t DiskFullReports()
{
    // The total is not reset, so a caller has to compare two readings to see whether a full disk
    // was reported in between, and by any thread.
    return g_diskFullReports;
}

std::string ReasonOrSupport(const std::string& reason)
{
    // Both texts end in a blank, because callers put their "(InstallerFile::...)" tag directly
    // after them.
    return reason.empty() ? Localize("{ContactTechSupport} ") : reason;
}

std::string WriteDeniedReason(std::string_view path)
{
    if (!Tarnvale::File::LastFailureWasAccessDenied())
        return {};
    const std::string native = ToNativePath(path);
    // An existing file that cannot be written is its own fault, not its folder's.
    if (Tarnvale::File::GetKind(native.c_str()) != Tarnvale::kFileKindNone)
        return {};
    // Nothing exists at the path, so the file was still to be made and its folder is what refused.
    return FolderCannotBeWritten(GetFolderOfPath(native));
}

// Any kind other than a FIFO or a socket reads as a device, so the kind must be known to be
// special before the call, as NotAFileReason makes sure.
std::string NotAFileSentence(std::string_view path, int32_t kind)
{
    // The kind's words are an argument, localized on their own.
    const std::string what = Localize((kind == Tarnvale::kFileKindFifo     ? KeyOrDefault("AFifo", "a FIFO")
                                       : kind == Tarnvale::kFileKindSocket ? KeyOrDefault("ASocket", "a socket")
                                                                           : KeyOrDefault("ADevice", "a device"))
                                          .c_str());
    return Localize((KeyOrDefault("File%sIs%sNotAFile", "%s is %s, not a file: it is not opened.") + " ").c_str(),
                    ToNativePath(path).c_str(), what.c_str());
}

std::string NotAFileReason(std::string_view path)
{
    // The kind comes from the last failure; the path is not examined and only names the file in
    // the sentence.
    const int32_t kind = Tarnvale::File::LastFailureSpecialKind();
    return Tarnvale::IsSpecialFileKind(kind) ? NotAFileSentence(path, kind) : std::string();
}

std::string FolderCannotBeWritten(std::string_view folder)
{
    return Localize((KeyOrDefault("Folder%sCannotBeWritten",
                                  "The folder %s cannot be written: it is read-only, or this user may not change it.") +
                     " ")
                        .c_str(),
                    StripTrailingChar(ToNativePath(folder), '\\').c_str());
}

std::string ReadRegistryExistingPath(std::string_view key, std::string_view name, uint32_t flags)
{
    std::string value;
    // A value left behind by a removed program names nothing on disk and counts as no value at
    // all.
    if (!LoadRegString(key, name, flags, value) || Tarnvale::File::GetKind(value.c_str()) == Tarnvale::kFileKindNone)
        return {};
    return ToNativePath(value);
}

std::string ReadRegistryFolder(std::string_view key, std::string_view name, uint32_t flags)
{
    const std::string path = ReadRegistryExistingPath(key, name, flags);
    // Only a folder gets the separator. A value that names a file is returned as it is, so the
    // result is not certain to be a folder.
    if (!path.empty() && Tarnvale::File::IsDirectory(path.c_str()))
        return WithTrailingSeparator(path, '\\');
    return path;
}

std::string ReadRegistryPath(std::string_view specification, uint32_t flags)
{
    // The slash can divide key from value name because registry keys are divided by backslashes:
    // Software\Game/InstallPath reads the value InstallPath of the key Software\Game.
    return ReadRegistryFolder(GetField(specification, '/', 0), GetField(specification, '/', 1), flags);
}

std::string ReadRegistryFolderMachineFirst(std::string_view key, std::string_view name)
{
    std::string folder = ReadRegistryFolder(key, name, kRegistryMachineOnly);
    // The user's entry is read when the machine's is absent, and also when it names a path that no
    // longer exists.
    if (folder.empty())
        folder = ReadRegistryFolder(key, name, kRegistryUserOnly);
    return folder;
}

Result& CheckNotSystemDirectory(Result& result, std::string_view path)
{
    result = IsInWindowsFolder(path) ? Result::Error(Localize("{CannotInstallInSystemDirectory}")) : Result::Ok();
    return result;
}
