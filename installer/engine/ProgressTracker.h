// ProgressTracker.h - one progress bar for the whole install, shared out as nested ranges: the engine
// gives each phase a band, each phase gives each operation a slice, and an operation reports fractions
// 0 ... 1 of its own slice.
//
// No lock: reset on the UI thread before the install worker starts, then used by the worker alone; the
// values reach the UI thread through the shell's posted progress.
#pragma once

#include <cstddef>
#include <vector>

class ProgressTracker {
public:
    ProgressTracker() { Reset(); }
    ProgressTracker(const ProgressTracker&) = delete;
    ProgressTracker& operator=(const ProgressTracker&) = delete;

    static ProgressTracker& Get();

    // Back to the single range 0 ... 1 with nothing reported.
    void Reset();
    // Makes the part start ... start + width of the current range the current range and reports its
    // start.
    void Enter(float start, float width);
    // Returns to the enclosing range; the whole bar is never left.
    void Leave();
    // Reports the fraction x of the current range. The shell hears of it only when the bar moves
    // forward by at least a thousandth since the last value it heard, so it never moves backwards.
    void Set(float x);

    // The number of ranges, the whole bar included.
    size_t GetDepth() const { return ranges_.size(); }

private:
    struct Range {
        float base;
        float width;
    };
    std::vector<Range> ranges_;
    float lastReported_ = 0;
};

// Enters a range on construction and leaves it on destruction or at Leave, whichever comes first.
class ProgressScope {
public:
    ProgressScope(float start, float width);
    ~ProgressScope() { Leave(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    void Leave();

private:
    bool entered_ = false;
};
