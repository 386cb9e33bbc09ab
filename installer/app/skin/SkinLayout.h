// SkinLayout.h - the skin layout of a dialog: a static table that says, control by control, where
// each control goes and which skinned window class takes it over, with the images those windows get.
//
// This is the portable half. It resolves the table's positions and decides, row by row, what the
// dialog does (Plan, TextsToPaint); the platform's dialog code carries the decisions out on its
// windows, makes the skin objects and hands them back (AdoptSkinObject). Colours are COLORREF values
// (0x00BBGGRR); images are the skin manager's bitmaps, which the layout never owns.
#pragma once

#include "app/skin/CSkinResMng.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Flags of a layout row.
enum SkinLayoutFlag : uint32_t {
    kSkinList = 0x1,              // becomes a CColorListCtrl
    kSkinProgressBar = 0x2,       // becomes a CTNProgressBar
    kSkinButton = 0x4,            // becomes a CTNBmpButton with an octagonal outline
    kSkinTickButton = 0x8,        // becomes a CTNBmpButton with tick images and no outline
    kSkinStatic = 0x20,           // becomes a CTNStatic
    kSkinApply = 0x80,            // move and size the control and make its skin object
    kSkinPaintText = 0x800,       // the row's text is painted on the dialog background
    kSkinUnderline = 0x1000,      // static text always underlined
    kSkinCentreVertically = 0x2000,
    kSkinHidden = 0x4000,         // in the table: hide the control; also set while the row owns its skin object
    kSkinDisabled = 0x8000,       // disable the control; its painted text is grey
    kSkinAlignBottom = 0x80000,
};

// A skinned window object made for a control (the skinned window classes derive from it).
class SkinObject {
public:
    virtual ~SkinObject() = default;
};

// One row of a layout table; a row with control id 0 ends the table. Negative x and y count from the
// right and bottom edges until the table is resolved.
struct SkinLayoutItem {
    int32_t controlId;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    const char* text;  // UTF-8; empty in every table of the program
    uint32_t flags;
    SkinObject* skinObject;
    uint32_t textColour; // 0: the layout's default
    uint32_t fillColour; // 0: the layout's default
};

// The images of one control: a button's normal, hover, pressed, disabled, tick and disabled tick
// images, or a progress bar's fill and empty images.
struct SkinImageSet {
    int32_t controlId;
    SkinBitmapHandle images[6];
};

enum class SkinObjectKind { None, Button, Static, ProgressBar, List };

struct SkinRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

inline constexpr uint32_t kSkinTransparentColour = 0xFF00FF;
inline constexpr uint32_t kSkinButtonOutline = 5;
inline constexpr uint32_t kSkinGreyText = 0x7F7F7F;

// The colours given to a list and its header.
struct SkinListColours {
    uint32_t text = 0xFFFFFF;
    uint32_t textBackground = 0;
    uint32_t background = 0;
    uint32_t headerText = 0xFFFFFF;
    uint32_t headerTextBackground = 0;
    uint32_t headerFill = 0;
    uint32_t headerLines = 0x393939;
};

// What the dialog does with one row whose control exists (a row without its control is skipped).
struct SkinRowPlan {
    SkinLayoutItem* item = nullptr;
    bool hide = false;
    bool disable = false;
    // Nothing below applies without this: the row is only hidden or disabled.
    bool apply = false;
    // Move and size the control (z-order kept).
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    SkinObjectKind kind = SkinObjectKind::None;
    // The row has no skin object yet: make one of the kind and give it to AdoptSkinObject.
    bool create = false;
    // Every kind but the list gets the layout's background at offset (x, y).
    SkinBitmapHandle background = nullptr;

    // Button: the first four images, and with tickImages also the two tick images, each with the
    // transparent colour; none when the layout has no image set for the control. A button without
    // tick images gets the octagonal outline. Progress bar: the fill and empty images with the fill
    // area. Both are then sized to one of their images (sizeToImage: 0 normal, 1 empty; -1 none).
    const SkinImageSet* images = nullptr;
    uint32_t transparentColour = kSkinTransparentColour;
    bool tickImages = false;
    uint32_t outline = 0;
    int sizeToImage = -1;
    SkinRect fillArea = {};

