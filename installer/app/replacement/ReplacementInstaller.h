// ReplacementInstaller.h - a newer build of the installer offered by the maker's service: fetched in
// the background, kept in a machine-wide store, and started on a later run in place of this one.
//
// A stored build is one folder per version below the store, holding the files its signed archive's
// list extracted and that archive itself ("replacement-installer.RUZ"). A stored build is started
// from a copy in a private folder of the run: its archive copied there, authenticated again with the
// maker's strong key and its list run there; a build whose stored executable differs from the
// archived one is not started.
#pragma once

#include "engine/version/VersionNumber.h"

#include <cstdint>
#include <string>

constexpr const char* kReplacementArchiveName = "replacement-installer.RUZ";

// True when a newer stored installer was started (start-up then ends the program).
bool LaunchReplacementInstaller();
// Starts the background download of the build the service offers, at most once per run.
void StartReplacementInstallerDownload();
// Lets a running background download finish within the grace period, then cancels it and waits for
// its thread. Shutdown calls it before the libraries go.
void StopReplacementInstallerDownload();
// The grace period of StopReplacementInstallerDownload (10,000 ms unless a test sets another).
void SetReplacementDownloadGrace(uint32_t milliseconds);
// The most bytes a replacement archive may hold, downloaded or copied from the store (256 MiB unless a
// test sets another).
void SetReplacementArchiveCeiling(uint64_t bytes);

// The address of the replacement archive that the service names, or empty; fetched once per run. The
// product data's ReplacementInstallerURL is used as a format only when it reads exactly a text, a
// number and a text (the product type, this build's revision and "Win").
std::string FetchReplacementInstallerURL();
// The store: "<common application data>\Tarnvale\InstallerReplacements\<product type>", or empty.
std::string GetReplacementInstallerFolder(const std::string& productType);
// The executable of the newest stored version, or empty when there is none or it is missing.
std::string FindReplacementInstaller(const std::string& productType);
// The version of the running program: on POSIX the build's version, set in CMake.
VersionNumber GetOwnVersion();
// The arguments for the replacement, one per line feed: this run's arguments without their double
// quotes, and "--path=<own folder>" unless one of them begins with "--path=".
std::string BuildRelaunchCommandLine();
// The same over the given arguments (without the program name) and own folder.
std::string BuildRelaunchCommandLine(int count, const char* const* arguments, const std::string& ownFolder);

// The whole background download, run on the calling thread: fetch the address, download the archive,
// run its list (execute lines skipped) and store the build under its version. True when a build was
// stored; otherwise its working folder is removed. For tests; StartReplacementInstallerDownload runs it
// on its own thread.
bool DownloadReplacementInstaller();

// Forgets the cached address and the download thread's state (tests start afresh).
void ResetReplacementInstallerState();
