// TemporaryDataFolder.cpp - the temporary data folder, data-file lookup and extraction of archived
// installer data.
#include "engine/files/TemporaryDataFolder.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/files/TemporaryDataFolderPlatform.h"
#include "engine/base/KeywordTable.h"
#include "engine/base/MakersSignature.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/KFile.h"
#include "system/file/File.h"
#include "system/file/LockFile.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"
#include "system/time/System.h"
#include "system/time/Time.h"

namespace {

constexpr int32_t kInstallerDataPriority = 2000;
// The lock file that a run holds in its private folder.
constexpr const char* kRunLockName = "Tarnvale Installer.lock";
constexpr uint32_t kEnumerateRecursiveFiles = Tarnvale::kEnumerateRecursive | Tarnvale::kEnumerateFiles;

// The folder of this run: its private parent and its own path, both empty until made.
struct DataFolder {
    bool built = false;
    std::string parent;
    std::string path;
};

DataFolder& Folder()
{
    static DataFolder folder;
    return folder;
}

// The archive folders extracted once in this run.
KeywordTable& ExtractedFolders()
{
    static KeywordTable table;
    return table;
}

// The lock this run holds in its private folder, from the folder's making to its removal; the system
// gives it up when the run dies.
Tarnvale::LockFile& RunLock()
{
    static Tarnvale::LockFile& lock = *new Tarnvale::LockFile;
    return lock;
}

std::string RunLockPath(const std::string& privateFolder)
{
    return privateFolder + "\\" + kRunLockName;
}

bool CollectPrivateFolder(const Tarnvale::DirectoryEntry& entry)
{
    if (entry.isDirectory && std::string_view(entry.name).starts_with(kPrivateFolderPrefix))
        static_cast<std::vector<std::string>*>(entry.user)->emplace_back(entry.name);
    return true;
}

// Removes the private folders of earlier runs in the temporary folder that no live run holds: a run
// holds its folder's lock for as long as it lives, and a killed one leaves its folder behind. Only a
// real folder of this user that no one else may change is this user's to remove.
void RemoveAbandonedFolders(const std::string& temp)
{
    std::vector<std::string> names;
    Tarnvale::File::EnumerateDirectory(temp.c_str(), &names, CollectPrivateFolder, 0);
    for (const std::string& name : names) {
        const std::string folder = temp + name;
        Tarnvale::LockFile lock;
        if (!Tarnvale::File::CreateDirectoryWith(folder.c_str(), Tarnvale::kDirectoryPrivate) ||
            lock.Take(RunLockPath(folder).c_str(), Tarnvale::kLockFileOwnOnly) != Tarnvale::LockTaken::kTaken)
            continue;
        lock.Release();
        Tarnvale::File::RemoveDirectoryTree(folder.c_str(), true);
    }
}

// The private folder of this run, holding its lock; false when none could be made.
bool MakeRunFolder(const std::string& temp, std::string& parent)
{
    // Another start's removal may take a new folder's lock in the moment before its run does: that
    // folder is left to it and another one made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!CreatePrivateFolder(temp, parent))
            return false;
        if (RunLock().Take(RunLockPath(parent).c_str(), Tarnvale::kLockFileOwnOnly) == Tarnvale::LockTaken::kTaken)
            return true;
        Tarnvale::File::RemoveDirectoryTree(parent.c_str(), true);
    }
    return false;
}

void BuildFolder(DataFolder& folder)
{
    folder.built = true;
    char temp[260];
    if (!Tarnvale::System::GetTempDirectory(temp))
        return;
    const std::string base = WithTrailingSeparator(temp, '\\');
    RemoveAbandonedFolders(base);
    std::string parent;
    if (!MakeRunFolder(base, parent))
        return;
    // The low 32 bits of the tick count in microseconds name the folder.
    const uint32_t stamp = static_cast<uint32_t>(Tarnvale::Time::GetTickMicroseconds());
    const std::string path = FormatString("%s\\Tarnvale Installer Temporary Data - %08x\\", parent.c_str(), stamp);
    if (!Tarnvale::File::CreateDirectory(path.c_str(), false)) {
        RunLock().Release();
        Tarnvale::File::RemoveDirectory(parent.c_str());
        return;
    }
    folder.parent = parent;
    folder.path = path;
}