    // Static: its window text when not empty, colours and alignment.
    const char* text = "";
    uint32_t textColour = 0;
    uint32_t fillColour = 0;
    bool centreVertically = false;
    bool alignBottom = false;
    bool underline = false;

    SkinListColours listColours;
};

// A row's text painted word-wrapped on the dialog in the rectangle, transparent background.
struct SkinPaintedText {
    const char* text;
    SkinRect rect;
    uint32_t colour;
};

class SkinLayout {
public:
    static constexpr uint32_t kDefaultTextColour = 0;
    static constexpr uint32_t kDefaultFillColour = 0xFFFFFF;

    SkinLayout() = default;
    ~SkinLayout();
    SkinLayout(const SkinLayout&) = delete;
    SkinLayout& operator=(const SkinLayout&) = delete;

    // The table (kept, and changed in place: resolved positions, owned objects) and the background.
    void SetTable(SkinLayoutItem* items, SkinBitmapHandle background);
    // False, keeping the set already listed, when one for the control id is there.
    bool AddImageSet(const SkinImageSet& set);
    // Adds in order; stops at the first refusal with false.
    bool AddImageSets(const SkinImageSet* sets, size_t count);
    const SkinImageSet* FindImageSet(int32_t controlId) const;

    // Once per layout: negative positions plus the client area's width or height, zero colours the
    // defaults. The values stay in the table, so a later layout over it finds them resolved.
    void ResolvePositions(int32_t clientWidth, int32_t clientHeight);
    // Resolves, then the decisions for every row of the table in order (ApplySkinLayout).
    std::vector<SkinRowPlan> Plan(int32_t clientWidth, int32_t clientHeight);
    SkinRowPlan PlanRow(SkinLayoutItem& item) const;
    // The row now owns its new skin object (flag 0x4000 marks that).
    void AdoptSkinObject(SkinLayoutItem& item, SkinObject* object);
    // Resolves, then the rows painted as text (PaintTexts): flag 0x0800 without 0x4000.
    std::vector<SkinPaintedText> TextsToPaint(int32_t clientWidth, int32_t clientHeight);

    // Windows (SkinLayout_Win32.cpp): carries the row decisions out on the dialog's controls, making
    // the skinned window objects the rows own; paints the rows' texts into the device context; gives
    // the button of SetButtonImages' row its four images (false when the row has no button).
    void ApplySkinLayout(void* dialog);
    void PaintTexts(void* dialog, void* dc);
    bool SetButtonImages(int32_t controlId, SkinBitmapHandle normal, SkinBitmapHandle hover, SkinBitmapHandle pressed,
                         SkinBitmapHandle disabled);

    SkinObject* FindSkinObject(int32_t controlId) const;
    // The button that SetButtonImages gives images to: of the first row of the control whose flags hold
    // 0x0004 or 0x0080, when that row became a button; null otherwise.
    SkinObject* FindButtonObject(int32_t controlId) const;
    // Deletes the skin objects the rows own (clearing their 0x4000), empties the image sets, forgets
    // the table, the background and the resolved state, and restores the default colours.
    void Reset();

    SkinLayoutItem* GetItems() const { return items_; }
    SkinBitmapHandle GetBackground() const { return background_; }
    bool IsResolved() const { return resolved_; }

private:
    SkinLayoutItem* items_ = nullptr;
    SkinBitmapHandle background_ = nullptr;
    uint32_t textColour_ = kDefaultTextColour;
    uint32_t fillColour_ = kDefaultFillColour;
    std::vector<SkinImageSet> imageSets_;
    bool resolved_ = false;
};

// The kind a row's flags make: button, static, progress bar, list, in that order of precedence.
SkinObjectKind SkinKindOf(uint32_t flags);

// The progress dialog's tables, with patch notes and without; built once, changed in place by the
// layouts over them, kept to the end of the run.
SkinLayoutItem* ProgressLayoutWithNotes();
SkinLayoutItem* ProgressLayoutWithoutNotes();
