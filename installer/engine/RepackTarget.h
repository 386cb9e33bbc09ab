// RepackTarget.h - the destination that repack operations write into, as the installer state holds it.
#pragma once

#include "engine/Result.h"

class RepackTarget {
public:
    // Finishes the target and releases it: the object deletes itself, so the caller forgets it.
    virtual Result& ReleaseTarget(Result& result) = 0;

protected:
    virtual ~RepackTarget() = default;
};
