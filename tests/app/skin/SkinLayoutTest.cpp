// Tests of the skin layout: image sets, position resolving that stays in the static table, the
// decisions for each row of the progress dialog's tables, the kind a row's flags choose, painted
// texts, and the skin objects a layout owns.
#include "app/skin/SkinLayout.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A skin object that counts its deletions.
class CountedObject : public SkinObject {
public:
    // The counter is held by reference and must outlive the object, since the destructor writes to
    // it.
    explicit CountedObject(int& deleted) : deleted_(deleted) {}
    ~CountedObject() override { ++deleted_; }

private:
    int& deleted_;
};

// These images stay empty; only their addresses matter, to tell which slot of a set was filled.
// Six is the largest count the tests pass to Set.
const SkinBitmap kImages[6];

// Fills the first slots and leaves the rest null, so Set(1022, 2) has images 0 and 1 only. The
// layout reads a null slot as a missing image.
SkinImageSet Set(int32_t controlId, int count)
{
    SkinImageSet set = {controlId, {}};
    for (int index = 0; index < count; ++index)
        set.images[index] = &kImages[index];
    return set;
}

TEST(SkinLayoutTest, ASecondImageSetForOneControlIsRefused)
{
    SkinLayout layout;
    // 1004 and 1022 are taken, the second 1004 is refused, and 1030 is never reached. What was
    // added before the refusal stays.
    const SkinImageSet sets[] = {Set(1004, 4), Set(1022, 2), Set(1004, 6), Set(1030, 1)};
    EXPECT_FALSE(layout.AddImageSets(sets, 4));
    // The refused set would have filled slot 4; the first one has only slots 0 to 3.
    EXPECT_EQ(layout.FindImageSet(1004)->images[4], nullptr); // the first set is kept
    EXPECT_NE(layout.FindImageSet(1022), nullptr);
    EXPECT_EQ(layout.FindImageSet(1030), nullptr); // adding stopped at the refusal
    // 1030 was not added above, so it is accepted now and refused the second time.
    EXPECT_TRUE(layout.AddImageSet(sets[3]));
    EXPECT_FALSE(layout.AddImageSet(sets[3]));
}

TEST(SkinLayoutTest, NegativePositionsResolveOnceAndStayInTheTable)
{
    // The layout writes resolved positions and colours back into these rows, so the table cannot
    // be const. The row with control id 0 ends it.
    static SkinLayoutItem table[] = {
        {7, -80, -30, 40, 20, "", kSkinApply | kSkinStatic, nullptr, 0, 0x123456},
        {8, 10, 20, 40, 20, "", kSkinApply, nullptr, 0x00FF00, 0},
        {0, 0, 0, 0, 0, "", 0, nullptr, 0, 0},
    };
    SkinLayout layout;
    layout.SetTable(table, nullptr);
    // A negative position counts from the right or bottom edge: 530 - 80 is 450, and 400 - 30 is
    // 370. A colour of 0 is replaced by the default, while any other is kept.
    std::vector<SkinRowPlan> plans = layout.Plan(530, 400);
    EXPECT_EQ(table[0].x, 450);
    EXPECT_EQ(table[0].y, 370);
    EXPECT_EQ(plans[0].x, 450);
    EXPECT_EQ(table[0].textColour, SkinLayout::kDefaultTextColour);
    EXPECT_EQ(table[0].fillColour, 0x123456u);
    EXPECT_EQ(table[1].fillColour, SkinLayout::kDefaultFillColour);
    EXPECT_EQ(table[1].textColour, 0x00FF00u);
    // Within one layout the first resolving holds; the next attach resolves the table again, whose
    // values are positive by now.
    layout.Plan(600, 500);
    // Resolving the original -80 against the new width would give 520.
    EXPECT_EQ(table[0].x, 450);
    layout.Reset();
    layout.SetTable(table, nullptr);
    EXPECT_FALSE(layout.IsResolved());
    plans = layout.Plan(600, 500);
    EXPECT_EQ(plans[0].x, 450);
    EXPECT_EQ(plans[0].y, 370);
}

