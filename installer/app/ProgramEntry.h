// ProgramEntry.h - the program's entry: start-up, the hidden main window, the install when a
// destination is known, the message loop, and shutdown.
#pragma once

// Runs the program over the process's own arguments. The exit status is 0 only after a committed
// install and 1 otherwise; the console then names the step that stopped the run. --help (-h) and
// --version print their text and answer 0 without making or reading anything. A word that the
// option parse cannot take is named on standard error, with the options it leaves without a value,
// and the run goes on.
int RunProgram();

// Under a controlling program a fatal signal and a request to stop (SIGTERM, SIGINT) end the process
// at once with the signal's number as its status: no exit handlers run, which could wait for a lock
// the failing thread holds. The connection to the controller closes with the process. An ordinary run
// keeps each signal's own action. The program's entry installs it as the hidden-processing hook
// (tests never do).
void InstallSignalExits();
