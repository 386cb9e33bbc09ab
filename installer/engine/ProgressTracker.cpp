// ProgressTracker.cpp - range arithmetic in 32-bit floats and the thinning of reports to the shell.
#include "engine/ProgressTracker.h"

#include "engine/services/ShellServices.h"

#include <algorithm>

namespace {

// The smallest forward step that reaches the shell, and the lead the bar is given.
constexpr float kStep = 0.001f;

} // namespace

ProgressTracker& ProgressTracker::Get()
{
    static ProgressTracker tracker;
    return tracker;
}

void ProgressTracker::Reset()
{
    ranges_.assign(1, Range{0.0f, 1.0f});
    lastReported_ = 0.0f;
}

void ProgressTracker::Enter(float start, float width)
{
    const Range& top = ranges_.back();
    const Range range{top.base + top.width * start, top.width * width};
    ranges_.push_back(range);
    Set(0.0f);
}

void ProgressTracker::Leave()
{
    if (ranges_.size() > 1)
        ranges_.pop_back();
}

void ProgressTracker::Set(float x)
{
    const Range& top = ranges_.back();
    const float position = top.base + top.width * x;
    if (static_cast<double>(position) - static_cast<double>(lastReported_) < static_cast<double>(kStep))
        return;
    Shell().ShowProgress(std::min(static_cast<double>(position) + static_cast<double>(kStep), 1.0));
    lastReported_ = position;
}

ProgressScope::ProgressScope(float start, float width)
{
    ProgressTracker::Get().Enter(start, width);
    entered_ = true;
}

void ProgressScope::Leave()
{
    if (entered_)
        ProgressTracker::Get().Leave();
    entered_ = false;
}
