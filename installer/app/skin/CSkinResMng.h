// CSkinResMng.h - the skin's image manager: loads images by file name from the skin archive, a
// copy for the dialog's locale first, decodes each once and keeps it until the dialog lets go.
#pragma once

#include "app/skin/SkinImageDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class SkinRUZ;

// An image as the skinned windows are given it; owned by the manager that loaded it.
using SkinBitmapHandle = const SkinBitmap*;
// The platform's bitmap of an image (Windows: the HBITMAP the skinned windows draw); null for none.
inline void* NativeBitmap(SkinBitmapHandle image)
{
    return image != nullptr ? image->native : nullptr;
}

// A locale code: the four ASCII letters of a locale (enUS) from the most significant byte down.
inline constexpr uint32_t kLocaleEnUS = 0x656E5553;
// The code of the first four characters of a text (fewer give zero bytes at the end).
uint32_t LocaleCodeFromText(std::string_view text);
// The letters of a code, up to its first zero byte.
std::string LocaleCodeText(uint32_t code);
// The locale whose images stand in for a locale's missing ones: enGB enUS, enCN zhCN, enTW zhTW,
// esMX esES; 0 for the others.
uint32_t FallbackLocale(uint32_t code);
// The dialogs' locale: the localized "{LocaleString}", enUS when the table lacks it.
uint32_t SkinLocaleFromLocalization();

class CSkinResMng {
public:
    // A manager over the global skin archive, or over the given one (which must outlive it).
    CSkinResMng();
    explicit CSkinResMng(const SkinRUZ& skin);
    virtual ~CSkinResMng();
    CSkinResMng(const CSkinResMng&) = delete;
    CSkinResMng& operator=(const CSkinResMng&) = delete;

    // The image of a file of the skin archive, tried as "<locale>/<name>", then with the fallback
    // locale, then as the bare name; each key is looked for among the loaded images before the
    // archive. Null when no copy is there or it does not decode.
    SkinBitmapHandle LoadImage(const char* name);
    void SetLocale(std::string_view text) { locale_ = LocaleCodeFromText(text); }
    // 0 means enUS.
    void SetLocaleCode(uint32_t code) { locale_ = code; }
    uint32_t GetLocaleCode() const { return locale_; }
    // Frees every loaded image: the handles given out are void from then on.
    void ReleaseAll();

    // The archive path an image was loaded from; empty for a handle this manager does not hold.
    std::string GetImageKey(SkinBitmapHandle image) const;
    size_t GetImageCount() const { return byKey_.size(); }

private:
    struct ImageRecord {
        ImageRecord() = default;
        ImageRecord(const ImageRecord&) = delete;
        ImageRecord& operator=(const ImageRecord&) = delete;
        ~ImageRecord() { DeleteNativeSkinImage(bitmap.native); }
        std::string key;
        SkinBitmap bitmap;
    };

    SkinBitmapHandle Find(const std::string& key) const;
    // The file's bytes from the skin archive; false when it lacks the file.
    bool Load(const std::string& key, void** bytes, uint32_t* size) const;

    std::map<std::string, std::unique_ptr<ImageRecord>> byKey_;
    std::map<SkinBitmapHandle, ImageRecord*> byBitmap_;
    uint32_t locale_ = 0;
    const SkinRUZ& skin_;
};
