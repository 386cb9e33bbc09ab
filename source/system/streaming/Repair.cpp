// Repair.cpp - the repair server setting.
#include "system/streaming/Repair.h"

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

} // namespace Tarnvale::Repair
