// Writes a kit game together with a patch for it, and knows what the patched game must hold: a
// level-2 game (locales base, enUS, deDE; patch index 1) or a level-1 game, each with files patched
// on disk and their backup copies, a reverted file rebuilt from its base archive, an older patch
// archive with a delete marker and a file carried over, new, changed and removed archived files,
// delete.lst entries, a left-over "*.temporary" file, "Patch.html", a launcher and a version test on
// "Ebh.exe" that the patched one fails. Patches are PTC files of types 1, 2 and 4 (PtcBuilder).
//
// The expected tree is made from what the kit wrote and the changes it put into the patch, never
// from the code under test. Every writer answers false when a file could not be written.
#pragma once

#include "support/GameKit.h"
#include "support/KitTexts.h"
#include "support/PtcBuilder.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TarnvaleTest {

// A game folder's content: plain files by bytes, archives by members (a delete marker has no bytes),
// and files whose presence alone counts (the install log, the rewritten uninstall file).
struct KitTree {
    struct Entry {
        bool archive = false;
        bool presenceOnly = false;
        std::string bytes;
        std::map<std::string, std::optional<std::string>> members;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries; // by path relative to the game folder, as written ("\" separators)
};

struct PatchedGameOptions {
    int level = 2;            // 2: locale folders base, enUS, deDE; 1: classic, region enUS
    bool lateFault = false;   // the last patch's source check fails, after earlier files were written
    bool testInstall = false; // patch.cmd asks for a test install under "EbhTest\"
    bool nondestructive = false; // patch.cmd carries FixFonts (a run with "nondestructive" must change nothing)
    uint64_t padBytes = 0;    // extra bytes in the archived and on-disk files that are patched
    uint64_t largeMemberBytes = 0; // further bytes in one archived file that a packed patch changes
    std::string commandsBefore; // lines put before the command file's own
    // Where the game's uninstaller is known: its registry value under the product data's
    // BaseUninstallRegistryKey (written by the caller), the key without a value, or no key at all.
    enum class Uninstaller { registered, unregistered, noKey } uninstaller = Uninstaller::registered;
};

class PatchedGameKit {
public:
    // gameFolder: Windows form with a trailing "\"; patchPath: where "ebh-patch.RUZ" goes.
    PatchedGameKit(std::string gameFolder, std::string patchPath, PatchedGameOptions options)
        : folder_(std::move(gameFolder)), patchPath_(std::move(patchPath)), options_(options)
    {
        Build();
    }

    // The game and the (unsigned) patch archive.
    bool Write() const
    {
        bool ok = true;
        for (const auto& [path, files] : archives_)
            ok = WriteKitArchive(folder_ + path, files) && ok;
        for (const auto& [path, bytes] : diskFiles_)
            ok = WriteKitFile(folder_ + path, bytes) && ok;
        std::vector<KitFile> patch = {{"patch.cmd", commands_}};
        for (const auto& [name, text] : lists_)
            patch.push_back({name, text});
        patch.insert(patch.end(), patchFiles_.begin(), patchFiles_.end());
        return WriteKitArchive(patchPath_, patch) && ok;
    }

    // What the game holds before the install, and once the patch is installed (with lateFault or
    // nondestructive: as before, with the install log; with testInstall: as before, with the install
    // log and the patched copy below "EbhTest\"; its "Uninstall.xml" by bytes, being left alone too).
    const KitTree& Before() const { return before_; }
    const KitTree& Expected() const { return expected_; }
    // The registry value of the uninstaller (machine hive, key GameKit::kGameKey, name "Uninstaller").
    std::string UninstallerPath() const { return folder_ + "Uninstall.exe"; }
    const std::string& Folder() const { return folder_; }

    static constexpr const char* kLogName = "EmberholtLog.html";

    // The English texts of everything a run of the kit's patch can show: a user reads sentences, not keys.
    static std::string Localization() { return KitLocalization(); }

