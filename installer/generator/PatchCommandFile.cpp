// PatchCommandFile.cpp - reading "patch.cmd" and its version tests.
#include "generator/PatchCommandFile.h"

#include "generator/GameDiscovery.h"
#include "generator/PatchLists.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/OptionStore.h"
#include "engine/base/RUZArchive.h"
#include "engine/base/KeywordTable.h"
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"
#include "system/streaming/Repair.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Reads the patch command file line by line, turning keywords into a commands record and
// process-wide generator values, and refuses the patch when the installed game does not fit. A
// version test goes through a table that pairs a version reader with a comparator, and runs as
// soon as its line is read; other keywords go through a switch. Checks that depend on several
// lines wait until the last line has been read. A second entry point reads the same file again
// after an install, to tell whether the placed files have reached the target version.
constexpr std::string_view kInstallPathPrefix = "$(InstallPath)\\";
constexpr const char kCommandFileName[] = "patch.cmd";
// Counts the terminator, so at most 259 characters of the server name are kept.
constexpr size_t kRepairServerCapacity = 260;

// A new keyword needs a value here and a row in the table below. It then needs a case in
// ReadPatchCommands or, for a version test, a row in kVersionTests.
enum Keyword : int32_t {
    kEbhPatchIndex,
    kFileVersionLessThan,
    kFileVersionEqualTo,
    kFileVersionNotEqualTo,
    kProductVersionLessThan,
    kProductVersionEqualTo,
    kProductVersionNotEqualTo,
    kSetLauncher,
    kLanguage,
    kEbhTest,
    kUniversal,
    kTargetVersion,
    kPatchVersion,
    kClosedBetaHack,
    kIgnoreBackupRuz,
    kFixFonts,
    kToolsPatch,
    kRepairlist,
};

const KeywordTable& Keywords()
{
    // Built on the first call and shared by both passes over the command file.
    static const KeywordTable table = KeywordTable::Build({
        {"EbhPatchIndex", kEbhPatchIndex},
        {"FileVersionLessThan", kFileVersionLessThan},
        {"FileVersionEqualTo", kFileVersionEqualTo},
        {"FileVersionNotEqualTo", kFileVersionNotEqualTo},
        {"ProductVersionLessThan", kProductVersionLessThan},
        {"ProductVersionEqualTo", kProductVersionEqualTo},
        {"ProductVersionNotEqualTo", kProductVersionNotEqualTo},
        {"SetLauncher", kSetLauncher},
        {"Language", kLanguage},
        {"EbhTest", kEbhTest},
        {"Universal", kUniversal},
        {"TargetVersion", kTargetVersion},
        {"PatchVersion", kPatchVersion},
        {"ClosedBetaHack", kClosedBetaHack},
        {"IgnoreBackupRuz", kIgnoreBackupRuz},
        {"FixFonts", kFixFonts},
        {"ToolsPatch", kToolsPatch},
        {"Repairlist", kRepairlist},
    });
    return table;
}

std::string_view WithoutInstallPathPrefix(std::string_view path)
{
    // The comparison is case-sensitive and removes the prefix once: "$(InstallPath)\Bin\a.exe"
    // becomes "Bin\a.exe". A path shorter than the prefix is fine, because substr stops at its
    // end.
    return path.substr(0, kInstallPathPrefix.size()) == kInstallPathPrefix ? path.substr(kInstallPathPrefix.size())
                                                                          : path;
}

// The version tests: keyword, reader and comparator.
struct VersionTest {
    int32_t keyword;
    VersionReader reader;
    VersionComparator comparator;
};
constexpr VersionTest kVersionTests[] = {
    {kFileVersionLessThan, VersionNumber::ReadFileVersion, CheckVersionLessThan},
    {kFileVersionEqualTo, VersionNumber::ReadFileVersion, CheckVersionEqualTo},
    {kFileVersionNotEqualTo, VersionNumber::ReadFileVersion, CheckVersionNotEqualTo},
    {kProductVersionLessThan, VersionNumber::ReadProductVersion, CheckVersionLessThan},
    {kProductVersionEqualTo, VersionNumber::ReadProductVersion, CheckVersionEqualTo},
    {kProductVersionNotEqualTo, VersionNumber::ReadProductVersion, CheckVersionNotEqualTo},
};

