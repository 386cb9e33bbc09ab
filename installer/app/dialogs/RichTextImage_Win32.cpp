// RichTextImage_Win32.cpp - pictures in a rich-edit control: a bitmap wrapped in a minimal data
// object, made into a static OLE picture and inserted at the selection.
#include "app/dialogs/MessageDialog.h"

#include "engine/base/WindowsHeaders.h"

#include <richedit.h>
#include <richole.h>

namespace {

// Hands out copies of one bitmap, which stays its caller's.
class CImageDataObject : public IDataObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Only these two interfaces are offered; a successful query adds the reference its
        // receiver has to release.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *object = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        // The object deletes itself with its last reference, so it must be created with new.
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM* medium) override
    {
        // The receiver frees what it gets, since pUnkForRelease is null below. A duplicate is
        // handed out so that this never deletes the caller's bitmap. The requested format is not
        // looked at: the answer is a bitmap in each case.
        HANDLE copy = OleDuplicateData(medium_.hBitmap, CF_BITMAP, 0);
        if (copy == nullptr)
            return E_HANDLE;
        medium->tymed = TYMED_GDI;
        medium->hBitmap = static_cast<HBITMAP>(copy);
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    // Keeps the descriptions and the bitmap's handle, not a copy of the picture, and ignores the
    // ownership flag. It has to be called before GetData, which duplicates the handle stored here.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, WINBOOL) override
    {
        format_ = *format;
        medium_ = *medium;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    FORMATETC& Format() { return format_; }

private:
    // Private, so outside code can end the object only through Release.
    virtual ~CImageDataObject() = default;

    // Starts at zero, so the first reference comes from the QueryInterface call in
    // InsertBitmapIntoRichEdit.
    ULONG references_ = 0;
    STGMEDIUM medium_{};
    FORMATETC format_{};
};

} // namespace

void InsertBitmapIntoRichEdit(void* richEdit, void* bitmap)
{
    auto* editOle = static_cast<IRichEditOle*>(richEdit);
    if (editOle == nullptr || bitmap == nullptr)
        return;
    CoInitialize(nullptr);
    IDataObject* data = nullptr;
    auto* image = new CImageDataObject;
    image->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data));
    // The whole content (index -1) as a GDI bitmap, for no particular target device.
    FORMATETC format{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
    STGMEDIUM medium{};
    medium.tymed = TYMED_GDI;
    medium.hBitmap = static_cast<HBITMAP>(bitmap);
    data->SetData(&format, &medium, FALSE);

    IOleClientSite* site = nullptr;
    ILockBytes* bytes = nullptr;
    IStorage* storage = nullptr;
    IOleObject* object = nullptr;
    CLSID classId{};
    // Each step needs the results of those before it, and the chain stops at the first failure,
    // leaving the later pointers null. The storage lives in global memory that is freed with its
    // lock bytes (TRUE). OLERENDER_FORMAT makes OLE fetch the bitmap through GetData and keep it
    // in the static object.
    if (SUCCEEDED(editOle->GetClientSite(&site)) && site != nullptr &&
        SUCCEEDED(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes)) &&
        SUCCEEDED(StgCreateDocfileOnILockBytes(bytes, STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_READWRITE, 0,
                                               &storage)) &&
        SUCCEEDED(OleCreateStaticFromData(data, IID_IOleObject, OLERENDER_FORMAT, &image->Format(), site, storage,
                                          reinterpret_cast<void**>(&object))) &&
        object != nullptr && SUCCEEDED(OleSetContainedObject(object, TRUE)) &&
        SUCCEEDED(object->GetUserClassID(&classId))) {
        // The zeroed size lets the object determine its own extent in the text.
        REOBJECT insert{};
        insert.cbStruct = sizeof(REOBJECT);
        insert.clsid = classId;
        // Puts the picture at the current selection, which it replaces; an empty selection makes
        // it a plain insertion.
        insert.cp = REO_CP_SELECTION;
        insert.dvaspect = DVASPECT_CONTENT;
        insert.poleobj = object;
        insert.pstg = storage;
        insert.polesite = site;
        insert.dwFlags = 0;
        editOle->InsertObject(&insert);
    }
    // Reached on success and on failure alike. These calls give up this function's own references,
    // and the null tests cover the steps that did not run.
    if (object != nullptr)
        object->Release();
    if (site != nullptr)
        site->Release();
    if (storage != nullptr)
        storage->Release();
    if (bytes != nullptr)
        bytes->Release();
    // Gives back the reference taken by QueryInterface; the data object is deleted here unless OLE
    // still holds it.
    data->Release();
}