Result& DecoderMissing(Result& result, const uint8_t*, uint32_t, std::vector<uint8_t>&)
{
    result = Result::Error(Localize(
        "Couldn't decompress Ogg data: no Ogg decoder is available. {ContactTechSupport} (InstallerDecompressOgg)"));
    return result;
}

OggDecoder& Decoder()
{
    static OggDecoder decoder = DecoderMissing;
    return decoder;
}

// Writes the bytes at offset 0 of the created file and closes it, folding each step's result in.
Result& WriteWholeFile(Result& result, InstallerFile& file, const std::vector<uint8_t>& bytes)
{
    Result step;
    result.KeepWorst(file.Overwrite(step, 0, static_cast<uint32_t>(bytes.size()), bytes.data()));
    if (result.IsError())
        return result;
    result.KeepWorst(file.Close(step));
    return result;
}

} // namespace

std::string TemporaryDataFolder()
{
    DataFolder& folder = Folder();
    if (!folder.built)
        BuildFolder(folder);
    return folder.path;
}

void DeleteTemporaryDataFolder()
{
    DataFolder& folder = Folder();
    RunLock().Release();
    if (!folder.parent.empty())
        Tarnvale::File::RemoveDirectoryTree(folder.parent.c_str(), true);
    folder = DataFolder();
    ExtractedFolders() = KeywordTable();
}

std::string ResolveUnpackName(ArchiveHandle archive, std::string_view name)
{
    const std::string localized = "InstallCD\\Unpack\\" + Shell().GetDefaultLanguageName() + "\\" + std::string(name);
    Tarnvale::KFileArchive found = nullptr;
    if (Tarnvale::KFileLocateFile(archive, localized.c_str(), 0, &found) != Tarnvale::kLocateNotFound)
        return localized;
    return "InstallCD\\Unpack\\" + std::string(name);
}

std::string LocateExternalFile(std::string_view name)
{
    const std::string language = Shell().GetDefaultLanguageName();
    const std::string ownFolder = Shell().GetOwnFolder();
    const std::string dataFolder = TemporaryDataFolder();
    const std::string file(name);
    std::vector<std::string> candidates = {ownFolder + language + "/" + file, ownFolder + file};
    // Without a temporary data folder its candidates would name files relative to the working folder.
    if (!dataFolder.empty()) {
        candidates.push_back(dataFolder + language + "/" + file);
        candidates.push_back(dataFolder + file);
    }
    for (const std::string& candidate : candidates) {
        const std::string native = ToNativePath(candidate);
        if (Tarnvale::File::Exists(native.c_str()))
            return native;
    }
    return file;
}

Result& ExtractRUZFile(Result& result, ArchiveHandle archive, std::string_view name, std::string_view destination)
{
    std::vector<uint8_t> data;
    if (ReadRUZFileFromArchive(result, name, archive, data).IsError())
        return result;
    const std::string folder = GetFolderOfPath(destination);
    if (!Tarnvale::File::IsDirectory(folder.c_str()) && !Tarnvale::File::CreateDirectory(folder.c_str(), true)) {
        result = Result::Error(
            Localize("{CouldntCreateFolder%s} {ContactTechSupport} (ExtractRUZFile)", ToNativePath(folder).c_str()));
        return result;
    }
    std::string path(destination);
    const char* extension = Tarnvale::String::FindExtension(path.c_str());
    const bool sound = Tarnvale::String::EqualsI(extension, "ogg");
    if (sound)
        path = path.substr(0, static_cast<size_t>(extension - path.c_str())) + "wav";

    Result step;
    InstallerFile file;
    result.KeepWorst(file.Create(step, path));
    if (result.IsError())
        return result;
    if (!sound)
        return WriteWholeFile(result, file, data);
    std::vector<uint8_t> wave;
    wave.reserve(4u << 20);
    result.KeepWorst(InstallerDecompressOgg(step, data.data(), static_cast<uint32_t>(data.size()), wave));
    if (result.IsError())
        return result;
    return WriteWholeFile(result, file, wave);
}

