// fixture-game: the patched-game kit on the command line, for runs of the real program.
//
//   fixture-game write DIR --keys KEYS [--size-mib N] [--large-member-mib N]
//                          [--fault late-patch|signature] [--test-install] [--uninstaller unregistered|no-key]
//       DIR/game: a level-2 game with "ebh-patch.RUZ" beside "Ebh.exe", signed with the private
//       halves of the key file KEYS (and its strong text), so that ebh-updater built with those keys
//       and run as "ebh-updater --path=DIR/game/ebh-updater" finds both; DIR/drive-c: drive C: of
//       that run (TARNVALE_DRIVE_C), whose registry names the game's uninstaller; DIR/before.txt and
//       DIR/expected.txt: the game's tree now and once patched. --size-mib N makes the patched files
//       about N MiB in all; --large-member-mib N makes one archived file that a packed patch
//       changes N MiB larger; --fault late-patch carries a patch whose source check fails after
//       earlier files were written (expected.txt is then before.txt with the install log);
//       --fault signature expects before.txt itself, for a patch whose strong signature the caller
//       spoils afterwards, which start-up refuses before it writes anything; --test-install makes the patch a test install, which patches a copy under
//       "EbhTest\" and leaves the game's own files as they were; --uninstaller unregistered writes no
//       registry value for the uninstaller, no-key leaves BaseUninstallRegistryKey out of the
//       product data (the uninstall file then stays as it was).
//   fixture-game check GAME LIST
//       exit 0 when the game folder holds exactly the tree of LIST, else the first differences.
//   fixture-game list GAME
//       the tree of the game folder as it is now, in the form of the lists, on standard output.
#include "RuzCommands.h"

#include "support/KitTreeReader.h"
#include "support/PatchedGameKit.h"

#include "engine/services/RegistryStore.h"

#include "packages/ruzak/signature/SignatureKeys.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The kit writes through the file interface on this drive, mapped to the folder it works in.
constexpr char kDrive = 'G';
const std::string kDriveRoot = "G:\\";

int Usage()
{
    std::fputs("usage: fixture-game write DIR --keys KEYS [--size-mib N] [--large-member-mib N]\n"
               "                          [--fault late-patch|signature] [--test-install] [--uninstaller unregistered|no-key]\n"
               "                          [--unchanged-version-test]\n"
               "       fixture-game check GAME LIST\n"
               "       fixture-game list GAME\n",
               stderr);
    return 2;
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "fixture-game: %s\n", text.c_str());
    return 1;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

