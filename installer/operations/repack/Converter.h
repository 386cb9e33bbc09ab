// Converter.h - the transformation step of a repack element: reads the element's inputs from the
// archives of their channels (or from disk), produces one output and hands it to the current repack
// target. The shared steps every converter uses live here too.
#pragma once

#include "engine/InstallerState.h"
#include "engine/base/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnvale {
class IOUnit;
}
class Buffer;
class InstallerFile;
class RUZFile;
class RepackTarget;

using ArchiveStack = std::vector<InstallerState::ArchiveEntry>;

class Converter {
public:
    virtual ~Converter() = default;

    // Writes at most one output named to into the target. size is the script's (0xFFFFFFFF: none).
    virtual Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                           std::string_view input1, const ArchiveStack& stack1, std::string_view to,
                           std::string_view options, uint32_t size, bool approximate) = 0;
    // Bytes written, and progress weight, per byte of the script's size.
    virtual float SizeFactor() { return 1.0f; }
    virtual float CostFactor() { return 1.0f; }
    // Whether the converter takes n non-empty inputs.
    virtual bool AcceptsInputs(int n) { return n == 1; }

    // Where an input is read. What was opened is left in the two holders.
    struct Input {
        Tarnvale::IOUnit* unit = nullptr; // owned by the holder that opened it
        std::string path;                 // the path that was opened
        uint32_t crc = 0;                 // the stored CRC-32 of an archived input
        bool archived = false;
    };
    // With archives on the stack: base path + name in each of them, newest first (null entries are
    // skipped); the first that opens wins, else the oldest's ERROR. With none and a disk holder: source
    // path + base path + name as the current pass reads it. Otherwise not found.
    static Result& ResolveInput(Result& result, std::string_view name, const ArchiveStack& stack, RUZFile& archived,
                                InstallerFile* disk, Input& input);
    // ResolveInput and the input's size; an input of 4 GiB or more is refused.
    static Result& OpenInput(Result& result, std::string_view name, const ArchiveStack& stack, RUZFile& archived,
                             InstallerFile& disk, Input& input, uint32_t& size);
    // The input read whole into the buffer; with crc, an archived input's stored CRC-32 goes there. An
    // input of 4 GiB or more is refused before it is read.
    static Result& Load(Result& result, std::string_view name, const ArchiveStack& stack, Buffer& buffer,
                        uint32_t* crc = nullptr);
    // The ERROR of a failed read, naming the opened file (and its archive) and the thread's last error.
    static Result MakeReadError(const RUZFile& archived, const InstallerFile& disk);
    // The buffer as the output: Open, its bytes written (in 4 MiB pieces to a target that takes chunks,
    // else in one Write; none when empty) with the operation's progress following them, then Close, or
    // Abort when anything reported a WARNING or worse.
    static Result& WriteBuffer(Result& result, RepackTarget& target, const Buffer& buffer, std::string_view to,
                               std::string_view source, std::string_view options);
    // The same for an output of size bytes that piece(read, offset, count) gives a piece at a time:
    // the count bytes at offset, or null with its ERROR in read when they cannot be had. Pieces are of
    // at most 4 MiB to a target that takes chunks, else the whole output is one.
    static Result& WritePieces(Result& result, RepackTarget& target, uint32_t size, std::string_view to,
                               std::string_view source, std::string_view options,
                               const std::function<const uint8_t*(Result& read, uint32_t offset, uint32_t count)>& piece);
    // The ERROR for an input of 4 GiB or more, which sizes and offsets of 32 bits cannot carry.
    static Result InputTooLarge(std::string_view path, const char* method);
};
