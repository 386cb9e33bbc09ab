// CommitJournal.cpp - the commit journal's byte form, its file, and the recovery at the next start.
#include "engine/conflict/CommitJournal.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/conflict/GameLock.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"
#include "system/hash/Sha1.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

using Tarnvale::File;

namespace {

constexpr uint8_t kMagic[8] = {'E', 'B', 'H', 'J', 'R', 'N', 'L', 0x1A};
constexpr uint16_t kVersion = 2;
constexpr uint16_t kVersionWithoutPatch = 1;
constexpr size_t kHeaderSize = 28;
constexpr size_t kChecksumSize = 4;
constexpr size_t kMaxPathLength = 1023;
constexpr size_t kMinObjectRecord = 1 + 2 + 1;
constexpr size_t kMinMoveRecord = 1 + 8 + 2 * (2 + 1);
// The patch archive is hashed in pieces of this size.
constexpr uint32_t kHashPiece = 1u << 20;

// ---- byte form ----

class Writer {
public:
    void Bytes(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), bytes, bytes + size);
    }
    void U8(uint8_t value) { out_.push_back(value); }
    void U16(uint16_t value) { Fixed<2>(value, Tarnvale::StoreLittleEndian16); }
    void U32(uint32_t value) { Fixed<4>(value, Tarnvale::StoreLittleEndian32); }
    void U64(uint64_t value) { Fixed<8>(value, Tarnvale::StoreLittleEndian64); }
    void Text(const std::string& text)
    {
        U16(static_cast<uint16_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    std::vector<uint8_t>& Out() { return out_; }

private:
    template <size_t N, typename T, typename Store> void Fixed(T value, Store store)
    {
        uint8_t bytes[N];
        store(bytes, value);
        Bytes(bytes, N);
    }
    std::vector<uint8_t> out_;
};

// Reads fields front to back; every read checks what is left, and a failed read fails every later one.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool Ok() const { return ok_; }
    size_t Left() const { return left_; }
    const uint8_t* Take(size_t size)
    {
        if (!ok_ || size > left_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* at = data_;
        data_ += size;
        left_ -= size;
        return at;
    }
    uint8_t U8()
    {
        const uint8_t* at = Take(1);
        return at != nullptr ? at[0] : 0;
    }
    uint16_t U16()
    {
        const uint8_t* at = Take(2);
        return at != nullptr ? Tarnvale::LoadLittleEndian16(at) : 0;
    }
    uint32_t U32()
    {
        const uint8_t* at = Take(4);
        return at != nullptr ? Tarnvale::LoadLittleEndian32(at) : 0;
    }
    uint64_t U64()
    {
        const uint8_t* at = Take(8);
        return at != nullptr ? Tarnvale::LoadLittleEndian64(at) : 0;
    }
    int32_t Kind()
    {
        const uint8_t kind = U8();
        if (kind != kKindFile && kind != kKindFolder)
            ok_ = false;
        return kind;
    }
    // A text of up to kMaxPathLength bytes without NUL.
    std::string Text()
    {
        const uint16_t length = U16();
        if (length > kMaxPathLength)
            ok_ = false;
        const uint8_t* at = Take(length);
        if (at == nullptr)
            return {};
        std::string text(reinterpret_cast<const char*>(at), length);
        if (text.find('\0') != std::string::npos)
            ok_ = false;
        return text;
    }
    std::string Path()
    {
        std::string path = Text();
        if (path.empty() || !Tarnvale::WindowsPath::IsAbsolute(path.c_str()))
            ok_ = false;
        return path;
    }

private:
    const uint8_t* data_;
    size_t left_;
    bool ok_ = true;
};

bool ReadObjects(Reader& reader, uint32_t count, std::vector<JournalObject>& objects)
{
    if (count > reader.Left() / kMinObjectRecord)
        return false;
    objects.resize(count);
    for (JournalObject& object : objects) {
        object.kind = reader.Kind();
        object.path = reader.Path();
    }
    return reader.Ok();
}

// ---- recovery ----

std::string Native(const std::string& path) { return ToNativePath(path); }

// The game folder that the recovery running on this thread holds: every look and every act of the
// recovery goes through its handle (File::GetInfoBelow and the others), so that a folder of the game
// replaced by a link after the journal's paths were checked leads nowhere outside the game.
thread_local const Tarnvale::HeldFolder* t_game = nullptr;

bool Exists(const std::string& path) { return ExistsBelow(path, t_game); }

// A move's source still holds what the commit planned to move: the same kind and, for a file moved
// into place, the same size.
bool SourceIsComplete(const JournalMove& move)
{
    Tarnvale::FileInfo info;
    if (t_game == nullptr || !File::GetInfoBelow(*t_game, move.from.c_str(), &info) ||
        (info.attributes & Tarnvale::kFileAttributeLink) != 0)
        return false;
    const int32_t kind = info.kind == Tarnvale::kFileKindDirectory ? kKindFolder : kKindFile;
    return kind == move.kind && (move.size == JournalMove::kNoSize || info.size == move.size);
}

// How many moves were made: the commit makes them in order, and a made move's source is gone (no
// later move brings a source back), so the last move whose source is gone and whose target exists
// marks the end. Later moves change nothing that an earlier test looks at, so the test runs from the
// last move back.
size_t MovesMade(const CommitJournal& journal)
{
    for (size_t made = journal.moves.size(); made > 0; --made) {
        const JournalMove& move = journal.moves[made - 1];
        if (!Exists(move.from) && Exists(move.to))
            return made;
    }
    return 0;
}

Result RenameError(const std::string& from, const std::string& to)
{
    return Result::Error(Localize("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::RecoverInterruptedCommit)",
                                  Native(from).c_str(), Native(to).c_str()));
}

// Undoes the first `made` moves, last first; false at the first undo that fails.
bool UndoMoves(const CommitJournal& journal, size_t made, std::vector<Result>& results)
{
    for (size_t index = made; index > 0; --index) {
        const JournalMove& move = journal.moves[index - 1];
        if (!SafeMove(move.to, move.from, t_game)) {
            results.push_back(RenameError(move.to, move.from));
            return false;
        }
    }
    return true;
}

// Makes the moves after the first `made`; on a failure undoes every move, the ones made before
// included, and answers false with `undone` telling whether that worked.
bool FinishMoves(const CommitJournal& journal, size_t made, bool& undone, std::vector<Result>& results)
{
    for (size_t index = made; index < journal.moves.size(); ++index) {
        const JournalMove& move = journal.moves[index];
        if (!SafeMove(move.from, move.to, t_game)) {
            results.push_back(RenameError(move.from, move.to));
            undone = UndoMoves(journal, index, results);
            return false;
        }
    }
    return true;
}

// Deletes what is still there of the objects, last first when `reverse` (working objects, else old
// content); keeps those that could not be deleted in `left` and names each in a WARNING, old content
// that another program holds as such. True when it deleted any.
bool DeleteObjects(const std::vector<JournalObject>& objects, bool reverse, std::vector<JournalObject>& left,
                   std::vector<Result>& results)
{
    bool deleted = false;
    for (size_t n = 0; n < objects.size(); ++n) {
        const JournalObject& object = objects[reverse ? objects.size() - 1 - n : n];
        if (!Exists(object.path))
            continue;
        if (SafeDelete(object.path, object.kind, t_game)) {
            deleted = true;
            continue;
        }
        left.push_back(object);
        Result failure = DeletionFailure(object.path, Native(object.path), object.kind, !reverse,
                                         "ConflictManager::RecoverInterruptedCommit");
        failure.level = ResultLevel::WARNING;
        results.push_back(failure);
    }
    return deleted;
}

std::vector<std::string> PathsOf(const CommitJournal& journal)
{
    std::vector<std::string> paths;
    for (const JournalMove& move : journal.moves)
        paths.push_back(move.to);
    for (const JournalObject& object : journal.removals)
        paths.push_back(object.path);
    for (const JournalObject& object : journal.working)
        paths.push_back(object.path);
    return paths;
}

// Removes the journal once nothing is left to do, or keeps what could not be deleted in it for the
// next start.
bool Settle(const std::string& path, const CommitJournal& journal, JournalState state, std::vector<JournalObject> left,
            std::vector<Result>& results)
{
    SyncFoldersOf(PathsOf(journal));
    if (!left.empty()) {
        CommitJournal rest;
        rest.state = state;
        rest.patch = journal.patch;
        (state == JournalState::prepared ? rest.working : rest.removals) = std::move(left);
        WriteCommitJournal(path, rest);
    } else if (!RemoveCommitJournal(path)) {
        results.push_back(Result::Warning(
            Localize("{ErrorDeletingFile%s} (ConflictManager::RecoverInterruptedCommit)", Native(path).c_str())));
    }
    return true;
}

// The end of a recovery: the old content deleted when the install was finished, or the working
// objects when it was undone. The outcome's message, which comes first, is chosen once the
// deletions were tried: a clean-up says "deleted" only when nothing is left.
bool Conclude(const std::string& path, const CommitJournal& journal, Recovery& found, std::vector<Result>& results)
{
    const bool finished = found.outcome != RecoveryOutcome::undone;
    const size_t first = results.size();
    std::vector<JournalObject> left;
    if (DeleteObjects(finished ? journal.removals : journal.working, !finished, left, results))
        found.changed = true;
    found.filesLeft = !left.empty();
    const std::string text =
        found.outcome == RecoveryOutcome::completed
            ? KeyOrDefault("PreviousInstallCompleted", "The previous install was interrupted and has been completed.")
        : found.outcome == RecoveryOutcome::cleanedUp && found.filesLeft
            ? KeyOrDefault("PreviousInstallCleanUpLeftFiles",
                           "The previous install had been completed; old files it could not delete then are still there.")
        : found.outcome == RecoveryOutcome::cleanedUp
            ? KeyOrDefault("PreviousInstallCleanedUp",
                           "The previous install had been completed; the old files it could not delete then are deleted now.")
            : KeyOrDefault("PreviousInstallUndone",
                           "The previous install was interrupted before it was complete; its changes have been undone.");
    found.said = first;
    results.insert(results.begin() + static_cast<std::ptrdiff_t>(first),
                   Result::Message(Localize((text + " (%s) (ConflictManager::RecoverInterruptedCommit)").c_str(),
                                            Native(path).c_str())));
    if (!finished)
        std::reverse(left.begin(), left.end()); // parents before children again
    return Settle(path, journal, finished ? JournalState::cleaningUp : JournalState::prepared, std::move(left), results);
}

// Drops what names the folder's reserved files from the journal.
void LeaveOutReservedPaths(const std::string& folder, CommitJournal& journal)
{
    const auto reserved = [&](const JournalObject& object) { return IsReservedPathOf(folder, object.path); };
    for (auto* list : {&journal.working, &journal.removals})
        list->erase(std::remove_if(list->begin(), list->end(), reserved), list->end());
    journal.moves.erase(std::remove_if(journal.moves.begin(), journal.moves.end(),
                                       [&](const JournalMove& move) {
                                           return IsReservedPathOf(folder, move.from) || IsReservedPathOf(folder, move.to);
                                       }),
                        journal.moves.end());
}

enum class JournalFound { none, sound, refused, notAFile, untrusted, writable };

// Reads the journal at the path, the journal of the folder, without changing anything: refused when
// it is a link or no file, larger than any journal, damaged, or names a path not plainly inside the
// folder; untrusted when another user than this one, the folder's owner or an administrator wrote it
// or may change it (File::IsWrittenByTrustedUser; `writers` then says who owns it and its folder);
// writable when its group or everyone may write it: rewritten in place by another user, it would keep
// its owner and still be trusted (this program makes its journals its owner's alone to write).
// The size is taken from the open file, so a journal that grows meanwhile is not read whole.
JournalFound ReadJournalOf(const std::string& path, const std::string& folder, CommitJournal& journal,
                           Tarnvale::FileWriters* writers = nullptr)
{
    if (!Exists(path))
        return JournalFound::none;
    Tarnvale::FileInfo info;
    Tarnvale::File* file = nullptr;
    std::vector<uint8_t> bytes;
    const bool found = File::GetInfo(path.c_str(), &info);
    // A FIFO, a device or a socket is never opened: a FIFO's open would wait for a writer.
    if (found && Tarnvale::IsSpecialFileKind(info.kind))
        return JournalFound::notAFile;
    bool read = found && (info.attributes & Tarnvale::kFileAttributeLink) == 0 &&
                info.kind == Tarnvale::kFileKindFile && info.size <= kMaxCommitJournalSize &&
                File::Open(path.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead | Tarnvale::kFileModeOpenExisting,
                           &file);
    Tarnvale::FileWriters own;
    Tarnvale::FileWriters& who = writers != nullptr ? *writers : own;
    const bool untrusted = read && !File::IsWrittenByTrustedUser(file, nullptr, &who);
    if (read && !untrusted && who.othersMayWrite) {
        File::Close(file);
        return JournalFound::writable;
    }
    if (read) {
        const uint64_t size = File::GetInfoOfFile(file)->size;
        read = size > 0 && size <= kMaxCommitJournalSize;
        if (read) {
            bytes.resize(size);
            read = File::ReadAt(file, bytes.data(), static_cast<uint32_t>(size), 0);
        }
        File::Close(file);
    }
    // An untrusted journal is decoded only to tell its refusal what removing it would lose; nothing it
    // names is acted on.
    if (untrusted) {
        if (!read || !DecodeCommitJournal(bytes.data(), bytes.size(), journal))
            journal = CommitJournal();
        return JournalFound::untrusted;
    }
    if (!read || !DecodeCommitJournal(bytes.data(), bytes.size(), journal) || !JournalPaths(folder).HoldAll(journal))
        return JournalFound::refused;
    return JournalFound::sound;
}

} // namespace

