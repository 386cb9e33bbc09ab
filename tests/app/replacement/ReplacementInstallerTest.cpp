// Tests of the replacement installer: the store and its newest version, which stored builds are
// started, the replacement's arguments, the address format, and the whole download against nginx
// with archives signed by the tests' keys.
#include "ReplacementKit.h"
#include "app/SilentListener.h"

#include "app/replacement/ReplacementInstaller.h"

#include "engine/InstallLog.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "support/NginxServer.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStore = "ProgramData/Tarnvale/InstallerReplacements/Emberholt";

class ReplacementInstallerTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ResetReplacementInstallerState();
        keys_ = std::make_unique<AppTest::TestSigningKeys>(Host("keys.txt"));
        InstallerProductData::Get().SetSymbol("ProductType", "Emberholt");
    }
    void TearDown() override
    {
        ResetReplacementInstallerState();
        keys_.reset();
        AppFixture::TearDown();
    }
    // A build stored as the download stores it: the signed archive and what its list extracted.
    // signing: the tests' signing tool's option, or "none".
    void Store(const std::string& version, const std::string& executable, const std::string& signing = "--strong")
    {
        const std::string folder = Host(std::string(kStore) + "/" + version);
        fs::create_directories(folder);
        fs::remove(Host("staging.RUZ"));
        AppTest::WritePatchArchive(Host("staging.RUZ"), AppTest::ReplacementFiles("extract Installer.exe\r\n", executable));
        if (signing != "none")
            keys_->Sign(Host("staging.RUZ"), signing);
        fs::copy_file(Host("staging.RUZ"), folder + "/replacement-installer.RUZ", fs::copy_options::overwrite_existing);
        TarnvaleTest::WriteHostFile(folder + "/Installer.exe", executable);
    }
    std::string Log() const { return InstallLog::Get().GetEntry(); }
    // The private folders that launches made in the temporary folder.
    std::vector<std::string> PrivateCopies() const
    {
        std::vector<std::string> names;
        if (fs::exists(Host("tmp/Tarnvale")))
            for (const auto& entry : fs::directory_iterator(Host("tmp/Tarnvale")))
                if (entry.is_directory() && entry.path().filename().string().starts_with("Replacement_"))
                    names.push_back(entry.path().filename().string());
        return names;
    }

    std::unique_ptr<AppTest::TestSigningKeys> keys_;
};

TEST_F(ReplacementInstallerTest, TheNewestVersionFolderOfTheStoreHoldsTheReplacement)
{
    EXPECT_EQ(GetReplacementInstallerFolder("Emberholt"), "C:\\ProgramData\\Tarnvale\\InstallerReplacements\\Emberholt");
    EXPECT_EQ(FindReplacementInstaller("Emberholt"), "") << "no store";
    for (const char* folder : {"1.2.3.4", "1.10.0.0", "notes"}) {
        fs::create_directories(Host(std::string(kStore) + "/" + folder));
        TarnvaleTest::WriteHostFile(Host(std::string(kStore) + "/" + folder + "/Installer.exe"), "x");
    }
    TarnvaleTest::WriteHostFile(Host(std::string(kStore) + "/9.9.9.9"), "a file, not a build");
    EXPECT_EQ(FindReplacementInstaller("Emberholt"),
              "C:\\ProgramData\\Tarnvale\\InstallerReplacements\\Emberholt\\1.10.0.0\\Installer.exe");
    fs::remove(Host(std::string(kStore) + "/1.10.0.0/Installer.exe"));
    EXPECT_EQ(FindReplacementInstaller("Emberholt"), "") << "the newest version without its executable";
}