// The Windows form under which the program sees a host path (drive Z: is the host's root).
std::string ProgramPath(const fs::path& host)
{
    std::string text = "Z:" + host.string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

struct WriteOptions {
    uint64_t sizeMiB = 0;
    uint64_t largeMemberMiB = 0;
    bool lateFault = false;
    bool signatureFault = false;
    bool testInstall = false;
    bool unchangedVersionTest = false;
    TarnvaleTest::PatchedGameOptions::Uninstaller uninstaller = TarnvaleTest::PatchedGameOptions::Uninstaller::registered;
};

int Write(const std::string& dir, const std::string& keyFile, const WriteOptions& write)
{
    const fs::path root = fs::absolute(dir);
    std::error_code error;
    fs::create_directories(root / "game", error);
    fs::create_directories(root / "drive-c", error);
    if (error || !Tarnvale::DriveMap::SetRoot(kDrive, root.c_str()))
        return Fail(root.string() + ": the folder cannot be made");
    Tarnvale::Ruzak::SignatureKeys keys;
    const std::string keyText = ReadText(keyFile);
    if (!Tarnvale::Ruzak::ParseSignatureKeys(keyText.data(), keyText.size(), keys) || keys.strongPrivateExponent.empty())
        return Fail(keyFile + ": not a key file with private halves");

    TarnvaleTest::PatchedGameOptions options;
    options.lateFault = write.lateFault;
    options.testInstall = write.testInstall;
    options.unchangedVersionTest = write.unchangedVersionTest;
    options.uninstaller = write.uninstaller;
    options.padBytes = write.sizeMiB * 1024 * 1024 / 8; // eight patched files carry the padding
    options.largeMemberBytes = write.largeMemberMiB * 1024 * 1024;
    const std::string game = kDriveRoot + "game\\";
    const TarnvaleTest::PatchedGameKit kit(game, game + "ebh-patch.RUZ", options);
    if (!kit.Write())
        return Fail("the game could not be written");
    RuzTool::Options sign;
    sign.keys = keyFile;
    if (RuzTool::Sign(sign, {(root / "game" / "ebh-patch.RUZ").string()}) != RuzTool::kExitSuccess)
        return Fail("the patch archive could not be signed");
    TarnvaleTest::WriteKitFile(game + "ebh-updater", "the updater's own place");

    if (write.uninstaller == TarnvaleTest::PatchedGameOptions::Uninstaller::registered) {
        RegistryStore registry((root / "drive-c" / "ProgramData" / "Tarnvale Entertainment" / "Registry").string());
        RegistryValue value;
        value.data = ProgramPath(root / "game" / "Uninstall.exe");
        if (!registry.Write(RegistryHive::Machine, TarnvaleTest::GameKit::kGameKey, "Uninstaller", value))
            return Fail("the registry could not be written");
    }

    // Both trees also hold what the program finds beside itself and leaves alone.
    TarnvaleTest::KitTree before = kit.Before(), expected = kit.Expected();
    if (write.signatureFault)
        expected = before;
    TarnvaleTest::KitTree::Entry patch, updater;
    if (!TarnvaleTest::ReadKitArchive(game + "ebh-patch.RUZ", patch))
        return Fail("the patch archive cannot be read back");
    if (!TarnvaleTest::ReadKitFileMd5(root / "game" / "ebh-updater", updater.md5))
        return Fail("the updater's place cannot be read back");
    for (TarnvaleTest::KitTree* tree : {&before, &expected}) {
        tree->entries["ebh-patch.RUZ"] = patch;
        tree->entries["ebh-updater"] = updater;
    }
    if (!WriteText((root / "before.txt").string(), TarnvaleTest::KitTreeText(before)) ||
        !WriteText((root / "expected.txt").string(), TarnvaleTest::KitTreeText(expected)))
        return Fail("the tree lists could not be written");
    return 0;
}

// Reads the game folder; entries that `like` lists by presence are read by presence.
bool ReadGame(const std::string& gameFolder, const TarnvaleTest::KitTree& like, TarnvaleTest::KitTree& tree)
{
    const fs::path root = fs::absolute(gameFolder);
    std::string problem = root.string() + ": not a folder";
    const bool read = Tarnvale::DriveMap::SetRoot(kDrive, root.c_str()) &&
                      TarnvaleTest::ReadKitTree(root.string(), kDriveRoot, like, tree, problem);
    if (!read)
        Fail(problem);
    return read;
}

int List(const std::string& gameFolder)
{
    TarnvaleTest::KitTree tree;
    if (!ReadGame(gameFolder, {}, tree))
        return 1;
    std::fputs(TarnvaleTest::KitTreeText(tree).c_str(), stdout);
    return 0;
}

int Check(const std::string& gameFolder, const std::string& listFile)
{
    const std::string list = ReadText(listFile);
    if (list.empty())
        return Fail(listFile + ": no tree list");
    TarnvaleTest::KitTree like;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("P ", 0) == 0)
            like.entries[line.substr(2)].presenceOnly = true;
    TarnvaleTest::KitTree tree;
    if (!ReadGame(gameFolder, like, tree))
        return 1;
    const std::vector<std::string> differences = TarnvaleTest::KitTreeDifferences(list, TarnvaleTest::KitTreeText(tree));
    if (differences.empty())
        return 0;
    std::fprintf(stderr, "fixture-game: %s differs from %s:\n", gameFolder.c_str(), listFile.c_str());
    for (const std::string& line : differences)
        std::fprintf(stderr, "  %s\n", line.c_str());
    return 1;
}

} // namespace

int main(int count, char** arguments)
{
    if (count < 2)
        return Usage();
    const std::string command = arguments[1];
    if (command == "check")
        return count == 4 ? Check(arguments[2], arguments[3]) : Usage();
    if (command == "list")
        return count == 3 ? List(arguments[2]) : Usage();
    if (command != "write" || count < 3)
        return Usage();
    using Uninstaller = TarnvaleTest::PatchedGameOptions::Uninstaller;
    std::string keys;
    WriteOptions write;
    for (int i = 3; i < count; ++i) {
        const std::string option = arguments[i];
        const std::string value = i + 1 < count ? arguments[i + 1] : "";
        if (option == "--keys" && i + 1 < count)
            keys = arguments[++i];
        else if (option == "--size-mib" && i + 1 < count)
            write.sizeMiB = std::strtoull(arguments[++i], nullptr, 10);
        else if (option == "--large-member-mib" && i + 1 < count)
            write.largeMemberMiB = std::strtoull(arguments[++i], nullptr, 10);
        else if (option == "--fault" && value == "late-patch")
            write.lateFault = (++i, true);
        else if (option == "--fault" && value == "signature")
            write.signatureFault = (++i, true);
        else if (option == "--test-install")
            write.testInstall = true;
        else if (option == "--unchanged-version-test")
            write.unchangedVersionTest = true;
        else if (option == "--uninstaller" && (value == "unregistered" || value == "no-key"))
            write.uninstaller = (++i, value == "no-key" ? Uninstaller::noKey : Uninstaller::unregistered);
        else
            return Usage();
    }
    return keys.empty() ? Usage() : Write(arguments[2], keys, write);
}
