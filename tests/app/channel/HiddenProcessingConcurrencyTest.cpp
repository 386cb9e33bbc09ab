// Tests of hidden processing in this process: the client's hello, progress and texts as the
// controlling program receives them, its close and show-or-hide requests, a controller that goes
// away, and the program started at shutdown.
#include "app/AppFixture.h"
#include "app/ChannelPeer.h"
#include "app/ConsoleTestSupport.h"

#include "app/ConsoleShellServices.h"
#include "app/Shutdown.h"
#include "app/channel/HiddenChannelClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Plays both ends of the channel in one process: the test's thread is the installer, with its
// engine, window queue and console shell services, and a ChannelPeer stands in for the controlling
// program, often on a second thread. A test calls Connect first, then reads what the engine sends
// in the order it was sent. What the controller sends takes effect when the test's thread runs the
// window queue, by a pump or RunMessageLoop. The engine, the main window and the shell services
// pointer outlive a test, so TearDown undoes what a test set in them.
std::unique_ptr<ChannelClient> MakeFastClient(uint16_t port)
{
    auto client = std::make_unique<HiddenChannelClient>(port);
    CommChannel::Timing timing = AppTest::FastChannelTiming();
    timing.replyTimeout = 1000;
    client->SetTiming(timing);
    return client;
}

// Cancel only counts; it does not end the install. A test clears installing itself and so decides
// how long the install outlasts its cancel. Both fields are atomic because helper threads poll
// cancels and write installing while the message loop runs on the test's thread.
class FakeInstall : public InstallControl {
public:
    bool IsInstalling() override { return installing; }
    void Cancel() override { ++cancels; }
    std::atomic<bool> installing{false};
    std::atomic<int> cancels{0};
};

class HiddenProcessingConcurrency : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // These services replace the base fixture's for the test; they write to console_, whose
        // output the tests expect to stay empty.
        services_ = std::make_unique<ConsoleShellServices>(console_.Get(), MainWindow::Get().GetQueue(), Host("registry"));
        SetShellServices(services_.get());
        SetChannelClientMaker(&MakeFastClient);
        MainWindow::Get().SetInstallControl(&install_);
        MainWindow::Get().GetQueue().Pump(true);
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    }
    void TearDown() override
    {
        // The channel goes first, while the services and the install fake that its requests may
        // reach still exist.
        InstallerEngine::Get().ResetHiddenProcessing();
        // The canceled state sits in the engine's single instance and would carry over into the
        // next test.
        InstallerEngine::Get().ClearCanceled();
        MainWindow::Get().SetInstallControl(nullptr);
        // The base fixture's services are put back before services_ is freed, so the global
        // pointer does not outlive its object.
        SetShellServices(shell_.get());
        services_.reset();
        AppFixture::TearDown();
    }
    // Connects the engine; the peer answers the hello with the argument.
    bool Connect(uint32_t answer = 0, bool toolsPatching = false)
    {
        // The answer has to come from another thread, because EnableHiddenProcessing returns only
        // once the hello is settled. An ASSERT that fails in here leaves just the lambda; the
        // caller notices through the returned value.
        std::thread peer([&] {
            AppTest::PeerMessage hello;
            ASSERT_TRUE(peer_.Accept() && peer_.Handshake() && peer_.Accepting(hello, answer));
            EXPECT_EQ(hello.code, 0x8001);
            EXPECT_EQ(hello.argument1, 1001u);
            EXPECT_EQ(hello.argument2, 0u);
        });
        const bool connected = InstallerEngine::Get().EnableHiddenProcessing(true, peer_.Port(), toolsPatching);
        peer.join();
        return connected;
    }
    // Takes exactly one message, so a test must read every one in turn, even those it does not
    // care about, before it reaches a later one. A failed read is recorded as a failure and the
    // test goes on.
    AppTest::PeerMessage Next()
    {
        AppTest::PeerMessage message;
        EXPECT_TRUE(peer_.ReadMessage(message));
        return message;
    }

    AppTest::ConsoleHarness console_{false, false};
    std::unique_ptr<ConsoleShellServices> services_;
    AppTest::ChannelPeer peer_;
    FakeInstall install_;
};