bool NamesReservedFile(std::string_view relative)
{
    std::string_view last;
    int named = 0;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            ++named;
        }
        start = end + 1;
    }
    if (named != 1)
        return false;
    static const std::string reserved[] = {kCommitJournalName, std::string(kCommitJournalName) + kCommitJournalWorkingSuffix,
                                           kGameLockName};
    const std::string name(last);
    return std::any_of(std::begin(reserved), std::end(reserved),
                       [&](const std::string& each) { return Tarnvale::String::EqualsI(name.c_str(), each.c_str()); });
}

bool IsReservedPathOf(const std::string& folder, const std::string& path)
{
    char full[kMaxPathLength + 2];
    char base[kMaxPathLength + 2];
    if (!Tarnvale::WindowsPath::MakeFull(path.c_str(), nullptr, full, sizeof full) ||
        !Tarnvale::WindowsPath::MakeFull(ToNativePath(folder).c_str(), nullptr, base, sizeof base))
        return false;
    const std::string prefix = WithTrailingSeparator(base, '\\');
    return Tarnvale::String::EqualsNI(full, prefix.c_str(), static_cast<uint32_t>(prefix.size())) &&
           NamesReservedFile(full + prefix.size());
}

std::vector<uint8_t> EncodeCommitJournal(const CommitJournal& journal)
{
    auto fits = [](const std::string& path) { return !path.empty() && path.size() <= kMaxPathLength; };
    for (const auto* list : {&journal.working, &journal.removals})
        for (const JournalObject& object : *list)
            if (!fits(object.path))
                return {};
    for (const JournalMove& move : journal.moves)
        if (!fits(move.from) || !fits(move.to))
            return {};
    if (journal.patch.size() > kMaxPathLength)
        return {};
    Writer records;
    records.Text(journal.patch);
    for (const JournalObject& object : journal.working) {
        records.U8(static_cast<uint8_t>(object.kind));
        records.Text(object.path);
    }
    for (const JournalMove& move : journal.moves) {
        records.U8(static_cast<uint8_t>(move.kind));
        records.U64(move.size);
        records.Text(move.from);
        records.Text(move.to);
    }
    for (const JournalObject& object : journal.removals) {
        records.U8(static_cast<uint8_t>(object.kind));
        records.Text(object.path);
    }
    if (kHeaderSize + records.Out().size() + kChecksumSize > kMaxCommitJournalSize)
        return {};
    Writer out;
    out.Bytes(kMagic, sizeof kMagic);
    out.U16(kVersion);
    out.U8(static_cast<uint8_t>(journal.state));
    out.U8(0);
    out.U32(static_cast<uint32_t>(journal.working.size()));
    out.U32(static_cast<uint32_t>(journal.moves.size()));
    out.U32(static_cast<uint32_t>(journal.removals.size()));
    out.U32(static_cast<uint32_t>(records.Out().size()));
    out.Bytes(records.Out().data(), records.Out().size());
    out.U32(Tarnvale::Crc32(out.Out().data(), out.Out().size(), 0));
    return std::move(out.Out());
}

