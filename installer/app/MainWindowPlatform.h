// MainWindowPlatform.h - the operating-system side of the main window's single-instance check.
#pragma once

#include <string>

// Takes the lock at the host path without waiting and keeps it until the process ends (or
// ReleaseInstanceLock); true when this process holds it afterwards, also when the lock file cannot
// be made at all (the installer then runs alone), false when another process holds it.
bool TakeInstanceLock(const std::string& hostPath);
void ReleaseInstanceLock();