TEST_F(HiddenProcessingConcurrency, TheHelloConnectsOnlyWhenTheControllerAccepts)
{
    // An answer of 5 refuses the hello; the other tests connect with the default 0.
    EXPECT_FALSE(Connect(5));
    EXPECT_FALSE(InstallerEngine::Get().IsChannelConnected());
}

TEST_F(HiddenProcessingConcurrency, ProgressAndStatusTextsGoToTheControllerAndTheWindowStaysHidden)
{
    ASSERT_TRUE(Connect());
    ProgressController& progress = services_->GetProgress();
    progress.Create("");
    EXPECT_FALSE(progress.IsVisible());
    progress.SetProgress(0.5);
    progress.SetStatusText("Patching");
    // The first message reports 0 and was sent before SetProgress. Then 0.5 arrives as 500000 of
    // 1000000, and the text comes last.
    AppTest::PeerMessage message = Next();
    EXPECT_EQ(message.code, 0x8003);
    EXPECT_EQ(message.argument1, 0u);
    message = Next();
    EXPECT_EQ(message.code, 0x8003);
    EXPECT_EQ(message.argument1, 500000u);
    EXPECT_EQ(message.argument2, 1000000u);
    message = Next();
    EXPECT_EQ(message.code, 0x8004);
    EXPECT_EQ(message.argument1, 0u);
    // The body includes its closing zero: eight letters and the zero make 9. The explicit length
    // keeps that zero in the expected string.
    EXPECT_EQ(message.body, std::string("Patching\0", 9));
    progress.Destroy();
    EXPECT_EQ(console_.Output(), "") << "the console shows nothing under a controller";
}

TEST_F(HiddenProcessingConcurrency, MessagesAreOneTextWithTheirKindAndTheRepairFlag)
{
    ASSERT_TRUE(Connect());
    InstallerLocalization::Get().SetSymbol("RepairButton", "Repair");
    struct Case {
        bool canceled;
        const char* button2;
        uint32_t kind;
        uint32_t flag;
    };
    // The kind is 3 after a cancel and 1 otherwise. The flag is 1 only for a second button whose
    // text equals the localized RepairButton; no button or "Other" gives 0.
    const Case cases[] = {{false, nullptr, 1, 0}, {true, nullptr, 3, 0}, {false, "Repair", 1, 1}, {false, "Other", 1, 0}};
    for (const Case& each : cases) {
        // The state is set in both directions each time, or the cancel of the second case would
        // still colour the third and fourth.
        if (each.canceled)
            InstallerEngine::Get().Cancel();
        else
            InstallerEngine::Get().ClearCanceled();
        // The call returns 1 with nobody answering. The empty second message adds no line, so the
        // body is the title, "||", "First", a line break and the closing zero: 5 + 2 + 5 + 1 + 1 =
        // 14.
        EXPECT_EQ(services_->ShowErrorDialog({Result::Error("First"), Result::Message("")}, "Title", "&OK", each.button2), 1);
        const AppTest::PeerMessage message = Next();
        EXPECT_EQ(message.code, 0x8004);
        EXPECT_EQ(message.argument1, each.kind);
        EXPECT_EQ(message.argument2, each.flag);
        EXPECT_EQ(message.body, std::string("Title||First\n\0", 14));
    }
    // Runs whatever is still queued before the output is checked, so that a late console prompt
    // would show.
    MainWindow::Get().GetQueue().Pump();
    EXPECT_EQ(console_.Output(), "");
}

