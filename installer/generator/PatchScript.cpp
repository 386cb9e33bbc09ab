// PatchScript.cpp - the generation run: the readers in order, the second attempt after a failed
// command file, the script file, and the line rules every section follows.
#include "generator/PatchScript.h"

#include "generator/GameDiscovery.h"
#include "generator/PatchCommandFile.h"
#include "generator/PatchLists.h"
#include "generator/SourceSearch.h"

#include "engine/LineWriter.h"
#include "engine/MessageFormatting.h"
#include "engine/TemporaryDataFolder.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/signature/SignatureKeys.h"
#include "system/string/String.h"

#include <cctype>
#include <cstdarg>
#include <functional>

namespace {

constexpr uint32_t kMaxLine = 1023;

// Formats into a buffer large enough to tell an over-long line from one that fits.
bool FormatChecked(std::string& line, const char* format, va_list arguments)
{
    char buffer[4 * 1024];
    const uint32_t length = Tarnvale::String::VFormat(buffer, sizeof buffer, format, arguments);
    if (length > kMaxLine)
        return false;
    line.assign(buffer, length);
    return true;
}

Result LineTooLong(const char* format)
{
    return Result::Error(Localize("A line of the patch script would be longer than %u characters (\"%.60s\"). "
                                  "{ContactTechSupport} (GeneratePatchScript)",
                                  kMaxLine, format));
}

bool AllLetters(std::string_view text)
{
    for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The readers, steps 1 to 7; false when the run stopped (the out result then holds why).
bool ReadGameAndPatch(PatchScriptRun& run, Result& result)
{
    GeneratorValues& values = Generator();
    run.status.KeepWorst(FindInstallPath(run.installPath));
    if (run.status.IsError())
        return result = run.status, false;
    run.status.KeepWorst(ReadPatchCommands(run.installPath, run.commands));
    if (run.status.IsError()) {
        // A second reading goes on only for a test install that reads cleanly the second time.
        Result second;
        second.KeepWorst(FindInstallPath(run.installPath));
        if (!second.IsError())
            second.KeepWorst(ReadPatchCommands(run.installPath, run.commands));
        if (second.IsError() || !values.patchFlags.ebhTest)
            return result = run.status, false;
        run.status = second;
    }

    run.targetFolder = run.installPath + run.commands.prefix;
    run.useLocale = UsesLocaleFolders(run.installPath);
    run.expansionLevel = GetExpansionLevel(run.installPath);
    const std::function<Result()> readers[] = {
        [&] {
            return ReadPatchListFiles(run.patchFiles, run.useLocale, run.expansionLevel, run.hdFiles, run.testFiles,
                                      run.skipNames);
        },
        [&] { return GetPatchLanguages(run.installPath, run.patchFiles, run.languages); },
        [&] {
            return FindSourceFiles(run.patchFiles, run.commands.patchIndex, run.commands.universal, run.installPath,
                                   run.dataFolderFlag);
        },
    };
    for (const std::function<Result()>& read : readers) {
        run.status.KeepWorst(read());
        if (run.status.IsError())
            return result = run.status, false;
    }
    if (values.patchFlags.ignoreBackupRuz)
        return true;
    for (int slot = 0; slot < run.languages.Count(); ++slot) {
        const LocaleCode& code = run.languages[slot];
        if (code == LocaleCode("base"))
            continue;
        bool found = false;
        run.status.KeepWorst(FindHDFilesInBackupRUZ(run.installPath + BackupArchivePath(code, run.useLocale), code,
                                                    run.useLocale, found, run.hdFiles, run.testFiles));
        run.hasBackupFiles[slot] = run.hasBackupFiles[slot] || found;
        if (run.status.IsError())
            return result = run.status, false;
    }
    return true;
}

} // namespace

void PatchScriptRun::Line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line;
    const bool fits = FormatChecked(line, format, arguments);
    va_end(arguments);
    if (!fits) {
        status.KeepWorst(LineTooLong(format));
        return;
    }
    Write(line);
}

std::string PatchScriptRun::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line;
    const bool fits = FormatChecked(line, format, arguments);
    va_end(arguments);
    if (!fits)
        status.KeepWorst(LineTooLong(format));
    return line;
}

void PatchScriptRun::Write(std::string_view line)
{
    Result written;
    status.KeepWorst(writer->WriteLine(written, line));
}

LocaleCode PatchScriptRun::Effective(const LocaleCode& code) const
{
    if (code.empty() && !useLocale && languages.Count() > 0)
        return languages[0];
    return code;
}

bool PatchScriptRun::BelongsTo(const LocaleCode& code, const LocaleCode& language) const
{
    const LocaleCode effective = Effective(code);
    return effective == LocaleCode("base") || effective == language;
}

bool PatchScriptRun::IsOf(const LocaleCode& code, const LocaleCode& language) const
{
    return Effective(code) == language;
}

std::string BackupArchivePath(const LocaleCode& code, bool useLocale)
{
    return useLocale ? FormatString("Data\\%s\\backup-%s.RUZ", code.c_str(), code.c_str()) : "Data\\backup.RUZ";
}

std::string BaseArchivePath(const LocaleCode& code, bool useLocale)
{
    return useLocale ? FormatString("Data\\%s\\base-%s.RUZ", code.c_str(), code.c_str()) : "Data\\base.RUZ";
}

std::string PublicKeyText()
{
    const Tarnvale::Ruzak::SignatureKeys* keys = Tarnvale::Ruzak::ActiveSignatureKeys();
    if (keys == nullptr || keys->strongModulus.size() != 256 || keys->strongExponent.size() != 4 ||
        keys->strongText.size() != 7 || !AllLetters(keys->strongText))
        return {};
    const auto hex = [](const std::vector<uint8_t>& bytes) {
        return ToHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    return hex(keys->strongModulus) + "/" + hex(keys->strongExponent) + "/" + keys->strongText;
}

Result& GeneratePatchScript(Result& result, const RUZArchive& patchArchive)
{
    RegisterGeneratorSources();
    PatchScriptRun run;
    if (!ReadGameAndPatch(run, result))
        return result;

    LineWriter script;
    Result created;
    run.status.KeepWorst(script.Create(created, TemporaryDataFolder() + "InstallerFileList.xml"));
    if (run.status.IsError())
        return result = run.status;
    run.writer = &script;

    WriteScriptHead(run);
    if (WriteRemovalSection(run)) {
        WritePatchArchivesSection(run, patchArchive.GetName());
        if (WriteDiskFilesSection(run) && WriteBackupArchivesSection(run) && WriteGamePatchArchivesSection(run)) {
            Result closed;
            run.status.KeepWorst(script.Close(closed));
        }
    }
    return result = run.status;
}
