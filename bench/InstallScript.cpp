// Parsing a generated install script of 10 MiB into an operation list: archives with repack targets and
// repack elements as the patch-script generator writes them, with conditional registry elements and
// replace symbols. The script is read from disk in the XML reader's chunks (a folder under /tmp, mapped
// as drive C:); every class has a factory that keeps the element's attributes expanded, as the
// operation classes do.
#include <benchmark/benchmark.h>

#include "engine/InstallerEngine.h"
#include "engine/script/Conditions.h"
#include "engine/script/FileListParser.h"
#include "engine/base/SymbolTable.h"
#include "system/file/DriveMap.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds one large script, writes it to disk and times how long FileListParser takes to turn it
// into an engine's operation list. Create stands in for the factory of each operation class, so
// the time covers reading, parsing, attribute substitution and the making of small objects, but no
// install work. The script, the drive mapping, the factories and the Win32 condition are set up
// once, before the first timed pass.
constexpr size_t kScriptSize = size_t(10) << 20;

class BenchOp : public FileOperation {
public:
    explicit BenchOp(const char* const* attributes)
    {
        // The array holds name and value pairs and ends with a null; the step of 2 passes over the
        // names, and the values are kept after substitution.
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            values_.push_back(Symbols::Get().Substitute(attributes[1]));
    }
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override { return result = Result::Ok(); }

private:
    std::vector<std::string> values_;
};

Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    operation = std::make_unique<BenchOp>(attributes);
    return result = Result::Ok();
}

std::string MakeScript()
{
    std::string script = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<install>\n"
                         "  <replace symbol=\"GameDir\" with=\"C:\\Games\\Emberholt\"/>\n";
    // The size is tested between blocks, so the script ends with a whole block and comes out
    // somewhat larger than kScriptSize. The block number in the paths keeps the strings of
    // different blocks distinct.
    for (int block = 0; script.size() < kScriptSize; ++block) {
        const std::string n = std::to_string(block);
        script += "  <archive path=\"{GameDir}\\Patch\\patch" + n + ".ruz\">\n"
                  "    <repack_into type=\"archive\" path=\"{GameDir}\\Data\\data" + n +
                  ".ruz\" conflict=\"replace\" uninstall=\"normal\">\n";
        for (int file = 0; file < 20; ++file) {
            const std::string f = std::to_string(file);
            script += "      <repack input0=\"Data\\Textures\\area" + n + "\\texture" + f + ".tex\" to=\"Textures\\area" +
                      n + "\\texture" + f + ".tex\" size=\"" + std::to_string(4096 * (file + 1)) + "\"/>\n";
        }
        script += "    </repack_into>\n  </archive>\n"
                  "  <if true_condition=\"Win32\" and_false_condition=\"IsAdmin\">\n"
                  "    <registry_key where=\"user\" key_name=\"Software\\Tarnvale\\Emberholt\" value_name=\"Area" + n +
                  "\" string=\"{GameDir}\"/>\n  </if>\n";
    }
    return script + "</install>\n";
}

struct ScriptFile {
    ScriptFile()
    {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnvale-bench-install-script";
        std::filesystem::create_directories(folder);
        script = MakeScript();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the parser opens it.
        std::ofstream(folder / "InstallerFileList.xml", std::ios::binary) << script;
        Tarnvale::DriveMap::SetRoot('C', folder.string().c_str());
        for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
            SetOperationFactory(static_cast<OperationClass>(i), Create);
        Conditions::Get().SetSystem("Win32", true);
    }
    std::string script;
};

void BM_ParseInstallScript(benchmark::State& state)
{
    static ScriptFile file;
    size_t operations = 0;
    for (auto _ : state) {
        // A new engine per pass keeps operations from piling up across passes; its construction
        // and destruction are part of the time.
        InstallerEngine engine;
        const Result result = FileListParser::ParseDiskFile("C:\\InstallerFileList.xml", engine);
        if (result.IsError()) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        operations = engine.GetOps().size();
    }
    // Uses the real length of the script, since it runs past kScriptSize.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.script.size()));
    state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_ParseInstallScript)->Unit(benchmark::kMillisecond);

} // namespace