TEST(SkinLayoutTest, TheProgressTablesWithAndWithoutNotes)
{
    const SkinBitmap background;
    // Both tables must give the same four rows; only the hidden flag of the first may differ.
    for (const bool notes : {true, false}) {
        SkinLayout layout;
        layout.SetTable(notes ? ProgressLayoutWithNotes() : ProgressLayoutWithoutNotes(), &background);
        const SkinImageSet sets[] = {Set(1004, 4), Set(1022, 2)};
        ASSERT_TRUE(layout.AddImageSets(sets, 2));
        const std::vector<SkinRowPlan> plans = layout.Plan(530, 400);
        // The end row is not planned.
        ASSERT_EQ(plans.size(), 4u);

        // The notes area: placed either way, hidden without notes, no skin object.
        EXPECT_EQ(plans[0].item->controlId, 1067);
        EXPECT_EQ(plans[0].hide, !notes);
        EXPECT_TRUE(plans[0].apply);
        EXPECT_EQ((std::vector<int32_t>{plans[0].x, plans[0].y, plans[0].width, plans[0].height}),
                  (std::vector<int32_t>{20, 52, 490, 308}));
        EXPECT_EQ(plans[0].kind, SkinObjectKind::None);
        EXPECT_FALSE(plans[0].create);

        const SkinRowPlan& bar = plans[1];
        EXPECT_EQ(bar.kind, SkinObjectKind::ProgressBar);
        EXPECT_EQ((std::vector<int32_t>{bar.x, bar.y, bar.width, bar.height}),
                  (std::vector<int32_t>{13, 320, 503, 26}));
        // The plan points at the set kept by the layout, not at the local array it was added from.
        EXPECT_EQ(bar.images, layout.FindImageSet(1022));
        // The fill area is relative to the bar and leaves 12 pixels free at each end: 503 - 12 is
        // 491. It uses the full height of 26.
        EXPECT_EQ((std::vector<int32_t>{bar.fillArea.left, bar.fillArea.top, bar.fillArea.right, bar.fillArea.bottom}),
                  (std::vector<int32_t>{12, 0, 491, 26}));
        EXPECT_EQ(bar.sizeToImage, 1);
        EXPECT_EQ(bar.background, &background);
        EXPECT_TRUE(bar.create);

        const SkinRowPlan& status = plans[2];
        EXPECT_EQ(status.kind, SkinObjectKind::Static);
        EXPECT_EQ(status.y, 359);
        EXPECT_EQ(status.textColour, 0xC8C8C8u);
        EXPECT_EQ(status.fillColour, SkinLayout::kDefaultFillColour);
        // A static is centred vertically when its row does not ask for the bottom; the
        // bottom-aligned row in the tick button test shows the other case.
        EXPECT_TRUE(status.centreVertically);
        EXPECT_FALSE(status.alignBottom || status.underline);
        EXPECT_STREQ(status.text, "");

        const SkinRowPlan& button = plans[3];
        EXPECT_EQ(button.kind, SkinObjectKind::Button);
        EXPECT_EQ((std::vector<int32_t>{button.x, button.y, button.width, button.height}),
                  (std::vector<int32_t>{399, 352, 111, 33}));
        EXPECT_EQ(button.images->images[0], &kImages[0]);
        EXPECT_EQ(button.transparentColour, 0xFF00FFu);
        // Four images on a plain button: slots 4 and 5, which a tick button needs, are not asked
        // for.
        EXPECT_FALSE(button.tickImages);
        EXPECT_EQ(button.outline, 5u);
        EXPECT_EQ(button.sizeToImage, 0);
    }
}