Result& ExtractMatchingFiles(Result& result, const RUZArchive& archive, std::string_view prefix,
                             std::string_view destinationFolder)
{
    ArchiveHandle handle = archive.GetHandle();
    if (handle == nullptr)
        handle = Tarnvale::KFileGetNextArchive(nullptr);
    RUZEnumerator enumerator;
    if (enumerator.Open(result, handle, prefix, kEnumerateRecursiveFiles).IsError())
        return result;
    Result step;
    std::string name;
    for (;;) {
        result.KeepWorst(enumerator.Next(step, name));
        if (result.IsError() || name.empty())
            return result;
        if (!Tarnvale::WindowsPath::StaysInside(name)) {
            result = Result::Error(
                Localize("The archived name \"%s\" leaves the folder it is extracted to. {ContactTechSupport} "
                         "(ExtractMatchingFiles)",
                         ToNativePath(std::string(prefix) + name).c_str()));
            return result;
        }
        result.KeepWorst(ExtractRUZFile(step, handle, std::string(prefix) + name, std::string(destinationFolder) + name));
        if (result.IsError())
            return result;
    }
}

Result& OpenInstallerDataArchive(Result& result, RUZArchive& archive)
{
    const std::string specification = InstallerProductData::Get().Substitute("{Win32_InstallerData}");
    std::string path;
    if (!specification.empty()) {
        const std::string discName = GetField(specification, ':', 0);
        const std::string label = GetField(specification, ':', 1);
        const std::string relativePath = GetField(specification, ':', 2);
        path = Shell().GetBootstrapPath() + relativePath;
        if (!Tarnvale::File::Exists(path.c_str())) {
            std::string root = Shell().FindDisc(label, relativePath);
            if (root.empty())
                root = Shell().PromptForDisc(label, relativePath, discName);
            if (root.empty()) {
                // The user gave up; the message dialog shows no empty CANCEL.
                result = Result::Cancel("");
                return result;
            }
            path = root + relativePath;
        }
    } else {
        // The patch archive, checked by start-up and read through the checked unit of its open.
        path = Symbols::Get().Substitute("{InternalArchive}");
    }
    if (archive.Open(result, path, kInstallerDataPriority, Tarnvale::kOpenArchiveCheckedReads).IsError() ||
        specification.empty())
        return result;
    // An installer data archive of its own is checked as the patch archive is, at each open, before
    // anything is read from it: its unit is not held between opens.
    const MakersSignatureVerdict verdict = CheckMakersSignature(archive.GetHandle());
    if (verdict.verified)
        return result;
    const Result refusal = NotSignedByTheMaker(path, &verdict);
    if (refusal.IsError()) {
        Result closed;
        archive.Close(closed);
    }
    return result = refusal;
}

Result& ExtractFolderToTemp(Result& result, std::string_view prefix, bool once)
{
    int32_t extracted = 0;
    if (once && ExtractedFolders().Find(prefix, extracted)) {
        result = Result::Ok();
        return result;
    }
    const std::string folder = TemporaryDataFolder();
    if (folder.empty()) {
        result = Result::Error(
            Localize("{CouldntCreateFolder%s} {ContactTechSupport} (ExtractFolderToTemp)", "<temporary data>"));
        return result;
    }
    RUZArchive archive;
    if (once) {
        if (OpenInstallerDataArchive(result, archive).IsError())
            return result;
        // Entered before extracting, so that a failed extraction is not tried again in this run.
        ExtractedFolders().Insert(prefix, 1);
    }
    return ExtractMatchingFiles(result, archive, prefix, folder);
}

void SetOggDecoder(OggDecoder decoder) { Decoder() = decoder != nullptr ? decoder : DecoderMissing; }

Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave)
{
    return Decoder()(result, data, size, wave);
}