bool DecodeCommitJournal(const uint8_t* data, size_t size, CommitJournal& journal)
{
    if (data == nullptr || size < kHeaderSize + kChecksumSize || size > kMaxCommitJournalSize)
        return false;
    const size_t covered = size - kChecksumSize;
    if (Tarnvale::Crc32(data, covered, 0) != Tarnvale::LoadLittleEndian32(data + covered))
        return false;
    Reader header(data, kHeaderSize);
    const uint8_t* magic = header.Take(sizeof kMagic);
    const uint16_t version = header.U16();
    const uint8_t state = header.U8();
    const uint8_t reserved = header.U8();
    const uint32_t workingCount = header.U32();
    const uint32_t moveCount = header.U32();
    const uint32_t removalCount = header.U32();
    const uint32_t length = header.U32();
    if (!header.Ok() || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        (version != kVersion && version != kVersionWithoutPatch) || reserved != 0 ||
        state < static_cast<uint8_t>(JournalState::prepared) || state > static_cast<uint8_t>(JournalState::cleaningUp) ||
        length != covered - kHeaderSize)
        return false;
    CommitJournal read;
    read.state = static_cast<JournalState>(state);
    Reader records(data + kHeaderSize, length);
    if (version == kVersion)
        read.patch = records.Text();
    if (!ReadObjects(records, workingCount, read.working) || moveCount > records.Left() / kMinMoveRecord)
        return false;
    read.moves.resize(moveCount);
    for (JournalMove& move : read.moves) {
        move.kind = records.Kind();
        move.size = records.U64();
        move.from = records.Path();
        move.to = records.Path();
    }
    if (!records.Ok() || !ReadObjects(records, removalCount, read.removals) || records.Left() != 0)
        return false;
    journal = std::move(read);
    return true;
}

