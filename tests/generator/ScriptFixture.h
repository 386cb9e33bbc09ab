// A fixture for the writer half of the generator: a run whose lines are captured in memory, the
// tests' signing key in force (its PublicKey text is kTestKeyText), and helpers that add records.
#pragma once

#include "generator/GeneratorFixture.h"
#include "generator/PatchScript.h"

#include "engine/text/TextFormat.h"
#include "packages/ruzak/signature/SignatureKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace GeneratorTest {

// Captures the lines; from the line numbered failFrom (counted from 1) on, writes fail.
class CapturedLines : public LineSink {
public:
    Result& WriteLine(Result& result, std::string_view text) override
    {
        lines.emplace_back(text);
        if (failFrom != 0 && lines.size() >= failFrom)
            return result = Result::Error("write failed");
        return result = Result::Ok();
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    std::vector<std::string> lines;
    size_t failFrom = 0;
};

// A strong key whose modulus bytes are 0 to 255 and whose exponent is 01 00 01 00, with its text.
inline const Tarnvale::Ruzak::SignatureKeys& ScriptTestKeys()
{
    static const Tarnvale::Ruzak::SignatureKeys keys = [] {
        Tarnvale::Ruzak::SignatureKeys made;
        for (int i = 0; i < 256; ++i)
            made.strongModulus.push_back(static_cast<uint8_t>(i));
        made.strongExponent = {1, 0, 1, 0};
        made.strongText = "Tvtests";
        return made;
    }();
    return keys;
}

inline std::string TestKeyText()
{
    std::string hex;
    for (int i = 0; i < 256; ++i)
        hex += FormatString("%02x", i);
    return hex + "/01000100/Tvtests";
}

class ScriptFixture : public GeneratorFixture {
protected:
    void SetUp() override
    {
        GeneratorFixture::SetUp();
        Tarnvale::Ruzak::OverrideSignatureKeys(&ScriptTestKeys());
        run_.writer = &lines_;
        run_.installPath = kGameFolder;
        run_.targetFolder = kGameFolder;
        run_.useLocale = true;
    }
    void TearDown() override
    {
        Tarnvale::Ruzak::OverrideSignatureKeys(nullptr);
        GeneratorFixture::TearDown();
    }

    void Languages(std::initializer_list<const char*> codes)
    {
        run_.languages = LocaleList();
        for (const char* code : codes)
            run_.languages.Append(code);
    }
    PatchFileRecord& Add(const std::string& path, const char* locale, const std::string& source = "",
                         uint32_t size = 0)
    {
        PatchFileRecord record;
        record.locale = locale;
        record.source = source;
        record.size = size;
        return run_.patchFiles.emplace(path, record)->second;
    }
    PatchFileRecord& AddOnDisk(const std::string& path, const char* locale, const std::string& source, uint32_t size)
    {
        PatchFileRecord& record = Add(path, locale, source, size);
        record.onDisk = true;
        return record;
    }
    void AddHD(const std::string& path, const char* locale, uint32_t backupSize, std::initializer_list<const char*> inBackupOf)
    {
        run_.hdFiles.emplace(path, HDFileRecord{static_cast<uint8_t>(inBackupOf.size() > 0), locale, backupSize});
        for (const char* code : inBackupOf)
            Generator().backupFileLists[code].push_back({path, backupSize});
    }
    // The lines written, without the ones before `from` (0: all).
    std::string Written(size_t from = 0) const
    {
        std::string text;
        for (size_t i = from; i < lines_.lines.size(); ++i)
            text += lines_.lines[i] + "\n";
        return text;
    }
    static std::string Lines(const std::vector<BackupLine>& lines)
    {
        std::string text;
        for (const BackupLine& line : lines)
            text += std::string(line.locale.View()) + " " + line.line + "\n";
        return text;
    }

    CapturedLines lines_;
    PatchScriptRun run_;
};

} // namespace GeneratorTest
