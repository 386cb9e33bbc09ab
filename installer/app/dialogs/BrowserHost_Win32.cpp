// BrowserHost_Win32.cpp - the system's web-browser control hosted in a dialog control, with the few
// site objects it needs. None of them is reference-counted: they live in the host record, which
// lives from AttachBrowser to DetachBrowser.
#include "app/dialogs/BrowserHost.h"

#include "engine/base/WindowsHeaders.h"

#include <exdisp.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <new>

namespace {

// The web-browser control.
constexpr CLSID kWebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};

// Declared ahead because each site object keeps a pointer back to the record that contains it,
// while the record needs the complete site classes for its members.
struct Record;

// The object handed to OleCreate and DoVerb, and so the browser's way into the host: from here it
// reaches the in-place site and the UI handler by calling QueryInterface, which the record answers
// for all of them.
class ClientSite : public IOleClientSite {
public:
    // Set by NewBrowserHostRecord. The methods that use it do not test it for null, so a site must
    // not be given out before it is set.
    Record* host = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    // The constant keeps a caller's last Release from destroying a member of the record. It also
    // means that references held by the browser do not keep the record alive, so the browser has
    // to be closed before the record is freed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        // There is no container object to offer; the out pointer is nulled first, as COM expects
        // of a failed request.
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// Answers the calls the browser makes while it activates inside the dialog control: it permits the
// activation, names the parent window and supplies the frame.
class InPlaceSite : public IOleInPlaceSite {
public:
    Record* host = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
    // S_OK is the permission to activate in place; S_FALSE would refuse it, and the browser could
    // not open inside the control.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT,
                                               LPRECT, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rectangle) override;
};

// Stands in for the application frame that an in-place object expects. The dialog has no shared
// menus, tool space or status bar, so border space and menu insertion are refused, while notices
// such as SetActiveObject and SetStatusText are accepted and dropped.
class Frame : public IOleInPlaceFrame {
public:
    Record* host = nullptr;
    // No lookup is offered here: the browser gets the frame as a typed pointer from
    // InPlaceSite::GetWindowContext, and Record::Query does not hand it out either.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return E_NOTIMPL; }
};

// Lets the host alter the browser's user interface. The return code carries the decision: S_OK
// says that the host has dealt with the matter, S_FALSE that it has not and the browser's own
// behaviour applies, so changing one for the other changes what the user sees.
class UIHandler : public IDocHostUIHandler {
public:
    Record* host = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // No context menu is shown.
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override
    {
        // dwFlags is left as the caller passed it, so borders and scroll bars are not decided
        // here.
        info->cbSize = sizeof(DOCHOSTUIINFO);
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override
    {
        // S_OK claims that the host shows its own menus and toolbars, which keeps the browser from
        // adding any.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override { return S_OK; }
    // S_FALSE reports the key as not handled, so the browser still processes its own keyboard
    // commands.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget**) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** dispatch) override
    {
        *dispatch = nullptr;
        // Scripts in the page get no host object through window.external.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override
    {
        *out = nullptr;
        // A null result with S_FALSE says that the address was not changed, so the browser goes to
        // it as it stands.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
};

// The placeholder storage the browser is created on: it accepts its class and nothing else.
class PlaceholderStorage : public IStorage {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return E_NOTIMPL;
    }
    // This has to succeed because creating an embedded object records its class in the storage.
    // The class is not kept, which does no harm here: the browser is closed with OLECLOSE_NOSAVE
    // and is not loaded again from this storage.
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
};

// The host record, in the order the browser's callers rely on.
struct Record {
    // Owns one reference, filled in by AttachBrowser and given up in CloseAndRelease. It is null
    // before creation has finished and after closing, which OnPosRectChange, BrowserOf and
    // DetachBrowser test.
    IOleObject* browser = nullptr;
    ClientSite site;
    InPlaceSite inPlace;
    Frame frame;
    // The dialog control that contains the browser. The handle is borrowed: freeing the record
    // does not destroy the window.
    HWND window = nullptr;
    UIHandler ui;

    // The one lookup the client site, the in-place site and the UI handler share.
    HRESULT Query(REFIID riid, void** object)
    {
        // IUnknown gives the same pointer whichever site is asked, since COM compares that pointer
        // to tell whether two interfaces belong to one object. No AddRef follows because the sites
        // do not count references.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
            *object = static_cast<IOleClientSite*>(&site);
        else if (IsEqualIID(riid, IID_IOleInPlaceSite))
            *object = static_cast<IOleInPlaceSite*>(&inPlace);
        else if (IsEqualIID(riid, IID_IDocHostUIHandler))
            *object = static_cast<IDocHostUIHandler*>(&ui);
        else {
            *object = nullptr;
            // Only the ids listed above are recognised. A request for IID_IOleWindow ends here,
            // for example, although InPlaceSite derives from that interface; a further interface
            // needs its own branch.
            return E_NOINTERFACE;
        }
        return S_OK;
    }
};

HRESULT ClientSite::QueryInterface(REFIID riid, void** object)
{
    return host->Query(riid, object);
}
HRESULT InPlaceSite::QueryInterface(REFIID riid, void** object)
{
    return host->Query(riid, object);
}
HRESULT UIHandler::QueryInterface(REFIID riid, void** object)
{
    return host->Query(riid, object);
}

// The browser makes its own window a child of the one returned here, which places it inside the
// dialog control.
HRESULT InPlaceSite::GetWindow(HWND* window)
{
    *window = host->window;
    return S_OK;
}

HRESULT Frame::GetWindow(HWND* window)
{
    *window = host->window;
    return S_OK;
}

// Supplies the surroundings for in-place activation. A null document window tells the browser that
// the document window and the frame window are the same, which holds here because the dialog
// control serves as both.
HRESULT InPlaceSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT, LPRECT,
                                      LPOLEINPLACEFRAMEINFO info)
{
    *frame = &host->frame;
    *document = nullptr;
    info->fMDIApp = FALSE;
    info->hwndFrame = host->window;
    // The frame has no accelerators for the browser to consult, so the table is null and its count
    // below is 0; the two must agree.
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

// Called when the browser wants another position or size. The host agrees by passing the same
// rectangle back through SetObjectRects, as both position and clipping area; it is that call which
// moves the object.
HRESULT InPlaceSite::OnPosRectChange(LPCRECT rectangle)
{
    IOleInPlaceObject* object = nullptr;
    // The browser may be null here: OleCreate receives the site before it has returned the object,
    // so a call back during creation must find nothing to do.
    if (host->browser != nullptr &&
        SUCCEEDED(host->browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&object)))) {
        object->SetObjectRects(rectangle, rectangle);
        object->Release();
    }
    return S_OK;
}

// Gives null for a window without a browser, because the user data is zero until AttachBrowser
// sets it and is zeroed again on failure and on detaching. The host window's GWLP_USERDATA is thus
// reserved for this code: any other value in it would be taken for a record.
Record* RecordOf(void* window)
{
    return reinterpret_cast<Record*>(GetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA));
}

