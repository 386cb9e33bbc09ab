// SkinImageDecoder_Posix.cpp - the skin's JPEG decoder on POSIX: the JPEG library.
#include "app/skin/SkinImageDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// A progressive image far beyond what an encoder writes (about ten scans) is refused early: crafted
// files with endless scans would otherwise take minutes.
constexpr int kMaxJpegScans = 100;
constexpr long kMaxJpegMemory = 256L << 20;

// The library reports fatal errors through error_exit, which must not return: it jumps back to the
// decoding call. Warnings about damaged data end the decoding the same way, so a damaged image is
// refused rather than shown half grey.
struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
};

JpegErrors& ErrorsOf(j_common_ptr info)
{
    return *reinterpret_cast<JpegErrors*>(info->err);
}

void OnJpegError(j_common_ptr info)
{
    std::longjmp(ErrorsOf(info).jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        std::longjmp(ErrorsOf(info).jump, 1);
}

void OnJpegProgress(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
        std::longjmp(ErrorsOf(info).jump, 1);
}

} // namespace

// Only trivially destructible objects live in this frame: the jump back skips no destructor, and the
// row buffer comes from the library's own pool, which jpeg_destroy_decompress frees.
bool DecodeJpeg(const uint8_t* data, size_t size, SkinBitmap& out)
{
    out = SkinBitmap();
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.progress.progress_monitor = OnJpegProgress;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        out = SkinBitmap();
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    info.mem->max_memory_to_use = kMaxJpegMemory;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (!IsSkinImageSizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * 3, 1);
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels.resize(size_t(out.width) * out.height);
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        if (jpeg_read_scanlines(&info, row, 1) != 1)
            break;
        uint32_t* target = out.pixels.data() + size_t(y) * out.width;
        for (JDIMENSION x = 0; x < out.width; ++x)
            target[x] = uint32_t(row[0][3 * x]) << 16 | uint32_t(row[0][3 * x + 1]) << 8 | row[0][3 * x + 2];
    }
    const bool whole = info.output_scanline == info.output_height;
    if (whole)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (!whole)
        out = SkinBitmap();
    return whole;
}

bool DecodeNativeSkinImage(const uint8_t*, size_t, SkinBitmap& image)
{
    image.native = nullptr;
    return true;
}

void DeleteNativeSkinImage(void*) {}
