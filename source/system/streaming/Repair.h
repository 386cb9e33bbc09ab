// Repair.h - the repair of damaged archive data from a repair server.
//
// Repair is switched on by naming a server; from then on every archive that the archive library opens
// on an IO unit gets a repair context.
#pragma once

#include <string>
#include <string_view>

namespace Tarnvale::Repair {

// Sets the process-wide repair server (a host name); an empty name switches repair off.
void SetServer(std::string_view host);
// The repair server; empty while none is set.
std::string GetServer();

// Appends a line (printf-style, bringing its own line end) to "Logs/Repair.log" in the program's base
// folder, with the time in front. Failures are silent.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Tarnvale::Repair
