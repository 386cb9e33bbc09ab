// ProgramEntry.h - the program's entry: start-up, the hidden main window, the install when a
// destination is known, the message loop, and shutdown.
#pragma once

// Runs the program over the process's own arguments. The exit status is 0 only after a committed
// install and 1 otherwise; the console then names the step that stopped the run.
int RunProgram();
