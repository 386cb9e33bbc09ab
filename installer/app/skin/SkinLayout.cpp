// SkinLayout.cpp - resolving a skin layout table and deciding what each of its rows does.
#include "app/skin/SkinLayout.h"

namespace {

// The rows of the progress dialog; the notes area differs only in being hidden without notes.
constexpr SkinLayoutItem kProgressNotesRow = {1067, 20, 52, 490, 308, "", kSkinApply, nullptr, 0, 0};
// Negative y values count from the bottom edge: in a client area 400 high, -80 becomes 320. The
// closing row with id 0 stops every walk over the table, so new rows go before it.
constexpr SkinLayoutItem kProgressRows[] = {
    {1022, 13, -80, 503, 26, "", kSkinApply | kSkinProgressBar, nullptr, 0, 0},
    {1024, 30, -41, 356, 19, "", kSkinApply | kSkinStatic | kSkinCentreVertically, nullptr, 0xC8C8C8, 0},
    {1004, 399, -48, 111, 33, "", kSkinApply | kSkinButton, nullptr, 0, 0},
    {0, 0, 0, 0, 0, "", 0, nullptr, 0, 0},
};
// The notes row plus the four entries above, end row included: 5.
constexpr size_t kProgressRowCount = 1 + sizeof kProgressRows / sizeof kProgressRows[0];

// A writable copy of the constant rows, needed because layouts store positions, colours, flags and
// object pointers in their table.
struct ProgressTable {
    explicit ProgressTable(bool notes)
    {
        rows[0] = kProgressNotesRow;
        // kSkinApply stays set, so the hidden notes control is still moved and sized.
        if (!notes)
            rows[0].flags |= kSkinHidden;
        for (size_t index = 1; index < kProgressRowCount; ++index)
            rows[index] = kProgressRows[index - 1];
    }
    SkinLayoutItem rows[kProgressRowCount];
};

} // namespace

SkinObjectKind SkinKindOf(uint32_t flags)
{
    if (flags & (kSkinButton | kSkinTickButton))
        return SkinObjectKind::Button;
    if (flags & kSkinStatic)
        return SkinObjectKind::Static;
    if (flags & kSkinProgressBar)
        return SkinObjectKind::ProgressBar;
    if (flags & kSkinList)
        return SkinObjectKind::List;
    return SkinObjectKind::None;
}

SkinLayoutItem* ProgressLayoutWithNotes()
{
    // Built on the first call. Later calls return the same rows with whatever earlier layouts
    // wrote into them.
    static ProgressTable table(true);
    return table.rows;
}

SkinLayoutItem* ProgressLayoutWithoutNotes()
{
    static ProgressTable table(false);
    return table.rows;
}

SkinLayout::~SkinLayout()
{
    // Reset writes to the table, so the table must outlive the layout.
    Reset();
}

void SkinLayout::SetTable(SkinLayoutItem* items, SkinBitmapHandle background)
{
    // Deletes no objects of a previous table and leaves resolved_ as it is, so Reset comes first
    // when a table is replaced.
    items_ = items;
    background_ = background;
}

bool SkinLayout::AddImageSet(const SkinImageSet& set)
{
    if (FindImageSet(set.controlId) != nullptr)
        return false;
    imageSets_.push_back(set);
    return true;
}

bool SkinLayout::AddImageSets(const SkinImageSet* sets, size_t count)
{
    // Sets added before a refused one stay listed.
    for (size_t index = 0; index < count; ++index)
        if (!AddImageSet(sets[index]))
            return false;
    return true;
}

// The pointer leads into imageSets_: adding another set may move the storage, and Reset empties
// it. Plans carry this pointer, so add all the sets before planning.
const SkinImageSet* SkinLayout::FindImageSet(int32_t controlId) const
{
    for (const SkinImageSet& set : imageSets_)
        if (set.controlId == controlId)
            return &set;
    return nullptr;
}

void SkinLayout::ResolvePositions(int32_t clientWidth, int32_t clientHeight)
{
    // Without a table resolved_ stays false, so one set later is still resolved.
    if (resolved_ || items_ == nullptr)
        return;
    for (SkinLayoutItem* item = items_; item->controlId != 0; ++item) {
        if (item->x < 0)
            item->x += clientWidth;
        if (item->y < 0)
            item->y += clientHeight;
        // Zero means unset: a fill colour of 0 becomes white by default, so a table cannot ask for
        // a black fill that way.
        if (item->textColour == 0)
            item->textColour = textColour_;
        if (item->fillColour == 0)
            item->fillColour = fillColour_;
    }
    resolved_ = true;
}

std::vector<SkinRowPlan> SkinLayout::Plan(int32_t clientWidth, int32_t clientHeight)
{
    // Must come first, as PlanRow copies the positions and colours out of the rows.
    ResolvePositions(clientWidth, clientHeight);
    std::vector<SkinRowPlan> plans;
    for (SkinLayoutItem* item = items_; item != nullptr && item->controlId != 0; ++item)
        plans.push_back(PlanRow(*item));
    return plans;
}

