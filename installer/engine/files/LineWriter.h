// LineWriter.h - buffered writing of text lines with CR LF ends to a disk file.
//
// Text reaches the file in blocks of at least 4096 bytes, one write per block, plus a final write at
// Close. Text written while no file is open stays in the buffer and is dropped at destruction.
#pragma once

#include "engine/files/InstallerFile.h"
#include "engine/base/LineSink.h"

#include <cstdint>
#include <string>
#include <string_view>

class LineWriter : public InstallerFile, public LineSink {
public:
    static constexpr uint32_t kBufferSize = 4096;

    LineWriter() { buffer_.reserve(kBufferSize); }
    // Closes the file; the result is dropped.
    ~LineWriter();

    // Opens an existing file (read and write, else read only) and writes on from its end.
    Result& OpenForAppend(Result& result, std::string_view path);
    // Buffers the text; flushes once the buffer holds 4096 bytes or more.
    Result& Write(Result& result, std::string_view text);
    // The text followed by CR LF.
    Result& WriteLine(Result& result, std::string_view text) override;
    // Writes the buffer at the write position; the buffer is emptied whatever the write's outcome.
    // Without an open file nothing happens and the buffer is kept.
    Result& Flush(Result& result);
    // Flush, then close the file (closed even when the flush failed).
    Result& Close(Result& result);
    // Empties the buffer, moves the write position to 0 and empties an open file.
    void Truncate();

private:
    uint32_t writePosition_ = 0;
    std::string buffer_;
};
