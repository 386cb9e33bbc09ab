// MainWindow_Posix.cpp - the single-instance lock on POSIX: an advisory lock on a file in the
// temporary folder, taken without waiting and held until the process ends.
#include "app/MainWindowPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int& LockDescriptor()
{
    static int descriptor = -1;
    return descriptor;
}

} // namespace

bool TakeInstanceLock(const std::string& hostPath)
{
    int& held = LockDescriptor();
    if (held >= 0)
        return true;
    // Not following a link: the temporary folder is shared, and the lock file is never written.
    const int descriptor = open(hostPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return true;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return false;
    }
    held = descriptor;
    return true;
}

void ReleaseInstanceLock()
{
    int& held = LockDescriptor();
    if (held < 0)
        return;
    close(held);
    held = -1;
}