namespace {

// The identities taken so far in this run, by path, under their lock.
struct KnownIdentities {
    std::mutex lock;
    std::map<std::string, std::string> byPath;
};

KnownIdentities& Known()
{
    static KnownIdentities known;
    return known;
}

std::string IdentityOfDigest(const uint8_t digest[Tarnvale::Sha1DigestSize])
{
    return ToHex(std::string_view(reinterpret_cast<const char*>(digest), Tarnvale::Sha1DigestSize));
}

std::string KnownPatchIdentity(const std::string& archivePath)
{
    KnownIdentities& known = Known();
    const std::lock_guard<std::mutex> guard(known.lock);
    const auto found = known.byPath.find(archivePath);
    return found != known.byPath.end() ? found->second : std::string();
}

} // namespace

void KnowPatchIdentity(const std::string& archivePath, const uint8_t digest[Tarnvale::Sha1DigestSize])
{
    KnownIdentities& known = Known();
    const std::lock_guard<std::mutex> guard(known.lock);
    known.byPath[archivePath] = IdentityOfDigest(digest);
}

std::string PatchIdentityOf(const std::string& archivePath)
{
    KnownIdentities& known = Known();
    const std::lock_guard<std::mutex> guard(known.lock);
    const auto found = known.byPath.find(archivePath);
    if (found != known.byPath.end())
        return found->second;
    Tarnvale::File* file = nullptr;
    if (archivePath.empty() ||
        !File::Open(archivePath.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead | Tarnvale::kFileModeOpenExisting,
                    &file))
        return {};
    Tarnvale::Sha1State state;
    Tarnvale::Sha1Init(state);
    std::vector<uint8_t> piece(kHashPiece);
    bool read = true;
    for (int64_t offset = 0;; offset += kHashPiece) {
        uint32_t size = kHashPiece;
        if (!File::ReadAt(file, piece.data(), &size, offset)) {
            read = false;
            break;
        }
        Tarnvale::Sha1Update(state, piece.data(), size);
        if (size < kHashPiece)
            break;
    }
    File::Close(file);
    uint8_t digest[Tarnvale::Sha1DigestSize];
    Tarnvale::Sha1Final(state, digest);
    if (!read)
        return {};
    return known.byPath[archivePath] = IdentityOfDigest(digest);
}

