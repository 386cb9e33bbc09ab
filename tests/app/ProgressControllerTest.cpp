// Tests of the progress window's rules and of its console view on a terminal and on a pipe.
#include "AppFixture.h"
#include "ConsoleTestSupport.h"

#include "app/ConsolePresenter.h"
#include "app/ProgressController.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the progress controller through the calls it makes on its view. RecordingView keeps each
// call as text in order and the fixture counts cancel callbacks; the tests drive the controller
// and compare these with its getters. Create has to come first for the view to be opened.
// DrawInstall swaps the recorder for the real console view, whose whole output the last two tests
// compare.
class RecordingView : public ProgressView {
public:
    void Opened(bool visible, std::string_view notes) override
    {
        calls.push_back((visible ? "Opened visible " : "Opened hidden ") + std::string(notes));
    }
    void SetTitle(std::string_view title) override { calls.push_back("Title " + std::string(title)); }
    void SetBar(int position) override { calls.push_back("Bar " + std::to_string(position)); }
    void SetStatus(std::string_view text) override { calls.push_back("Status " + std::string(text)); }
    void SetButton(std::string_view label, bool enabled) override
    {
        calls.push_back("Button " + std::string(label) + (enabled ? " on" : " off"));
    }
    void SetVisible(bool visible) override { calls.push_back(visible ? "Visible" : "Hidden"); }
    void Finished(ProgressController&) override { calls.push_back("Finished"); }
    void Closed() override { calls.push_back("Closed"); }
    std::vector<std::string> calls;
};

class ProgressControllerTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    }
    RecordingView view_;
    int cancels_ = 0;
    // Declared last because it uses view_ and its callback changes cancels_: members are destroyed
    // in reverse order, so both outlive it.
    ProgressController controller_{view_, [this] { ++cancels_; }};
};

TEST_F(ProgressControllerTest, TheBarAndTheTitleRoundAsTheWindowDoes)
{
    struct Case {
        double fraction;
        int bar;
        int percent;
    };
    // The bar is the fraction times 10000, while the percent rounds to the nearest whole: 0.994
    // gives 99, but 0.996 already gives 100 with the bar at 9960.
    const Case cases[] = {{0.5, 5000, 50}, {0.994, 9940, 99}, {0.996, 9960, 100}, {1.0, 10000, 100}, {0.0, 0, 0}};
    controller_.Create("");
    for (const Case& each : cases) {
        controller_.SetProgress(each.fraction);
        EXPECT_EQ(controller_.GetBarPosition(), each.bar) << each.fraction;
        EXPECT_EQ(controller_.GetPercent(), each.percent) << each.fraction;
    }
    controller_.SetProgress(0.5);
    EXPECT_EQ(controller_.GetTitle(), "50% - Emberholt");
    InstallerProductData::Get().SetSymbol("OverrideTitle", "Emberholt Update");
    // 0.42f lies slightly below 0.42, so cutting off the decimals instead of rounding would give
    // 41%.
    controller_.SetProgress(0.42f);
    EXPECT_EQ(controller_.GetTitle(), "42% - Emberholt Update");
}

TEST_F(ProgressControllerTest, TheButtonCancelsUntilDisabledAndAfterTheFinishSignalsOnce)
{
    controller_.Create("C:\\notes.html");
    EXPECT_EQ(view_.calls.front(), "Opened visible ") << "a missing page is not shown";
    TarnvaleTest::WriteHostFile(Host("notes.html"), "<html/>");
    controller_.Create("C:\\notes.html");
    EXPECT_EQ(view_.calls[view_.calls.size() - 4], "Opened visible C:\\notes.html");
    EXPECT_TRUE(controller_.PressButton());
    EXPECT_EQ(cancels_, 1);
    controller_.EnableCancel(false);
    EXPECT_FALSE(controller_.PressButton());
    EXPECT_EQ(cancels_, 1);

    Tarnvale::Event event;
    ASSERT_TRUE(Tarnvale::EventCreate(&event));
    controller_.SetFinished(&event);
    EXPECT_EQ(view_.calls.back(), "Finished");
    EXPECT_TRUE(controller_.IsCancelAllowed()) << "the OK button is usable after the finish";
    EXPECT_TRUE(controller_.PressButton());
    EXPECT_TRUE(Tarnvale::EventWaitTimeout(0, &event));
    EXPECT_TRUE(controller_.PressButton());
    // The wait above consumed the first signal, so a timeout here shows that the second press,
    // though still accepted, did not signal again.
    EXPECT_FALSE(Tarnvale::EventWaitTimeout(0, &event)) << "signalled twice";
    EXPECT_EQ(cancels_, 1);
    Tarnvale::EventDestroy(&event);
}

TEST_F(ProgressControllerTest, AFinishWithoutAWindowLetsTheInstallThreadGoOn)
{
    Tarnvale::Event event;
    ASSERT_TRUE(Tarnvale::EventCreate(&event));
    controller_.SetFinished(&event);
    // Without Create there is no button to press, so SetFinished signals the event itself;
    // otherwise a thread waiting on it would stay blocked.
    EXPECT_TRUE(Tarnvale::EventWaitTimeout(0, &event));
    EXPECT_TRUE(view_.calls.empty());
    Tarnvale::EventDestroy(&event);
}

TEST_F(ProgressControllerTest, ShowTogglesOnlyAnExistingWindow)
{
    controller_.Show(true);
    EXPECT_TRUE(view_.calls.empty());
    controller_.Create("");
    // True flips the visibility rather than setting it: the window opens visible, this call hides
    // it and the next shows it again, while false changes nothing.
    controller_.Show(true);
    EXPECT_FALSE(controller_.IsVisible());
    controller_.Show(true);
    controller_.Show(false);
    EXPECT_TRUE(controller_.IsVisible());
    controller_.Destroy();
    EXPECT_EQ(view_.calls.back(), "Closed");
}

// The console view of one short install: opened, two percents, a status text, closed.
std::string DrawInstall(AppTest::ConsoleHarness& console)
{
    UIQueue queue;
    ConsoleProgressView view(console.Get(), queue);
    ProgressController controller(view, [] {});
    controller.Create("");
    controller.SetStatusText("Preparing");
    controller.SetProgress(0.004); // still 0%
    controller.SetProgress(0.5);
    controller.SetStatusText("Patching");
    controller.SetProgress(1.0);
    controller.Destroy();
    return console.Output();
}

TEST_F(ProgressControllerTest, OnAPipeEachNewPercentAndStatusIsALine)
{
    AppTest::ConsoleHarness console(false, false);
    // The step to 0.004 rounds to the 0% already printed, so it adds no line.
    EXPECT_EQ(DrawInstall(console), "0% - Emberholt\nPreparing\n50% - Emberholt\nPatching\n100% - Emberholt\n");
}

TEST_F(ProgressControllerTest, OnATerminalOneLineIsRedrawn)
{
    AppTest::ConsoleHarness console(true, false);
    const std::string output = DrawInstall(console);
    // Each redraw returns to the line start and \x1b[K erases what is left of the old text:
    // Patching is one character shorter than Preparing. Closing ends the line.
    EXPECT_EQ(output, "\r0% - Emberholt\x1b[K\r0% - Emberholt  Preparing\x1b[K\r50% - Emberholt  Preparing\x1b[K"
                      "\r50% - Emberholt  Patching\x1b[K\r100% - Emberholt  Patching\x1b[K\r\n");
}

} // namespace
