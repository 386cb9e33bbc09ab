// TextLineReader.h - walks a text in memory word by word and line by line.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>

// The text is not owned: the caller keeps it alive while reading. It needs no terminating NUL; NUL
// bytes end words but not lines. Reading past the end yields empty words and lines.
class TextLineReader {
public:
    Result& Init(Result& result, const void* data, uint32_t size);
    bool AtEnd() const { return position_ >= size_; }
    // Advances over NUL, space and tab bytes (line ends stay).
    void SkipBlanks();
    // The bytes up to the next NUL or white space (space, 0x09 to 0x0D), then SkipBlanks.
    void ReadWord(std::string& word);
    // The rest of the line without its end; the end (CR LF, CR or LF) is consumed.
    void ReadLine(std::string& line);
    // Advances over one CR LF, CR or LF; nothing when none follows.
    void SkipLineEnd();

private:
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t position_ = 0;
};
