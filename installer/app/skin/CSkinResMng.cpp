// CSkinResMng.cpp - loading, caching and releasing the skin's images.
#include "app/skin/CSkinResMng.h"

#include "app/skin/SkinRUZ.h"

#include "engine/base/MessageFormatting.h"

#include "packages/ruzak/KFile.h"

// Turns an image name into a decoded bitmap for the skinned dialogs, trying a copy for the
// dialog's locale, then one for its fallback locale, then the plain name. A locale travels as a
// 32-bit code that is turned back into letters to build each key. Of the two maps, the one by key
// owns the records and the other finds a record from the handle given out. A handle points into
// its record, so it lasts only until ReleaseAll or the manager's end.
uint32_t LocaleCodeFromText(std::string_view text)
{
    uint32_t code = 0;
    for (size_t index = 0; index < 4; ++index)
        code = code << 8 | (index < text.size() ? uint8_t(text[index]) : 0u);
    return code;
}

std::string LocaleCodeText(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0 && (code >> shift & 0xFF) != 0; shift -= 8)
        text += char(code >> shift & 0xFF);
    return text;
}

uint32_t FallbackLocale(uint32_t code)
{
    switch (code) {
    case 0x656E4742: return kLocaleEnUS; // enGB
    case 0x656E434E: return 0x7A68434E;  // enCN: zhCN
    case 0x656E5457: return 0x7A685457;  // enTW: zhTW
    case 0x65734D58: return 0x65734553;  // esMX: esES
    default: return 0;
    }
}

uint32_t SkinLocaleFromLocalization()
{
    const std::string text = Localize("{LocaleString}");
    // A missing entry comes back as its name in angle brackets, so this exact text means the table
    // has no locale.
    return text == "<LocaleString>" ? kLocaleEnUS : LocaleCodeFromText(text);
}

CSkinResMng::CSkinResMng() : CSkinResMng(SkinRUZ::Instance()) {}

CSkinResMng::CSkinResMng(const SkinRUZ& skin) : skin_(skin) {}

CSkinResMng::~CSkinResMng()
{
    ReleaseAll();
}

SkinBitmapHandle CSkinResMng::Find(const std::string& key) const
{
    const auto found = byKey_.find(key);
    return found != byKey_.end() ? &found->second->bitmap : nullptr;
}

bool CSkinResMng::Load(const std::string& key, void** bytes, uint32_t* size) const
{
    // Without a skin archive nothing is loaded: a null archive would search every open archive.
    return skin_.GetArchive() != nullptr && Tarnvale::KFileLoadFile(key.c_str(), skin_.GetArchive(), bytes, size);
}

SkinBitmapHandle CSkinResMng::LoadImage(const char* name)
{
    const uint32_t locale = locale_ != 0 ? locale_ : kLocaleEnUS;
    void* bytes = nullptr;
    uint32_t size = 0;
    std::string key = LocaleCodeText(locale) + "/" + name;
    if (SkinBitmapHandle cached = Find(key))
        return cached;
    bool loaded = Load(key, &bytes, &size);
    if (!loaded && FallbackLocale(locale) != 0) {
        key = LocaleCodeText(FallbackLocale(locale)) + "/" + name;
        if (SkinBitmapHandle cached = Find(key))
            return cached;
        loaded = Load(key, &bytes, &size);
    }
    if (!loaded) {
        key = name;
        if (SkinBitmapHandle cached = Find(key))
            return cached;
        if (!Load(key, &bytes, &size))
            return nullptr;
    }

    auto record = std::make_unique<ImageRecord>();
    const bool decoded = DecodeSkinImage(static_cast<const uint8_t*>(bytes), size, record->bitmap) &&
                         DecodeNativeSkinImage(static_cast<const uint8_t*>(bytes), size, record->bitmap);
    // The file's bytes are given back whether or not the decoding worked.
    SkinRUZ::FreeFile(bytes);
    if (!decoded)
        return nullptr;
    // By now key names the copy that loaded, so an image found under its bare name is shared with
    // later locales that lack their own copy.
    record->key = key;
    SkinBitmapHandle image = &record->bitmap;
    // The raw pointer is stored first because the move below empties record.
    byBitmap_[image] = record.get();
    byKey_[key] = std::move(record);
    return image;
}

void CSkinResMng::ReleaseAll()
{
    // These raw pointers go before the records they point to.
    byBitmap_.clear();
    byKey_.clear();
}

std::string CSkinResMng::GetImageKey(SkinBitmapHandle image) const
{
    const auto found = byBitmap_.find(image);
    return found != byBitmap_.end() ? found->second->key : std::string();
}
