// DirectXPromptDialog_Win32.cpp - the DirectX check on Windows: the setup library "dsetup.dll" loaded
// from the redistributable folder for each call, and the prompt as dialog 102.
#include "app/MainWindow.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/DirectXPromptDialog.h"
#include "app/dialogs/DirectXPromptDialogPlatform.h"

#include "engine/base/SymbolTable.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

namespace {

using Wide = Tarnvale::WideText::Wide;

using GetVersionExport = INT(WINAPI*)(DWORD*, DWORD*);
using ShowLicenceExport = INT(WINAPI*)(HWND);
using SetupExport = INT(WINAPI*)(HWND, LPWSTR, DWORD);

// The library of the folder for one call; the export by name, null without the library or export.
class SetupLibraryCall {
public:
    explicit SetupLibraryCall(std::string_view folder)
    {
        // The name is appended without a separator, so the folder must already end in one:
        // "D:\DirectX\" gives "D:\DirectX\dsetup.dll".
        const std::string path = std::string(folder) + "dsetup.dll";
        module_ = LoadLibraryW(Wide(path.c_str()).Get());
    }
    // Pointers from Find are dead after this, so each caller keeps the object as a local until its
    // export has returned.
    ~SetupLibraryCall()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    SetupLibraryCall(const SetupLibraryCall&) = delete;
    SetupLibraryCall& operator=(const SetupLibraryCall&) = delete;

    template <typename Export> Export Find(const char* name) const
    {
        if (module_ == nullptr)
            return nullptr;
        // A missing export gives null as a missing library does, so callers need one test. Nothing
        // checks Export against the real signature; the alias must match it.
        return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_ = nullptr;
};

class SystemSetupLibrary : public DirectXSetupLibrary {
public:
    int GetVersion(std::string_view folder, uint32_t& version, uint32_t& revision) override
    {
        const SetupLibraryCall library(folder);
        const auto get = library.Find<GetVersionExport>("DirectXSetupGetVersion");
        if (get == nullptr) {
            // The largest positive signed 32-bit value: by the rule stated for
            // IsDirectXVersionSufficient, a minimum version of 9 is met, so a missing library does
            // not read as an old runtime.
            version = revision = 0x7FFFFFFF;
            return 1;
        }
        // The export takes DWORD pointers, a different type from uint32_t, hence the locals.
        // Starting at zero, they stay defined if it fails without writing.
        DWORD v = 0, r = 0;
        const int result = get(&v, &r);
        version = v;
        revision = r;
        return result;
    }
    int ShowLicence(std::string_view folder, void* parent) override
    {
        const SetupLibraryCall library(folder);
        const auto show = library.Find<ShowLicenceExport>("DirectXSetupShowEULA");
        // 0 is not the 6 of an accepted licence, so a missing export counts as not accepted.
        return show != nullptr ? show(static_cast<HWND>(parent)) : 0;
    }
    int Setup(std::string_view folder, void* parent, uint32_t flags) override
    {
        const SetupLibraryCall library(folder);
        const auto setup = library.Find<SetupExport>("DirectXSetupW");
        if (setup == nullptr)
            return -9;
        // A string_view need not end in a zero, so it is copied to a string before the conversion.
        Wide wideFolder(std::string(folder).c_str());
        return setup(static_cast<HWND>(parent), const_cast<LPWSTR>(wideFolder.Get()), flags);
    }
};

void SetText(HWND dialog, int control, const std::string& text)
{
    SetDlgItemTextW(dialog, control, Wide(text.c_str()).Get());
}

INT_PTR CALLBACK PromptProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG: {
        CenterWindow(dialog, GetParent(dialog));
        SetWindowTextW(dialog, Wide(InstallerProductData::Get().Substitute("{ProductName}").c_str()).Get());
        // Show passes 0 as the creation parameter, so the texts come from the shared Texts(),
        // which must be filled before the dialog opens.
        const DirectXPromptTexts& texts = DirectXPromptDialog::Texts();
        SetText(dialog, IDC_DIRECTX_YES, texts.yes);
        SetText(dialog, IDC_DIRECTX_NO, texts.no);
        SetText(dialog, IDC_DIRECTX_CANCEL, texts.cancel);
        SetText(dialog, IDC_DIRECTX_MESSAGE, texts.message);
        return TRUE;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) != 0)
            return FALSE;
        // The end codes are the values of DirectXAnswer and must change together with it: 0
        // Install, 1 Continue, 2 Cancel.
        switch (LOWORD(wParam)) {
        case IDC_DIRECTX_YES: EndDialog(dialog, 0); return TRUE;
        case IDC_DIRECTX_NO: EndDialog(dialog, 1); return TRUE;
        case IDC_DIRECTX_CANCEL: EndDialog(dialog, 2); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    default: return FALSE;
    }
}

class PromptDialog : public DirectXPrompt {
public:
    explicit PromptDialog(HINSTANCE instance) : instance_(instance) {}
    int Show(const DirectXPromptTexts&, void* parent) override
    {
        // DialogBoxParamW gives -1 when the dialog cannot be created, which by the interface's
        // rule counts as Install.
        return static_cast<int>(DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_DIRECTX_PROMPT),
                                                static_cast<HWND>(parent), PromptProcedure, 0));
    }

private:
    HINSTANCE instance_;
};

} // namespace

DirectXSetupLibrary& SystemDirectXSetupLibrary()
{
    // Built at the first call and kept until the program ends, so the reference stays valid; the
    // object holds no state between calls.
    static SystemSetupLibrary library;
    return library;
}

Result DirectXPromptDialog::Run(void* instance, void* parent, uint32_t minimumVersion, uint32_t minimumRevision,
                                std::string_view versionText, bool& restart)
{
    PromptDialog prompt(static_cast<HINSTANCE>(instance));
    // The library and prompt arguments select the portable overload, so this does not call itself.
    return Run(SystemDirectXSetupLibrary(), prompt, parent, minimumVersion, minimumRevision, versionText, restart);
}

bool RunSystemDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                           bool& restart, Result& result)
{
    // A null name means the running executable, so dialog 102 must be in its resources.
    result = DirectXPromptDialog::Run(GetModuleHandleW(nullptr), GetDialogOwnerWindow(), minimumVersion,
                                      minimumRevision, versionText, restart);
    return true;
}
