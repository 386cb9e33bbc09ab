// LineWriter.cpp - text lines through a 4 KiB buffer.
#include "engine/files/LineWriter.h"

LineWriter::~LineWriter()
{
    Result ignored;
    Close(ignored);
}

Result& LineWriter::OpenForAppend(Result& result, std::string_view path)
{
    if (Open(result, path).IsError())
        return result;
    Result size;
    result.KeepWorst(GetFileSize(size, writePosition_));
    return result;
}

Result& LineWriter::Write(Result& result, std::string_view text)
{
    buffer_.append(text);
    // The whole buffer goes out at once: 4000 bytes held plus 200 more make one write of 4200.
    if (buffer_.size() >= kBufferSize)
        return Flush(result);
    result = Result::Ok();
    return result;
}

Result& LineWriter::WriteLine(Result& result, std::string_view text)
{
    // Appended without the size test, so a flush comes only after the CR LF is in the buffer too.
    buffer_.append(text);
    return Write(result, "\r\n");
}

Result& LineWriter::Flush(Result& result)
{
    result = Result::Ok();
    if (!IsOpen() || buffer_.empty())
        return result;
    Overwrite(result, writePosition_, static_cast<uint32_t>(buffer_.size()), buffer_.data());
    // Moves on even after a failed write, so later text keeps its offset.
    writePosition_ += static_cast<uint32_t>(buffer_.size());
    buffer_.clear();
    return result;
}

Result& LineWriter::Close(Result& result)
{
    Flush(result);
    Result closed;
    // The separate Result keeps a flush error from being overwritten by a successful close.
    result.KeepWorst(InstallerFile::Close(closed));
    return result;
}

void LineWriter::Truncate()
{
    buffer_.clear();
    writePosition_ = 0;
    if (IsOpen()) {
        Result ignored;
        Resize(ignored, 0);
    }
}