TEST(SkinLayoutTest, TheKindFollowsButtonStaticBarListOrder)
{
    struct Case {
        uint32_t flags;
        SkinObjectKind kind;
    };
    // Each case drops the strongest flag of the one before or swaps it, so the whole order is
    // covered: a button or tick button wins over a static, a static over a bar, a bar over a list.
    // Flags that only concern text choose no kind.
    const Case cases[] = {
        {kSkinList | kSkinProgressBar | kSkinStatic | kSkinButton, SkinObjectKind::Button},
        {kSkinTickButton | kSkinStatic, SkinObjectKind::Button},
        {kSkinList | kSkinProgressBar | kSkinStatic, SkinObjectKind::Static},
        {kSkinList | kSkinProgressBar, SkinObjectKind::ProgressBar},
        {kSkinList, SkinObjectKind::List},
        {kSkinPaintText | kSkinUnderline, SkinObjectKind::None},
    };
    for (const Case& test : cases)
        EXPECT_EQ(SkinKindOf(test.flags), test.kind) << std::hex << test.flags;

    // Without 0x0080 a row is only hidden or disabled.
    SkinLayout layout;
    // The row is planned on its own, without a table. It carries the button flag, yet its kind
    // stays None because kSkinApply is missing.
    SkinLayoutItem row = {5, 1, 2, 3, 4, "", kSkinHidden | kSkinDisabled | kSkinButton, nullptr, 0, 0};
    const SkinRowPlan plan = layout.PlanRow(row);
    EXPECT_TRUE(plan.hide && plan.disable);
    EXPECT_FALSE(plan.apply);
    EXPECT_EQ(plan.kind, SkinObjectKind::None);
}

TEST(SkinLayoutTest, TickButtonsStaticsAndLists)
{
    const SkinBitmap background;
    static SkinLayoutItem table[] = {
        {1, 5, 5, 20, 20, "", kSkinApply | kSkinTickButton, nullptr, 0, 0},
        {2, 5, 5, 20, 20, "", kSkinApply | kSkinTickButton, nullptr, 0, 0},
        {3, 5, 5, 20, 20, "Name", kSkinApply | kSkinStatic | kSkinUnderline | kSkinAlignBottom, nullptr, 0, 0},
        {4, 5, 5, 20, 20, "", kSkinApply | kSkinList, nullptr, 0, 0},
        {0, 0, 0, 0, 0, "", 0, nullptr, 0, 0},
    };
    SkinLayout layout;
    layout.SetTable(table, &background);
    // Six images fill the tick slots 4 and 5 of control 1; with four images, slot 4 of control 2
    // is null and its plan goes without tick images.
    const SkinImageSet sets[] = {Set(1, 6), Set(2, 4)};
    ASSERT_TRUE(layout.AddImageSets(sets, 2));
    const std::vector<SkinRowPlan> plans = layout.Plan(100, 100);
    EXPECT_TRUE(plans[0].tickImages);
    EXPECT_EQ(plans[0].outline, 0u);
    EXPECT_FALSE(plans[1].tickImages); // its first tick image is missing
    EXPECT_STREQ(plans[2].text, "Name");
    EXPECT_TRUE(plans[2].underline && plans[2].alignBottom);
    EXPECT_FALSE(plans[2].centreVertically);
    EXPECT_EQ(plans[3].kind, SkinObjectKind::List);
    // The list gets no background although the layout has one, unlike the progress bar in the test
    // above.
    EXPECT_EQ(plans[3].background, nullptr);
    EXPECT_EQ(plans[3].listColours.headerLines, 0x393939u);
    EXPECT_EQ(plans[3].listColours.text, 0xFFFFFFu);
}