    // The product data of the patch archive, as GameKit::SetProductData gives it, with the log's name;
    // without the uninstall key when asked.
    static std::string ProductData(bool uninstallKey = true)
    {
        return std::string("<product_data>\nProductName Emberholt\nBaseInstallRegistryKey Emberholt/InstallPath\n") +
               (uninstallKey ? "BaseUninstallRegistryKey Emberholt/Uninstaller\n" : "") +
               "StartMenuShortcutName Emberholt\nDisplayProductName Emberholt\nLogFileName EmberholtLog\n</product_data>\n";
    }

private:
    using Files = std::vector<KitFile>;

    static std::string Text(const std::string& name, int version, uint64_t pad = 0)
    {
        std::string text = "<" + name + " version=\"" + std::to_string(version) + "\">";
        for (int i = 0; i < 4; ++i)
            text += " line " + std::to_string(i) + " of " + name + " in version " + std::to_string(version) + ";";
        // Padding that does not compress away: letters from a generator seeded by name and version.
        uint32_t state = static_cast<uint32_t>(std::hash<std::string>{}(name)) + static_cast<uint32_t>(version);
        for (uint64_t i = 0; i < pad; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('a' + (state >> 16) % 26);
        }
        return text + "</" + name + ">\r\n";
    }
    static std::string Exe(uint16_t build)
    {
        PEFixtureOptions exe;
        exe.fileVersionMS = (2u << 16) | 0;
        exe.fileVersionLS = static_cast<uint32_t>(build) << 16;
        exe.productVersionMS = exe.fileVersionMS;
        exe.productVersionLS = exe.fileVersionLS;
        const std::vector<uint8_t> bytes = BuildPEFixture(exe);
        return std::string(bytes.begin(), bytes.end());
    }
    // A patch from old to new of the type (1 stored, 2 difference, 4 packed).
    static std::string Patch(uint8_t type, const std::string& from, const std::string& to)
    {
        if (type == PtcBuilder::kStored)
            return PtcBuilder::Stored(to).Build();
        const std::vector<PtcTriple> triples = PtcBuilder::SimpleTriples(from.size(), to.size());
        return (type == PtcBuilder::kPacked ? PtcBuilder::Packed(from, to, triples)
                                            : PtcBuilder::Difference(from, to, triples))
            .Build();
    }

    void Add(const std::string& archive, const std::string& name, const std::string& bytes)
    {
        archives_[archive].push_back({name, bytes});
    }
    void AddPatch(const std::string& name, std::string bytes) { patchFiles_.push_back({name, std::move(bytes)}); }

