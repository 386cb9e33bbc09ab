// The message dialog on Windows: each non-empty result as one line after its level picture in the
// rich-text list, and what Escape answers with one and with two buttons.
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/MessageDialog.h"

#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <richedit.h>
#include <richole.h>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* kTitle = L"Message Test";

// Waits for the dialog, reads its list and its buttons, then posts Escape to the first button.
struct Reader {
    std::atomic<bool> found{false};
    std::wstring text;
    LONG objects = -1;
    bool secondVisible = false;
    std::thread thread;

    void Start()
    {
        thread = std::thread([this] {
            for (int tries = 0; tries < 1000; ++tries) {
                // Visible: past its set-up, which fills the list.
                HWND dialog = FindWindowW(L"#32770", kTitle);
                if (dialog != nullptr && IsWindowVisible(dialog)) {
                    HWND edit = GetDlgItem(dialog, IDC_MESSAGE_TEXT);
                    wchar_t buffer[512] = L"";
                    GETTEXTEX how{sizeof buffer, GT_DEFAULT, 1200, nullptr, nullptr};
                    SendMessageW(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(buffer));
                    text = buffer;
                    IRichEditOle* ole = nullptr;
                    if (SendMessageW(edit, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(&ole)) && ole != nullptr) {
                        objects = ole->GetObjectCount();
                        ole->Release();
                    }
                    secondVisible = IsWindowVisible(GetDlgItem(dialog, IDC_MESSAGE_SECOND)) != FALSE;
                    found = true;
                    PostMessageW(GetDlgItem(dialog, IDC_MESSAGE_FIRST), WM_KEYDOWN, VK_ESCAPE, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
};

TEST(MessageDialogWin32, EachMessageIsOneLineAfterItsPictureAndEscapeAnswersByTheButtons)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Message Test");
    const std::vector<Result> results = {Result::Error("first"), Result::Warning("second"), Result::Ok()};
    const struct {
        const char* second;
        int answer;
    } cases[] = {{nullptr, 1}, {"Retry", 2}};
    for (const auto& c : cases) {
        Reader reader;
        reader.Start();
        const int answer = ShowMessageDialog(GetModuleHandleW(nullptr), nullptr, "Heading", results, "OK", c.second);
        reader.thread.join();
        ASSERT_TRUE(reader.found);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(reader.secondVisible, c.second != nullptr);
        EXPECT_EQ(reader.objects, 2);
        // An embedded object reads as U+FFFC on Windows and as a blank under Wine.
        std::wstring text = reader.text;
        for (wchar_t& character : text)
            character = character == 0xFFFC ? L' ' : character;
        EXPECT_EQ(text, L"  first\r  second\r");
    }
}

} // namespace
