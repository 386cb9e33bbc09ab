// BrowserHost.h - the host of the system's web-browser control inside a dialog control (Windows
// only): one host record per host window, kept in the window's user data, with the site objects the
// browser talks to. Windows are passed as void*.
#pragma once

#include <cstddef>

// 0 on success; -1 without memory for the record, -2 when the browser cannot be created, -3 when it
// cannot be activated (the browser is then closed and the record freed).
int AttachBrowser(void* window);
// Closes and releases the browser and frees the record; nothing for a window without one.
void DetachBrowser(void* window);
// 0; -5 without the browser's navigation interface, -6 when the URL text cannot be allocated.
int NavigateBrowser(void* window, const wchar_t* url);
void SizeBrowser(void* window, long width, long height);
// 0 with the document element's offset height, scroll height and scroll top; -1 when unreadable.
int GetDocumentScroll(void* window, long& offsetHeight, long& scrollHeight, long& scrollTop);

// The host record and its client site (an IOleClientSite*), for the browser and for tests of the
// site objects; the record is freed with FreeBrowserHostRecord.
struct BrowserHostRecord;
BrowserHostRecord* NewBrowserHostRecord(void* window);
void FreeBrowserHostRecord(BrowserHostRecord* record);
void* GetBrowserClientSite(BrowserHostRecord* record);
// The placeholder storage the browser is created on (an IStorage*).
void* GetBrowserPlaceholderStorage();