const VersionTest* FindVersionTest(int32_t keyword)
{
    // A null result is the normal answer for keywords that are not version tests;
    // ReadPatchCommands then goes on to its switch.
    for (const VersionTest& test : kVersionTests)
        if (test.keyword == keyword)
            return &test;
    return nullptr;
}

// The command file's text, read as the lists are: a mark of UTF-8 dropped, UTF-16 refused.
Result ReadCommandFile(std::vector<uint8_t>& bytes)
{
    Result result;
    // The option takes precedence over the archives. Encoding errors are still reported under the
    // name "patch.cmd", whichever source was read.
    const std::string& external = GetOption("externalpatchcmd");
    if (!external.empty())
        ReadDiskFile(result, external, bytes);
    else
        ReadPatchFile(result, kCommandFileName, bytes);
    if (!result.IsError())
        result.KeepWorst(TakeListEncoding(bytes, kCommandFileName));
    return result;
}

// -1 below, 0 equal, 1 above, by the parts in order as unsigned numbers.
int CompareParts(const VersionParts& a, const VersionParts& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// The messages print the parts as the original did, with "%d".
int Signed(uint32_t part) { return static_cast<int>(part); }

Result VersionMismatch(const char* format, std::string_view path, const VersionParts& expected,
                       const VersionParts& installed)
{
    // A string view need not end in a zero, so the path is copied before it is passed to a "%s".
    const std::string pathText(path);
    // Expected parts come before installed ones, in the order the message keys name them; swapping
    // them would tell the user the reverse.
    return Result::Error(Localize(format, pathText.c_str(), Signed(expected[0]), Signed(expected[1]), Signed(expected[2]),
                                  Signed(expected[3]), Signed(installed[0]), Signed(installed[1]), Signed(installed[2]),
                                  Signed(installed[3])));
}

// The build the game's data of a layout level come with.
int32_t ExpectedBuild(int32_t level)
{
    return level == 3 ? 8874 : level == 2 ? 6080 : 0;
}

Result CheckTargetVersion(std::string_view installPath)
{
    const int32_t level = GetDataLayoutLevel(installPath);
    const VersionNumber target = VersionNumber::Parse(Generator().patchTargetVersion.c_str());
    if (target.GetPart(0) == 0 || target.GetPart(0) == level)
        return Result::Ok();
    // A maker's texts that translate only the expected version's sentence keep it: the game's name, the
    // level and the level's build, the patch's own text after it.
    if (HasOnlyOlderKey("TargetVersion%sDoesNotFitLevel%d", "%sExpectedVersion%d.%d.%d.%d"))
        return Result::Error(Localize("{%sExpectedVersion%d.%d.%d.%d}", "Emberholt", level, 0, 0, ExpectedBuild(level)) +
                             " (TargetVersion " + Generator().patchTargetVersion + ")");
    // Both sides of the test: what the patch names, and the level the game's archives give.
    return Result::Error(Localize(KeyOrDefault("TargetVersion%sDoesNotFitLevel%d",
                                               "The patch's TargetVersion \"%s\" does not fit the installed game: its "
                                               "first number must be 0 or the game's data layout level, %d.")
                                      .c_str(),
                                  Generator().patchTargetVersion.c_str(), level));
}

Result CheckInstalledLocale(std::string_view installPath, const LocaleCode& wanted)
{
    // The lookup starts from the wanted locale, and what it leaves in this copy is compared
    // afterwards. Working on a copy keeps the wanted code intact for the comparison and the
    // message.
    LocaleCode installed = wanted;
    Result result = SetLanguage(installPath, installed);
    if (result.IsError())
        return result;
    if (!(installed == wanted))
        return Result::Error(FormatString("The software to patch uses locale \"%s\", but this patch is for the \"%s\" locale.",
                                          installed.c_str(), wanted.c_str()));
    return result;
}

} // namespace

