// Tests of the DirectX check's decisions over a fake setup library and a scripted prompt: which
// versions pass, what each answer does, the disk-space check before the licence, and the folder.
#include "app/AppFixture.h"

#include "app/dialogs/DirectXPromptDialog.h"

#include "engine/ChannelClient.h"
#include "engine/InstallerEngine.h"

#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class FakeSetupLibrary : public DirectXSetupLibrary {
public:
    uint32_t version = 9, revision = 4;
    int licence = 6;
    int setup = 0;
    std::vector<std::string> calls;

    int GetVersion(std::string_view folder, uint32_t& v, uint32_t& r) override
    {
        calls.push_back("version " + std::string(folder));
        v = version;
        r = revision;
        return 0;
    }
    int ShowLicence(std::string_view, void*) override
    {
        calls.push_back("licence");
        return licence;
    }
    int Setup(std::string_view folder, void*, uint32_t flags) override
    {
        calls.push_back("setup " + std::string(folder) + " " + std::to_string(flags));
        return setup;
    }
};

class ScriptedPrompt : public DirectXPrompt {
public:
    int answer = 0;
    int shown = 0;
    DirectXPromptTexts texts;
    int Show(const DirectXPromptTexts& given, void*) override
    {
        ++shown;
        texts = given;
        return answer;
    }
};

class DirectXPromptDialogTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppTest::AppFixture::SetUp();
        shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
        shell_->SetFreeSpace("", uint64_t(1) << 40);
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        std::filesystem::create_directories(Host("Setup/DirectX"));
        TarnvaleTest::WriteHostFile(Host("Setup/DirectX/DirectX.cab"), "cab");
    }
    void TearDown() override
    {
        InstallerLocalization::Get().Clear();
        AppTest::AppFixture::TearDown();
    }
    Result Run(uint32_t minimumVersion = 9, uint32_t minimumRevision = 4)
    {
        restart_ = false;
        return DirectXPromptDialog::Run(library_, prompt_, nullptr, minimumVersion, minimumRevision, "9.0c", restart_);
    }

    FakeSetupLibrary library_;
    ScriptedPrompt prompt_;
    bool restart_ = false;
};

TEST_F(DirectXPromptDialogTest, VersionsAtLeastTheMinimumPassWithoutAPrompt)
{
    const struct {
        uint32_t version, revision;
        bool prompts;
    } cases[] = {
        {9, 4, false},           // equal version, revision = minimum
        {9, 7, false},           // equal version, higher revision
        {9, 3, true},            // equal version, lower revision
        {10, 0, false},          // higher version, whatever the revision
        {8, 99, true},           // lower version
        {0x7FFFFFFF, 0x7FFFFFFF, false}, // a library without its version export
        {0x80000000u, 0, false}, // compared unsigned
    };
    for (const auto& c : cases) {
        library_.version = c.version;
        library_.revision = c.revision;
        prompt_.shown = 0;
        prompt_.answer = 1;
        EXPECT_EQ(Run().level, ResultLevel::SUCCESS) << c.version << "." << c.revision;
        EXPECT_EQ(prompt_.shown, c.prompts ? 1 : 0) << c.version << "." << c.revision;
    }
    EXPECT_EQ(library_.calls.front(), "version C:\\Setup\\DirectX\\");
}

TEST_F(DirectXPromptDialogTest, EachAnswerAndWhatTheLicenceAndSetupSay)
{
    library_.version = 8;
    const struct {
        int answer, licence, setup;
        ResultLevel level;
        bool restart;
        size_t calls; // after the version query
    } cases[] = {
        {1, 6, 0, ResultLevel::SUCCESS, false, 0},  // No, but go on: nothing installed
        {2, 6, 0, ResultLevel::CANCEL, false, 0},   // Cancel
        {0, 6, 0, ResultLevel::SUCCESS, false, 2},  // Yes: licence and setup
        {-1, 6, 0, ResultLevel::SUCCESS, false, 2}, // the close box, like Yes
        {0, 6, 1, ResultLevel::SUCCESS, true, 2},   // the setup asks for a restart
        {0, 7, 0, ResultLevel::CANCEL, false, 1},   // licence declined
        {0, 0, 0, ResultLevel::CANCEL, false, 1},   // no licence export
        {0, 6, -9, ResultLevel::ERROR, false, 2},   // no setup export
        {0, 6, -3, ResultLevel::ERROR, false, 2},   // setup failed
    };
    for (const auto& c : cases) {
        library_.calls.clear();
        prompt_.answer = c.answer;
        library_.licence = c.licence;
        library_.setup = c.setup;
        const Result result = Run();
        EXPECT_EQ(result.level, c.level) << c.answer << " " << c.licence << " " << c.setup;
        EXPECT_EQ(restart_, c.restart) << c.answer << " " << c.licence << " " << c.setup;
        EXPECT_EQ(library_.calls.size(), c.calls + 1) << c.answer << " " << c.licence << " " << c.setup;
    }
    EXPECT_EQ(library_.calls.back(), "setup C:\\Setup\\DirectX\\ 65560");
}

