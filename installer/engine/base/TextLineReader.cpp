// TextLineReader.cpp - words and lines from a memory buffer.
#include "engine/base/TextLineReader.h"

namespace {

// Cuts a memory buffer into words and lines by moving one position forward, which never passes the
// size, so callers can alternate ReadWord and ReadLine until AtEnd.
bool IsWordEnd(uint8_t c) { return c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D); }

} // namespace

Result& TextLineReader::Init(Result& result, const void* data, uint32_t size)
{
    data_ = static_cast<const uint8_t*>(data);
    // Null data counts as an empty text whatever size says, so no read touches it.
    size_ = data_ != nullptr ? size : 0;
    position_ = 0;
    result = Result::Ok();
    return result;
}

void TextLineReader::SkipBlanks()
{
    while (position_ < size_ && (data_[position_] == 0 || data_[position_] == ' ' || data_[position_] == '\t'))
        ++position_;
}

void TextLineReader::ReadWord(std::string& word)
{
    uint32_t end = position_;
    while (end < size_ && !IsWordEnd(data_[end]))
        ++end;
    word.assign(reinterpret_cast<const char*>(data_) + position_, end - position_);
    position_ = end;
    // SkipBlanks stops at a line end, so after a word that ends its line ReadLine yields an empty
    // rest and does not run into the next line.
    SkipBlanks();
}

void TextLineReader::ReadLine(std::string& line)
{
    uint32_t end = position_;
    while (end < size_ && data_[end] != '\r' && data_[end] != '\n')
        ++end;
    line.assign(reinterpret_cast<const char*>(data_) + position_, end - position_);
    position_ = end;
    SkipLineEnd();
}

void TextLineReader::SkipLineEnd()
{
    // CR LF is tested first, or its LF would be taken for another, empty line.
    if (size_ - position_ >= 2 && data_[position_] == '\r' && data_[position_ + 1] == '\n')
        position_ += 2;
    else if (position_ < size_ && (data_[position_] == '\r' || data_[position_] == '\n'))
        ++position_;
}
