// The agreement dialog and the browser host on Windows. Wine offline has no HTML engine, so the
// browser cannot be created: the dialog's fallback is tested, and the site objects are called
// directly.
#include "app/dialogs/AgreementDialog.h"
#include "app/dialogs/BrowserHost.h"
#include "app/dialogs/DialogIds.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <mshtmhst.h>
#include <thread>

namespace {

// Shows the real modal dialog on the test's thread while a helper thread finds it by its caption,
// notes the state of Agree and posts the answer that ends it. The later tests need no dialog: they
// pass a bare popup window to the browser host's functions and then call its COM objects directly,
// checking return codes and out parameters. The caption here must match the title given to
// ShowAgreementDialog, or the helper never finds the window.
constexpr const wchar_t* kTitle = L"Agreement Test";

// Waits for the dialog, reads whether Agree is enabled, then posts the message to the control.
struct Answer {
    Answer(UINT m, WPARAM w, int c) : message(m), wParam(w), control(c) {}
    UINT message;
    WPARAM wParam;
    int control; // 0: the dialog itself
    std::atomic<bool> found{false};
    std::atomic<bool> agreeEnabled{false};
    std::thread thread;

    // Call this before the dialog is shown, since showing it blocks the caller. The thread uses
    // this object, so it must be joined before the object goes.
    void Start()
    {
        thread = std::thread([this] {
            for (int tries = 0; tries < 1000; ++tries) {
                // Visible: past its set-up, which decides whether Agree is enabled.
                HWND dialog = FindWindowW(L"#32770", kTitle);
                if (dialog != nullptr && IsWindowVisible(dialog)) {
                    // Read before the message is posted, because the answer may close the dialog
                    // and take the button with it.
                    agreeEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_AGREEMENT_AGREE)) != FALSE;
                    found = true;
                    // Posted rather than sent, so that the message passes through the dialog's own
                    // loop; only there does Escape pressed on a button become the dialog's cancel.
                    PostMessageW(control != 0 ? GetDlgItem(dialog, control) : dialog, message, wParam, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
};

class AgreementWin32 : public testing::Test {
protected:
    // OLE is set up per thread, and the dialog and the site calls run on the test's thread, so
    // each test opens and closes it there.
    void SetUp() override { OleInitialize(nullptr); }
    void TearDown() override { OleUninitialize(); }
};

TEST_F(AgreementWin32, WithoutTheBrowserAgreeStaysDisabledWhileDisagreeAndEscapeAnswer)
{
    // The results are 1 for Agree, 2 for Disagree and 0 for a dialog dismissed by Escape or its
    // close box. With no browser there is no scroll position to read, so Agree stays disabled
    // wherever scrolling is required.
    const struct {
        bool scrollRequired;
        UINT message;
        WPARAM wParam;
        int control;
        int result;
        bool agreeEnabled;
    } cases[] = {
        {true, WM_COMMAND, IDC_AGREEMENT_DISAGREE, 0, 2, false},
        {true, WM_KEYDOWN, VK_ESCAPE, IDC_AGREEMENT_DISAGREE, 0, false}, // Escape is not Disagree
        {true, WM_CLOSE, 0, 0, 0, false},
        {false, WM_COMMAND, IDC_AGREEMENT_AGREE, 0, 1, true}, // Agree enabled at once
    };
    for (const auto& c : cases) {
        Answer answer(c.message, c.wParam, c.control);
        answer.Start();
        const int result = ShowAgreementDialog(GetModuleHandleW(nullptr), nullptr, "Z:\\nowhere\\EULA.html",
                                               "Agreement Test", "Agree", "Disagree", c.scrollRequired);
        // Joined before the first ASSERT, which could leave the test and destroy a thread still
        // joinable, ending the process.
        answer.thread.join();
        ASSERT_TRUE(answer.found) << c.message << " " << c.wParam;
        EXPECT_EQ(result, c.result) << c.message << " " << c.wParam;
        EXPECT_EQ(answer.agreeEnabled.load(), c.agreeEnabled) << c.message << " " << c.wParam;
    }
}

TEST_F(AgreementWin32, TheBrowserCannotBeMadeOfflineAndTheHostIsLeftAsItWas)
{
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(AttachBrowser(host), -2);
    // A failed attach leaves nothing in the window's user data. The calls below then report codes
    // of their own, -1 for the scroll values and -5 for the navigation.
    EXPECT_EQ(GetWindowLongPtrW(host, GWLP_USERDATA), 0);
    long offset = 0, height = 0, top = 0;
    EXPECT_EQ(GetDocumentScroll(host, offset, height, top), -1);
    EXPECT_EQ(NavigateBrowser(host, L"about:blank"), -5);
    DetachBrowser(host); // nothing to detach
    DestroyWindow(host);
}

TEST_F(AgreementWin32, TheSiteObjectsAnswerAsTheBrowserExpects)
{
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    // Made directly instead of through AttachBrowser, which fails without a browser, so the site
    // objects can be tried with only a window behind them.
    BrowserHostRecord* record = NewBrowserHostRecord(host);
    ASSERT_NE(record, nullptr);
    auto* site = static_cast<IOleClientSite*>(GetBrowserClientSite(record));

    void* object = nullptr;
    // The site answers as its own IUnknown, and each interface can be reached from the others, as
    // COM asks of a single object.
    ASSERT_EQ(site->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, site);
    IOleInPlaceSite* inPlace = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)), S_OK);
    IDocHostUIHandler* ui = nullptr;
    ASSERT_EQ(inPlace->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&ui)), S_OK);
    EXPECT_EQ(ui->QueryInterface(IID_IOleClientSite, &object), S_OK); // every site leads back
    EXPECT_EQ(object, site);
    EXPECT_EQ(site->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    // A refused query must also clear the pointer, which still held the site from the query
    // before.
    EXPECT_EQ(object, nullptr);
    // Both calls return 1: no references are counted. The objects live as long as the record, so
    // the pointers obtained above are not released.
    EXPECT_EQ(site->AddRef(), 1u);
    EXPECT_EQ(site->Release(), 1u);

    // Starts as a non-null dummy, so that the null below proves the call wrote it; document and
    // external do the same.
    IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
    EXPECT_EQ(site->GetContainer(&container), E_NOINTERFACE);
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(site->ShowObject(), S_OK);
    EXPECT_EQ(site->SaveObject(), E_NOTIMPL);

    HWND window = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&window), S_OK);
    EXPECT_EQ(window, host);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT position{}, clip{};
    OLEINPLACEFRAMEINFO info{};
    // Set to TRUE beforehand to show that the call fills in the field itself.
    info.fMDIApp = TRUE;
    ASSERT_EQ(inPlace->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
    EXPECT_EQ(document, nullptr);
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(info.hwndFrame, host);
    EXPECT_EQ(info.cAccelEntries, 0u);
    window = nullptr;
    EXPECT_EQ(frame->GetWindow(&window), S_OK);
    EXPECT_EQ(window, host);
    EXPECT_EQ(frame->GetBorder(&position), E_NOTIMPL);
    EXPECT_EQ(frame->SetStatusText(L"x"), S_OK);
    EXPECT_EQ(inPlace->Scroll(SIZE{1, 1}), E_NOTIMPL);
    EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
    EXPECT_EQ(inPlace->OnPosRectChange(&position), S_OK); // no browser yet: nothing to move

    DOCHOSTUIINFO hostInfo{};
    // The two fields start non-zero to tell them apart: the double-click setting is reset to 0,
    // while the flags come back unchanged.
    hostInfo.dwFlags = 0x1234;
    hostInfo.dwDoubleClick = 7;
    EXPECT_EQ(ui->GetHostInfo(&hostInfo), S_OK);
    EXPECT_EQ(hostInfo.cbSize, sizeof(DOCHOSTUIINFO));
    EXPECT_EQ(hostInfo.dwDoubleClick, 0u);
    EXPECT_EQ(hostInfo.dwFlags, 0x1234u);
    // S_OK tells the browser that the host has dealt with the menu, so its own does not appear.
    // S_FALSE from TranslateAccelerator leaves the key to the browser.
    EXPECT_EQ(ui->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(ui->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
    IDispatch* external = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(ui->GetExternal(&external), S_FALSE);
    EXPECT_EQ(external, nullptr);

    // Comes from no record and is not freed here. SetClass succeeds, while Commit and even
    // QueryInterface answer E_NOTIMPL.
    auto* storage = static_cast<IStorage*>(GetBrowserPlaceholderStorage());
    EXPECT_EQ(storage->SetClass(IID_IUnknown), S_OK);
    EXPECT_EQ(storage->Commit(0), E_NOTIMPL);
    EXPECT_EQ(storage->QueryInterface(IID_IUnknown, &object), E_NOTIMPL);

    // Ends the site objects as well, so it follows their last use; the window they refer to goes
    // after them.
    FreeBrowserHostRecord(record);
    DestroyWindow(host);
}

} // namespace