TEST(SkinLayoutTest, PaintedTextsSkipHiddenRowsAndGreyDisabledOnes)
{
    static SkinLayoutItem table[] = {
        {1, -100, 10, 80, 20, "shown", kSkinPaintText, nullptr, 0x0000FF, 0},
        {2, 10, 40, 80, 20, "grey", kSkinPaintText | kSkinDisabled, nullptr, 0x0000FF, 0},
        {3, 10, 70, 80, 20, "hidden", kSkinPaintText | kSkinHidden, nullptr, 0, 0},
        {4, 10, 70, 80, 20, "no text flag", kSkinApply, nullptr, 0, 0},
        {0, 0, 0, 0, 0, "", 0, nullptr, 0, 0},
    };
    SkinLayout layout;
    layout.SetTable(table, nullptr);
    // The texts are asked for without planning first, so this call has to resolve the positions
    // itself: 300 - 100 is 200, and the width of 80 puts the right edge at 280. Rows need no
    // kSkinApply to be painted, only the text flag.
    const std::vector<SkinPaintedText> texts = layout.TextsToPaint(300, 200);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_STREQ(texts[0].text, "shown");
    EXPECT_EQ((std::vector<int32_t>{texts[0].rect.left, texts[0].rect.top, texts[0].rect.right, texts[0].rect.bottom}),
              (std::vector<int32_t>{200, 10, 280, 30}));
    EXPECT_EQ(texts[0].colour, 0x0000FFu);
    // The disabled row loses its own colour 0x0000FF to the grey.
    EXPECT_EQ(texts[1].colour, kSkinGreyText);
}

TEST(SkinLayoutTest, ResetDeletesTheObjectsTheRowsOwnAndKeepsTheTablesHiddenBit)
{
    int deleted = 0;
    // The table belongs to the program, not to the layout, and outlives it. Whatever a layout
    // writes into the rows must therefore be taken back before the next one uses them.
    SkinLayoutItem* table = ProgressLayoutWithoutNotes();
    {
        SkinLayout layout;
        layout.SetTable(table, nullptr);
        // The bar, the status text and the button ask for an object, the notes area does not, so
        // three are made. Adopting hands each over to the layout, which deletes it later.
        for (SkinRowPlan& plan : layout.Plan(530, 400))
            if (plan.create)
                layout.AdoptSkinObject(*plan.item, new CountedObject(deleted));
        EXPECT_NE(layout.FindSkinObject(1022), nullptr);
        EXPECT_EQ(layout.FindButtonObject(1004), layout.FindSkinObject(1004));
        // The bar's row is no button's, whatever images are asked for.
        EXPECT_EQ(layout.FindButtonObject(1022), nullptr);
        EXPECT_EQ(layout.FindSkinObject(1067), nullptr);
        EXPECT_EQ(layout.FindSkinObject(9999), nullptr);
        // The hidden bit now set on the bar's row came from planning and adopting, not from the
        // table as written; Reset has to undo it.
        EXPECT_TRUE(table[1].flags & kSkinHidden);
        // An object made once is not made again.
        EXPECT_FALSE(layout.PlanRow(table[1]).create);

        layout.Reset();
        EXPECT_EQ(deleted, 3);
        EXPECT_EQ(layout.GetItems(), nullptr);
        EXPECT_EQ(layout.FindImageSet(1004), nullptr);
        // Rows 1 to 3 owned objects; each loses its pointer and the hidden bit that came with it.
        for (int row = 1; row < 4; ++row) {
            EXPECT_EQ(table[row].skinObject, nullptr);
            EXPECT_FALSE(table[row].flags & kSkinHidden);
        }
        // The notes row was hidden by the table itself and never had an object, so its bit must
        // survive. Clearing the bit in every row would show the notes area at the next attach.
        EXPECT_TRUE(table[0].flags & kSkinHidden);

        // The layout's destruction deletes what it still owns.
        layout.SetTable(table, nullptr);
        // A single object is adopted, without planning, and the end of the block destroys the
        // layout: three deletions become four.
        layout.AdoptSkinObject(table[2], new CountedObject(deleted));
    }
    EXPECT_EQ(deleted, 4);
    // The row must not keep a pointer to the deleted object, because the table lives on.
    EXPECT_EQ(table[2].skinObject, nullptr);
}

} // namespace