Result CheckVersionLessThan(std::string_view path, const VersionParts& installed, const VersionParts& expected)
{
    // Strictly below: an installed version equal to the expected one is refused.
    if (CompareParts(installed, expected) < 0)
        return Result::Ok();
    return VersionMismatch("{%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d}", path, expected, installed);
}

Result CheckVersionEqualTo(std::string_view path, const VersionParts& installed, const VersionParts& expected)
{
    // The order is kept because a mismatch has two messages, one for an older file and one for a
    // newer one.
    const int order = CompareParts(installed, expected);
    if (order == 0)
        return Result::Ok();
    return VersionMismatch(order < 0 ? "{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d}"
                                     : "{%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d}",
                           path, expected, installed);
}

Result CheckVersionNotEqualTo(std::string_view path, const VersionParts& installed, const VersionParts& expected)
{
    if (CompareParts(installed, expected) != 0)
        return Result::Ok();
    return VersionMismatch("{%sNotExpectingVersion%d.%d.%d.%d}", path, expected, installed);
}

namespace {

// Why the version of a file could not be read: it opens for reading (sharing everything it can), so
// it has no version block; another open holds it without sharing it; or it cannot be read at all.
Result VersionUnreadable(const std::string& path)
{
    const std::string native = ToNativePath(path);
    Tarnvale::File* file = nullptr;
    // The open serves only as a probe, so the handle is closed at once and nothing is read from
    // it.
    if (Tarnvale::File::Open(path.c_str(),
                             Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead | Tarnvale::kFileModeShareWrite |
                                 Tarnvale::kFileModeOpenExisting,
                             &file)) {
        Tarnvale::File::Close(file);
        if (HasOnlyOlderKey("File%sHasNoVersionBlock", "ErrorReading%s"))
            return Result::Error(Localize("{ErrorReading%s} {ContactTechSupport} (CompareVersion)", native.c_str()));
        return Result::Error(Localize((KeyOrDefault("File%sHasNoVersionBlock",
                                                    "The file %s has no version block (the version resource of a "
                                                    "Windows program), which the patch's version test reads.") +
                                       " (CompareVersion)")
                                          .c_str(),
                                      native.c_str()));
    }
    // Asked straight after the failed open, before another file operation can replace the recorded
    // failure.
    if (Tarnvale::File::LastFailureWasSharingViolation())
        return Result::Error(FileInUse(native) + " (CompareVersion)");
    return Result::Error(Localize("{ErrorReading%s} %s(CompareVersion)", native.c_str(),
                                  ReasonOrSupport(NotAFileReason(native)).c_str()));
}

// One part of an expected version: "0x" and what follows in hexadecimal, any other text in decimal, so
// that a leading zero ("08", "010") is no octal prefix.
uint32_t ExpectedVersionPart(const char* text)
{
    // Where strtoul's digits begin: after blanks and a sign.
    const char* digits = text;
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
    while (std::isspace(static_cast<unsigned char>(*digits)))
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // Conversion starts at the original text, as strtoul skips blanks and a sign itself; the scan
    // above only picks the base. "010" gives 10, "0x10" gives 16, and text without digits gives 0.
    return static_cast<uint32_t>(std::strtoul(text, nullptr, hex ? 16 : 10));
}

// The folder below the game folder that a test install patches, and whether the value of an EbhTest
// line makes the patch one.
constexpr const char kTestInstallPrefix[] = "EbhTest\\";
// Values 1 and 3 leave the patch on the game folder itself. Any other value selects the copy,
// including 0, which is also what atoi returns for an argument without a number.
bool PatchesTestCopy(int value) { return value != 1 && value != 3; }

// The argument of a version test: the path as written, the expected version and the mask, each part as
// written.
struct VersionTestArgument {
    // The scan widths in ParseVersionTestArgument are one less than these sizes, 255 and 31, to
    // leave room for the terminator. Change both together.
    char path[256] = {};
    char expected[4][32] = {};
    char mask[4][32] = {};
};

bool ParseVersionTestArgument(const std::string& text, VersionTestArgument& parsed)
{
    // For a quoted path the scan begins after the opening quote, and the format itself consumes
    // the closing one.
    const bool quoted = !text.empty() && text[0] == '"';
    const char* format = quoted ? "%255[^\"]\" %31[^.].%31[^.].%31[^.].%31s %31[^.].%31[^.].%31[^.].%31s"
                                : "%255s %31[^.].%31[^.].%31[^.].%31s %31[^.].%31[^.].%31[^.].%31s";
    return std::sscanf(text.c_str() + (quoted ? 1 : 0), format, parsed.path, parsed.expected[0], parsed.expected[1],
                       parsed.expected[2], parsed.expected[3], parsed.mask[0], parsed.mask[1], parsed.mask[2],
                       parsed.mask[3]) == 9;
}

// Each part of a version with the test's mask applied.
VersionParts Masked(const VersionNumber& version, const VersionTestArgument& test)
{
    VersionParts parts = {};
    for (int i = 0; i < 4; ++i)
        parts[i] = static_cast<uint32_t>(version.GetPart(i)) & static_cast<uint32_t>(std::strtoul(test.mask[i], nullptr, 0));
    return parts;
}

} // namespace

