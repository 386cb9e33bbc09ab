// Startup.cpp - the command-line options and the start-up sequence.
#include "app/Startup.h"

#include "app/MainWindow.h"
#include "app/replacement/Fetchers.h"
#include "app/replacement/ReplacementInstaller.h"
#include "app/skin/SkinRUZ.h"

#include "engine/InstallLog.h"
#include "engine/InstallerEngine.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/MessagePresentation.h"
#include "engine/OptionStore.h"
#include "engine/base/MakersSignature.h"
#include "engine/base/RUZArchive.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/script/Conditions.h"
#include "engine/base/SymbolTable.h"
#include "engine/script/SymbolTableParser.h"
#include "engine/text/StringUtilities.h"

#include "operations/FileOperations.h"

#include "generator/GameDiscovery.h"
#include "generator/PatchScript.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/string/String.h"
#include "system/process/Process.h"
#include "system/streaming/Streaming.h"
#include "system/time/System.h"

#include <popt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kUnableToStartUp = "Tarnvale Updater was unable to start up.";
// The decryption key is a short text; a longer answer is no key.
constexpr size_t kMaxDecryptionKeySize = 4096;
constexpr int32_t kCandidatePriority = 1000;
constexpr uint16_t kDefaultChannelPort = 9111;
constexpr uint32_t kDecryptionKeyWait = 5000;

struct StartupState {
    std::string ownFolder;
    std::string bootstrapExe;
    std::string bootstrapPath;
    std::string destinationPath;
    std::string launchOnShutdown;
    bool streamingActive = false;
    bool skinEnabled = false;
    int failedStep = 0;
    std::string stopCause; // the message of the ERROR that stopped a step after the texts loaded
    bool previousInstallCompleted = false; // start-up completed an interrupted install instead
    uint32_t decryptionKeyWait = kDecryptionKeyWait;
    void (*hiddenProcessingHook)() = nullptr;
    // One reference to the patch file's checked unit while set: later opens of the patch file read
    // through it for the rest of the run, after start-up's own handle is closed.
    Tarnvale::IOUnit* patchFile = nullptr;
};

StartupState& State()
{
    static StartupState state;
    return state;
}

// What an option's value is. A flag is read only as given or not: written bare or with an empty value
// it takes the value "1", so that a caller that writes --nondestructive=$TRIAL with the variable empty
// still asks for a trial. Any other option needs its value, and an empty one is none. An absolute
// host path given for a folder or a file is stored in its drive form, and a file's relative path is
// taken from the current folder, as a shell user means it.
enum class OptionValue { flag, text, folder, file };

// The options in table order: the system's fifteen, then the two answers of unattended runs.
struct OptionSpec {
    const char* name;
    OptionValue kind;
    const char* value;       // what the value is, for the help text
    const char* description; // one line of the help text
};
constexpr OptionSpec kOptions[] = {
    {"path", OptionValue::file, "FILE",
     "stands for this program: tried as the patch archive, then ebh-patch.RUZ in its folder (or in FILE, a folder)"},
    {"conditions", OptionValue::text, "A,B", "condition names that the install script may test"},
    {"errors", OptionValue::file, "FILE", "append messages to FILE instead of showing them, taking each default answer"},
    {"nondestructive", OptionValue::flag, "1", "a trial run: everything is done and then undone"},
    {"forceincremental", OptionValue::flag, "1", "treat the patch as incremental"},
    {"externalpatchcmd", OptionValue::file, "FILE", "read the patch command file from FILE instead of the patch archive"},
    {"externallocalizationxml", OptionValue::file, "FILE", "read Localization.xml from FILE instead of the patch archive"},
    {"externalproductdataxml", OptionValue::file, "FILE", "read ProductData.xml from FILE instead of the patch archive"},
    {"weaksignaturecheck", OptionValue::flag, "1", "a failed archive signature check is only a warning"},
    {"destination", OptionValue::folder, "FOLDER", "the install folder"},
    {"skippostlaunch", OptionValue::flag, "1", "do not start the game's launcher when the program ends"},
    {"nopatchnotes", OptionValue::flag, "1", "do not show the patch notes"},
    {"hiddenProcessing", OptionValue::text, "1", "controlled by another program over the local channel"},
    {"hiddenPort", OptionValue::text, "PORT", "the TCP port of the local channel (default 9111)"},
    {"toolsPatching", OptionValue::text, "1", "start the launcher at the end even when controlled over the channel"},
    {"messageAnswer", OptionValue::text, "1|2", "unattended: the button that answers each message (default 1)"},
    {"directoryAnswer", OptionValue::folder, "FOLDER", "unattended: the install folder to choose, or \"cancel\""},
};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// The exit statuses, in the README's words.
constexpr const char* kExitStatusText =
    "\nExit status:\n"
    "  0  the patch was installed and committed (old files that another program holds once the new\n"
    "     ones are in place are named as warnings and deleted by a later start once it is closed; a\n"
    "     file to replace that another program holds, such as the game still running, stops the\n"
    "     install), a trial run (--nondestructive) would have installed it and changed nothing, or a\n"
    "     cut-off install of this patch was completed and what it put in place is at the patch's target\n"
    "     version;\n"
    "     also after --help and --version\n"
    "  1  nothing was installed: start-up stopped, the install failed and was rolled back, or it was\n"
    "     canceled (the last lines say why); or a trial run could not undo all it did\n"
    "  under a controlling program, a crash or a stop request ends the run with the signal's number\n";