TEST_F(ReplacementInstallerTest, OnlyANewerBuildThatMatchesItsSignedArchiveIsStarted)
{
    const VersionNumber own = GetOwnVersion();
    ASSERT_TRUE(own.IsValid());
    const auto part = [&](int index) { return static_cast<uint16_t>(own.GetPart(index)); };

    // The own version is not started, nor an executable without a version.
    Store(own.ToString(), AppTest::InstallerExecutable(part(0), part(1), part(2), part(3)));
    EXPECT_FALSE(LaunchReplacementInstaller());
    Store("99.0.0.0", "no version resource");
    EXPECT_FALSE(LaunchReplacementInstaller());
    EXPECT_EQ(Log(), "");

    // A newer build changed after it was stored (a planted executable of a high version).
    const std::string newer = AppTest::InstallerExecutable(part(0) + 1, 0, 0, 0);
    Store("99.0.0.0", newer);
    std::string planted = AppTest::InstallerExecutable(99, 0, 0, 0);
    TarnvaleTest::WriteHostFile(Host(std::string(kStore) + "/99.0.0.0/Installer.exe"), planted);
    EXPECT_FALSE(LaunchReplacementInstaller());
    EXPECT_NE(Log().find("was not launched: it does not match its signed archive."), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Launching"), std::string::npos);

    // An archive that the maker did not sign, or signed only with the weak signature.
    for (const char* signing : {"none", "--weak"}) {
        InstallLog::Get().Reset();
        Store("99.0.0.0", newer, signing);
        EXPECT_FALSE(LaunchReplacementInstaller()) << signing;
        EXPECT_NE(Log().find("was not launched"), std::string::npos) << signing << Log();
    }
    // A stored archive larger than any the download would keep is not copied.
    InstallLog::Get().Reset();
    Store("99.0.0.0", newer);
    SetReplacementArchiveCeiling(fs::file_size(Host(std::string(kStore) + "/99.0.0.0/replacement-installer.RUZ")) - 1);
    EXPECT_FALSE(LaunchReplacementInstaller());
    EXPECT_NE(Log().find("was not launched"), std::string::npos) << Log();
    ResetReplacementInstallerState();
    EXPECT_EQ(PrivateCopies().size(), 0u) << "a build that is not started leaves no copy";

    // A matching newer build is started from its signed copy in a private folder of the run, not
    // from the store; on POSIX a Windows executable cannot start, which is logged.
    InstallLog::Get().Reset();
    Store("99.0.0.0", newer);
    EXPECT_FALSE(LaunchReplacementInstaller());
    const std::vector<std::string> copies = PrivateCopies();
    ASSERT_EQ(copies.size(), 1u);
    const std::string expected =
        "Launching replacement installer version '" + VersionNumber(part(0) + 1, 0, 0, 0).ToString() +
        "' at 'C:\\tmp\\Tarnvale\\" + copies[0] + "\\Installer.exe'.\r\n"
        "Failed to launch replacement installer.\r\n";
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("tmp/Tarnvale/" + copies[0] + "/Installer.exe")), newer);
    EXPECT_EQ(fs::status(Host("tmp/Tarnvale/" + copies[0])).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}

TEST(RelaunchCommandLine, ArgumentsPassOnWithoutQuotesAndWithOnePath)
{
    struct Case {
        std::vector<const char*> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {{"--path=D:\\Game\\", "--errors=log.txt"}, "--path=D:\\Game\\\n--errors=log.txt"},
        {{"--errors=log.txt"}, "--errors=log.txt\n--path=C:\\Own\\"},
        {{"--errors=\"my log.txt\""}, "--errors=my log.txt\n--path=C:\\Own\\"},
        {{"--PATH=E:\\x\\"}, "--PATH=E:\\x\\"},
        // What this build cannot parse may be the newer build's.
        {{"--newerOption=1", "word", "--errors"}, "--newerOption=1\nword\n--errors\n--path=C:\\Own\\"},
        {{}, "--path=C:\\Own\\"},
    };
    for (const Case& each : cases)
        EXPECT_EQ(BuildRelaunchCommandLine(static_cast<int>(each.arguments.size()), each.arguments.data(), "C:\\Own\\"),
                  each.expected);
}

TEST_F(ReplacementInstallerTest, AnAddressFormatThatReadsOtherArgumentsIsNotUsed)
{
    for (const char* format : {"http://127.0.0.1:9/%s/%s/%s", "http://127.0.0.1:9/%s/%d", "http://127.0.0.1:9/%n%d%s",
                               "http://127.0.0.1:9/%s/%d/%s/%s"}) {
        ResetReplacementInstallerState();
        InstallerProductData::Get().SetSymbol("ReplacementInstallerURL", format);
        EXPECT_EQ(FetchReplacementInstallerURL(), "") << format;
    }
}

// The test's own server records the query that nginx does not log.
TEST_F(ReplacementInstallerTest, TheAddressIsAskedForWithTheProductTypeTheRevisionAndThePlatform)
{
    Tarnvale::Testing::TestHttpServer server;
    Tarnvale::Testing::HttpRoute route;
    route.body = "http://127.0.0.1:9/replacement.RUZ";
    const std::string query =
        "/replacement?product=Emberholt&revision=" + std::to_string(GetOwnVersion().GetPart(3)) + "&platform=Win";
    server.Route(query, route);
    InstallerProductData::Get().SetSymbol("ReplacementInstallerURL",
                                          server.Url("/replacement?product=%s&revision=%d&platform=%s"));
    EXPECT_EQ(FetchReplacementInstallerURL(), "http://127.0.0.1:9/replacement.RUZ");
    EXPECT_EQ(FetchReplacementInstallerURL(), "http://127.0.0.1:9/replacement.RUZ");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << "once per run";
    EXPECT_EQ(requests[0].target, query);

    // An answer longer than any address, or a body of 64 MiB, is no address.
    route.body = "http://127.0.0.1:9/" + std::string(4096, 'a');
    server.Route(query, route);
    route.body.clear();
    route.generatedSize = uint64_t(64) << 20;
    server.Route("/endless?product=Emberholt&revision=" + std::to_string(GetOwnVersion().GetPart(3)) + "&platform=Win",
                 route);
    for (const char* path : {"/replacement", "/endless"}) {
        ResetReplacementInstallerState();
        InstallerProductData::Get().SetSymbol("ReplacementInstallerURL",
                                              server.Url(std::string(path) + "?product=%s&revision=%d&platform=%s"));
        EXPECT_EQ(FetchReplacementInstallerURL(), "") << path;
    }
}