Result CompareVersion(std::string_view argument, std::string_view installPath, VersionReader reader,
                      VersionComparator comparator, uint32_t line)
{
    const std::string text(argument);
    VersionTestArgument test;
    if (!ParseVersionTestArgument(text, test))
        return Result::Error(Localize("Unrecognized version parameters: \"%s\". {ContactTechSupport}", text.c_str()));

    // The prefix is removed first, so that the path check sees the path relative to the game
    // folder. The check comes before the file is touched.
    const std::string relative(WithoutInstallPathPrefix(test.path));
    Result confined = CheckGamePath(relative, kCommandFileName, line);
    if (confined.IsError())
        return confined;
    const std::string file = WithTrailingSeparator(installPath, '\\') + relative;
    VersionNumber version;
    // The reader may go round the file stack (the system's version library does): the stack tells why.
    if (!reader(file.c_str(), version))
        return VersionUnreadable(file);

    const VersionParts installed = Masked(version, test);
    VersionParts wanted = {};
    // The expected parts are used as written, without the mask. For an equality test, a part
    // masked out with 0 must therefore be expected as 0.
    for (int i = 0; i < 4; ++i)
        wanted[i] = ExpectedVersionPart(test.expected[i]);
    // Stored before the comparison and already masked, so it is set even when the test fails, and
    // with several tests the last one read stays.
    Generator().patchFromVersion = FormatString("%d.%d.%d.%d", Signed(installed[0]), Signed(installed[1]),
                                                Signed(installed[2]), Signed(installed[3]));
    return comparator(relative, installed, wanted);
}

std::string ParseLauncherPath(std::string_view argument)
{
    constexpr size_t kMaxPath = 255;
    std::string_view path;
    if (!argument.empty() && argument[0] == '"') {
        const std::string_view rest = argument.substr(1);
        // Without a closing quote, find returns npos and the whole rest is taken. Blanks inside
        // the quotes stay part of the path.
        path = rest.substr(0, rest.find('"'));
    } else {
        path = argument.substr(0, argument.find_first_of(" \t\r\n\v\f"));
    }
    // Ends the path at an embedded zero or after 255 characters, whichever comes first. The prefix
    // is removed afterwards, so it counts towards that limit.
    path = path.substr(0, std::min(path.find('\0'), kMaxPath));
    return std::string(WithoutInstallPathPrefix(path));
}

Result ParseLanguageCode(std::string_view argument, LocaleCode& code)
{
    // Cleared first, so a refused argument leaves an empty code and not an earlier line's.
    code = LocaleCode();
    const std::string text(argument);
    char word[5] = {};
    // The width of 4 leaves room for the terminator in the five bytes. Leading blanks are skipped,
    // "deDE" is accepted, and "de" or an empty argument is refused.
    if (std::sscanf(text.c_str(), "%4s", word) != 1 || std::string_view(word).size() != 4)
        return Result::Error(
            Localize("Locale code not recognized: \"%s\". (SetLanguage)", text.c_str()));
    code = LocaleCode(word);
    return Result::Ok();
}

