// SkinDialogs.cpp - the skinned dialogs' portable part: a button's images by its text.
#include "app/skin/SkinDialogs.h"

#include "engine/base/MessageFormatting.h"

// Picks the four image files of a message-dialog button by comparing its text with the localized
// captions, so a caption changed in the string table still finds its images. The returned arrays
// are static and stay valid for the whole run.
const std::array<const char*, 4>* SkinButtonImageNames(std::string_view text)
{
    static const std::array<const char*, 4> ok = {"btn_ok_normal.jpg", "btn_ok_over.jpg", "btn_ok_down.jpg",
                                                  "btn_ok_disabled.jpg"};
    static const std::array<const char*, 4> cancel = {"btn_cancel_normal.jpg", "btn_cancel_over.jpg",
                                                      "btn_cancel_down.jpg", "btn_cancel_disabled.jpg"};
    static const std::array<const char*, 4> repair = {"btn_repair_normal.jpg", "btn_repair_over.jpg",
                                                      "btn_repair_down.jpg", "btn_repair_disabled.jpg"};
    if (text == Localize("{OK}") || text == Localize("{Install}"))
        return &ok;
    if (text == Localize("{Cancel}"))
        return &cancel;
    if (text == Localize("{RepairButton}"))
        return &repair;
    // Callers must allow for null, as such a button gets no images.
    return nullptr;
}
