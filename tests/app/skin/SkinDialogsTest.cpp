// The skinned message dialog's choice of a button's images by the button's text.
#include "app/skin/SkinDialogs.h"

#include "engine/base/SymbolTable.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

// A refused text is noted in the core log, which then lands in the test's own drive C:.
class SkinDialogsTest : public TarnvaleTest::DriveFixture {};

TEST_F(SkinDialogsTest, AButtonTakesTheImagesOfTheLocalizedTextItEquals)
{
    InstallerLocalization& texts = InstallerLocalization::Get();
    texts.SetSymbol("OK", "&OK");
    texts.SetSymbol("Install", "Install");
    texts.SetSymbol("Cancel", "Cancel");
    texts.SetSymbol("RepairButton", "Repair %s"); // would read an argument: the key counts as missing
    const struct {
        const char* text;
        const char* normalImage; // null: no images
    } cases[] = {
        {"&OK", "btn_ok_normal.jpg"},
        {"Install", "btn_ok_normal.jpg"},
        {"Cancel", "btn_cancel_normal.jpg"},
        {"cancel", nullptr}, // exact and case-sensitive
        {"Repair %s", nullptr},
        {"<RepairButton>", "btn_repair_normal.jpg"},
        {"Retry", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::array<const char*, 4>* names = SkinButtonImageNames(c.text);
        if (c.normalImage == nullptr) {
            EXPECT_EQ(names, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(names, nullptr) << c.text;
        EXPECT_STREQ((*names)[0], c.normalImage) << c.text;
    }
    const std::array<const char*, 4>& cancel = *SkinButtonImageNames("Cancel");
    EXPECT_STREQ(cancel[1], "btn_cancel_over.jpg");
    EXPECT_STREQ(cancel[2], "btn_cancel_down.jpg");
    EXPECT_STREQ(cancel[3], "btn_cancel_disabled.jpg");
    texts.Clear();
}

} // namespace