std::string InstalledPatchIdentity(bool readIfUnknown)
{
    if (!Symbols::Get().HasSymbol("InternalArchive"))
        return {};
    const std::string path = Symbols::Get().Substitute("{InternalArchive}");
    return readIfUnknown ? PatchIdentityOf(path) : KnownPatchIdentity(path);
}

JournalPaths::JournalPaths(const std::string& folder)
{
    char full[kMaxPathLength + 2];
    const std::string native = ToNativePath(folder);
    // Only a drive form: a share or a device path is no folder a journal may be trusted for.
    if (native.size() >= 3 && Tarnvale::WindowsPath::IsDriveLetter(native[0]) && native[1] == ':' &&
        Tarnvale::WindowsPath::IsSeparator(native[2]) && Tarnvale::WindowsPath::MakeFull(native.c_str(), nullptr, full, sizeof full))
        prefix_ = WithTrailingSeparator(full, '\\');
}

bool JournalPaths::Holds(const std::string& path)
{
    char full[kMaxPathLength + 2];
    if (prefix_.empty() || path.size() < 3 || !Tarnvale::WindowsPath::IsDriveLetter(path[0]) || path[1] != ':' ||
        !Tarnvale::WindowsPath::IsSeparator(path[2]) || !Tarnvale::WindowsPath::MakeFull(path.c_str(), nullptr, full, sizeof full))
        return false;
    const std::string normal = full;
    if (normal.size() <= prefix_.size() ||
        !Tarnvale::String::EqualsNI(normal.c_str(), prefix_.c_str(), static_cast<uint32_t>(prefix_.size())) ||
        !Tarnvale::WindowsPath::StaysInside(std::string_view(normal).substr(prefix_.size())))
        return false;
    // Inside as the file layer will open it: the spelling's case alone may lead to a folder beside the
    // game whose name differs only in case.
    if (!File::LiesBelow(prefix_.c_str(), normal.c_str()))
        return false;
    // Each component below the folder, the last one included; a component that does not exist ends the
    // walk, since nothing below it does either.
    for (size_t end = normal.find('\\', prefix_.size()); ; end = normal.find('\\', end + 1)) {
        const std::string component = normal.substr(0, end);
        const bool last = end == std::string::npos;
        if (!last && plainFolders_.count(component) != 0)
            continue;
        Tarnvale::FileInfo info;
        if (!File::GetInfo(component.c_str(), &info))
            return true;
        if ((info.attributes & Tarnvale::kFileAttributeLink) != 0)
            return false;
        if (last)
            return true;
        plainFolders_.insert(component);
    }
}

