// Shutdown.h - the end of every run, also after a failed start-up: the program the install asked to
// start at the end, and the removal of the run's temporary data folder.
#pragma once

void RunShutdown();