namespace {

// The full form of a path, for comparing two spellings of one place; empty when it has none.
std::string FullForm(const std::string& path)
{
    char full[1024];
    // A path whose full form cannot be made gives an empty string, which the caller must not treat
    // as a match.
    return Tarnvale::WindowsPath::MakeFull(ToNativePath(path).c_str(), nullptr, full, sizeof full) ? std::string(full)
                                                                                                   : std::string();
}

} // namespace

TargetVersionCheck CheckTargetVersion(std::string_view installPath, const std::vector<std::string>& placed)
{
    // Resolved once here, so that each test below compares against ready full paths.
    std::vector<std::string> places;
    for (const std::string& path : placed)
        places.push_back(FullForm(path));
    std::vector<uint8_t> bytes;
    if (ReadCommandFile(bytes).IsError())
        return TargetVersionCheck::unknown;
    Result ignored;
    TextLineReader reader;
    reader.Init(ignored, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string target;
    std::string folder = WithTrailingSeparator(installPath, '\\');
    // Tests are only collected in this pass, because a TargetVersion or EbhTest line further down
    // can still change the version or folder they are checked against.
    std::vector<std::pair<const VersionTest*, std::string>> tests;
    std::string word;
    std::string argument;
    while (!reader.AtEnd()) {
        reader.ReadWord(word);
        reader.ReadLine(argument);
        int32_t keyword = 0;
        if (!Keywords().Find(word, keyword))
            continue;
        // Of several TargetVersion lines the last one counts.
        if (keyword == kTargetVersion)
            target = argument;
        else if (keyword == kEbhTest && PatchesTestCopy(std::atoi(argument.c_str())))
            folder = WithTrailingSeparator(installPath, '\\') + kTestInstallPrefix;
        else if (const VersionTest* test = FindVersionTest(keyword))
            tests.emplace_back(test, argument);
    }
    const VersionNumber wanted = VersionNumber::Parse(target.c_str());
    if (!wanted.IsValid())
        return TargetVersionCheck::unknown;
    bool tested = false;
    for (const auto& [test, text] : tests) {
        VersionTestArgument parsed;
        if (!ParseVersionTestArgument(text, parsed))
            return TargetVersionCheck::unknown;
        const std::string relative(WithoutInstallPathPrefix(parsed.path));
        if (CheckGamePath(relative, kCommandFileName, 0).IsError())
            return TargetVersionCheck::unknown;
        const std::string file = folder + relative;
        const std::string full = FullForm(file);
        // The empty check keeps two paths without a full form from matching each other. Case is
        // ignored, as file names on Windows normally are.
        if (full.empty() || std::none_of(places.begin(), places.end(), [&](const std::string& place) {
                return Tarnvale::String::EqualsI(place.c_str(), full.c_str());
            }))
            continue;
        VersionNumber version;
        if (!test->reader(file.c_str(), version) || Masked(version, parsed) != Masked(wanted, parsed))
            return TargetVersionCheck::notReached;
        tested = true;
    }
    // Without one matching test there is no evidence either way, so the answer is unknown and not
    // reached.
    return tested ? TargetVersionCheck::reached : TargetVersionCheck::unknown;
}

Result ReadPatchCommands(std::string_view installPath, PatchCommands& commands)
{
    // Starts from defaults, so nothing from an earlier read stays in the record. The shortcut name
    // is filled in here and emptied again by an EbhTest line.
    commands = PatchCommands();
    commands.shortcutName = InstallerProductData::Get().Substitute("{StartMenuShortcutName}");
    LocaleCode language;

    std::vector<uint8_t> bytes;
    Result status = ReadCommandFile(bytes);
    if (status.IsError())
        return status;

    // These values are written as the lines are read and are not rolled back, so those set before
    // a failing line remain after an error.
    GeneratorValues& values = Generator();
    const bool streaming = Shell().IsStreamingActive();
    TextLineReader reader;
    reader.Init(status, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string word;
    std::string argument;
    // The count goes up in the loop header, so lines skipped by continue are counted too and
    // messages name the right line.
    for (uint32_t line = 1; !reader.AtEnd(); ++line) {
        reader.ReadWord(word);
        reader.ReadLine(argument);
        int32_t keyword = 0;
        if (!Keywords().Find(word, keyword))
            continue;
        if (const VersionTest* test = FindVersionTest(keyword)) {
            status.KeepWorst(CompareVersion(argument, installPath, test->reader, test->comparator, line));
        } else {
            switch (keyword) {
            case kEbhPatchIndex: {
                if (streaming)
                    break;
                const int index = std::atoi(argument.c_str());
                // Accepts 2 to 9 and stores one less: "3" is kept as 2. Text without a number
                // reads as 0 and is refused. While streaming, the line is not looked at.
                if (index <= 1 || index > 9)
                    return Result::Error(Localize("Invalid EbhPatchIndex \"%d\". {ContactTechSupport}", index));
                commands.patchIndex = index - 1;
                break;
            }
            case kSetLauncher:
                commands.launcher = ParseLauncherPath(argument);
                // The launcher is stored before it is checked; a path that fails makes the read
                // return at the end of this pass through the loop.
                status.KeepWorst(CheckGamePath(commands.launcher, kCommandFileName, line));
                break;
            case kLanguage: status.KeepWorst(ParseLanguageCode(argument, language)); break;
            case kEbhTest: {
                const int value = std::atoi(argument.c_str());
                // Value 1 sets the flag, 3 sets neither flag nor prefix, and the others set the
                // prefix, which moves the patch into the test folder. The shortcut name is cleared
                // in each case.
                if (value == 1)
                    values.patchFlags.ebhTest = true;
                else if (PatchesTestCopy(value))
                    commands.prefix = kTestInstallPrefix;
                commands.shortcutName.clear();
                break;
            }
            case kUniversal:
                commands.patchIndex = 0;
                commands.universal = true;
                break;
            case kTargetVersion: values.patchTargetVersion = argument; break;
            case kPatchVersion: commands.patchVersion = argument; break;
            case kClosedBetaHack:
            case kToolsPatch: values.patchFlags.toolsPatch = true; break;
            case kIgnoreBackupRuz: values.patchFlags.ignoreBackupRuz = true; break;
            case kFixFonts: values.patchFlags.fixFonts = true; break;
            case kRepairlist:
                // Cut to the capacity, then at the first zero character, so the string's length
                // agrees with its C text before it is passed on.
                values.repairServerName = argument.substr(0, kRepairServerCapacity - 1);
                values.repairServerName.resize(std::string_view(values.repairServerName.c_str()).size());
                Tarnvale::Repair::SetServer(values.repairServerName);
                break;
            }
        }
        // Only an error ends the reading. A milder result is carried along by KeepWorst and
        // returned at the end.
        if (status.IsError())
            return status;
    }

    // Done after the loop, because each version test overwrites this value and a Universal line
    // may stand before one.
    if (commands.universal)
        values.patchFromVersion = "Universal";
    // Raises an index of 0 or 1 to 2 and leaves higher ones alone. This also applies to the 0 set
    // by a Universal line.
    if (!GetOption("forceincremental").empty() && commands.patchIndex < 2)
        commands.patchIndex = 2;
    // Waits for the last line, since ToolsPatch and TargetVersion may stand anywhere in the file.
    if (!streaming && !values.patchFlags.toolsPatch) {
        Result target = CheckTargetVersion(installPath);
        if (target.IsError())
            return target;
    }
    // Checked only when a Language line gave a code and the install does not use locale folders.
    if (!language.empty() && !UsesLocaleFolders(installPath)) {
        Result locale = CheckInstalledLocale(installPath, language);
        if (locale.IsError())
            return locale;
    }
    return status;
}
