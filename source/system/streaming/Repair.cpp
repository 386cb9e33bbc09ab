// Repair.cpp - the repair server setting.
#include "system/streaming/Repair.h"

#include "system/log/Log.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <cstdarg>
#include <mutex>

namespace Tarnvale::Repair {
namespace {

std::mutex serverLock;
std::string& Server()
{
    static std::string server;
    return server;
}

} // namespace

void SetServer(std::string_view host)
{
    std::lock_guard lock(serverLock);
    Server() = host;
}

std::string GetServer()
{
    std::lock_guard lock(serverLock);
    return Server();
}

void Log(const char* format, ...)
{
    // Built on each call: tests move the base folder.
    char base[260];
    char path[260];
    if (!System::GetBaseDirectory(base, sizeof base))
        base[0] = '\0';
    String::JoinPath(path, sizeof path, base, "Logs/Repair.log");
    va_list arguments;
    va_start(arguments, format);
    Tarnvale::Log::VPrintf(path, format, arguments);
    va_end(arguments);
}

} // namespace Tarnvale::Repair
