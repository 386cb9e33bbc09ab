// The build machine's own tools (the Python fixture and check tools, nginx's launcher) run from tests
// by a shell of the build machine, and the paths by which those tools find the tests' files.
//
// On POSIX the test runs them itself. A Windows test runs under Wine, which cannot start them: it asks
// the host-command service (tests/tools/host_commands.py), which CTest starts natively before the
// tests, to run the command; the service gives the Windows paths in it their host form.
#pragma once

#include "system/Platform.h"

#include <cstdio>
#include <string>
#if defined(_WIN32)
#include "system/net/Socket.h"

#include <fstream>
#include <sstream>
#endif

namespace TarnvaleTest {

#if defined(_WIN32)
namespace HostService {

// Sends one request ("<token>\n<verb>\n<payload length>\n<payload>") and reads the answer "<status>\n<body>"; false
// when the service cannot be reached.
inline bool Ask(const std::string& verb, const std::string& payload, int* status, std::string* body)
{
    std::ifstream state(TARNVALE_BINARY_DIR "/host-commands.state");
    unsigned port = 0;
    std::string token;
    if (!(state >> port >> token))
        return false;
    using namespace Tarnvale;
    static const bool started = Net::Startup();
    (void)started;
    Net::Socket socket = Net::kNoSocket;
    if (!Net::ConnectTo(&socket, Net::Address{0x7F000001, static_cast<uint16_t>(port)}, true))
        return false;
    const std::string request = token + "\n" + verb + "\n" + std::to_string(payload.size()) + "\n" + payload;
    for (size_t sent = 0; sent < request.size();) {
        const int64_t count = Net::Send(socket, request.data() + sent, request.size() - sent);
        if (count <= 0) {
            Net::CloseSocket(&socket, true);
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    std::string answer;
    char chunk[65536];
    for (int64_t count; (count = Net::Receive(socket, chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<size_t>(count));
    Net::CloseSocket(&socket, false);
    const size_t lineEnd = answer.find('\n');
    if (lineEnd == std::string::npos)
        return false;
    *status = std::atoi(answer.substr(0, lineEnd).c_str());
    *body = answer.substr(lineEnd + 1);
    return true;
}

} // namespace HostService
#endif

// The path by which the build machine's tools reach a file the test names by `path`.
inline std::string HostPath(const std::string& path)
{
#if defined(_WIN32)
    int status = 0;
    std::string translated;
    return HostService::Ask("path", path, &status, &translated) ? translated : path;
#else
    return path;
#endif
}

// Runs a command with the shell of the system the test runs on (a program of this build, say) and
// answers its standard output; `status` receives its exit status (0 for success; -1 when it could not
// be run).
inline std::string RunCommandHere(const std::string& command, int* status = nullptr)
{
    std::string output;
    int result = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        result = pclose(pipe);
    }
    if (status != nullptr)
        *status = result;
    return output;
}

// Runs a shell command of the build machine, as RunCommandHere does.
inline std::string RunHostCommand(const std::string& command, int* status = nullptr)
{
#if defined(_WIN32)
    std::string output;
    int result = -1;
    if (!HostService::Ask("run", command, &result, &output))
        result = -1;
    if (status != nullptr)
        *status = result;
    return output;
#else
    return RunCommandHere(command, status);
#endif
}

} // namespace TarnvaleTest