// The interface comes with a reference of its own, which the caller must release. Null covers a
// window without a record, a record without a browser and a browser that lacks the interface.
IWebBrowser2* BrowserOf(void* window)
{
    Record* record = RecordOf(window);
    IWebBrowser2* browser = nullptr;
    if (record == nullptr || record->browser == nullptr ||
        FAILED(record->browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))))
        return nullptr;
    return browser;
}

// Needs a non-null browser. Close comes before Release and while the record still exists, because
// the browser may call its site objects as it shuts down. Nothing is saved, as the placeholder
// storage could not take it.
void CloseAndRelease(Record* record)
{
    record->browser->Close(OLECLOSE_NOSAVE);
    record->browser->Release();
    record->browser = nullptr;
}

} // namespace

// Gives the record a name that the header can declare, without adding members. Records are created
// as this type, so DetachBrowser may cast the Record pointer from the window back to it.
struct BrowserHostRecord : Record {};

BrowserHostRecord* NewBrowserHostRecord(void* window)
{
    // GMEM_FIXED makes the returned handle the address itself, so no lock is needed. As the record
    // is built in this block with placement new, it must end with an explicit destructor call and
    // GlobalFree, not with delete.
    void* block = GlobalAlloc(GMEM_FIXED, sizeof(BrowserHostRecord));
    if (block == nullptr)
        return nullptr;
    auto* record = new (block) BrowserHostRecord();
    // The site objects now point at the record that contains them, so a record must stay at its
    // address: in a copy, the sites would still refer to the first one.
    record->site.host = record->inPlace.host = record->frame.host = record->ui.host = record;
    record->window = static_cast<HWND>(window);
    return record;
}

// Frees memory only. The reference in browser is not given up here, so a live browser must go
// through CloseAndRelease first.
void FreeBrowserHostRecord(BrowserHostRecord* record)
{
    if (record == nullptr)
        return;
    record->~BrowserHostRecord();
    GlobalFree(record);
}

void* GetBrowserClientSite(BrowserHostRecord* record)
{
    // The conversion to the interface comes before the one to void*, because the receiver casts
    // back to IOleClientSite* and needs exactly that address. The record must not be null.
    return static_cast<IOleClientSite*>(&record->site);
}

void* GetBrowserPlaceholderStorage()
{
    // One object serves all host windows, which works because it holds no data. It lasts for the
    // process, so callers do not free it.
    static PlaceholderStorage storage;
    return static_cast<IStorage*>(&storage);
}

