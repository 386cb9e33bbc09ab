// Writes a kit game together with a patch for it, and knows what the patched game must hold: a
// level-2 game (locales base, enUS, deDE; patch index 1) or a level-1 game, each with files patched
// on disk and their backup copies, a reverted file rebuilt from its base archive, an older patch
// archive with a delete marker and a file carried over, new, changed and removed archived files,
// delete.lst entries, a left-over "*.temporary" file, "Patch.html", a launcher and a version test on
// "Ebh.exe" that the patched one fails. Patches are PTC files of types 1, 2 and 4 (PtcBuilder).
//
// The large files (the padding) are made as they are written and digested, never held whole, so a
// game of any size is written in bounded memory. The expected tree is made from what the kit wrote
// and the changes it put into the patch, never from the code under test. Every writer answers false when a file could not be written.
#pragma once

#include "support/GameKit.h"
#include "support/KitContent.h"
#include "support/KitTexts.h"
#include "support/PtcBuilder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TarnvaleTest {

// A game folder's content: plain files by the MD5 of their bytes, archives by their members' MD5s (a
// delete marker has none), and files whose presence alone counts (the install log, the rewritten
// uninstall file). Digests are in lower-case hex.
struct KitTree {
    struct Entry {
        bool archive = false;
        bool presenceOnly = false;
        std::string md5;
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
    // The game holds a program "Tools\Editor.exe" that the patch does not change, and patch.cmd tests
    // its product version too, which stays short of the target once the patch is installed.
    bool unchangedVersionTest = false;
    uint64_t padBytes = 0;    // extra bytes in the archived and on-disk files that are patched (made as they are written)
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
        for (const auto& [path, content] : diskFiles_)
            ok = WriteKitFile(folder_ + path, content) && ok;
        std::vector<KitFile> patch = {{"patch.cmd", commands_}};
        for (const auto& [name, text] : lists_)
            patch.push_back({name, text});
        patch.insert(patch.end(), patchFiles_.begin(), patchFiles_.end());
        return WriteKitArchive(patchPath_, patch) && ok;
    }

    // What the game holds before the install, and once the patch is installed (with lateFault or
    // nondestructive: as before, with the install log; with testInstall: as before, with the install
    // log and the patched copy below "EbhTest\"; its "Uninstall.xml" by its digest, being left alone too).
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