bool JournalPaths::HoldAll(const CommitJournal& journal)
{
    for (const auto* list : {&journal.working, &journal.removals})
        for (const JournalObject& object : *list)
            if (!Holds(object.path))
                return false;
    for (const JournalMove& move : journal.moves)
        if (!Holds(move.from) || !Holds(move.to))
            return false;
    return true;
}

bool LeaveOutForeignPaths(JournalPaths& paths, CommitJournal& journal)
{
    const size_t before = journal.working.size() + journal.moves.size() + journal.removals.size();
    for (auto* list : {&journal.working, &journal.removals})
        list->erase(std::remove_if(list->begin(), list->end(), [&](const JournalObject& object) { return !paths.Holds(object.path); }),
                    list->end());
    journal.moves.erase(std::remove_if(journal.moves.begin(), journal.moves.end(),
                                       [&](const JournalMove& move) { return !paths.Holds(move.from) || !paths.Holds(move.to); }),
                        journal.moves.end());
    return journal.working.size() + journal.moves.size() + journal.removals.size() != before;
}

bool HoldsCommitJournal(const std::string& folder)
{
    const std::string path = CommitJournalPathFor(folder);
    return Exists(path) || Exists(path + kCommitJournalWorkingSuffix);
}

bool HoldsJournalMoving(const std::string& folder, const std::string& name)
{
    CommitJournal journal;
    if (ReadJournalOf(CommitJournalPathFor(folder), folder, journal) != JournalFound::sound)
        return false;
    const std::string path = WithTrailingSeparator(ToNativePath(folder), '\\') + name;
    // The other end counts only as a file that a trusted user wrote: anyone may plant a file by a name.
    const auto there = [&](const std::string& end) {
        return Exists(end) && File::IsWrittenByTrustedUser(end.c_str(), folder.c_str());
    };
    return std::any_of(journal.moves.begin(), journal.moves.end(), [&](const JournalMove& move) {
        return (Tarnvale::String::EqualsI(move.from.c_str(), path.c_str()) && there(move.to)) ||
               (Tarnvale::String::EqualsI(move.to.c_str(), path.c_str()) && there(move.from));
    });
}