// No one answers under a controller: each question takes its default, and the controller is told.
TEST_F(HiddenProcessingConcurrency, TheDiscAndFolderQuestionsTakeTheirDefaultAndTellTheController)
{
    ASSERT_TRUE(Connect());
    InstallerLocalization& texts = InstallerLocalization::Get();
    texts.SetSymbol("PleaseInsertCD%s", "Please insert %s.");
    texts.SetSymbol("Cancel", "&Cancel");
    texts.SetSymbol("Win32_InstallationDestinationDirectory", "Install folder");
    const auto status = [&](const std::string& text) {
        const AppTest::PeerMessage message = Next();
        EXPECT_EQ(message.code, 0x8004);
        EXPECT_EQ(message.argument1, 0u) << "a status text";
        EXPECT_EQ(message.body, text + std::string(1, '\0'));
    };

    // The default is to cancel, returned as an empty path. The status carries the filled-in
    // question and the button's text without its "&".
    EXPECT_EQ(services_->PromptForDisc("No Such Disc", "disc.txt", "Disc 2"), "");
    status("Please insert Disc 2. -> Cancel");

    // Static, so that the continuation can write to it without capturing anything. A null folder
    // is stored as "(none)" to tell it from a path.
    static std::optional<std::string> chosen;
    const FolderContinuation keep = [](const char* folder) { chosen = folder != nullptr ? folder : "(none)"; };
    InstallFolderRequest request;
    request.defaultBaseFolder = "C:\\Games\\";
    request.appendToLocation = "Emberholt";
    request.bytesNeeded = 1;
    services_->ShowInstallDirectoryDialog(request, keep);
    EXPECT_EQ(chosen, "C:\\Games\\Emberholt\\");
    status("Install folder -> C:\\Games\\Emberholt\\");
    // A default that may not be used is not taken.
    request.mustInstallInExistingFolder = true;
    // The test creates no C:\Games\Emberholt\, so the default fails the demand for an existing
    // folder. The continuation still runs, with null, and the status names Cancel in place of the
    // path.
    services_->ShowInstallDirectoryDialog(request, keep);
    EXPECT_EQ(chosen, "(none)");
    status("Install folder -> Cancel");

    MainWindow::Get().GetQueue().Pump();
    EXPECT_EQ(console_.Output(), "") << "nothing is asked on the console";
}

TEST_F(HiddenProcessingConcurrency, ACloseRequestCancelsAnInstallAndEndsTheProgramAfterIt)
{
    ASSERT_TRUE(Connect());
    install_.installing = true;
    std::thread controller([&] {
        AppTest::PeerMessage close;
        close.code = 0x8002;
        peer_.WriteMessage(close);
        // Waits up to 5 seconds (500 times 10 ms) for the first request to reach Cancel.
        for (int i = 0; i < 500 && install_.cancels == 0; ++i)
            std::this_thread::sleep_for(10ms);
        // The install must be over before the second request goes out; while it runs, a close
        // request cancels it and leaves the loop running.
        install_.installing = false;
        peer_.WriteMessage(close);
    });
    RunMessageLoop(); // ends with the second request
    controller.join();
    EXPECT_EQ(install_.cancels, 1);
}

TEST_F(HiddenProcessingConcurrency, ACloseRequestDuringStartUpIsActedOnWhenTheLoopStarts)
{
    ASSERT_TRUE(Connect());
    AppTest::PeerMessage close;
    close.code = 0x8002;
    peer_.WriteMessage(close);
    // Start-up goes on meanwhile; the request waits in the queue.
    EXPECT_TRUE(MainWindow::Get().GetQueue().WaitForCall(5s));
    // Set after the request was queued but before anything runs it. The request must therefore
    // look at the install when it is acted on, not when it arrives.
    install_.installing = true;
    std::thread end([&] {
        for (int i = 0; i < 500 && install_.cancels == 0; ++i)
            std::this_thread::sleep_for(10ms);
        install_.installing = false;
        CloseMainWindow();
    });
    RunMessageLoop();
    end.join();
    // One cancel shows that the early request was neither lost nor run twice.
    EXPECT_EQ(install_.cancels, 1);
}

