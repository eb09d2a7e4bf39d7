/*
 * Converts between RgbImage and PNG files through libpng's simplified interface. Both directions
 * hold the control record in a PngControl, so its cleanup runs on each return path, and both pass
 * failures through fail(). Reading takes two steps, since the header must supply the size before
 * the pixel buffer can be allocated.
 */
#include "host/platform/png.h"

#include <png.h>

#include <cstring>

namespace hlv::platform {

namespace {

// The simplified libpng interface reports errors in the control record instead of through
// longjmp, so no C++ frame is ever jumped over.
struct PngControl {
    png_image image;
    PngControl() {
        // libpng requires a zeroed record with the version set before its first use.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    // Releases what libpng still holds when a read stops between its two steps.
    ~PngControl() { png_image_free(&image); }
    PngControl(const PngControl&) = delete;
    PngControl& operator=(const PngControl&) = delete;
};

// Returns false so that writePng() can return the call itself; readPng() uses it just for the
// message.
bool fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

} // namespace

bool writePng(const RgbImage& image, const std::filesystem::path& path, std::string* error) {
    if (image.width == 0 || image.height == 0)
        return fail(error, "cannot write an empty image to " + path.string());
    // libpng receives a bare pointer and a stride, so a short buffer would be read past its end; a
    // 2x2 image needs exactly 12 bytes.
    if (image.pixels.size() != size_t{image.width} * image.height * 3)
        return fail(error, "image buffer does not match its size, not written to " + path.string());
    PngControl png;
    png.image.width = image.width;
    png.image.height = image.height;
    png.image.format = PNG_FORMAT_RGB;
    // Pictures are written on every run and read back by tests: speed matters more than size.
    png.image.flags = PNG_IMAGE_FLAG_FAST;
    if (png_image_write_to_file(&png.image, path.c_str(), 0, image.pixels.data(),
                                static_cast<png_int_32>(image.width * 3), nullptr) == 0)
        return fail(error, "writing " + path.string() + ": " + png.image.message);
    return true;
}

std::optional<RgbImage> readPng(const std::filesystem::path& path, std::string* error) {
    PngControl png;
    if (png_image_begin_read_from_file(&png.image, path.c_str()) == 0) {
        fail(error, "reading " + path.string() + ": " + png.image.message);
        return std::nullopt;
    }
    // Must come after the begin call, which fills in the file's own format, and before the finish
    // call, which converts to this one.
    png.image.format = PNG_FORMAT_RGB;
    RgbImage image(png.image.width, png.image.height);
    if (png_image_finish_read(&png.image, nullptr, image.pixels.data(),
                              static_cast<png_int_32>(image.width * 3), nullptr) == 0) {
        fail(error, "reading " + path.string() + ": " + png.image.message);
        return std::nullopt;
    }
    return image;
}

} // namespace hlv::platform