std::string ProgramFormOfOption(const OptionSpec& spec, const char* value)
{
    char mapped[4096];
    if ((spec.kind == OptionValue::folder || spec.kind == OptionValue::file) && value[0] == '/')
        return Tarnvale::DriveMap::FromHost(value, mapped, sizeof mapped) ? std::string(mapped) : std::string(value);
    if (spec.kind == OptionValue::file && Tarnvale::DriveMap::FromCurrentFolder(value, mapped, sizeof mapped))
        return mapped;
    return value;
}

// For each candidate naming a disc, "{CD<n>}<check file>" with n in the disc-title table, defines CD<n>
// as the root of the drive that holds that disc.
void DefineDiscSymbols(const char* const* candidates, size_t count, SymbolTable& table)
{
    static const char* const kDiscTitles[] = {""};
    for (size_t i = 0; i < count; ++i) {
        int disc = -1;
        char checkFile[256] = {};
        if (std::sscanf(candidates[i], "{CD%d}%255[^?]", &disc, checkFile) != 2 || disc < 0 ||
            static_cast<size_t>(disc) >= sizeof kDiscTitles / sizeof kDiscTitles[0])
            continue;
        const std::string root = FindDisc(kDiscTitles[disc], checkFile);
        if (!root.empty())
            table.SetSymbol(FormatString("CD%d", disc), root);
    }
}

bool Fail(int step)
{
    State().failedStep = step;
    return false;
}

// Loads a symbol-table file from the disk file an option names, else from the archive's unpack folder.
// archiveUnreadable, when given, tells whether a failed load could not read the file from the archive.
Result LoadTable(SymbolTable& table, const char* root, const char* option, const char* name, ArchiveHandle archive,
                 bool missingIsSuccess, bool* archiveUnreadable = nullptr)
{
    SymbolTableParser parser(table, root, true);
    const std::string& external = option != nullptr ? GetOption(option) : std::string();
    const Result loaded =
        external.empty() ? parser.LoadUnpackedXML(archive, name, missingIsSuccess) : parser.LoadXMLFromFile(external);
    if (archiveUnreadable != nullptr)
        *archiveUnreadable = external.empty() && parser.SourceUnreadable();
    return loaded;
}

// What the user is told of a patch file that is there but cannot be read: before the texts are
// loaded, in words of its own.
Result DamagedPatch(const std::string& path)
{
    return Result::Error(
        FormatString("The patch file \"%s\" is damaged. Download it again.", ToNativePath(path).c_str()));
}

// What the user is told of a RUZ archive that opened but holds none of a patch's own files (a game's
// data archive given as the patch, say), in words of its own.
Result NotAPatchArchive(const std::string& path)
{
    return Result::Error(FormatString("The patch file \"%s\" is not a patch archive but another RUZ archive (a game's "
                                      "data archive, say): it holds no patch.cmd and none of the updater's texts. Put "
                                      "the patch archive the maker gives in its place.",
                                      ToNativePath(path).c_str()));
}

