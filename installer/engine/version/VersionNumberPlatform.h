// VersionNumberPlatform.h - the operating-system side of reading a program's version resource.
#pragma once

#include "engine/version/PEVersionReader.h"

// The fixed version record of the version resource of the file at `path` (Windows form, known to be
// a file). False when the file cannot be read or has no complete version resource.
bool ReadFixedVersion(const char* path, PEFixedVersion& out);