SkinRowPlan SkinLayout::PlanRow(SkinLayoutItem& item) const
{
    SkinRowPlan plan;
    plan.item = &item;
    plan.hide = (item.flags & kSkinHidden) != 0;
    plan.disable = (item.flags & kSkinDisabled) != 0;
    plan.apply = (item.flags & kSkinApply) != 0;
    if (!plan.apply)
        return plan;
    plan.x = item.x;
    plan.y = item.y;
    plan.width = item.width;
    plan.height = item.height;
    plan.kind = SkinKindOf(item.flags);
    // A row with kSkinApply but no kind, such as the progress notes, is only placed.
    if (plan.kind == SkinObjectKind::None)
        return plan;
    // False once the row holds an object, so planning again does not ask for a second one.
    plan.create = item.skinObject == nullptr;
    const SkinImageSet* images = FindImageSet(item.controlId);
    switch (plan.kind) {
    case SkinObjectKind::Button:
        plan.images = images;
        // Only the first tick image, index 4, is tested here.
        plan.tickImages = images != nullptr && (item.flags & kSkinTickButton) && images->images[4] != nullptr;
        plan.outline = (item.flags & kSkinTickButton) ? 0 : kSkinButtonOutline;
        plan.sizeToImage = 0;
        plan.background = background_;
        break;
    case SkinObjectKind::Static:
        plan.text = item.text != nullptr ? item.text : "";
        plan.textColour = item.textColour;
        plan.fillColour = item.fillColour;
        plan.centreVertically = (item.flags & kSkinCentreVertically) != 0;
        plan.alignBottom = (item.flags & kSkinAlignBottom) != 0;
        plan.underline = (item.flags & kSkinUnderline) != 0;
        plan.background = background_;
        break;
    case SkinObjectKind::ProgressBar:
        plan.images = images;
        // Relative to the control, 12 pixels in from both sides: a row 503 wide and 26 high gives
        // {12, 0, 491, 26}.
        plan.fillArea = {12, 0, item.width - 12, item.height};
        plan.sizeToImage = 1;
        plan.background = background_;
        break;
    case SkinObjectKind::List:
    case SkinObjectKind::None:
        break;
    }
    return plan;
}

void SkinLayout::AdoptSkinObject(SkinLayoutItem& item, SkinObject* object)
{
    // The old pointer is overwritten without a delete, so call this only for a row whose plan had
    // create set.
    item.skinObject = object;
    // Marks ownership for Reset, which deletes only objects of rows with this flag. TextsToPaint
    // skips the row from now on.
    item.flags |= kSkinHidden;
}

std::vector<SkinPaintedText> SkinLayout::TextsToPaint(int32_t clientWidth, int32_t clientHeight)
{
    ResolvePositions(clientWidth, clientHeight);
    std::vector<SkinPaintedText> texts;
    for (SkinLayoutItem* item = items_; item != nullptr && item->controlId != 0; ++item) {
        // Both bits are tested at once: the text flag must be set and the hidden flag clear.
        if ((item->flags & (kSkinPaintText | kSkinHidden)) != kSkinPaintText)
            continue;
        const uint32_t colour = (item->flags & kSkinDisabled) ? kSkinGreyText : item->textColour;
        texts.push_back({item->text != nullptr ? item->text : "",
                         {item->x, item->y, item->x + item->width, item->y + item->height}, colour});
    }
    return texts;
}

SkinObject* SkinLayout::FindSkinObject(int32_t controlId) const
{
    for (SkinLayoutItem* item = items_; item != nullptr && item->controlId != 0; ++item)
        if (item->controlId == controlId)
            return item->skinObject;
    return nullptr;
}

SkinObject* SkinLayout::FindButtonObject(int32_t controlId) const
{
    for (SkinLayoutItem* item = items_; item != nullptr && item->controlId != 0; ++item) {
        if (item->controlId != controlId || (item->flags & (kSkinButton | kSkinApply)) == 0)
            continue;
        // Another kind's object is no button, whatever the row's flags.
        return SkinKindOf(item->flags) == SkinObjectKind::Button ? item->skinObject : nullptr;
    }
    return nullptr;
}

void SkinLayout::Reset()
{
    for (SkinLayoutItem* item = items_; item != nullptr && item->controlId != 0; ++item) {
        // Rows hidden by the table that hold no object keep their flag.
        if ((item->flags & kSkinHidden) && item->skinObject != nullptr) {
            delete item->skinObject;
            item->skinObject = nullptr;
            item->flags &= ~uint32_t{kSkinHidden};
        }
    }
    imageSets_.clear();
    resolved_ = false;
    // Cleared after the walk, so a second Reset finds no rows. Resolved positions remain in the
    // table.
    items_ = nullptr;
    background_ = nullptr;
    textColour_ = kDefaultTextColour;
    fillColour_ = kDefaultFillColour;
}