TEST_F(DirectXPromptDialogTest, PromptTextsAreLocalizedWithTheirCheck)
{
    library_.version = 8;
    prompt_.answer = 2;
    InstallerLocalization& texts = InstallerLocalization::Get();
    texts.SetSymbol("Win32_DirectX%sRequiredFor%s", "DirectX %s is needed by %s.");
    texts.SetSymbol("Win32_YesInstallDirectX", "Install");
    texts.SetSymbol("Win32_NoButContinueInstall", "Go on 100%%");
    texts.SetSymbol("InstallCanceled", "Canceled.");
    EXPECT_EQ(Run().message, "Canceled.");
    EXPECT_EQ(prompt_.texts.message, "DirectX 9.0c is needed by Emberholt.");
    EXPECT_EQ(prompt_.texts.yes, "Install");
    EXPECT_EQ(prompt_.texts.no, "Go on 100%");
    EXPECT_EQ(prompt_.texts.cancel, "<Win32_CancelInstall>");

    // A translated prompt that would read a third argument is refused: the key stands in for it.
    texts.SetSymbol("Win32_DirectX%sRequiredFor%s", "%s %s %s");
    Run();
    EXPECT_EQ(prompt_.texts.message, "<Win32_DirectX9.0cRequiredForEmberholt>");
}

// The controller's side as the engine's channel client sees it: every text sent.
class RecordingChannelClient : public ChannelClient {
public:
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    bool Connect(int32_t, InstallerEngine*) override { return true; }
    bool NotifyDone() override { return true; }
    bool SendText(std::string_view text, int32_t kind, int32_t flag) override
    {
        Texts().push_back(std::to_string(kind) + " " + std::to_string(flag) + " " + std::string(text));
        return true;
    }
    bool SendProgress(int32_t, int32_t) override { return true; }
};

// Under a controlling program no one answers the prompt: the install goes on without DirectX (the
// answer the option errors takes), and the controller gets the question and the answer as a status.
TEST_F(DirectXPromptDialogTest, UnderAControllerThePromptIsNotShownAndTheInstallGoesOnWithout)
{
    const ChannelClientMaker previous = GetChannelClientMaker();
    SetChannelClientMaker([](uint16_t) -> std::unique_ptr<ChannelClient> {
        return std::make_unique<RecordingChannelClient>();
    });
    RecordingChannelClient::Texts().clear();
    ASSERT_TRUE(InstallerEngine::Get().EnableHiddenProcessing(true, 1, false));
    InstallerLocalization& texts = InstallerLocalization::Get();
    texts.SetSymbol("Win32_DirectX%sRequiredFor%s", "DirectX %s is needed by %s.");
    texts.SetSymbol("Win32_NoButContinueInstall", "&No, but go on");
    library_.version = 8;
    prompt_.answer = 0;
    const Result result = Run();
    InstallerEngine::Get().ResetHiddenProcessing();
    SetChannelClientMaker(previous);
    EXPECT_EQ(result.level, ResultLevel::SUCCESS);
    EXPECT_EQ(prompt_.shown, 0);
    EXPECT_EQ(library_.calls.size(), 1u) << "neither the licence nor the setup";
    EXPECT_EQ(RecordingChannelClient::Texts(),
              std::vector<std::string>{"0 0 DirectX 9.0c is needed by Emberholt. -> No, but go on"});
}

TEST_F(DirectXPromptDialogTest, TooLittleSpaceReturnsBeforeTheLicence)
{
    library_.version = 8;
    prompt_.answer = 0;
    std::filesystem::create_directories(Host("Windows"));
    shell_->SetFreeSpace("C:\\Windows", 1024);
    const Result result = Run();
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_EQ(library_.calls.size(), 1u); // the version query only
}

TEST_F(DirectXPromptDialogTest, TheRedistributableFolderBesideTheInstallerIsPreferredToADisc)
{
    std::filesystem::remove(Host("Setup/DirectX/DirectX.cab"));
    EXPECT_EQ(FindDirectXRedistributable(), "");
    EXPECT_EQ(Run().level, ResultLevel::ERROR);
    EXPECT_TRUE(library_.calls.empty());

    std::filesystem::create_directories(Host("Disc/DirectX"));
    shell_->SetDisc("", "C:\\Disc\\");
    EXPECT_EQ(FindDirectXRedistributable(), "C:\\Disc\\DirectX\\");
    TarnvaleTest::WriteHostFile(Host("Setup/DirectX/DirectX.cab"), "cab");
    EXPECT_EQ(FindDirectXRedistributable(), "C:\\Setup\\DirectX\\");
}

} // namespace
