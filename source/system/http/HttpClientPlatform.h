// HttpClientPlatform.h - the transport side of the HTTP download client: each platform's request
// (HttpClient_<platform>.cpp) and the calls by which the portable half (HttpClient.cpp) makes, starts
// and runs it.
#pragma once

#include "system/http/DownloadCallback.h"
#include "system/http/HttpMessage.h"

namespace Tarnvale::URL {

struct HttpRequest;

// A new request for the URL with the callback's time-out, its plan still empty; null when the URL is
// not http or https with a host.
HttpRequest* NewRequest(const char* url, DownloadCallback* callback);
// The plan that PlanRequest fills.
RequestPlan& RequestPlanOf(HttpRequest* request);
// Opens the process-wide transport on first use (a failed attempt is repeated by the next request)
// and sets up the request's transfer: null when both worked, else the reason.
const char* StartTransport(HttpRequest* request);
// Frees a request that has not been run.
void DeleteRequest(HttpRequest* request);
// Hands the request to a reader thread; false, the request still the caller's, when none can start.
bool StartReader(HttpRequest* request);
// Runs the request on this thread to its one OnComplete, and frees it.
void RunRequest(HttpRequest* request);

} // namespace Tarnvale::URL