    void Build()
    {
        const bool classic = options_.level == 1;
        GameSpec spec;
        spec.level = options_.level;
        spec.locales = classic ? std::vector<std::string>{} : std::vector<std::string>{"enUS", "deDE"};
        spec.language = "en";
        spec.country = "US";
        for (const std::string& archive : GameKit::StandardArchives(spec)) {
            Files files = {{"Kit\\" + archive.substr(archive.find_last_of('\\') + 1) + ".txt", archive}};
            if (archive == "Data\\interface.RUZ")
                files.push_back({"Ebh.ini", KitIni(spec.language, spec.country)});
            archives_[archive] = files;
        }
        const uint64_t pad = options_.padBytes;
        const std::string common = classic ? "Data\\interface.RUZ" : "Data\\common.RUZ";
        const std::string older = classic ? "Data\\patch.RUZ" : "Data\\patch-2.RUZ";
        const std::vector<std::string> locales = classic ? std::vector<std::string>{""} : spec.locales;

        // Archived files: a, changed from the game archive; c, changed earlier by the older patch and
        // now again; b, removed; new, added; kept and gone, carried over from the older patch.
        const std::string a0 = Text("a", 0, pad), a1 = Text("a", 1, pad);
        const uint64_t large = pad + options_.largeMemberBytes;
        const std::string c0 = Text("c", 0), c1 = Text("c", 1, large), c2 = Text("c", 2, large);
        const std::string fresh = Text("new", 1), kept = Text("kept", 1);
        Add(common, "Interface\\a.xml", a0);
        Add(common, "Interface\\b.xml", Text("b", 0));
        Add(common, "Interface\\c.xml", c0);
        Add(older, "Interface\\c.xml", c1);
        Add(older, "Interface\\kept.xml", kept);
        archives_[older].push_back(KitMarker("Interface\\gone.xml"));
        AddPatch("a.ptc", Patch(PtcBuilder::kDifference, a0, a1));
        AddPatch("c.ptc", Patch(PtcBuilder::kPacked, c1, c2));
        AddPatch("new.ptc", Patch(PtcBuilder::kStored, "", fresh));
        const std::string tag = classic ? "" : ";base";
        std::string patchList = "Interface\\a.xml;a.ptc" + tag + "\r\nInterface\\c.xml;c.ptc" + tag +
                                "\r\nInterface\\new.xml;new.ptc" + tag + "\r\nD:Interface\\b.xml" + tag + "\r\n";

        // Per-locale files of a level-2 game.
        std::map<std::string, std::string> strings1;
        for (const std::string& code : spec.locales) {
            const std::string s0 = Text("strings-" + code, 0), s1 = Text("strings-" + code, 1, pad);
            Add("Data\\" + code + "\\locale-" + code + ".RUZ", "Text\\strings.txt", s0);
            // The fault: the last locale's patch expects other source bytes; it fails in Execute,
            // after the files on disk and the earlier archives were written.
            const bool fail = options_.lateFault && code == spec.locales.back();
            AddPatch("strings-" + code + ".ptc", Patch(PtcBuilder::kDifference, fail ? s1 : s0, s1));
            patchList += "Text\\strings.txt;strings-" + code + ".ptc;" + code + "\r\n";
            strings1[code] = s1;
        }

        // Files on disk: Ebh.exe patched from its backup copy (and its version test then fails); the
        // helper reverted from the base archive, whatever the player made of it; Readme unchanged.
        const std::string e0 = Exe(6079), e1 = Exe(6080);
        const std::string h0 = Text("helper", 0, pad), hx = Text("helper-by-player", 7), h1 = Text("helper", 1, pad);
        const std::string readme = Text("readme", 0);
        diskFiles_ = {{"Ebh.exe", e0},
                      {"Tools\\helper.dll", hx},
                      {"Readme.txt", readme},
                      {"Launcher.exe", "launcher"},
                      {"Uninstall.exe", "uninstaller"},
                      {"Uninstall.xml", "<uninstall>\r\n</uninstall>\r\n"},
                      {"Old\\obsolete.txt", "obsolete"},
                      {"OldTools.app\\tool.txt", "tool"},
                      {"Data\\left.temporary", "left over"}};
        for (const std::string& code : locales) {
            Add(GameKit::BackupArchive(code), "Ebh.exe", e0);
            Add(GameKit::BackupArchive(code), "Readme.txt", readme);
            Add(GameKit::BaseArchive(code), "Tools\\helper.dll", h0);
        }
        AddPatch("exe.ptc", Patch(PtcBuilder::kDifference, e0, e1));
        AddPatch("helper.ptc", Patch(PtcBuilder::kPacked, h0, h1));
        AddPatch("Patch.html", "<html><body>What the patch changes.</body></html>\r\n");
        AddPatch("InstallCD\\Unpack\\ProductData.xml",
                 ProductData(options_.uninstaller != PatchedGameOptions::Uninstaller::noKey));
        AddPatch("InstallCD\\Unpack\\Localization.xml", Localization());
        AddPatch("InstallCD\\Unpack\\PageLocalization.xml", KitPageLocalization());
        patchList += "Ebh.exe;exe.ptc" + tag + "\r\nTools\\helper.dll;helper.ptc" + tag + "\r\n";

        std::string commands = options_.commandsBefore + (classic ? "" : "EbhPatchIndex 2\r\n");
        commands += "PatchVersion 2.0.6080\r\nTargetVersion " + std::to_string(options_.level) +
                    ".0.6080.0\r\nFileVersionEqualTo Ebh.exe 2.0.6079.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\n"
                    "SetLauncher \"Launcher.exe\"\r\n";
        if (options_.testInstall)
            commands += "EbhTest 2\r\n";
        if (options_.nondestructive)
            commands += "FixFonts\r\n";
        commands_ = commands;
        lists_ = {{"patch.lst", patchList},
                  {"revert.lst", "Tools\\helper.dll" + tag + "\r\n"},
                  {"hdfiles.lst", "Ebh.exe" + tag + "\r\nTools\\helper.dll" + tag + "\r\n"},
                  {"delete.lst", "Old\\obsolete.txt\r\nOldTools.app\r\nOld\\never-there.txt\r\n"}};

        // The tree before, then after.
        KitTree before;
        for (const auto& [path, files] : archives_) {
            KitTree::Entry& entry = before.entries[path];
            entry.archive = true;
            for (const KitFile& file : files)
                entry.members[file.name] = file.deleteMarker ? std::nullopt : std::optional<std::string>(file.data);
        }
        for (const auto& [path, bytes] : diskFiles_)
            before.entries[path].bytes = bytes;
        before.entries["Uninstall.xml"].presenceOnly = true;
        before.entries["Uninstall.xml"].bytes.clear();
        before_ = before;
        // A run that does not commit still records itself in the install log.
        before.entries[kLogName].presenceOnly = true;
        if (options_.lateFault || options_.nondestructive) {
            expected_ = before;
            return;
        }

        KitTree after = before;
        auto& disk = after.entries;
        disk.erase("Old\\obsolete.txt");
        disk.erase("OldTools.app\\tool.txt");
        disk.erase("Data\\left.temporary");
        disk["Ebh.exe"].bytes = e1;
        disk["Tools\\helper.dll"].bytes = h1;
        disk["Patch.html"].bytes = "<html><body>What the patch changes.</body></html>\r\n";
        for (const std::string& code : locales) {
            auto& backup = disk[GameKit::BackupArchive(code)].members;
            backup["Ebh.exe"] = e1;
            backup["Tools\\helper.dll"] = h1;
        }
        KitTree::Entry patched;
        patched.archive = true;
        patched.members = {{"Interface\\a.xml", a1},       {"Interface\\b.xml", std::nullopt},
                           {"Interface\\c.xml", c2},       {"Interface\\new.xml", fresh},
                           {"Interface\\kept.xml", kept},  {"Interface\\gone.xml", std::nullopt}};
        disk[older] = patched;
        for (const auto& [code, s1] : strings1) {
            KitTree::Entry locale;
            locale.archive = true;
            locale.members["Text\\strings.txt"] = s1;
            disk["Data\\" + code + "\\patch-" + code + "-2.RUZ"] = locale;
        }
        if (!options_.testInstall) {
            expected_ = after;
            // With no uninstall location the uninstall file stays as it was.
            if (options_.uninstaller != PatchedGameOptions::Uninstaller::registered)
                expected_.entries["Uninstall.xml"] = {false, false, diskFiles_.at("Uninstall.xml"), {}};
            return;
        }
        // A test install leaves the game's own files as they were and writes what the patch changes
        // into a copy below "EbhTest\"; with no uninstall location, the uninstall file stays as it was.
        expected_ = before;
        expected_.entries["Uninstall.xml"] = {false, false, diskFiles_.at("Uninstall.xml"), {}};
        for (const auto& [path, entry] : after.entries) {
            const auto old = before.entries.find(path);
            if (old == before.entries.end() || !(old->second == entry))
                expected_.entries["EbhTest\\" + path] = entry;
        }
    }

    std::string folder_;
    std::string patchPath_;
    PatchedGameOptions options_;
    std::map<std::string, Files> archives_;
    std::map<std::string, std::string> diskFiles_;
    std::string commands_;
    std::map<std::string, std::string> lists_;
    Files patchFiles_;
    KitTree before_;
    KitTree expected_;
};

} // namespace TarnvaleTest