// What a file that begins with these bytes is, when it is a kind of file a patch archive is often
// mistaken for (the download it came in, a web page in its place); null for any other.
const char* OtherFormat(std::string_view head)
{
    static const struct {
        size_t at;
        std::string_view bytes;
        const char* what;
    } kFormats[] = {
        {0, "PK\x03\x04", "a zip archive"}, {0, "PK\x05\x06", "a zip archive"},
        {0, "\x1F\x8B", "a gzip file (such as a .tar.gz)"},
        {0, "BZh", "a bzip2 file"}, {0, "\xFD" "7zXZ", "an xz file"}, {0, "7z\xBC\xAF\x27\x1C", "a 7-Zip archive"},
        {0, "Rar!\x1A\x07", "a RAR archive"}, {257, "ustar", "a tar archive"}, {0, "<!DOCTYPE", "a web page"},
        {0, "<!doctype", "a web page"}, {0, "<html", "a web page"}, {0, "<HTML", "a web page"},
    };
    for (const auto& format : kFormats)
        if (head.size() >= format.at + format.bytes.size() &&
            head.substr(format.at, format.bytes.size()) == format.bytes)
            return format.what;
    return nullptr;
}

// Why the patch file at the path, which is there, does not open as an archive, in the program's own
// words (the texts are not loaded yet): this user may not read it, it is empty or of another kind of
// file, which downloading it again would not mend, or it is a patch archive that is damaged.
Result WhyThePatchFileDoesNotOpen(const std::string& path)
{
    const std::string native = ToNativePath(path);
    Tarnvale::File* file = nullptr;
    if (!Tarnvale::File::Open(path.c_str(), Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead |
                                                Tarnvale::kFileModeShareWrite | Tarnvale::kFileModeOpenExisting,
                              &file)) {
        if (Tarnvale::File::LastFailureWasAccessDenied())
            return Result::Error(FormatString("The patch file \"%s\" cannot be read by this user, who lacks the "
                                              "right to read it (the read permission). Give this user that right, or "
                                              "run the updater as a user who has it.",
                                              native.c_str()));
        return DamagedPatch(path);
    }
    char head[512];
    uint32_t size = sizeof head;
    const bool read = Tarnvale::File::Read(file, head, &size);
    Tarnvale::File::Close(file);
    if (read && size == 0)
        return Result::Error(FormatString("The patch file \"%s\" is empty: it is no patch archive. Put the patch "
                                          "archive (RUZ) the maker gives in its place.",
                                          native.c_str()));
    if (const char* other = read ? OtherFormat(std::string_view(head, size)) : nullptr)
        return Result::Error(FormatString("The patch file \"%s\" is not a patch archive but %s. Put the patch "
                                          "archive (RUZ) the maker gives in its place, taken out of any file it "
                                          "came in.",
                                          native.c_str(), other));
    return DamagedPatch(path);
}

// Whether the opened archive is a patch archive at all: one holds its command file or the updater's
// texts. Another RUZ archive (a game's data archive, say) holds none of them.
bool HoldsAPatch(ArchiveHandle archive)
{
    for (const char* name : {"patch.cmd", "InstallCD\\Unpack\\Localization.xml", "InstallCD\\Unpack\\ProductData.xml"})
        if (Tarnvale::KFileLocateFile(archive, name, 0, nullptr) == Tarnvale::kLocateInArchive)
            return true;
    return false;
}

// The verdict on the patch archive's check against this build's key and text. A patch that is not
// the maker's stops start-up, told in the program's own words and without the patch's skin: nothing
// of it has acted or been shown. With --weaksignaturecheck the user is warned and the run goes on.
// An archive that holds no patch at all (a game's data archive, say) is named as such: that it is not
// the maker's patch says less.
bool AcceptPatchSignature(ArchiveHandle archive, const std::string& path)
{
    const bool onlyWarn = !GetOption("weaksignaturecheck").empty();
    SetMakersSignatureOnlyWarns(onlyWarn);
    const MakersSignatureVerdict* verdict = TakeMakersSignatureVerdict(path);
    if (verdict != nullptr && verdict->verified)
        return true;
    if (onlyWarn) {
        ShowStatus(NotSignedByTheMaker(path, verdict), "Tarnvale Updater", "&OK", nullptr, 1);
        return true;
    }
    SetSkinEnabled(false);
    ShowStatus(HoldsAPatch(archive) ? NotSignedByTheMaker(path, verdict) : NotAPatchArchive(path), kUnableToStartUp,
               "&OK", nullptr, 1);
    return false;
}