TEST_F(HiddenProcessingConcurrency, ShowOrHideRunsOnTheUIThread)
{
    ASSERT_TRUE(Connect());
    ProgressController& progress = services_->GetProgress();
    progress.Create("");
    ASSERT_FALSE(progress.IsVisible());
    AppTest::PeerMessage toggle;
    toggle.code = 0x8005;
    peer_.WriteMessage(toggle);
    // Gives the receiver thread time to take the request while nobody pumps the queue; a window
    // shown by now was shown from the wrong thread.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(progress.IsVisible()) << "the receiver thread touched the window";
    EXPECT_TRUE(MainWindow::Get().GetQueue().PumpUntil([&] { return progress.IsVisible(); }, 5s));
    EXPECT_TRUE(progress.OnClose()) << "the close box hides it again";
    EXPECT_FALSE(progress.IsVisible());
    progress.Destroy();
}

TEST_F(HiddenProcessingConcurrency, TheFinishTellsTheControllerAndNeedsNoUser)
{
    ASSERT_TRUE(Connect());
    ProgressController& progress = services_->GetProgress();
    progress.Create("");
    // Skips the progress and text messages until the finish, 0x8002 with argument 1, and answers
    // it by its id. It reads on its own thread because the test's thread is inside SetFinished
    // meanwhile.
    std::thread controller([&] {
        AppTest::PeerMessage message;
        do
            ASSERT_TRUE(peer_.ReadMessage(message));
        while (message.code != 0x8002);
        EXPECT_EQ(message.argument1, 1u);
        peer_.Accept7001(message.id);
    });
    Tarnvale::Event event;
    ASSERT_TRUE(Tarnvale::EventCreate(&event));
    progress.SetFinished(&event);
    controller.join();
    // A timeout of 0 only looks: the event must already be set, though the test has pumped no
    // queue and nobody has closed the window.
    EXPECT_TRUE(Tarnvale::EventWaitTimeout(0, &event));
    Tarnvale::EventDestroy(&event);
    progress.Destroy();
}

TEST_F(HiddenProcessingConcurrency, AControllerThatGoesAwayClosesTheInstaller)
{
    ASSERT_TRUE(Connect());
    peer_.Close();
    // Until the broken connection shows, a send may still be taken by the system's buffers.
    bool quit = false;
    // Sends the same progress for up to 5 seconds (250 times 20 ms), pumping after each send,
    // until the pump reports a quit.
    for (int i = 0; i < 250 && !quit; ++i) {
        InstallerEngine::Get().SendProgress(10000, 1000000);
        MainWindow::Get().GetQueue().Pump(true, &quit);
        if (!quit)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(quit) << "no close followed";
}

TEST_F(HiddenProcessingConcurrency, UnderAControllerTheEndProgramStartsOnlyWithToolsPatching)
{
    // The program leaves a file behind, the only trace by which the test can tell that it ran.
    TarnvaleTest::WriteHostFile(Host("launch.sh"), "#!/bin/sh\necho started > '" + Host("started.txt") + "'\n");
    fs::permissions(Host("launch.sh"), fs::perms::owner_all, fs::perm_options::add);
    for (const bool toolsPatching : {false, true}) {
        SCOPED_TRACE(toolsPatching);
        // Drops the previous round's connection, so that the second round connects anew with its
        // own toolsPatching value.
        InstallerEngine::Get().ResetHiddenProcessing();
        AppTest::ChannelPeer peer;
        std::thread accept([&] {
            AppTest::PeerMessage hello;
            ASSERT_TRUE(peer.Accept() && peer.Handshake() && peer.Accepting(hello));
        });
        ASSERT_TRUE(InstallerEngine::Get().EnableHiddenProcessing(true, peer.Port(), toolsPatching));
        accept.join();
        // Removed before each shutdown, so that the file can only come from this round.
        fs::remove(Host("started.txt"));
        SetLaunchOnShutdown("C:\\launch.sh");
        RunShutdown();
        // The started program runs on its own, so its file is awaited for up to 5 seconds. When
        // none is expected there is nothing to wait for, and a fixed 100 ms gives a wrongly
        // started one time to show.
        for (int wait = 0; toolsPatching && !fs::exists(Host("started.txt")) && wait < 500; ++wait)
            std::this_thread::sleep_for(10ms);
        if (!toolsPatching)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(fs::exists(Host("started.txt")), toolsPatching);
    }
}

} // namespace
