// ptc_apply: applies a PTC patch to a source file and writes the result.
//
//     ptc_apply SOURCE|- PATCH OUTPUT
//
// "-" stands for no source (stored and Ogg patches need none). Exit status 0 when the output was
// written; 1 with the reason on stderr, and no output file, when anything failed; 2 for a wrong
// command line.
#include "operations/Buffer.h"
#include "operations/InstallerBSDiff.h"

#include "engine/SymbolTable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A file's bytes, left uninitialised until read: a large source is not written twice.
struct Bytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// The whole file, or false with the reason in error.
bool ReadWhole(const char* path, Bytes& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && size <= 0xFFFFFFFFL && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.size = static_cast<size_t>(size);
        bytes.data.reset(new uint8_t[bytes.size > 0 ? bytes.size : 1]);
        ok = std::fread(bytes.data.get(), 1, bytes.size, file) == bytes.size;
    }
    std::fclose(file);
    if (!ok)
        error = std::string(path) + ": cannot be read whole (or is 4 GiB or larger)";
    return ok;
}

bool WriteWhole(const char* path, const Buffer& buffer, std::string& error)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(buffer.GetData(), 1, buffer.GetSize(), file) == buffer.GetSize();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        error = std::string(path) + ": cannot be written";
        std::remove(path);
    }
    return ok;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "ptc_apply: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: ptc_apply SOURCE|- PATCH OUTPUT\n", stderr);
        return 2;
    }
    InstallerLocalization::Get().SetSymbol("ErrorApplyingPatch%s", "Error applying patch %s:");
    InstallerLocalization::Get().SetSymbol("ContactTechSupport", "");

    std::string error;
    Bytes source;
    Bytes patch;
    const bool noSource = std::strcmp(argv[1], "-") == 0;
    if ((!noSource && !ReadWhole(argv[1], source, error)) || !ReadWhole(argv[2], patch, error))
        return Fail(error);

    // The buffer's inline storage is 4 MiB: too large for the stack.
    const auto output = std::make_unique<Buffer>();
    Result result;
    if (ApplyPatch(result, argv[2], source.data.get(), static_cast<uint32_t>(source.size), 0, patch.data.get(),
                   static_cast<uint32_t>(patch.size), *output)
            .IsError())
        return Fail(result.message);
    if (!WriteWhole(argv[3], *output, error))
        return Fail(error);
    return 0;
}