// Shows the step's result when it is above MESSAGE, headed as what it is: a warning lets start-up go
// on, and the install logs it; an ERROR or worse stops start-up, whose cause it then is. False then.
bool ShowAndJudge(const Result& kept)
{
    if (kept.level <= ResultLevel::MESSAGE)
        return true;
    if (!kept.IsError()) {
        ShowStatus(kept, Localize(KeyOrDefault("UpdateGoesOnWithWarnings", "The update goes on, with warnings.").c_str()),
                   Localize("{OK}"), nullptr, 1);
        InstallerEngine::Get().LogAtInstallStart(kept);
        return true;
    }
    ShowStatus(kept, Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
    State().stopCause = kept.message;
    return false;
}

// What one pass over the arguments found: the request, the values of the table's options in the
// order given, a line for each word that was skipped, saying why, and the options that need a value
// and were given none (indexes in kOptions).
struct CommandLineReading {
    CommandLineRequest request = CommandLineRequest::Run;
    std::vector<std::pair<size_t, std::string>> values; // index in kOptions, value
    std::string warnings;
    std::vector<size_t> withoutValue;
};

constexpr const char* kNotAnOption = "ebh-updater: warning: %s: not an option, ignored; options are written "
                                     "--name=value (ebh-updater --help lists them)\n";

// The word in the form the option table knows when it names an option of the table, -h, --help or
// --version in another case or with other dashes (-nondestructive=1, --NonDestructive, --skip-post-launch):
// such a word is never skipped as unknown. Any other word is given back as it stands.
std::string KnownSpelling(const char* word)
{
    if (word[0] != '-')
        return word;
    const std::string text(word);
    const size_t equals = text.find('=');
    std::string name;
    for (char each : text.substr(0, equals))
        if (each != '-')
            name += each;
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals);
    if (name.empty())
        return word;
    for (const OptionSpec& spec : kOptions)
        if (Tarnvale::String::EqualsI(name.c_str(), spec.name))
            return std::string("--") + spec.name + value;
    // A request's value is not read: --help=1 asks for the help as --help does.
    for (const char* request : {"help", "version"})
        if (Tarnvale::String::EqualsI(name.c_str(), request))
            return std::string("--") + request;
    return Tarnvale::String::EqualsI(name.c_str(), "h") ? "-h" : text;
}

// Each word the parse cannot take is skipped alone and the parse goes on with the next one, so that
// every option it knows counts wherever it stands: a caller built for a newer program passes options
// this one does not know. The program takes no words but options, so "--" ends nothing: it is one more
// word that is skipped, and the options after it count.
CommandLineReading ReadCommandLine(int count, const char* const* arguments)
{
    CommandLineReading reading;
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && std::string_view(arguments[i]).find_first_not_of('-') == std::string_view::npos &&
            std::string_view(arguments[i]).size() > 1)
            reading.warnings += FormatString(kNotAnOption, arguments[i]);
        else
            words.push_back(i == 0 ? std::string(arguments[i]) : KnownSpelling(arguments[i]));
    }
    std::vector<const char*> vector;
    for (const std::string& word : words)
        vector.push_back(word.c_str());
    vector.push_back(nullptr);

    enum { kHelp = 1, kVersion = 2, kFirstOption = 3 };
    std::vector<poptOption> table;
    // The value is optional to popt so that "--name" followed by another option takes that option as
    // the next one instead of as its value; the option is then bare.
    for (size_t i = 0; i < kOptionCount; ++i)
        table.push_back({kOptions[i].name, '\0', POPT_ARG_STRING | POPT_ARGFLAG_OPTIONAL, nullptr,
                         kFirstOption + static_cast<int>(i), nullptr, nullptr});
    table.push_back({"help", 'h', POPT_ARG_NONE, nullptr, kHelp, nullptr, nullptr});
    table.push_back({"version", '\0', POPT_ARG_NONE, nullptr, kVersion, nullptr, nullptr});
    table.push_back(POPT_TABLEEND);
    poptContext context =
        poptGetContext(nullptr, static_cast<int>(words.size()), vector.data(), table.data(), 0);
    for (int code; (code = poptGetNextOpt(context)) != -1;) {
        if (code == kHelp || code == kVersion) {
            if (reading.request == CommandLineRequest::Run)
                reading.request = code == kHelp ? CommandLineRequest::Help : CommandLineRequest::Version;
        } else if (code < -1) {
            reading.warnings += FormatString("ebh-updater: warning: %s: %s, ignored (ebh-updater --help lists the options)\n",
                                             poptBadOption(context, POPT_BADOPTION_NOALIAS), poptStrerror(code));
        } else {
            const size_t index = static_cast<size_t>(code - kFirstOption);
            char* value = poptGetOptArg(context);
            if (value != nullptr && value[0] != '\0')
                reading.values.emplace_back(index, value);
            else if (kOptions[index].kind == OptionValue::flag)
                reading.values.emplace_back(index, "1");
            else
                reading.withoutValue.push_back(index);
            std::free(value);
        }
    }
    if (const char* const* leftover = poptGetArgs(context))
        for (; *leftover != nullptr; ++leftover)
            reading.warnings += FormatString(kNotAnOption, *leftover);
    poptFreeContext(context);
    return reading;
}

} // namespace