class ReplacementDownloadTest : public ReplacementInstallerTest {
protected:
    void SetUp() override
    {
        ReplacementInstallerTest::SetUp();
        if (!TarnvaleTest::NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
        fs::create_directories(Host("site/downloads"));
        server_ = std::make_unique<TarnvaleTest::NginxServer>(Host("site"));
        ASSERT_NE(server_->Port(), 0) << "nginx did not start";
        // The service answers at a path made of the product type, the revision and the platform.
        service_ = "site/service/Emberholt/" + std::to_string(GetOwnVersion().GetPart(3)) + "/Win/replacement.txt";
        fs::create_directories(fs::path(Host(service_)).parent_path());
        TarnvaleTest::WriteHostFile(Host(service_), server_->Url("/downloads/replacement.RUZ"));
        InstallerProductData::Get().SetSymbol("ReplacementInstallerURL",
                                              server_->Url("/service/%s/%d/%s/replacement.txt"));
    }
    void TearDown() override
    {
        server_.reset();
        ReplacementInstallerTest::TearDown();
    }
    void Serve(const std::string& list, const std::string& signing = "--strong")
    {
        const std::string archive = Host("site/downloads/replacement.RUZ");
        fs::remove(archive);
        AppTest::WritePatchArchive(archive, AppTest::ReplacementFiles(list, AppTest::InstallerExecutable(2, 5, 0, 7)));
        keys_->Sign(archive, signing);
    }
    size_t WorkingFolders() const
    {
        size_t count = 0;
        if (fs::exists(Host("tmp/Tarnvale")))
            for (const auto& entry : fs::directory_iterator(Host("tmp/Tarnvale")))
                count += entry.path().filename().string().starts_with("Installer_") ? 1 : 0;
        return count;
    }

    std::unique_ptr<TarnvaleTest::NginxServer> server_;
    std::string service_;
};

TEST_F(ReplacementDownloadTest, ASignedBuildIsStoredUnderItsVersionWithItsArchive)
{
    Serve("extract Installer.exe\r\nextract data\\readme.txt\r\nexecute Installer.exe\r\n");
    ASSERT_TRUE(DownloadReplacementInstaller());
    const std::string stored = Host(std::string(kStore) + "/2.5.0.7");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(stored + "/Installer.exe"), AppTest::InstallerExecutable(2, 5, 0, 7));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(stored + "/data/readme.txt"), "the new build");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(stored + "/replacement-installer.RUZ"),
              TarnvaleTest::ReadHostFile(Host("site/downloads/replacement.RUZ")));
    EXPECT_EQ(WorkingFolders(), 0u);
    EXPECT_EQ(FindReplacementInstaller("Emberholt"), "C:\\" + ToNativePath(std::string(kStore)) + "\\2.5.0.7\\Installer.exe");

    // The same version again: the move is refused and the working folder goes.
    ResetReplacementInstallerState();
    EXPECT_FALSE(DownloadReplacementInstaller());
    EXPECT_EQ(WorkingFolders(), 0u);
}

// A signed build one byte over the ceiling stands for a download without end: it is refused part way,
// nothing is stored and its working folder goes.
TEST_F(ReplacementDownloadTest, ADownloadOverTheCeilingStopsThereAndLeavesNothing)
{
    Serve("extract Installer.exe\r\n");
    SetReplacementArchiveCeiling(fs::file_size(Host("site/downloads/replacement.RUZ")) - 1);
    EXPECT_FALSE(DownloadReplacementInstaller());
    EXPECT_FALSE(fs::exists(Host(kStore)));
    EXPECT_EQ(WorkingFolders(), 0u);
}

TEST_F(ReplacementDownloadTest, ABuildSignedOnlyWeaklyIsNotStored)
{
    Serve("extract Installer.exe\r\n", "--weak");
    EXPECT_FALSE(DownloadReplacementInstaller());
    EXPECT_FALSE(fs::exists(Host(kStore)));
}

// The download on its own thread, stopped by shutdown.
class ReplacementDownloadConcurrency : public ReplacementDownloadTest {};

TEST_F(ReplacementDownloadConcurrency, TheBackgroundDownloadEndsBeforeShutdownGoesOn)
{
    Serve("extract Installer.exe\r\n");
    StartReplacementInstallerDownload();
    StopReplacementInstallerDownload();
    EXPECT_TRUE(fs::exists(Host(std::string(kStore) + "/2.5.0.7/Installer.exe")));
}

TEST_F(ReplacementDownloadConcurrency, ShutdownCancelsADownloadThatOutlastsItsGrace)
{
    AppTest::SilentListener listener;
    TarnvaleTest::WriteHostFile(Host(service_), listener.Url());
    SetReplacementDownloadGrace(100);
    StartReplacementInstallerDownload();
    StopReplacementInstallerDownload();
    EXPECT_EQ(WorkingFolders(), 0u) << "the cancelled download's working folder goes";
    EXPECT_FALSE(fs::exists(Host(kStore)));
}

} // namespace
