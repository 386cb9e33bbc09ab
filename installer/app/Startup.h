// Startup.h - the program's start-up: the command-line option table, the start-up sequence that
// finds the patch archive and loads the installer's tables, and the state it keeps for the rest of
// the run.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

// Parses the arguments (the program name first) with the option table into the option store
// (GetOption): each option takes a string, as --name=value or --name value, and a repeated option
// keeps its last value. A name is matched in any case and with any dashes before it or inside it
// (-nondestructive, --NonDestructive, --skip-post-launch). An option read only as given or not (a
// flag: nondestructive, forceincremental, weaksignaturecheck, skippostlaunch, nopatchnotes) written
// without a value takes "1"; any other option without its value is an ERROR naming it (the values
// given are stored all the same). A word the parse cannot take (an option not in the table, a word
// that is no option, "--") is skipped alone and the parse goes on after it; in the form --name value,
// a word that begins with '-' is the next option, not the value. Values of path options given as
// absolute host paths ("/...") are stored in their drive form.
Result ParseCommandLine(int count, const char* const* arguments);
// What the command line asks for before anything runs: help, the version, or a run. The text is what
// to print: the help or the version for standard output; for a run, a warning for standard error
// (empty when there is none) with a line for each word that the parse skips. Nothing is stored or
// touched.
enum class CommandLineRequest { Run, Help, Version };
CommandLineRequest ExamineCommandLine(int count, const char* const* arguments, std::string& text);
// An option's value as a number, read like the C library's atoi (0 when it holds no digits).
int32_t GetOptionNumber(std::string_view option);
// The TCP port of the channel: the option hiddenPort cut to 16 bits, 9111 when it is not given.
uint16_t GetChannelPort();
// The option destination as the destination path: with one trailing '\' added unless it has one;
// empty for an empty value.
std::string DestinationFromOption(std::string_view value);

// The start-up sequence over the process's own arguments (or the given ones); true when the program
// may go on to its main window. Messages go through the engine's message presentation.
bool RunStartup();
bool RunStartup(int count, const char* const* arguments);
// The step at which the last RunStartup stopped (0 when it did not) and what that step does.
int GetStartupFailedStep();
// After RunStartup answered false: whether it stopped because it completed an install that an
// earlier run left interrupted (nothing else is to be installed; the run succeeded).
bool StartupCompletedPreviousInstall();
const char* GetStartupStepName(int step);
// The message that stopped a step after the texts loaded (the page texts, the patch script): what
// the installed game or the patch lacks, which names the cause better than the step. Empty for the
// other stops.
const std::string& GetStartupStopCause();

// Wraps the one result in a list and shows it through ShowMessages; answers the button taken.
int ShowStatus(const Result& result, std::string_view title, std::string_view button1, const char* button2,
               int defaultButton);

// The state start-up keeps.
const char* GetOwnFolder();     // the running program's folder, with a trailing '\'
const char* GetBootstrapExe();  // the option path, else the running program
const char* GetBootstrapPath(); // the folder of BootstrapEXE, with a trailing '\'
const std::string& GetDestinationPath(); // empty when none is known
void SetDestinationPath(std::string_view path);
bool IsStreamingActive();
// Whether start-up opened the skin archive: the dialogs then take their skinned look.
bool SkinEnabled();
// Sets what SkinEnabled answers (tests that open a skin archive of their own).
void SetSkinEnabled(bool enabled);
// The program shutdown starts, with '/' made '\'; empty when none was recorded.
void SetLaunchOnShutdown(std::string_view path);
const std::string& GetLaunchOnShutdown();
// How long start-up waits for the decryption key (5000 ms unless a test sets another).
void SetDecryptionKeyWait(uint32_t milliseconds);
// Runs once start-up knows that a controlling program drives the run, before it connects: the
// program's entry installs its signal handling there.
void SetHiddenProcessingHook(void (*hook)());
// Forgets the state (the patch file kept for the run with it), the option values and the skin archive
// (tests start afresh).
void ResetStartupState();