Result ParseCommandLine(int count, const char* const* arguments)
{
    const CommandLineReading reading = ReadCommandLine(count, arguments);
    for (const auto& [index, value] : reading.values)
        SetOption(kOptions[index].name, ProgramFormOfOption(kOptions[index], value.c_str()));
    if (reading.withoutValue.empty())
        return Result::Ok();
    // The texts are not loaded yet: the sentences are the program's own.
    std::string text;
    for (const size_t index : reading.withoutValue)
        text += FormatString("The option --%s is given without its value: write it --%s=%s. ", kOptions[index].name,
                             kOptions[index].name, kOptions[index].value);
    return Result::Error(text + "The run stopped before it changed anything.");
}

CommandLineRequest ExamineCommandLine(int count, const char* const* arguments, std::string& text)
{
    CommandLineReading reading = ReadCommandLine(count, arguments);
    if (reading.request == CommandLineRequest::Help) {
        text = "usage: ebh-updater [--name=value ...]\n\n"
               "Installs the patch archive ebh-patch.RUZ that lies beside the program (or beside --path) into\n"
               "the installed game. Options as --name=value or --name value (a value that begins with '-' as\n"
               "--name=value); a name is read in any case and with any dashes. An option shown as --name[=1]\n"
               "is a flag: given at all it is on, whatever its value, so bare, empty (--name=) and =0 alike\n"
               "mean 1 (--nondestructive=0 is a trial run, --skippostlaunch=0 starts no launcher). Any other\n"
               "option needs its value: without one, or with an empty one, the run stops before it changes\n"
               "anything. -h, --help and --version answer the same with any value, and change nothing. A word\n"
               "that is no option of this table is named and skipped:\n";
        for (const OptionSpec& spec : kOptions) {
            const std::string option = FormatString(spec.kind == OptionValue::flag ? "--%s[=%s]" : "--%s=%s", spec.name,
                                                    spec.value);
            text += FormatString("  %-32s %s\n", option.c_str(), spec.description);
        }
        text += FormatString("  %-32s %s\n  %-32s %s\n", "-h, --help", "this text",
                             "--version", "the program's version");
        text += kExitStatusText;
    } else if (reading.request == CommandLineRequest::Version) {
        text = "ebh-updater " TARNVALE_UPDATER_VERSION "\n";
    } else {
        text = std::move(reading.warnings);
    }
    return reading.request;
}

int32_t GetOptionNumber(std::string_view option)
{
    return static_cast<int32_t>(std::strtoll(GetOption(option).c_str(), nullptr, 10));
}

uint16_t GetChannelPort()
{
    if (GetOption("hiddenPort").empty())
        return kDefaultChannelPort;
    return static_cast<uint16_t>(GetOptionNumber("hiddenPort") & 0xFFFF);
}

std::string DestinationFromOption(std::string_view value)
{
    return value.empty() ? std::string() : WithTrailingSeparator(value, '\\');
}

int ShowStatus(const Result& result, std::string_view title, std::string_view button1, const char* button2,
               int defaultButton)
{
    return ShowSingleResult(result, title, button1, button2, defaultButton);
}

bool RunStartup()
{
    Tarnvale::CommandLineArgs arguments;
    return RunStartup(arguments.Count(), arguments.Vector());
}

