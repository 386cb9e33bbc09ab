// A skin archive for tests of the skinned windows, written by the archive library and opened as the
// program opens its own, with images made by the build machine's JPEG tools (cjpeg, djpeg), so that
// tests built for Windows and run under Wine get the same fixtures: a PPM of one colour written by the
// test becomes a JPEG, and that JPEG a BMP. Under Wine the tools run through the host-command service.
#pragma once

#include "app/AppFixture.h"

#include "app/skin/SkinRUZ.h"

#include "support/HostTools.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace SkinTest {

// The bytes of a `width` x `height` image of one colour (0x00RRGGBB), as a JPEG or as a BMP made from
// that JPEG; the files are left in `folder` (a host path). Empty when the tools could not run.
inline std::string HostImage(const std::string& folder, const std::string& name, uint32_t width, uint32_t height,
                             uint32_t colour, bool bmp = false)
{
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t pixel = 0; pixel < width * height; ++pixel) {
        ppm += char(colour >> 16 & 0xFF);
        ppm += char(colour >> 8 & 0xFF);
        ppm += char(colour & 0xFF);
    }
    const std::string base = folder + "/" + name;
    TarnvaleTest::WriteHostFile(base + ".ppm", ppm);
    std::string command = "cjpeg -quality 100 -sample 1x1 -outfile '" + base + ".jpg' '" + base + ".ppm'";
    if (bmp)
        command += " && djpeg -bmp -outfile '" + base + ".bmp' '" + base + ".jpg'";
    int status = -1;
    TarnvaleTest::RunHostCommand(command, &status);
    return status == 0 ? TarnvaleTest::ReadHostFile(base + (bmp ? ".bmp" : ".jpg")) : std::string();
}

// Opens a skin over an archive of the files, nested as "SkinUpdater.ruz" in a parent archive.
class SkinArchiveFixture : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        std::filesystem::create_directories(Host("make"));
    }
    void TearDown() override
    {
        if (skin_ != nullptr)
            skin_->Close();
        Result result;
        parent_.Close(result);
        AppFixture::TearDown();
    }
    // A JPEG (or a BMP made from one) of one colour.
    std::string Image(const std::string& name, uint32_t width, uint32_t height, uint32_t colour, bool bmp = false)
    {
        std::string bytes = HostImage(Host("make"), name, width, height, colour, bmp);
        EXPECT_FALSE(bytes.empty()) << "the JPEG tools did not run for " << name;
        return bytes;
    }
    void OpenSkin(SkinRUZ& skin, const AppTest::ArchiveFiles& files)
    {
        AppTest::WritePatchArchive(Host("make/skin.ruz"), files);
        AppTest::WritePatchArchive(Host("make/parent.ruz"),
                                   {{"SkinUpdater.ruz", TarnvaleTest::ReadHostFile(Host("make/skin.ruz"))}});
        Result result;
        ASSERT_FALSE(parent_.Open(result, "C:\\make\\parent.ruz", 1000).IsError());
        skin_ = &skin;
        skin.SetName("SkinUpdater.ruz");
        ASSERT_TRUE(skin.OpenFromArchive(parent_.GetHandle(), nullptr));
    }

    RUZArchive parent_;
    SkinRUZ* skin_ = nullptr;
};

} // namespace SkinTest