    // A text file of the name and version with `pad` letters of padding, made as it is read.
    static KitContent Text(const std::string& name, int version, uint64_t pad = 0)
    {
        std::string head = "<" + name + " version=\"" + std::to_string(version) + "\">";
        for (int i = 0; i < 4; ++i)
            head += " line " + std::to_string(i) + " of " + name + " in version " + std::to_string(version) + ";";
        const std::string tail = "</" + name + ">\r\n";
        const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(name)) + static_cast<uint32_t>(version);
        return {head.size() + pad + tail.size(),
                [head, tail, seed, pad] { return KitChain({KitStringReader(head), Letters(seed, pad), KitStringReader(tail)}); }};
    }
    // Padding that does not compress away: `count` letters from a generator seeded by name and version.
    static KitReader Letters(uint32_t seed, uint64_t count)
    {
        return [state = seed, left = count](char* buffer, size_t size) mutable {
            const size_t given = static_cast<size_t>(std::min<uint64_t>(size, left));
            for (size_t i = 0; i < given; ++i) {
                state = state * 1103515245u + 12345u;
                buffer[i] = static_cast<char>('a' + (state >> 16) % 26);
            }
            left -= given;
            return given;
        };
    }
    static KitContent Exe(uint16_t build)
    {
        PEFixtureOptions exe;
        exe.fileVersionMS = (2u << 16) | 0;
        exe.fileVersionLS = static_cast<uint32_t>(build) << 16;
        exe.productVersionMS = exe.fileVersionMS;
        exe.productVersionLS = exe.fileVersionLS;
        const std::vector<uint8_t> bytes = BuildPEFixture(exe);
        return KitBytes(std::string(bytes.begin(), bytes.end()));
    }

    void Add(const std::string& archive, const std::string& name, const KitContent& content)
    {
        archives_[archive].push_back({name, content});
    }
    void AddPatch(const std::string& name, const KitContent& content) { patchFiles_.push_back({name, content}); }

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
        const KitContent a0 = Text("a", 0, pad), a1 = Text("a", 1, pad);
        const uint64_t large = pad + options_.largeMemberBytes;
        const KitContent c0 = Text("c", 0), c1 = Text("c", 1, large), c2 = Text("c", 2, large);
        const KitContent fresh = Text("new", 1), kept = Text("kept", 1);
        Add(common, "Interface\\a.xml", a0);
        Add(common, "Interface\\b.xml", Text("b", 0));
        Add(common, "Interface\\c.xml", c0);
        Add(older, "Interface\\c.xml", c1);
        Add(older, "Interface\\kept.xml", kept);
        archives_[older].push_back(KitMarker("Interface\\gone.xml"));
        AddPatch("a.ptc", PtcSimplePatch(PtcBuilder::kDifference, a0, a1));
        AddPatch("c.ptc", PtcSimplePatch(PtcBuilder::kPacked, c1, c2));
        AddPatch("new.ptc", PtcSimplePatch(PtcBuilder::kStored, KitBytes(""), fresh));
        const std::string tag = classic ? "" : ";base";
        std::string patchList = "Interface\\a.xml;a.ptc" + tag + "\r\nInterface\\c.xml;c.ptc" + tag +
                                "\r\nInterface\\new.xml;new.ptc" + tag + "\r\nD:Interface\\b.xml" + tag + "\r\n";

        // Per-locale files of a level-2 game.
        std::map<std::string, std::string> strings1; // MD5s by locale
        for (const std::string& code : spec.locales) {
            const KitContent s0 = Text("strings-" + code, 0), s1 = Text("strings-" + code, 1, pad);
            Add("Data\\" + code + "\\locale-" + code + ".RUZ", "Text\\strings.txt", s0);
            // The fault: the last locale's patch expects other source bytes; it fails in Execute,
            // after the files on disk and the earlier archives were written.
            const bool fail = options_.lateFault && code == spec.locales.back();
            AddPatch("strings-" + code + ".ptc", PtcSimplePatch(PtcBuilder::kDifference, fail ? s1 : s0, s1));
            patchList += "Text\\strings.txt;strings-" + code + ".ptc;" + code + "\r\n";
            strings1[code] = KitMd5(s1);
        }

        // Files on disk: Ebh.exe patched from its backup copy (and its version test then fails); the
        // helper reverted from the base archive, whatever the player made of it; Readme unchanged.
        const KitContent e0 = Exe(6079), e1 = Exe(6080);
        const KitContent h0 = Text("helper", 0, pad), hx = Text("helper-by-player", 7), h1 = Text("helper", 1, pad);
        const KitContent readme = Text("readme", 0);
        const std::string html = "<html><body>What the patch changes.</body></html>\r\n";
        diskFiles_ = {{"Ebh.exe", e0},
                      {"Tools\\helper.dll", hx},
                      {"Readme.txt", readme},
                      {"Launcher.exe", KitBytes("launcher")},
                      {"Uninstall.exe", KitBytes("uninstaller")},
                      {"Uninstall.xml", KitBytes("<uninstall>\r\n</uninstall>\r\n")},
                      {"Old\\obsolete.txt", KitBytes("obsolete")},
                      {"OldTools.app\\tool.txt", KitBytes("tool")},
                      {"Data\\left.temporary", KitBytes("left over")}};
        if (options_.unchangedVersionTest)
            diskFiles_.emplace("Tools\\Editor.exe", e0);
        for (const std::string& code : locales) {
            Add(GameKit::BackupArchive(code), "Ebh.exe", e0);
            Add(GameKit::BackupArchive(code), "Readme.txt", readme);
            Add(GameKit::BaseArchive(code), "Tools\\helper.dll", h0);
        }
        AddPatch("exe.ptc", PtcSimplePatch(PtcBuilder::kDifference, e0, e1));
        AddPatch("helper.ptc", PtcSimplePatch(PtcBuilder::kPacked, h0, h1));
        AddPatch("Patch.html", KitBytes(html));
        AddPatch("InstallCD\\Unpack\\ProductData.xml",
                 KitBytes(ProductData(options_.uninstaller != PatchedGameOptions::Uninstaller::noKey)));
        AddPatch("InstallCD\\Unpack\\Localization.xml", KitBytes(Localization()));
        AddPatch("InstallCD\\Unpack\\PageLocalization.xml", KitBytes(KitPageLocalization()));
        patchList += "Ebh.exe;exe.ptc" + tag + "\r\nTools\\helper.dll;helper.ptc" + tag + "\r\n";

        std::string commands = options_.commandsBefore + (classic ? "" : "EbhPatchIndex 2\r\n");
        commands += "PatchVersion 2.0.6080\r\nTargetVersion " + std::to_string(options_.level) +
                    ".0.6080.0\r\nFileVersionEqualTo Ebh.exe 2.0.6079.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\n"
                    "SetLauncher \"Launcher.exe\"\r\n";
        if (options_.unchangedVersionTest)
            commands += "ProductVersionEqualTo Tools\\Editor.exe 2.0.6079.0 0xFFFF.0xFFFF.0xFFFF.0xFFFF\r\n";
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
                entry.members[file.name] = file.deleteMarker ? std::nullopt : std::optional<std::string>(KitMd5(KitFileContent(file)));
        }
        for (const auto& [path, content] : diskFiles_)
            before.entries[path].md5 = KitMd5(content);
        before.entries["Uninstall.xml"].presenceOnly = true;
        before.entries["Uninstall.xml"].md5.clear();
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
        const std::string e1Md5 = KitMd5(e1), h1Md5 = KitMd5(h1);
        disk["Ebh.exe"].md5 = e1Md5;
        disk["Tools\\helper.dll"].md5 = h1Md5;
        disk["Patch.html"].md5 = KitMd5(html);
        for (const std::string& code : locales) {
            auto& backup = disk[GameKit::BackupArchive(code)].members;
            backup["Ebh.exe"] = e1Md5;
            backup["Tools\\helper.dll"] = h1Md5;
        }
        KitTree::Entry patched;
        patched.archive = true;
        patched.members = {{"Interface\\a.xml", KitMd5(a1)},      {"Interface\\b.xml", std::nullopt},
                           {"Interface\\c.xml", KitMd5(c2)},      {"Interface\\new.xml", KitMd5(fresh)},
                           {"Interface\\kept.xml", KitMd5(kept)}, {"Interface\\gone.xml", std::nullopt}};
        disk[older] = patched;
        for (const auto& [code, s1Md5] : strings1) {
            KitTree::Entry locale;
            locale.archive = true;
            locale.members["Text\\strings.txt"] = s1Md5;
            disk["Data\\" + code + "\\patch-" + code + "-2.RUZ"] = locale;
        }
        if (!options_.testInstall) {
            expected_ = after;
            // With no uninstall location the uninstall file stays as it was.
            if (options_.uninstaller != PatchedGameOptions::Uninstaller::registered)
                expected_.entries["Uninstall.xml"] = {false, false, KitMd5(diskFiles_.at("Uninstall.xml")), {}};
            return;
        }
        // A test install leaves the game's own files as they were and writes what the patch changes
        // into a copy below "EbhTest\"; with no uninstall location, the uninstall file stays as it was.
        expected_ = before;
        expected_.entries["Uninstall.xml"] = {false, false, KitMd5(diskFiles_.at("Uninstall.xml")), {}};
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
    std::map<std::string, KitContent> diskFiles_;
    std::string commands_;
    std::map<std::string, std::string> lists_;
    Files patchFiles_;
    KitTree before_;
    KitTree expected_;
};

} // namespace TarnvaleTest