bool RunStartup(int count, const char* const* arguments)
{
    StartupState& state = State();
    state.failedStep = 0;
    state.stopCause.clear();
    state.previousInstallCompleted = false;
    RegisterFileOperations(); // the script's elements, before any script is read

    // 1-2. Working folders and the deprecated archive symbols.
    Tarnvale::File::SetWorkingDirectory("C:\\");
    Tarnvale::KFileSetBasePath("C:\\");
    Symbols::Get().SetDefaultSymbol("BootstrapArchive", "<bootstrap archive is deprecated -- use internal archive>");
    Symbols::Get().SetDefaultSymbol("SiblingArchive", "<sibling archive is deprecated -- use internal archive>");

    // 3. The command line: an option that needs a value and has none stops the run, since the run
    // it would make is not the one asked for.
    const Result parsed = ParseCommandLine(count, arguments);
    if (parsed.IsError()) {
        ShowStatus(parsed, kUnableToStartUp, "&OK", nullptr, 1);
        return Fail(3);
    }

    // 4. The program's own folder and the source program. Paths are kept whole: a cut one would name
    // another file.
    char folder[4096] = {};
    if (Tarnvale::System::GetBaseDirectory(folder, sizeof folder))
        state.ownFolder = folder;
    state.bootstrapExe = GetOption("path");
    if (state.bootstrapExe.empty()) {
        char program[4096] = {};
        if (Tarnvale::System::GetModulePath(program, sizeof program))
            state.bootstrapExe = program;
    }
    // A folder given for the program stands for the program lying in it.
    state.bootstrapPath = Tarnvale::File::IsDirectory(state.bootstrapExe.c_str())
                              ? WithTrailingSeparator(ToNativePath(state.bootstrapExe), '\\')
                              : GetFolderOfPath(state.bootstrapExe);

    // 5-7. The patch archive: the first candidate that opens.
    InstallerTomeSymbolTable tome;
    tome.SetSymbol("BootstrapPath", state.bootstrapPath);
    tome.SetSymbol("BootstrapEXE", state.bootstrapExe);
    static const char* const kCandidates[] = {"{BootstrapEXE}", "{Bundle}standalone.RUZ",
                                              "{BootstrapPath}ebh-patch.RUZ", "{BootstrapPath}ebh-final.RUZ"};
    constexpr size_t kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];
    DefineDiscSymbols(kCandidates, kCandidateCount, tome);
    RUZArchive archive;
    std::string opened;
    std::string damaged; // the first patch file that is there but does not open as an archive, which step 8 tells why
    std::string notAFile; // the first patch file that is a FIFO, a device or a socket
    std::string aFolder;  // the first patch file's name that is a folder's
    for (const char* candidate : kCandidates) {
        const std::string path = tome.Substitute(candidate);
        // A folder given for the program is where to look, not an archive of its own.
        if (path.find('?') != std::string::npos)
            continue;
        if (Tarnvale::File::IsDirectory(path.c_str())) {
            if (aFolder.empty() && candidate != kCandidates[0])
                aFolder = path;
            continue;
        }
        Result result;
        // Every later open of the patch archive reads it through the same checked unit, so that what the
        // generator reads now is what the install's strong check reads later.
        if (!archive.Open(result, path, kCandidatePriority, Tarnvale::kOpenArchiveCheckedReads).IsError()) {
            opened = path;
            Tarnvale::KFileReleaseIOUnit(state.patchFile);
            state.patchFile = nullptr;
            if (Tarnvale::KFileGetArchiveIOUnit(archive.GetHandle(), &state.patchFile) && state.patchFile != nullptr)
                Tarnvale::IOUnit::AddRef(state.patchFile);
            break;
        }
        // The program itself need not carry an archive; a patch file beside it must be one.
        if (damaged.empty() && candidate != kCandidates[0] &&
            Tarnvale::File::GetKind(path.c_str()) == Tarnvale::kFileKindFile)
            damaged = path;
        if (notAFile.empty() && candidate != kCandidates[0] && Tarnvale::IsSpecialFileKind(Tarnvale::File::GetKind(path.c_str())))
            notAFile = path;
    }
    // 8.
    if (!archive.IsOpen()) {
        // The texts are not loaded yet: the sentences are the program's own. They name the folder looked in.
        const std::string folder = StripTrailingChar(state.bootstrapPath, '\\');
        const Result none =
            !damaged.empty() ? WhyThePatchFileDoesNotOpen(damaged)
            : !notAFile.empty()
                ? Result::Error(StripTrailingChar(FormatString("There is no patch file to apply in the folder %s. ", folder.c_str()) +
                                                      NotAFileSentence(notAFile, Tarnvale::File::GetKind(notAFile.c_str())),
                                                  ' '))
            : !aFolder.empty()
                ? Result::Error(FormatString("There is no patch file to apply in the folder %s: its %s is a folder, "
                                             "not a patch archive.",
                                             folder.c_str(), Tarnvale::String::FindFilename(aFolder.c_str())))
                : Result::Error(FormatString("There is no patch file to apply in the folder %s: it holds no ebh-patch.RUZ.",
                                             folder.c_str()));
        ShowStatus(none, kUnableToStartUp, "&OK", nullptr, 1);
        return Fail(8);
    }

    // The patch archive is checked against this build's key and text while the skin is read: nothing
    // read from the archive acts, and nothing of its is shown or spoken, before the verdict. What is
    // read later, by the generator and the install, goes through the checked unit, held to what the
    // check read.
    BeginMakersSignatureCheck(archive.GetHandle(), opened);

    // 9. The skin; without one the dialogs take their plain look.
    SkinRUZ& skin = SkinRUZ::Instance();
    skin.SetName("SkinUpdater.ruz");
    state.skinEnabled = skin.OpenFromArchive(archive.GetHandle(), "InstallCD\\Unpack\\");
    if (!AcceptPatchSignature(archive.GetHandle(), opened))
        return Fail(7);

    // 10. Localization. A patch archive whose file cannot be read is damaged, which is what the user
    // must hear, not that the texts are wanting.
    bool unreadable = false;
    Result loaded = LoadTable(InstallerLocalization::Get(), "localization", "externallocalizationxml",
                              "Localization.xml", archive.GetHandle(), false, &unreadable);
    if (loaded.level > ResultLevel::MESSAGE) {
        const Result why =
            unreadable ? DamagedPatch(opened)
            : HoldsAPatch(archive.GetHandle()) ? Result::Error("The file \"Localization.xml\" could not be loaded.")
                                               : NotAPatchArchive(opened);
        ShowStatus(why, kUnableToStartUp, "&OK", nullptr, 1);
        if (loaded.IsError())
            return Fail(10);
    }

    // 11. Product data.
    loaded = LoadTable(InstallerProductData::Get(), "product_data", "externalproductdataxml", "ProductData.xml",
                       archive.GetHandle(), false);
    if (loaded.level > ResultLevel::MESSAGE && !HoldsAPatch(archive.GetHandle())) {
        ShowStatus(NotAPatchArchive(opened), Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
        return Fail(11);
    }
    if (loaded.level > ResultLevel::MESSAGE) {
        ShowMessages({Result::Message(Localize("{ErrorReading%s}", "ProductData.xml")), loaded},
                     Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
        if (loaded.IsError())
            return Fail(11);
    }
    // The install log is written in the game folder and nowhere else.
    if (const Result logName = InstallLog::CheckLogFileName(); logName.IsError()) {
        ShowStatus(logName, Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
        return Fail(11);
    }

    // 12. The channel to a controlling program.
    const bool toolsPatching = GetOptionNumber("toolsPatching") != 0;
    const bool hidden = GetOptionNumber("hiddenProcessing") != 0;
    if (hidden && state.hiddenProcessingHook != nullptr)
        state.hiddenProcessingHook();
    if (!InstallerEngine::Get().EnableHiddenProcessing(hidden, GetChannelPort(), toolsPatching))
        return Fail(12);

    // 13. One installer at a time.
    if (ActivateRunningInstance())
        return Fail(13);

    // 14. A newer stored installer takes over; otherwise the service is asked for one in the background.
    if (LaunchReplacementInstaller())
        return Fail(14);
    StartReplacementInstallerDownload();

    // 15. Damaged expansion data of two locales: the locale's data folder goes, read-only files
    // excepted, and the user is told; start-up goes on. Not while an install cut off there is not
    // recovered (step 21): its commit may have moved the locale's archive aside.
    Result kept = loaded;
    for (const char* code : {"ruRU", "esMX"}) {
        if (HoldsCommitJournal(state.bootstrapPath) || !IsExpansionCorrupted(state.bootstrapPath, code))
            continue;
        const std::string folder = FormatString("%sData\\%s", state.bootstrapPath.c_str(), code);
        Tarnvale::File::RemoveDirectoryTree(folder.c_str(), false);
        kept.KeepWorst(Result::Warning(Localize("{%sExpansionCorrupted}", code)));
        ShowStatus(kept, "Expansion Data Corrupted", Localize("{OK}"), nullptr, 1);
    }

    // 16. Streaming, when the manifest "Ebh.mfil" lies beside the installer: storage then runs in
    // per-file mode; a failure leaves files served from disk as usual.
    const std::string manifest = state.bootstrapPath + "Ebh.mfil";
    if (Tarnvale::File::Exists(manifest.c_str())) {
        state.streamingActive = true;
        Tarnvale::InitializeStreaming(manifest.c_str(), nullptr, nullptr, nullptr, false);
    }

    // 17. Start-up symbols.
    Symbols& symbols = Symbols::Get();
    symbols.SetDefaultSymbol("InternalArchive", opened);
    InstallerProductData& product = InstallerProductData::Get();
    if (product.HasSymbol("ProductLocaleCode"))
        symbols.SetDefaultSymbol("ProductLocaleCode", product.Substitute("{ProductLocaleCode}"));
    if (product.HasSymbol("OriginalInstallPathRegistryKey")) {
        const std::string original =
            ReadRegistryPath(product.Substitute("{OriginalInstallPathRegistryKey}"), kRegistryMachineOnly);
        if (!original.empty())
            symbols.SetDefaultSymbol("OriginalInstallPath", original);
    }

    // 18. Unpack the installer's data files.
    Result unpacked;
    ExtractFolderToTemp(unpacked, "InstallCD\\Unpack\\", false);
    if (unpacked.level > ResultLevel::MESSAGE) {
        ShowMessages({Result::Message(Localize("{CouldntCreateFolder%s}", "<temporary data>")), unpacked},
                     Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
        if (unpacked.IsError())
            return Fail(18);
    }

    // 19. System conditions.
    Conditions::Get().Init();

    // 20. Page texts.
    const Result pages =
        LoadTable(PageLocalization::Get(), "localization", nullptr, "PageLocalization.xml", archive.GetHandle(), true);
    if (!ShowAndJudge(pages))
        return Fail(20);

    // 21. The install script for this patch and the installed game, into the temporary data folder.
    Result generated;
    if (!ShowAndJudge(GeneratePatchScript(generated, archive)))
        return Fail(21);
    if (PreviousInstallCompleted()) {
        state.previousInstallCompleted = true;
        return false;
    }

    // 22. Destination.
    const std::string destination = DestinationFromOption(GetOption("destination"));
    if (!destination.empty())
        state.destinationPath = destination;

    // 23. The decryption key, when the service answers in time; a late answer is not waited for.
    if (product.HasSymbol("DecryptionKeyURL")) {
        const std::string key =
            Glint::FetchText(product.Substitute("{DecryptionKeyURL}"), state.decryptionKeyWait, kMaxDecryptionKeySize);
        if (!key.empty())
            product.SetSymbol("DecryptionKey", key);
    }
    return true;
}

bool StartupCompletedPreviousInstall()
{
    return State().previousInstallCompleted;
}

int GetStartupFailedStep()
{
    return State().failedStep;
}

const std::string& GetStartupStopCause()
{
    return State().stopCause;
}

const char* GetStartupStepName(int step)
{
    switch (step) {
    case 3: return "reading the command line";
    case 7: return "checking the patch archive's signature";
    case 8: return "finding the patch archive";
    case 10: return "loading Localization.xml";
    case 11: return "loading ProductData.xml";
    case 12: return "connecting to the controlling program";
    case 13: return "the single-instance check (another installer runs)";
    case 14: return "starting the replacement installer";
    case 18: return "unpacking the installer's data";
    case 20: return "loading PageLocalization.xml";
    case 21: return "generating the patch script";
    default: return "start-up";
    }
}

const char* GetOwnFolder() { return State().ownFolder.c_str(); }
const char* GetBootstrapExe() { return State().bootstrapExe.c_str(); }
const char* GetBootstrapPath() { return State().bootstrapPath.c_str(); }
const std::string& GetDestinationPath() { return State().destinationPath; }
void SetDestinationPath(std::string_view path) { State().destinationPath = path; }
bool IsStreamingActive() { return State().streamingActive; }
bool SkinEnabled() { return State().skinEnabled; }
void SetSkinEnabled(bool enabled) { State().skinEnabled = enabled; }
void SetLaunchOnShutdown(std::string_view path) { State().launchOnShutdown = ToNativePath(path); }
const std::string& GetLaunchOnShutdown() { return State().launchOnShutdown; }

void SetDecryptionKeyWait(uint32_t milliseconds)
{
    State().decryptionKeyWait = milliseconds;
}

void SetHiddenProcessingHook(void (*hook)())
{
    State().hiddenProcessingHook = hook;
}

void ResetStartupState()
{
    Tarnvale::KFileReleaseIOUnit(State().patchFile);
    ForgetMakersSignatureVerdicts();
    State() = StartupState();
    ClearOptions();
    SkinRUZ::Instance().Reset();
}