// Creates the browser, publishes the record in the window and then activates it, undoing the
// earlier steps on failure. The thread must have initialised OLE beforehand, and the window must
// not already have a record, since its user data is overwritten.
int AttachBrowser(void* window)
{
    BrowserHostRecord* record = NewBrowserHostRecord(window);
    if (record == nullptr)
        return -1;
    if (FAILED(OleCreate(kWebBrowser, IID_IOleObject, OLERENDER_DRAW, nullptr, &record->site,
                         static_cast<IStorage*>(GetBrowserPlaceholderStorage()),
                         reinterpret_cast<void**>(&record->browser))) ||
        record->browser == nullptr) {
        FreeBrowserHostRecord(record);
        return -2;
    }
    HWND host = static_cast<HWND>(window);
    // Stored before activation, so that the other functions can already find the browser if they
    // are called while DoVerb runs.
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    record->browser->SetHostNames(L"My Host Name", nullptr);
    RECT client{};
    // A client rectangle starts at 0,0, so right and bottom serve as width and height below: a
    // control of 400 by 300 gives right 400 and bottom 300.
    GetClientRect(host, &client);
    IWebBrowser2* browser = nullptr;
    // The chain stops at the first failure, and the QueryInterface call is last. The browser
    // pointer therefore needs releasing only when ok is true.
    bool ok = SUCCEEDED(OleSetContainedObject(record->browser, TRUE)) &&
              SUCCEEDED(record->browser->DoVerb(OLEIVERB_SHOW, nullptr, &record->site, -1, host, &client)) &&
              SUCCEEDED(record->browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)));
    if (ok) {
        ok = SUCCEEDED(browser->put_Left(0)) && SUCCEEDED(browser->put_Top(0)) &&
             SUCCEEDED(browser->put_Width(client.right)) && SUCCEEDED(browser->put_Height(client.bottom));
        browser->Release();
    }
    if (!ok) {
        // The order matters: the browser closes while its sites still exist, then the window
        // forgets the record, and only then is the memory freed, so RecordOf cannot return a freed
        // record.
        CloseAndRelease(record);
        SetWindowLongPtrW(host, GWLP_USERDATA, 0);
        FreeBrowserHostRecord(record);
        return -3;
    }
    return 0;
}

void DetachBrowser(void* window)
{
    auto* record = static_cast<BrowserHostRecord*>(RecordOf(window));
    if (record == nullptr)
        return;
    if (record->browser != nullptr)
        CloseAndRelease(record);
    // With the user data cleared, a second call finds no record and returns at once.
    SetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA, 0);
    FreeBrowserHostRecord(record);
}

// A result of 0 means that the request was handed to the browser, not that the page was loaded:
// the outcome of Navigate2 is not passed on.
int NavigateBrowser(void* window, const wchar_t* url)
{
    IWebBrowser2* browser = BrowserOf(window);
    if (browser == nullptr)
        return -5;
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocString(url);
    // SysAllocString also returns null for a null url, so that case ends with -6 too. The
    // interface reference must be given up on this path as well.
    if (target.bstrVal == nullptr) {
        browser->Release();
        return -6;
    }
    // One empty variant stands for the flags, the target frame, the post data and the headers, all
    // of them left out.
    VARIANT empty;
    VariantInit(&empty);
    browser->Navigate2(&target, &empty, &empty, &empty, &empty);
    // Frees the URL string; the empty variant owns nothing and needs no clearing.
    VariantClear(&target);
    browser->Release();
    return 0;
}

// AttachBrowser sets the size once, so this has to be called when the host window changes size.
// Without a browser it does nothing.
void SizeBrowser(void* window, long width, long height)
{
    if (IWebBrowser2* browser = BrowserOf(window)) {
        browser->put_Width(width);
        browser->put_Height(height);
        browser->Release();
    }
}

// Goes from the browser to the document, its root element and that element's scrolling interface.
// The outputs are written one after another, so they are meaningful only when the result is 0.
int GetDocumentScroll(void* window, long& offsetHeight, long& scrollHeight, long& scrollTop)
{
    IWebBrowser2* browser = BrowserOf(window);
    if (browser == nullptr)
        return -1;
    int result = -1;
    IDispatch* dispatch = nullptr;
    IHTMLDocument3* document = nullptr;
    IHTMLElement* element = nullptr;
    IHTMLElement2* element2 = nullptr;
    // Success alone is not enough for the document and the root element: both calls can succeed
    // with a null pointer, for instance before a page is loaded, hence the extra null tests.
    if (SUCCEEDED(browser->get_Document(&dispatch)) && dispatch != nullptr &&
        SUCCEEDED(dispatch->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&document))) &&
        SUCCEEDED(document->get_documentElement(&element)) && element != nullptr &&
        SUCCEEDED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&element2))) &&
        SUCCEEDED(element->get_offsetHeight(&offsetHeight)) && SUCCEEDED(element2->get_scrollHeight(&scrollHeight)) &&
        SUCCEEDED(element2->get_scrollTop(&scrollTop)))
        result = 0;
    // Each pointer stays null unless its step was reached and succeeded, so these tests release
    // exactly what was obtained, wherever the chain stopped.
    if (element2 != nullptr)
        element2->Release();
    if (element != nullptr)
        element->Release();
    if (document != nullptr)
        document->Release();
    if (dispatch != nullptr)
        dispatch->Release();
    browser->Release();
    return result;
}
