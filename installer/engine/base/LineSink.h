// LineSink.h - where a writer of text lines puts them, so that the units that produce lines need not
// know the file that receives them (the line writer is one such sink).
#pragma once

#include "engine/base/Result.h"

#include <string_view>

class LineSink {
public:
    // Writes the text followed by CR LF.
    virtual Result& WriteLine(Result& result, std::string_view text) = 0;

protected:
    ~LineSink() = default;
};