std::string CommitJournalPathFor(const std::string& folder)
{
    return WithTrailingSeparator(ToNativePath(folder), '\\') + kCommitJournalName;
}

bool WriteCommitJournal(const std::string& path, const CommitJournal& journal)
{
    const std::vector<uint8_t> bytes = EncodeCommitJournal(journal);
    const std::string working = path + kCommitJournalWorkingSuffix;
    Tarnvale::File* file = nullptr;
    // Its owner's alone to write, whatever the creation mask: a journal others may write is not followed.
    if (bytes.empty() || !File::Open(working.c_str(),
                                     Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways | Tarnvale::kFileModeOwnerWrites,
                                     &file))
        return false;
    bool written = File::Write(file, bytes.data(), static_cast<uint32_t>(bytes.size())) && File::Flush(file);
    written = File::Close(file) && written;
    if (!written || !File::Replace(working.c_str(), path.c_str())) {
        File::Delete(working.c_str());
        return false;
    }
    // Until its folder is synced the new journal may be lost with a crash: not yet written.
    return File::FlushDirectory(GetFolderOfPath(path).c_str());
}

bool RemoveCommitJournal(const std::string& path)
{
    if (!File::Delete(path.c_str()))
        return false;
    File::FlushDirectory(GetFolderOfPath(path).c_str());
    return true;
}

bool SyncFoldersOf(const std::vector<std::string>& paths)
{
    std::set<std::string, Tarnvale::String::LessI> folders;
    for (const std::string& path : paths)
        folders.insert(GetFolderOfPath(path));
    bool synced = true;
    for (const std::string& folder : folders)
        if (File::GetKind(folder.c_str()) == Tarnvale::kFileKindDirectory && !File::FlushDirectory(folder.c_str()))
            synced = false;
    return synced;
}

Result CommitJournalWriteError(const std::string& path, const CommitJournal& journal, const std::string& caller)
{
    const std::string reason = DiskFullReason(path, EncodeCommitJournal(journal).size()) + WriteDeniedReason(path);
    return Result::Error(Localize("{ErrorWriting%s} %s(%s)", Native(path).c_str(), ReasonOrSupport(reason).c_str(),
                                  caller.c_str()));
}

