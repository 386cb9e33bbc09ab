// DialogLayout.cpp - the portable arithmetic of the dialogs' layout rows.
#include "app/dialogs/DialogLayout.h"

// Works out one direction of a control's new place from measured lengths alone, with no window
// calls, so callers run it once across and once down.
LayoutSpan ResizeSpan(int referenceSize, uint16_t leading, uint16_t size, uint16_t trailing, bool growLeading,
                      bool growSize, bool growTrailing)
{
    // With a reference of 260 and measured parts 10, 180 and 10, the slack is 60. If size and
    // trailing grow, growing is 190 and size becomes 180 + 60 * 180 / 190 = 236.8, cut to 236.
    const int slack = referenceSize - (leading + size + trailing);
    const int growing = (growLeading ? leading : 0) + (growSize ? size : 0) + (growTrailing ? trailing : 0);
    LayoutSpan span{leading, size};
    // Also keeps the division below from dividing by zero.
    if (growing == 0)
        return span;
    const auto grown = [slack, growing](uint16_t length) {
        return static_cast<int>(static_cast<float>(length) +
                                static_cast<float>(slack) * static_cast<float>(length) / static_cast<float>(growing));
    };
    if (growLeading)
        span.leading = grown(leading);
    if (growSize)
        span.size = grown(size);
    return span;
}
