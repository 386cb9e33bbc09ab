// Fuzz target: the lexical path rules over any text, as install scripts and archives hand them in.
// A full form never keeps "." or ".." or an empty component, never climbs above its root, fits its
// buffer, and comes out the same when made full again.
#include "system/file/WindowsPath.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Tarnvale;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckComponents(const char* full)
{
    size_t root = WindowsPath::FullRootLength(full);
    Check(root <= std::strlen(full));
    std::string rest(full + root);
    if (!rest.empty() && rest[0] == '\\')
        rest.erase(0, 1);
    for (size_t start = 0; start < rest.size();) {
        size_t end = rest.find('\\', start);
        std::string component = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        Check(!component.empty() && component != "." && component != "..");
        Check(component.find('/') == std::string::npos);
        start = end == std::string::npos ? rest.size() : end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 2048)
        return 0;
    static const char* const workingDirectories[] = {"C:\\", "C:\\w\\x", "D:\\deep\\er", "\\\\srv\\share\\w", "bad"};
    const char* working = workingDirectories[data[0] % 5];
    size_t capacity = 1 + data[0] / 5 % 200;
    std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
    path = path.c_str(); // up to the first NUL, as a text

    WindowsPath::IsAbsolute(path.c_str());
    Check(WindowsPath::RootLength(path.c_str()) <= static_cast<int64_t>(path.size()) + 1);

    std::string out(capacity + 1, '\x7f'); // one guard byte
    if (!WindowsPath::MakeFull(path.c_str(), working, out.data(), capacity, data[0] & 1))
        return 0;
    Check(out[capacity] == '\x7f');
    size_t length = std::strlen(out.c_str());
    Check(length < capacity);
    Check(WindowsPath::IsAbsolute(out.c_str()) || length == 3 || out[0] == '\\');
    std::string full = out.substr(0, length);
    if (full.size() > 3 && full.back() == '\\')
        full.pop_back();
    CheckComponents(full.c_str());

    std::string again(capacity + 1, '\0');
    Check(WindowsPath::MakeFull(full.c_str(), "C:\\", again.data(), capacity));
    Check(full == again.c_str());
    return 0;
}