bool RecoverCommit(const std::string& folder, std::vector<Result>& results, Recovery* recovery)
{
    Recovery ignored;
    Recovery& found = recovery != nullptr ? *recovery : ignored;
    found = Recovery();
    const std::string path = CommitJournalPathFor(folder);
    const Tarnvale::HeldFolder game(folder.c_str());
    struct Holding {
        explicit Holding(const Tarnvale::HeldFolder& game) { t_game = &game; }
        ~Holding() { t_game = nullptr; }
    } holding(game);
    // A working journal is a write that never finished: the journal before it, if any, still holds.
    const std::string working = path + kCommitJournalWorkingSuffix;
    if (File::GetKind(working.c_str()) == Tarnvale::kFileKindFile)
        File::DeleteBelow(game, working.c_str());

    CommitJournal journal;
    Tarnvale::FileWriters writers;
    const JournalFound read = ReadJournalOf(path, folder, journal, &writers);
    if (read == JournalFound::none)
        return true;
    // A journal not followed is refused in one sentence of its own, its key's text or the English one.
    const auto refuse = [&](const char* key, const char* english, auto... arguments) {
        results.push_back(Result::Error(Localize(
            (KeyOrDefault(key, english) + " (ConflictManager::RecoverInterruptedCommit)").c_str(), arguments...)));
        return false;
    };
    const std::string owner = writers.owner.empty() ? "an unknown user" : writers.owner;
    if (read == JournalFound::untrusted && journal.state == JournalState::committing)
        // Its commit had begun: without the journal nothing completes that install.
        return refuse("InstallJournal%sOf%sIsNotTrustedLetItsOwner%sRunTheUpdater",
                      "The install journal %s is not trusted: it belongs to %s, and only a journal that this "
                      "user, the owner of its folder or an administrator wrote and that no other user may "
                      "change is followed. Nothing was changed. The journal records an install whose commit "
                      "had begun, which only it can complete: do not remove it, but let its owner (%s) run the "
                      "updater on the game, or an administrator run it as that user.",
                      Native(path).c_str(), owner.c_str(), owner.c_str());
    if (read == JournalFound::untrusted)
        return refuse("InstallJournal%sOf%sIsNotTrustedRemovableBy%s",
                      "The install journal %s is not trusted: it belongs to %s, and only a journal that this "
                      "user, the owner of its folder or an administrator wrote and that no other user may "
                      "change is followed. Nothing was changed. The journal's owner, the folder's owner (%s) "
                      "or an administrator may remove it when no installer is running.",
                      Native(path).c_str(), owner.c_str(),
                      writers.folderOwner.empty() ? "unknown" : writers.folderOwner.c_str());
    if (read == JournalFound::writable)
        return refuse("InstallJournal%sOfMode%sMayBeWrittenByOthersRemovableBy%s",
                      "The install journal %s is not followed: its mode %s lets users besides its owner write "
                      "it, and what another user wrote into it could make this install change what that user "
                      "may not. Nothing was changed. Its owner (%s) or an administrator may remove it when no "
                      "installer is running.",
                      Native(path).c_str(), writers.mode.c_str(), writers.owner.empty() ? "unknown" : writers.owner.c_str());
    if (read == JournalFound::notAFile) {
        Tarnvale::FileInfo info;
        File::GetInfo(path.c_str(), &info);
        results.push_back(Result::Error(
            NotAFileSentence(path, info.kind) +
            Localize("The interrupted install it would describe cannot be finished or undone; nothing was changed. "
                     "{ContactTechSupport} (ConflictManager::RecoverInterruptedCommit)")));
        return false;
    }
    if (read == JournalFound::refused) {
        results.push_back(Result::Error(Localize(
            "The install journal %s is damaged or incomplete, so the interrupted install it describes cannot be "
            "finished or undone; nothing was changed. {ContactTechSupport} (ConflictManager::RecoverInterruptedCommit)",
            Native(path).c_str())));
        return false;
    }
    // The install's own files are no journal's to change: its lock above all, which this run holds.
    LeaveOutReservedPaths(folder, journal);
    found.patch = journal.patch;
    for (const JournalMove& move : journal.moves)
        found.placed.push_back(move.to);
    found.outcome = RecoveryOutcome::failed;
    bool finished = journal.state == JournalState::cleaningUp;
    if (journal.state == JournalState::committing) {
        const size_t made = MovesMade(journal);
        bool complete = true;
        for (size_t index = made; index < journal.moves.size() && complete; ++index)
            complete = SourceIsComplete(journal.moves[index]);
        found.changed = complete ? made < journal.moves.size() : made > 0;
        bool undone = complete || UndoMoves(journal, made, results);
        finished = complete && FinishMoves(journal, made, undone, results);
        if (!finished && !undone)
            return false;
    }
    found.outcome = journal.state == JournalState::cleaningUp ? RecoveryOutcome::cleanedUp
                    : finished                                ? RecoveryOutcome::completed
                                                              : RecoveryOutcome::undone;
    return Conclude(path, journal, found, results);
}

std::string OldFileInUse(const std::string& path)
{
    return Localize(KeyOrDefault("OldFile%sIsInUse", "The old file %s is in use by another program, such as the game "
                                                     "still running; once that program is closed, the next start "
                                                     "deletes it.")
                        .c_str(),
                    Native(path).c_str());
}

bool ReadLeftOverRemovals(const std::string& folder, CommitJournal& journal)
{
    CommitJournal read;
    if (ReadJournalOf(CommitJournalPathFor(folder), folder, read) != JournalFound::sound ||
        read.state != JournalState::cleaningUp || !read.working.empty() || !read.moves.empty())
        return false;
    journal = std::move(read);
    return true;
}
